#include "register/manifests/bridge_path.h"
#include "register/manifests/host_manifest.h"
#include "register/registrations/commands.h"
#include "register/registrations/occupants.h"
#include "register/registrations/targets.h"
#include "register/system/paths.h"

namespace velmor::registration {

CommandOutput writeRegistrations(const RegisterRequest& request, const SystemStores& stores) {
  CommandOutputCollector output;
  if (std::optional<std::string> refusal = foldersRefusal(request, "nothing was written")) {
    return output.refuse(*refusal);
  }
  // Under a root the bridge is named by its path on the installed system, and has to be in the
  // tree being made too: a package must not register a bridge that it does not ship.
  std::string bridge = request.bridge;
  if (bridge.starts_with('/')) bridge = underRoot(request.folders.root, bridge);
  if (std::optional<std::string> problem = bridgePathProblem(request.os, bridge, stores.disk)) {
    return output.refuse("bridge '" + bridge + "' " + *problem);
  }

  std::vector<const Browser*> chosen = browsersToWrite(request, stores.disk);
  if (chosen.empty()) return output.refuse("no browser found here; name one with --browser NAME");
  std::optional<std::vector<const Browser*>> browsers =
      browsersWithExtensions(request, chosen, output);
  if (!browsers) return output.result();

  std::vector<RegistrationTarget> targets =
      registrationTargets(*browsers, request.os, request.scope, request.folders);
  ManifestReader reader = readerFor(request, stores.disk);
  bool forEveryUser = request.scope == Scope::system && !request.dryRun;
  if (forEveryUser) {
    if (std::optional<std::string> refusal = stores.disk.systemWriteRefusal()) {
      return output.refuse(*refusal + "; nothing was written");
    }
  }
  for (const RegistrationTarget& target : targets) {
    // Before anything is read there: a folder another user made could change under it.
    if (forEveryUser && !target.ownFolder.empty()) {
      std::string folder = target.manifest.substr(0, target.manifest.find_last_of("\\/"));
      if (std::optional<std::string> problem =
              stores.disk.makeAdminOnlyFolders(target.ownFolder, folder)) {
        return output.refuse(*problem + "; nothing was written");
      }
    }
    if (std::optional<Obstacle> obstacle = targetObstacle(target, reader, stores, {})) {
      return output.refuse(obstacle->text + "; nothing was written (remove " +
                           (obstacle->isKey ? "the key yourself, in regedit," : "it yourself") +
                           " to register here)");
    }
  }

  for (const RegistrationTarget& target : targets) {
    const Browser& browser = *target.browsers.front();
    bool chromium = browser.family == Family::chromium;
    std::string text =
        manifestText(browser.family, request.bridge, chromium ? request.origins : request.addonIds);
    std::string keyText = target.key ? registryKeyText(*target.key) : std::string();
    if (request.dryRun) {
      output.result().out +=
          browser.name + ": would write " + target.manifest + sharedNote(target) + "\n" + text;
      if (target.key)
        output.say(browser.name + ": would set " + keyText + " to " + target.manifest);
      continue;
    }
    std::optional<FileError> failure = stores.disk.writeWhole(target.manifest, text, request.scope);
    if (failure && failure->inPlace) {
      // The browsers read the new manifest already; only a crash before the system writes the
      // folder out could take it back.
      output.say(browser.name + ": wrote " + target.manifest + sharedNote(target));
      output.complain("warning: cannot flush the folder of " + target.manifest + " to disk (" +
                          failure->reason + "); the manifest is in place",
                      done);
    } else if (failure) {
      output.complain("cannot write " + target.manifest + ": " + failure->reason, leftUndone);
      continue;
    } else {
      output.say(browser.name + ": wrote " + target.manifest + sharedNote(target));
    }
    if (!target.key) continue;
    if (std::optional<std::string> failure =
            stores.registry.writeDefault(*target.key, target.manifest)) {
      output.complain("cannot set " + keyText + ": " + *failure, leftUndone);
    } else {
      output.say(browser.name + ": set " + keyText + " to " + target.manifest);
    }
  }
  return output.result();
}

}  // namespace velmor::registration
