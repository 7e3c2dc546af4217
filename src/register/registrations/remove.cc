// velmor-register remove: at each target of the browsers asked for, what velmor-register wrote
// goes, the key first and then the manifest and the folders it made; what another program wrote,
// or a target that another browser found here still reads, is left and said.

#include "register/registrations/commands.h"
#include "register/registrations/occupants.h"
#include "register/registrations/targets.h"

namespace velmor::registration {

CommandOutput removeRegistrations(const RegisterRequest& request, const SystemStores& stores) {
  CommandOutputCollector output;
  if (Result<> folders = checkFolders(request, "nothing was removed"); !folders) {
    return output.refuse(folders.words());
  }
  std::vector<const Browser*> browsers =
      request.browsers.empty() ? browsersOn(request.os) : request.browsers;
  ManifestReader reader = readerFor(request, stores.disk);
  bool any = false;
  std::vector<RegistrationTarget> targets =
      registrationTargets(browsers, request.os, request.scope, request.folders,
                          browsersFoundHere(request, stores.disk));
  for (const RegistrationTarget& target : targets) {
    const Browser& browser = *target.browsers.front();
    Occupant key = target.key ? keyOccupant(stores.registry, *target.key, target.family, reader)
                              : Occupant{Occupant::none};
    Occupant file = fileOccupant(target.manifest, target.family, reader);
    if (key.kind == Occupant::none && file.kind == Occupant::none) continue;
    any = true;
    std::string keyText = target.key ? registryKeyText(*target.key) : std::string();
    if (key.kind == Occupant::foreign || key.kind == Occupant::blocking) {
      output.complain("left " + keyText + ": it " + key.why, leftUndone);
    }
    if (file.kind == Occupant::foreign || file.kind == Occupant::blocking) {
      output.complain("left " + target.manifest + ": " +
                          (file.kind == Occupant::foreign ? "velmor-register did not write it"
                                                          : "it " + file.why),
                      leftUndone);
    }
    bool removeKey = key.kind == Occupant::own;
    bool removeFile = file.kind == Occupant::own;
    if (!removeKey && !removeFile) continue;
    if (!target.alsoReadBy.empty()) {
      // Another browser still reads it: only asking for both removes it.
      std::string both;
      for (const Browser* reader : target.browsers) both += " --browser " + reader->name;
      for (const Browser* reader : target.alsoReadBy) both += " --browser " + reader->name;
      output.say(browser.name + ": left " +
                 (target.key ? keyText + " and " + target.manifest : target.manifest) +
                 sharedNote(target) + " (to remove " + (target.key ? "them" : "it") +
                 ", name them all:" + both + ")");
      continue;
    }
    if (request.dryRun) {
      if (removeKey) output.say(browser.name + ": would remove " + keyText);
      if (removeFile) output.say(browser.name + ": would remove " + target.manifest);
      continue;
    }
    if (removeKey) {
      if (Result<> removed = stores.registry.removeKey(*target.key); !removed) {
        output.complain("cannot remove " + keyText + ": " + removed.words(), leftUndone);
      } else {
        output.say(browser.name + ": removed " + keyText);
        removeEmptyParents(stores.registry, *target.key);
      }
    }
    if (removeFile) {
      if (Result<> removed = stores.disk.remove(target.manifest); !removed) {
        output.complain("cannot remove " + target.manifest + ": " + removed.words(), leftUndone);
      } else {
        output.say(browser.name + ": removed " + target.manifest);
        // The folders write made, up to Velmor's own, go when nothing else is in them.
        if (!target.ownFolder.empty()) {
          std::string folder = target.manifest.substr(0, target.manifest.find_last_of("\\/"));
          stores.disk.removeEmptyFolders(folder, target.ownFolder);
        }
      }
    }
  }
  if (!any)
    output.say(onWindows(request) ? "no registrations to remove" : "no manifests to remove");
  return output.result();
}

}  // namespace velmor::registration
