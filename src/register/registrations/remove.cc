// velmor-register remove: at each target of the browsers asked for, what velmor-register wrote
// goes, the key first and then the manifest and the folders it made; what another program wrote,
// or a target that another browser found here still reads, is left and said. In each Flatpak
// sandbox it set up, its manifests go, then the bridge copy, then the Velmor folder once empty; a
// link is never followed there, and is left.

#include <algorithm>

#include "register/registrations/commands.h"
#include "register/registrations/occupants.h"
#include "register/registrations/targets.h"

namespace velmor::registration {

namespace {

// Takes away what write set up in the sandbox of `target`; true when anything was there.
bool removeSandbox(const SandboxTarget& target, const RegisterRequest& request,
                   const SystemStores& stores, CommandOutputCollector& output) {
  const std::string& name = target.browser->name;
  ManifestReader reader = readerFor(request, stores.disk);
  bool any = false;
  std::vector<std::string> gone;
  // Nothing is looked at, let alone removed, through a link on the way.
  std::vector<std::string> blocked;
  auto reachable = [&](const std::string& path) {
    Result<> folders = checkSandboxFolders(target, path, stores.disk);
    if (folders) return true;
    std::string words = folders.words() + ": velmor-register removes nothing through it";
    if (std::find(blocked.begin(), blocked.end(), words) == blocked.end()) {
      blocked.push_back(words);
      output.complain(words, leftUndone);
    }
    any = true;
    return false;
  };
  for (const std::string& manifest : target.manifests) {
    if (!reachable(manifest)) continue;
    Occupant file = fileOccupant(manifest, target.browser->family, reader);
    std::optional<std::string> odd = notAFileThere(manifest, stores.disk);
    if (file.kind == Occupant::none && !odd) continue;
    any = true;
    if (file.kind == Occupant::foreign) {
      output.complain("left " + manifest + ": velmor-register did not write it", leftUndone);
    } else if (file.kind == Occupant::blocking) {
      output.complain("left " + manifest + ": it " + file.why, leftUndone);
    } else if (odd) {
      output.complain("left " + manifest + ": it " + *odd + ", which velmor-register never follows",
                      leftUndone);
    } else {
      gone.push_back(manifest);
    }
  }
  // The copy and its folder, when no link stands on the way to them.
  std::string velmorFolder = target.bridge.substr(0, target.bridge.find_last_of('/'));
  bool folderThere = false;
  if (reachable(target.bridge)) {
    Result<platform::FileKind> copy = stores.disk.kindAt(target.bridge);
    if (copy && *copy == platform::FileKind::regularFile) {
      gone.push_back(target.bridge);
    } else if (!copy || *copy != platform::FileKind::none) {
      any = true;
      output.complain("left " + target.bridge + ": it " +
                          notAFileThere(target.bridge, stores.disk).value_or("is no file") +
                          ", not velmor-register's copy of the bridge",
                      leftUndone);
    }
    Result<platform::FileKind> folder = stores.disk.kindAt(velmorFolder);
    folderThere = folder && *folder == platform::FileKind::folder;
  }
  any = any || folderThere || !gone.empty();
  if (request.dryRun) {
    for (const std::string& path : gone) output.say(name + ": would remove " + path);
    if (folderThere) output.say(name + ": would remove " + velmorFolder + " once empty");
    return any;
  }
  for (const std::string& path : gone) {
    if (Result<> removed = stores.disk.remove(path); !removed) {
      output.complain("cannot remove " + path + ": " + removed.words(), leftUndone);
    } else {
      output.say(name + ": removed " + path);
    }
  }
  if (folderThere) {
    Result<> emptied = stores.disk.removeEmptyFolders(velmorFolder, velmorFolder);
    Result<platform::FileKind> after = stores.disk.kindAt(velmorFolder);
    if (!emptied) {
      output.complain(emptied.words(), leftUndone);
    } else if (after && *after == platform::FileKind::none) {
      output.say(name + ": removed " + velmorFolder);
    } else {
      // The app's socket and lock, while it still serves the sandbox: it takes them away within
      // seconds of the copy going.
      output.say(name + ": left " + velmorFolder +
                 ", which is not empty (a running Velmor takes its socket there away within a few "
                 "seconds; remove again then to take the folder)");
    }
  }
  return any;
}

}  // namespace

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
          if (Result<> emptied = stores.disk.removeEmptyFolders(folder, target.ownFolder);
              !emptied) {
            output.complain(emptied.words(), leftUndone);
          }
        }
      }
    }
  }
  for (const SandboxTarget& sandbox : sandboxTargets(request, browsers, stores.disk, false)) {
    if (removeSandbox(sandbox, request, stores, output)) any = true;
  }
  if (!any)
    output.say(onWindows(request) ? "no registrations to remove" : "no manifests to remove");
  return output.result();
}

}  // namespace velmor::registration
