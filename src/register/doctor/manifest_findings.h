#pragma once

// What doctor says, on every system, of the manifest a browser takes when nothing in it stops the
// browser: where it is, the bridge it starts and the extensions it allows, whether velmor-register
// wrote it, whether it starts the bridge beside velmor-register, and the build's extensions it
// leaves out.

#include <functional>
#include <string>
#include <vector>

#include "register/doctor/finding.h"
#include "register/manifests/manifest_check.h"

namespace velmor::registration {

struct SoundManifest {
  std::string label;  // what the first line says before the path, e.g. "manifest read first: "
  std::string path;
  const ManifestCheck& check;
  Family family;
  // The velmor-bridge beside velmor-register, as its file is named on the system ("velmor-bridge",
  // "velmor-bridge.exe"), and whether the manifest starts it as the system compares paths; the
  // path is empty when there is none.
  std::string ownBridge;
  std::string ownBridgeName;
  bool startsOwnBridge;
  // The extensions the build names, which it must allow.
  std::vector<std::string> buildAllowed;
};

// The build's extensions that `allowed` leaves out.
std::vector<std::string> missingExtensions(const std::vector<std::string>& build,
                                           const std::vector<std::string>& allowed);

// Reports `manifest`; true when it allows every extension of the build. `rewrite(words)` is the
// system's write command for the browser, after `words`; `foreignFix` what to do about the build's
// extensions missing from a manifest velmor-register did not write.
bool reportSoundManifest(const SoundManifest& manifest,
                         const std::function<Advice(std::string)>& rewrite,
                         const Advice& foreignFix, Findings& out);

}  // namespace velmor::registration
