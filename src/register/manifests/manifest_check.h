#pragma once

// A host manifest read the way a browser reads it, with everything in it that would keep the
// browser from starting the bridge.

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "register/manifests/host_manifest.h"
#include "register/system/disk.h"

namespace velmor::registration {

enum class ManifestFault {
  notAFile,        // detail: what is there instead, e.g. "a folder"
  unreadable,      // detail: the system's reason
  tooLarge,        // larger than maxManifestBytes
  empty,           // 0 bytes: what an interrupted write leaves, never a manifest
  notJson,         // detail: the parser's message, with its line and column
  notAnObject,     // detail: the JSON type found, e.g. "array"
  wrongName,       // detail: the name as JSON, or empty when there is none
  noDescription,   // missing, not a string, or empty where the Chromium family refuses that
  wrongType,       // detail: the type as JSON, or empty when there is none
  noPath,          // no "path" string
  relativePath,    // detail: the path
  badBridge,       // detail: the path, then what is wrong with it, e.g. " does not exist"
  noAllowedList,   // detail: the list's key
  invalidAllowed,  // detail: the entry as JSON
  nothingAllowed,  // detail: the list's key
};

struct ManifestProblem {
  ManifestFault fault;
  std::string detail;

  bool operator==(const ManifestProblem&) const = default;
};

struct ManifestCheck {
  // Something is at the path (a file, or anything else that a browser would stumble on).
  bool found = false;
  std::vector<ManifestProblem> problems;
  // Written by velmor-register (its description), or empty, so that velmor-register may
  // replace or remove it.
  bool writtenByRegister = false;
  std::string description;
  // "path", when it is a string.
  std::string bridge;
  // The valid entries of the allowed list: origins for the Chromium family, add-on ids for
  // Firefox.
  std::vector<std::string> allowed;
};

// How a manifest is read: as a browser on `system` reads it, from `disk`, with the bridge it names
// looked at under `root` (empty for "/"): a system manifest of a tree made for a package names the
// bridge where the package installs it. On Windows a relative bridge is the manifest folder's.
struct ManifestReader {
  platform::System system;
  Disk& disk;
  std::string root = {};
};

// Looks at the manifest file at `path` for a browser of `family`. Changes nothing, and never
// waits on a pipe or a device found there. The problem: the path cannot be looked at
// (Condition::hidden, e.g. a folder on the way that may not be searched), nor can the browser
// look there; its words are the system's reason.
Result<ManifestCheck> checkManifestFile(const std::string& path, Family family,
                                        const ManifestReader& reader);

// The checks of checkManifestFile on the text of the manifest at `path`.
ManifestCheck checkManifestText(std::string_view text, Family family, const ManifestReader& reader,
                                std::string_view path = {});

// What `problem` of the manifest `check` means, in the words that follow the manifest's path:
// "is not valid JSON: line 1, column 2: ...". Doctor and list say the same.
std::string problemText(const ManifestProblem& problem, const ManifestCheck& check, Family family);

// The key of the list of extensions allowed to connect: "allowed_origins" or
// "allowed_extensions".
std::string_view allowedListKey(Family family);

// True for a fault in the bridge the manifest names rather than in the manifest itself: Firefox
// takes such a manifest and fails only when it starts the bridge.
bool isBridgeFault(ManifestFault fault);

}  // namespace velmor::registration
