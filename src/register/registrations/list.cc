#include "register/register_commands.h"

#include <cstdio>
#include <optional>

#include "register/host_manifest.h"
#include "register/manifest_check.h"
#include "register/registration_input.h"
#include "register/registration_targets.h"
#include "register/windows_places.h"
#include "register/write_browsers.h"

namespace {

bool onWindows(const RegisterRequest& request) {
  return request.os == platform::System::windows;
}

// How the commands read a manifest: under a root, the system's manifests name the bridge as
// installed there.
ManifestReader readerFor(const RegisterRequest& request, Disk& disk) {
  return {request.os, disk, request.scope == Scope::system ? request.folders.root : std::string()};
}

// What stands at a target's manifest path or key, as write and remove see it before they change
// anything.
struct Occupant {
  enum Kind {
    none,
    // velmor-register's to replace or remove: a manifest it wrote (or an empty one, which is what
    // its interrupted write leaves), or a key naming such a manifest or none a browser could use.
    own,
    // Another program's manifest, or a key naming one (`why`).
    foreign,
    // Something that cannot be read or is no manifest: `why`, after the path or key.
    blocking,
  } kind;
  std::string why = {};
};

Occupant fileOccupant(const std::string& path, Family family, const ManifestReader& reader) {
  if (path.empty()) return {Occupant::none};
  ManifestCheck check = checkManifestFile(path, family, reader);
  if (!check.found) {
    if (check.lookupError.empty()) return {Occupant::none};
    return {Occupant::blocking, "cannot be looked at (" + check.lookupError + ")"};
  }
  if (check.writtenByRegister) return {Occupant::own};
  for (const ManifestProblem& problem : check.problems) {
    if (problem.fault == ManifestFault::notAFile || problem.fault == ManifestFault::unreadable ||
        problem.fault == ManifestFault::tooLarge) {
      return {Occupant::blocking, problemText(problem, check, family)};
    }
  }
  return {Occupant::foreign};
}

Occupant keyOccupant(Registry& registry, const RegistryKey& key, Family family,
                     const ManifestReader& reader) {
  RegistryValue value = registry.readDefault(key);
  switch (value.state) {
    case RegistryValue::State::absent:
      return {Occupant::none};
    case RegistryValue::State::failed:
      return {Occupant::blocking, "cannot be read (" + value.error + ")"};
    case RegistryValue::State::notText:
      return {Occupant::blocking, "holds no manifest path (its default value is not text)"};
    case RegistryValue::State::found:
      break;
  }
  // A key of this host's name that no browser can use (its manifest has gone, moved by an update
  // say, or is named by a relative path, which browsers refuse) is velmor-register's to replace.
  if (!isAbsoluteWindowsPath(value.text)) return {Occupant::own};
  ManifestCheck check = checkManifestFile(value.text, family, reader);
  if (!check.found || check.writtenByRegister) return {Occupant::own};
  return {Occupant::foreign, "names " + value.text + ", a manifest velmor-register did not write"};
}

std::vector<const Browser*> allBrowsers() {
  std::vector<const Browser*> browsers;
  for (const Browser& browser : browserTable()) browsers.push_back(&browser);
  return browsers;
}

// What stands in the way of write at `target`: its words ("PATH was not written by
// velmor-register"), and whether it is the key.
struct Obstacle {
  std::string text;
  bool isKey = false;
};

// What stands in the way of write at `target`; none when nothing does but what `cleared` takes
// away first.
std::optional<Obstacle> targetObstacle(const RegistrationTarget& target,
                                       const ManifestReader& reader, const SystemStores& stores,
                                       const WriteCleared& cleared) {
  if (target.manifest != cleared.manifest) {
    Occupant file = fileOccupant(target.manifest, target.family, reader);
    if (file.kind == Occupant::foreign) {
      return Obstacle{target.manifest + " was not written by velmor-register"};
    }
    if (file.kind == Occupant::blocking) return Obstacle{target.manifest + " " + file.why};
  }
  if (target.key && target.key != cleared.key) {
    Occupant key = keyOccupant(stores.registry, *target.key, target.family, reader);
    if (key.kind == Occupant::foreign || key.kind == Occupant::blocking) {
      return Obstacle{registryKeyText(*target.key) + " " + key.why, true};
    }
  }
  return std::nullopt;
}

// ", which Google Chrome reads too", or nothing for a target of the browsers asked for alone.
std::string sharedNote(const RegistrationTarget& target) {
  if (target.alsoReadBy.empty()) return "";
  return ", which " + displayNames(target.alsoReadBy) + " read" +
         (target.alsoReadBy.size() == 1 ? "s" : "") + " too";
}

// The reason the folders the request needs cannot be used.
std::optional<std::string> foldersRefusal(const RegisterRequest& request, const char* nothing) {
  if (onWindows(request)) {
    if (!windowsManifestsRoot(request.scope, request.folders.windows).empty()) return std::nullopt;
    return std::string("cannot find the ") +
           (request.scope == Scope::user ? "local application data" : "program data") +
           " folder; " + nothing;
  }
  if (request.scope != Scope::user) return std::nullopt;
  std::optional<FolderProblem> problem = userFoldersProblem(request.folders);
  if (!problem) return std::nullopt;
  return problem->text + ": " + problem->remedy + "; " + nothing;
}

bool isPresent(const Browser& browser, const RegisterRequest& request, Disk& disk) {
  if (!onWindows(request)) return browserIsPresent(browser, request.os, request.folders);
  for (const std::string& program : windowsProgramPaths(browser, request.folders.windows)) {
    if (disk.exists(program)) return true;
  }
  return false;
}

std::vector<const Browser*> browsersToWrite(const RegisterRequest& request, Disk& disk) {
  if (!request.browsers.empty()) return request.browsers;
  std::vector<const Browser*> chosen;
  for (const Browser* browser : allBrowsers()) {
    // Which browsers this machine has says nothing about the one that a tree is made for; a
    // user data folder is a Chromium-family profile's.
    bool wanted = !request.folders.userDataDir.empty() ? browser->family == Family::chromium
                  : !request.folders.root.empty()      ? true
                                                       : isPresent(*browser, request, disk);
    if (wanted) chosen.push_back(browser);
  }
  return chosen;
}

// What list says of a browser's manifest or key.
enum class Listing {
  absent,
  registered,
  foreign,
  broken,
  unknown,
  sandboxed,  // a Snap or Flatpak of the browser, which reads no manifest itself
};

const char* listingName(Listing listing) {
  switch (listing) {
    case Listing::absent:
      return "absent";
    case Listing::registered:
      return "registered";
    case Listing::foreign:
      return "foreign";
    case Listing::broken:
      return "broken";
    case Listing::unknown:
      return "unknown";
    case Listing::sandboxed:
      return "sandboxed";
  }
  return "unknown";
}

// The manifest's state, and its problems after `lead` (" " after its path, ", which " after a
// key's arrow).
Listing manifestListing(const ManifestCheck& check, Family family, const std::string& lead,
                        std::string& what) {
  if (!check.problems.empty()) {
    for (size_t index = 0; index < check.problems.size(); ++index) {
      what += (index == 0 ? lead : "; it ") + problemText(check.problems[index], check, family);
    }
    return Listing::broken;
  }
  return check.writtenByRegister ? Listing::registered : Listing::foreign;
}

// The first of the keys that `browser` reads, in its order, and what it leads to: the browser
// takes the first key it finds, whatever it holds. With --system, what it finds for every user.
Listing keyListing(const Browser& browser, const RegisterRequest& request,
                   const SystemStores& stores, std::string& what) {
  std::vector<RegistryPlace> order = registrySearchOrder(browser);
  std::erase_if(order, [&](const RegistryPlace& place) {
    return request.scope == Scope::system && place.scope != Scope::system;
  });
  what = registryKeyText(order.front().key);
  for (const RegistryPlace& place : order) {
    RegistryValue value = stores.registry.readDefault(place.key);
    if (value.state == RegistryValue::State::absent) continue;
    what = registryKeyText(place.key);
    switch (value.state) {
      case RegistryValue::State::failed:
        what += " cannot be read (" + value.error + ")";
        return Listing::unknown;
      case RegistryValue::State::notText:
        what += " holds no manifest path";
        return Listing::broken;
      default:
        break;
    }
    if (!isAbsoluteWindowsPath(value.text)) {
      what += " names the manifest " + value.text + " by a relative path";
      return Listing::broken;
    }
    what += " -> " + value.text;
    ManifestCheck check =
        checkManifestFile(value.text, browser.family, readerFor(request, stores.disk));
    if (!check.found) {
      what += ", which does not exist";
      return Listing::broken;
    }
    return manifestListing(check, browser.family, ", which ", what);
  }
  return Listing::absent;
}

Listing fileListing(const RegistrationTarget& target, const RegisterRequest& request,
                    const SystemStores& stores, std::string& what) {
  what = target.manifest;
  ManifestCheck check =
      checkManifestFile(target.manifest, target.family, readerFor(request, stores.disk));
  if (!check.lookupError.empty()) {
    what += " cannot be looked at (" + check.lookupError + ")";
    return Listing::unknown;
  }
  if (!check.found) return Listing::absent;
  return manifestListing(check, target.family, " ", what);
}

std::string listLine(const Browser& browser, Listing listing, const std::string& what) {
  char start[32];
  std::snprintf(start, sizeof(start), "%-9s %-11s ", browser.name.c_str(), listingName(listing));
  return start + what;
}

}  // namespace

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

CommandOutput listRegistrations(const RegisterRequest& request, const SystemStores& stores) {
  CommandOutputCollector output;
  if (std::optional<std::string> refusal = foldersRefusal(request, "nothing to list")) {
    return output.refuse(*refusal);
  }
  std::vector<const Browser*> browsers =
      request.browsers.empty() ? allBrowsers() : request.browsers;
  std::string what;
  // Where keys name the manifests, each browser reads one key of several, in its order; where
  // folders hold them, every file of the browsers asked for is listed once.
  if (onWindows(request)) {
    for (const Browser* browser : browsers) {
      Listing listing = keyListing(*browser, request, stores, what);
      output.say(listLine(*browser, listing, what));
    }
    return output.result();
  }
  for (const RegistrationTarget& target :
       registrationTargets(browsers, request.os, request.scope, request.folders)) {
    Listing listing = fileListing(target, request, stores, what);
    output.say(listLine(*target.browsers.front(), listing, what));
  }
  // A sandboxed install reads none of these folders itself: what it can reach, if anything.
  for (const Browser* browser : browsers) {
    for (const SandboxPlace& place :
         sandboxPlaces(*browser, request.os, request.folders, request.dataHome)) {
      if (!stores.disk.exists(place.path)) continue;
      output.say(listLine(*browser, Listing::sandboxed,
                          (place.kind == Sandbox::snap ? "Snap " : "Flatpak ") + place.path +
                              (sandboxReach(browser->family) == SandboxReach::throughPortal
                                   ? ": reaches these manifests from outside its sandbox, through "
                                     "xdg-native-messaging-proxy or the desktop portal "
                                     "(doctor tells which is here)"
                                   : ": cannot start the bridge, as no Chromium-family browser "
                                     "in a sandbox starts programs outside it")));
    }
  }
  return output.result();
}

CommandOutput removeRegistrations(const RegisterRequest& request, const SystemStores& stores) {
  CommandOutputCollector output;
  if (std::optional<std::string> refusal = foldersRefusal(request, "nothing was removed")) {
    return output.refuse(*refusal);
  }
  std::vector<const Browser*> browsers =
      request.browsers.empty() ? allBrowsers() : request.browsers;
  ManifestReader reader = readerFor(request, stores.disk);
  bool any = false;
  std::vector<RegistrationTarget> targets =
      registrationTargets(browsers, request.os, request.scope, request.folders);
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
      if (std::optional<std::string> failure = stores.registry.removeKey(*target.key)) {
        output.complain("cannot remove " + keyText + ": " + *failure, leftUndone);
      } else {
        output.say(browser.name + ": removed " + keyText);
        removeEmptyParents(stores.registry, *target.key);
      }
    }
    if (removeFile) {
      if (std::optional<FileError> failure = stores.disk.remove(target.manifest)) {
        output.complain("cannot remove " + target.manifest + ": " + failure->reason, leftUndone);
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

std::optional<std::string> writeObstacle(const RegisterRequest& request, const Browser& browser,
                                         const SystemStores& stores, const WriteCleared& cleared) {
  ManifestReader reader = readerFor(request, stores.disk);
  for (const RegistrationTarget& target :
       registrationTargets({&browser}, request.os, request.scope, request.folders)) {
    if (std::optional<Obstacle> obstacle = targetObstacle(target, reader, stores, cleared)) {
      return obstacle->text;
    }
  }
  return std::nullopt;
}
