#include "register/register_commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "register/host_manifest.h"
#include "register/manifest_check.h"
#include "register/manifest_file.h"
#include "register/manifest_targets.h"
#include "register/write_browsers.h"
#include "register/registration_input.h"

namespace {

// What stands at a manifest's path.
struct Occupant {
  enum Kind { none, own, other } kind;
  // For `other`: why it is not velmor-register's to replace or remove, after the path.
  std::string why;
};

Occupant occupantOf(const std::string& path, Family family) {
  ManifestCheck check = checkManifestFile(path, family);
  if (!check.found) {
    if (check.lookupError.empty()) return {Occupant::none, {}};
    return {Occupant::other, "cannot be looked at (" + check.lookupError + ")"};
  }
  if (check.writtenByRegister) return {Occupant::own, {}};
  for (const ManifestProblem& problem : check.problems) {
    if (problem.fault == ManifestFault::notAFile || problem.fault == ManifestFault::unreadable ||
        problem.fault == ManifestFault::tooLarge) {
      return {Occupant::other, problemText(problem, check, family)};
    }
  }
  return {Occupant::other, "was not written by velmor-register"};
}

std::vector<const Browser*> allBrowsers() {
  std::vector<const Browser*> browsers;
  for (const Browser& browser : browserTable()) browsers.push_back(&browser);
  return browsers;
}

// ", which Google Chrome reads too", or nothing for a file of the browsers asked for alone.
std::string sharedNote(const ManifestTarget& target) {
  if (target.alsoReadBy.empty()) return "";
  return ", which " + displayNames(target.alsoReadBy) + " read" +
         (target.alsoReadBy.size() == 1 ? "s" : "") + " too";
}

// The reason the user's folders cannot be used, when the request needs them.
std::optional<std::string> foldersRefusal(const RegisterRequest& request, const char* nothing) {
  if (request.scope != Scope::user) return std::nullopt;
  std::optional<FolderProblem> problem = userFoldersProblem(request.folders);
  if (!problem) return std::nullopt;
  return problem->text + ": " + problem->remedy + "; " + nothing;
}

std::vector<const Browser*> browsersToWrite(const RegisterRequest& request) {
  if (!request.browsers.empty()) return request.browsers;
  std::vector<const Browser*> chosen;
  for (const Browser* browser : allBrowsers()) {
    // Which browsers this machine has says nothing about the one that a tree is made for; a
    // user data folder is a Chromium-family profile's.
    bool wanted = !request.folders.userDataDir.empty()
                      ? browser->family == Family::chromium
                      : !request.folders.root.empty() ||
                            browserIsPresent(*browser, request.os, request.folders);
    if (wanted) chosen.push_back(browser);
  }
  return chosen;
}

}  // namespace

CommandOutput writeManifests(const RegisterRequest& request) {
  CommandOutputCollector output;
  if (std::optional<std::string> refusal = foldersRefusal(request, "nothing was written")) {
    return output.refuse(*refusal);
  }
  // Under a root the bridge is named by its path on the installed system, and has to be in the
  // tree being made too: a package must not register a bridge that it does not ship.
  std::string bridge = request.bridge;
  if (bridge.starts_with('/')) bridge = underRoot(request.folders.root, bridge);
  if (std::optional<std::string> problem = bridgePathProblem(request.os, bridge)) {
    return output.refuse("bridge '" + bridge + "' " + *problem);
  }

  std::vector<const Browser*> chosen = browsersToWrite(request);
  if (chosen.empty()) return output.refuse("no browser found here; name one with --browser NAME");
  std::optional<std::vector<const Browser*>> browsers =
      browsersWithExtensions(request, chosen, output);
  if (!browsers) return output.result();

  std::vector<ManifestTarget> targets =
      manifestTargets(*browsers, request.os, request.scope, request.folders);
  for (const ManifestTarget& target : targets) {
    Occupant occupant = occupantOf(target.path, target.browsers.front()->family);
    if (occupant.kind == Occupant::other) {
      return output.refuse(target.path + " " + occupant.why +
                           "; nothing was written (remove it yourself to register here)");
    }
  }

  for (const ManifestTarget& target : targets) {
    const Browser& browser = *target.browsers.front();
    bool chromium = browser.family == Family::chromium;
    std::string text =
        manifestText(browser.family, request.bridge, chromium ? request.origins : request.addonIds);
    if (request.dryRun) {
      output.result().out +=
          browser.name + ": would write " + target.path + sharedNote(target) + "\n" + text;
      continue;
    }
    std::string folder = std::filesystem::path(target.path).parent_path();
    // The system's folders are read by every user's browser, whatever root's umask.
    std::optional<FileError> failure = makeFolders(
        folder, request.scope == Scope::system ? std::optional<mode_t>(0755) : std::nullopt);
    if (!failure) failure = writeFileWhole(target.path, text, 0644);
    if (failure && failure->inPlace) {
      // The browsers read the new manifest already; only a crash before the system writes the
      // folder out could take it back.
      output.say(browser.name + ": wrote " + target.path + sharedNote(target));
      output.complain("warning: cannot flush the folder of " + target.path + " to disk (" +
                          failure->reason + "); the manifest is in place",
                      done);
    } else if (failure) {
      output.complain("cannot write " + target.path + ": " + failure->reason, leftUndone);
    } else {
      output.say(browser.name + ": wrote " + target.path + sharedNote(target));
    }
  }
  return output.result();
}

CommandOutput listManifests(const RegisterRequest& request) {
  CommandOutputCollector output;
  if (std::optional<std::string> refusal = foldersRefusal(request, "nothing to list")) {
    return output.refuse(*refusal);
  }
  std::vector<const Browser*> browsers =
      request.browsers.empty() ? allBrowsers() : request.browsers;
  for (const ManifestTarget& target :
       manifestTargets(browsers, request.os, request.scope, request.folders)) {
    const Browser& browser = *target.browsers.front();
    // Under a root, the system's manifests name the bridge as installed there.
    ManifestCheck check =
        checkManifestFile(target.path, browser.family,
                          request.scope == Scope::system ? request.folders.root : std::string());
    std::string state = "absent";
    std::string what = target.path;
    if (!check.lookupError.empty()) {
      state = "unknown";
      what += " cannot be looked at (" + check.lookupError + ")";
    } else if (!check.problems.empty()) {
      state = "broken";
      for (size_t index = 0; index < check.problems.size(); ++index) {
        what += (index == 0 ? " " : "; it ") +
                problemText(check.problems[index], check, browser.family);
      }
    } else if (check.found) {
      state = check.writtenByRegister ? "registered" : "foreign";
    }
    char start[32];
    std::snprintf(start, sizeof(start), "%-9s %-11s ", browser.name.c_str(), state.c_str());
    output.say(start + what);
  }
  // A sandboxed install reads none of these folders itself: what it can reach, if anything.
  for (const Browser* browser : browsers) {
    for (const SandboxPlace& place :
         sandboxPlaces(*browser, request.os, request.folders, request.dataHome)) {
      if (!std::filesystem::exists(place.path)) continue;
      char start[32];
      std::snprintf(start, sizeof(start), "%-9s %-11s ", browser->name.c_str(), "sandboxed");
      output.say(std::string(start) + (place.kind == Sandbox::snap ? "Snap " : "Flatpak ") +
                 place.path +
                 (sandboxReach(browser->family) == SandboxReach::throughPortal
                      ? ": reaches these manifests from outside its sandbox, through "
                        "xdg-native-messaging-proxy or the desktop portal (velmor-register doctor "
                        "tells which is here)"
                      : ": cannot start the bridge, as no Chromium-family browser in a sandbox "
                        "starts programs outside it"));
    }
  }
  return output.result();
}

CommandOutput removeManifests(const RegisterRequest& request) {
  CommandOutputCollector output;
  if (std::optional<std::string> refusal = foldersRefusal(request, "nothing was removed")) {
    return output.refuse(*refusal);
  }
  std::vector<const Browser*> browsers =
      request.browsers.empty() ? allBrowsers() : request.browsers;
  bool any = false;
  for (const ManifestTarget& target :
       manifestTargets(browsers, request.os, request.scope, request.folders)) {
    const Browser& browser = *target.browsers.front();
    Occupant occupant = occupantOf(target.path, browser.family);
    if (occupant.kind == Occupant::none) continue;
    any = true;
    if (occupant.kind == Occupant::other) {
      output.complain("left " + target.path + ": " +
                          (occupant.why == "was not written by velmor-register"
                               ? "velmor-register did not write it"
                               : "it " + occupant.why),
                      leftUndone);
    } else if (!target.alsoReadBy.empty()) {
      // Another browser still needs it: only asking for both removes it.
      std::string both;
      for (const Browser* reader : target.browsers) both += " --browser " + reader->name;
      for (const Browser* reader : target.alsoReadBy) both += " --browser " + reader->name;
      output.say(browser.name + ": left " + target.path + sharedNote(target) +
                 " (to remove it, name them all:" + both + ")");
    } else if (request.dryRun) {
      output.say(browser.name + ": would remove " + target.path);
    } else if (std::optional<FileError> failure = removeFile(target.path)) {
      output.complain("cannot remove " + target.path + ": " + failure->reason, leftUndone);
    } else {
      output.say(browser.name + ": removed " + target.path);
    }
  }
  if (!any) output.say("no manifests to remove");
  return output.result();
}
