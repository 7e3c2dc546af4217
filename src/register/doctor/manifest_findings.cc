#include "register/doctor/manifest_findings.h"

#include <algorithm>

#include "register/doctor/word_lists.h"

namespace velmor::registration {

std::vector<std::string> missingExtensions(const std::vector<std::string>& build,
                                           const std::vector<std::string>& allowed) {
  std::vector<std::string> missing;
  for (const std::string& entry : build) {
    if (std::find(allowed.begin(), allowed.end(), entry) == allowed.end()) {
      missing.push_back(entry);
    }
  }
  return missing;
}

bool reportSoundManifest(const SoundManifest& manifest,
                         const std::function<Advice(std::string)>& rewrite,
                         const Advice& foreignFix, Findings& out) {
  const ManifestCheck& check = manifest.check;
  out.ok(manifest.label + manifest.path);
  out.ok("bridge: " + check.bridge + "; allowed: " + shortList(check.allowed));
  if (!check.writtenByRegister) {
    out.note(manifest.path + " was not written by velmor-register (its description is \"" +
             check.description + "\"), which will neither replace nor remove it");
  }
  // A developer may register a bridge of their own on purpose: a note, not a problem.
  if (!manifest.ownBridge.empty() && !manifest.startsOwnBridge) {
    out.note("the manifest starts " + check.bridge + ", not the " + manifest.ownBridgeName +
                 " beside velmor-register (" + manifest.ownBridge + ")",
             check.writtenByRegister ? rewrite("if that is not meant: ") : Advice{});
  }
  std::vector<std::string> missing = missingExtensions(manifest.buildAllowed, check.allowed);
  if (missing.empty()) return true;
  out.problem(manifest.path + " does not allow " + joined(missing, ", ") +
                  ", which this build of Velmor uses, so " + (missing.size() == 1 ? "it" : "they") +
                  " cannot connect",
              check.writtenByRegister ? rewrite("write it again with them: ") : foreignFix);
  return false;
}

}  // namespace velmor::registration
