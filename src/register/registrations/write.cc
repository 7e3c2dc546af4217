// velmor-register write, in three steps, each of which refuses before anything is changed: the
// places to write (the folders, the bridge, the browsers, their targets and their Flatpaks'
// sandboxes), then the way clear at each of them, then each manifest and key written through the
// system, and in each sandbox its manifests and then the copy of the bridge.

#include "register/manifests/bridge_path.h"
#include "register/manifests/host_manifest.h"
#include "register/registrations/commands.h"
#include "register/registrations/occupants.h"
#include "register/registrations/targets.h"
#include "register/system/paths.h"

namespace velmor::registration {

namespace {

// What write writes: the manifests (and keys) where browsers read them, and the Flatpak sandboxes
// it sets up.
struct WritePlaces {
  std::vector<RegistrationTarget> targets;
  std::vector<SandboxTarget> sandboxes;
};

// The places that write writes for `request`, or why it refuses; the browsers it passes over are
// said to `output`.
Result<WritePlaces> placesToWrite(const RegisterRequest& request, Disk& disk,
                                  CommandOutputCollector& output) {
  if (Result<> folders = checkFolders(request, "nothing was written"); !folders) {
    return std::move(folders).problem();
  }
  // Under a root the bridge is named by its path on the installed system, and has to be in the
  // tree being made too: a package must not register a bridge that it does not ship.
  std::string bridge = request.bridge;
  if (bridge.starts_with('/')) bridge = underRoot(request.folders.root, bridge);
  if (Result<> usable = checkBridgePath(request.os, bridge, disk); !usable) {
    return Problem{"bridge '" + bridge + "' " + usable.words(), usable.problem().code};
  }
  std::vector<const Browser*> chosen = browsersToWrite(request, disk);
  if (chosen.empty()) {
    return Problem::of(Condition::absent, "no browser found here; name one with --browser NAME");
  }
  Result<std::vector<const Browser*>> browsers = browsersWithExtensions(request, chosen, output);
  if (!browsers) return std::move(browsers).problem();
  Result<std::vector<const Browser*>> placed = browsersWithPlaces(request, *browsers, output);
  if (!placed) return std::move(placed).problem();
  return WritePlaces{registrationTargets(*placed, request.os, request.scope, request.folders,
                                         browsersFoundHere(request, disk)),
                     sandboxTargets(request, *placed, disk, true)};
}

// `problem`, and that nothing was written, with `after` that.
Problem nothingWritten(const Problem& problem, const std::string& after = "") {
  return {problem.words + "; nothing was written" + after, problem.code};
}

// Whether write finds its way clear at every target, or why it refuses: anything there that it
// did not write, and for every user, a program that may not write there or a folder on the way
// that another user could change.
Result<> clearWay(const RegisterRequest& request, const WritePlaces& places,
                  const SystemStores& stores) {
  ManifestReader reader = readerFor(request, stores.disk);
  bool forEveryUser = request.scope == Scope::system && !request.dryRun;
  if (forEveryUser) {
    if (Result<> may = stores.disk.checkSystemWrite(); !may) return nothingWritten(may.problem());
  }
  if (request.scope == Scope::user && !request.dryRun) {
    if (Result<> own = stores.disk.checkOwnHome(request.folders.home); !own) {
      FolderProblem other = otherUsersHome(own.problem());
      return Problem::of(Condition::refused,
                         other.text + ": " + other.remedy + "; nothing was written");
    }
  }
  for (const RegistrationTarget& target : places.targets) {
    // Before anything is read there: a folder another user made could change under it.
    if (forEveryUser && !target.ownFolder.empty()) {
      std::string folder = target.manifest.substr(0, target.manifest.find_last_of("\\/"));
      if (Result<> made = stores.disk.makeAdminOnlyFolders(target.ownFolder, folder); !made) {
        return nothingWritten(made.problem());
      }
    }
    if (Result<> free = checkManifestPlace(target, reader); !free) {
      return nothingWritten(free.problem(), " (remove it yourself to register here)");
    }
    if (Result<> free = checkKeyPlace(target, stores.registry, reader); !free) {
      return nothingWritten(free.problem(),
                            " (remove the key yourself, in regedit, to register here)");
    }
  }
  for (const SandboxTarget& sandbox : places.sandboxes) {
    // Where no manifest can reach the browser nothing is written, so nothing is in the way.
    if (sandbox.manifests.empty()) continue;
    if (Result<> free = checkSandboxPlace(sandbox, reader); !free) {
      return nothingWritten(free.problem(), " (take it away yourself to register here)");
    }
  }
  return {};
}

// Writes the manifest of `target` and, where it has one, its key, or says what it would.
void writeTarget(const RegistrationTarget& target, const RegisterRequest& request,
                 const SystemStores& stores, CommandOutputCollector& output) {
  const Browser& browser = *target.browsers.front();
  bool chromium = browser.family == Family::chromium;
  std::string text =
      manifestText(browser.family, request.bridge, chromium ? request.origins : request.addonIds);
  std::string keyText = target.key ? registryKeyText(*target.key) : std::string();
  if (request.dryRun) {
    output.result().out +=
        browser.name + ": would write " + target.manifest + sharedNote(target) + "\n" + text;
    if (target.key) output.say(browser.name + ": would set " + keyText + " to " + target.manifest);
    return;
  }
  Result<Written> written = stores.disk.writeWhole(target.manifest, text, request.scope);
  if (!written) {
    output.complain("cannot write " + target.manifest + ": " + written.words(), leftUndone);
    return;
  }
  output.say(browser.name + ": wrote " + target.manifest + sharedNote(target));
  if (written->unflushed) {
    // The browsers read the new manifest already; only a crash before the system writes the
    // folder out could take it back.
    output.complain("warning: cannot flush the folder of " + target.manifest + " to disk (" +
                        written->unflushed->words + "); the manifest is in place",
                    done);
  }
  if (!target.key) return;
  if (Result<> set = stores.registry.writeDefault(*target.key, target.manifest); !set) {
    output.complain("cannot set " + keyText + ": " + set.words(), leftUndone);
  } else {
    output.say(browser.name + ": set " + keyText + " to " + target.manifest);
  }
}

// Sets up the sandbox of `target`: its manifests naming the bridge copy, then the copy, whole and
// last, which makes the sandbox one that the app serves (applink/app_endpoint.h). Or says what it
// would, or that no manifest can reach the browser there.
void writeSandbox(const SandboxTarget& target, const RegisterRequest& request,
                  const SystemStores& stores, CommandOutputCollector& output) {
  const Browser& browser = *target.browser;
  if (target.manifests.empty()) {
    std::string lost;
    for (const std::string& folder : target.lostFolders) {
      lost += (lost.empty() ? "" : " and ") + folder;
    }
    output.say(browser.name + ": its Flatpak (" + target.installedAt + ") reads " + lost +
               ", which the Flatpak does not keep: no manifest can be put where " +
               browser.displayName + " reads in its sandbox, so none was written there");
    return;
  }
  bool chromium = browser.family == Family::chromium;
  std::string text =
      manifestText(browser.family, target.bridge, chromium ? request.origins : request.addonIds);
  if (request.dryRun) {
    for (const std::string& manifest : target.manifests) {
      output.result().out += browser.name + ": would write " + manifest + "\n" + text;
    }
    output.say(browser.name + ": would copy " + request.bridge + " to " + target.bridge);
    return;
  }
  std::string velmorFolder = target.bridge.substr(0, target.bridge.find_last_of('/'));
  if (Result<> made = stores.disk.makePrivateFolder(velmorFolder); !made) {
    output.complain("cannot make " + velmorFolder + ": " + made.words() +
                        "; nothing was written in the sandbox of " + browser.displayName +
                        "'s Flatpak",
                    leftUndone);
    return;
  }
  for (const std::string& manifest : target.manifests) {
    Result<Written> written = stores.disk.writeWhole(manifest, text, Scope::user);
    if (!written) {
      // No copy without its manifest: the app would serve a sandbox that no browser reaches.
      output.complain("cannot write " + manifest + ": " + written.words(), leftUndone);
      return;
    }
    output.say(browser.name + ": wrote " + manifest);
  }
  Result<Written> copied = stores.disk.writeProgramCopy(request.bridge, target.bridge);
  if (!copied) {
    output.complain("cannot copy the bridge to " + target.bridge + ": " + copied.words(),
                    leftUndone);
    return;
  }
  output.say(browser.name + ": copied " + request.bridge + " to " + target.bridge + " for " +
             browser.displayName +
             "'s Flatpak (the bridge there reaches Velmor while it runs, "
             "and cannot start it)");
  if (copied->unflushed) {
    output.complain("warning: cannot flush the folder of " + target.bridge + " to disk (" +
                        copied->unflushed->words + "); the copy is in place",
                    done);
  }
}

}  // namespace

CommandOutput writeRegistrations(const RegisterRequest& request, const SystemStores& stores) {
  CommandOutputCollector output;
  Result<WritePlaces> places = placesToWrite(request, stores.disk, output);
  if (!places) return output.refuse(places.words());
  if (Result<> clear = clearWay(request, *places, stores); !clear) {
    return output.refuse(clear.words());
  }
  for (const RegistrationTarget& target : places->targets) {
    writeTarget(target, request, stores, output);
  }
  for (const SandboxTarget& sandbox : places->sandboxes) {
    writeSandbox(sandbox, request, stores, output);
  }
  return output.result();
}

}  // namespace velmor::registration
