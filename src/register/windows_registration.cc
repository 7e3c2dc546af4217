/*
 * Carries out the write, list and remove commands on the registry and the manifests it names.
 * Write judges the targets with fileOccupant and keyOccupant in a first pass and changes manifests
 * and keys in a second, so a refusal comes before either is touched. Remove judges and acts target
 * by target, so a thing left alone does not hold up the rest. List follows each browser's own
 * search order instead of the write targets. keyOccupant and list both rest on
 * checkWindowsManifest, and messages gather in a CommandOutputCollector.
 */
#include "register/windows_registration.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "register/host_manifest.h"
#include "register/manifest_file.h"
#include "register/manifest_targets.h"
#include "register/write_browsers.h"
#include "register/windows_files.h"

namespace {

std::vector<const Browser*> allBrowsers() {
  std::vector<const Browser*> browsers;
  for (const Browser& browser : browserTable()) browsers.push_back(&browser);
  return browsers;
}

// ", which Google Chrome reads too", or nothing for a key of the browsers asked for alone.
std::string sharedNote(const RegistrationTarget& target) {
  if (target.alsoReadBy.empty()) return "";
  return ", which " + displayNames(target.alsoReadBy) + " read" +
         (target.alsoReadBy.size() == 1 ? "s" : "") + " too";
}

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// One program file on disk is enough. Patterns whose folder is unknown yield no path, so a browser
// with no others counts as not installed.
bool isPresent(const Browser& browser, const WindowsFolders& folders) {
  for (const std::string& program : windowsProgramPaths(browser, folders)) {
    if (isWindowsFile(program)) return true;
  }
  return false;
}

// What stands at a manifest's path, as write and remove see it.
struct FileOccupant {
  // With none the path is free, own may be overwritten or removed, and other stops a write and is
  // left in place by remove.
  enum Kind { none, own, other } kind;
  std::string why = {};  // for `other`, after the path
};

// A file that cannot be judged counts as other, so nothing is overwritten or deleted for want of
// reading it. Ownership is told from the text, not from where the file lies.
FileOccupant fileOccupant(const std::string& path) {
  WindowsFileRead read = readWindowsFile(path, maxManifestBytes);
  switch (read.outcome) {
    case WindowsFileRead::Outcome::absent:
      return {FileOccupant::none};
    case WindowsFileRead::Outcome::read:
      if (isOwnManifest(read.text)) return {FileOccupant::own};
      return {FileOccupant::other, "was not written by velmor-register"};
    case WindowsFileRead::Outcome::notAFile:
      return {FileOccupant::other, "is " + read.detail + ", not a file"};
    case WindowsFileRead::Outcome::unreadable:
      return {FileOccupant::other, "cannot be read (" + read.detail + ")"};
    case WindowsFileRead::Outcome::tooLarge:
      return {FileOccupant::other, "is larger than 1 MiB: no host manifest is"};
  }
  return {FileOccupant::other, "cannot be read"};
}

}  // namespace

bool sameWindowsPath(std::string_view one, std::string_view other) {
  auto fold = [](char c) {
    if (c == '/') return '\\';
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  return one.size() == other.size() &&
         std::equal(one.begin(), one.end(), other.begin(),
                    [&](char a, char b) { return fold(a) == fold(b); });
}

// Tells whether a key may be replaced or removed, in three steps: the value's state, whether it is
// an absolute path, and the manifest it names. "hosts\a.json" is own at the second step, without a
// look at the disk. "C:\x\a.json" is own when no file is there or velmor-register wrote it, and
// other when someone else's manifest stands there.
KeyOccupant keyOccupant(Registry& registry, const RegistryKey& key, Family family) {
  RegistryValue value = registry.readDefault(key);
  switch (value.state) {
    case RegistryValue::State::absent:
      return {KeyOccupant::none};
    // Kept apart from other because what the key holds is not known; write and remove leave both
    // alone.
    case RegistryValue::State::failed:
      return {KeyOccupant::unknown, {}, "cannot be read (" + value.error + ")"};
    case RegistryValue::State::notText:
      return {KeyOccupant::other, {}, "holds no manifest path (its default value is not text)"};
    case RegistryValue::State::found:
      break;
  }
  // A key of this host's name that no browser can use (its manifest has gone, moved by an update
  // say, or is named by a relative path, which browsers refuse) is velmor-register's to replace.
  if (!isAbsoluteWindowsPath(value.text)) return {KeyOccupant::own, value.text};
  ManifestCheck check = checkWindowsManifest(value.text, family);
  if (!check.found || check.writtenByRegister) return {KeyOccupant::own, value.text};
  return {KeyOccupant::other, value.text,
          "names " + value.text + ", a manifest velmor-register did not write"};
}

// An absent file returns the untouched result, which callers take as not found. A file that is
// there but cannot be judged is found with one problem, so that keyOccupant does not take its key
// for a stale one.
ManifestCheck checkWindowsManifest(const std::string& path, Family family) {
  ManifestCheck check;
  WindowsFileRead read = readWindowsFile(path, maxManifestBytes);
  switch (read.outcome) {
    case WindowsFileRead::Outcome::absent:
      return check;
    case WindowsFileRead::Outcome::notAFile:
      check.found = true;
      check.problems.push_back({ManifestFault::notAFile, read.detail});
      return check;
    case WindowsFileRead::Outcome::unreadable:
      check.found = true;
      check.problems.push_back({ManifestFault::unreadable, read.detail});
      return check;
    case WindowsFileRead::Outcome::tooLarge:
      check.found = true;
      check.problems.push_back({ManifestFault::tooLarge, {}});
      return check;
    case WindowsFileRead::Outcome::read:
      break;
  }
  // This replaces the whole result, so the bridge's problems can be added only after it.
  check = checkManifestText(read.text, family);
  // The bridge is judged as Windows starts it: a relative path is the manifest folder's.
  std::erase_if(check.problems, [](const ManifestProblem& problem) {
    return problem.fault == ManifestFault::relativePath ||
           problem.fault == ManifestFault::badBridge;
  });
  if (!check.bridge.empty()) {
    // Tested before the disk is asked: a system call ends its path at the first NUL, so it would
    // look for a shorter path than the manifest holds.
    if (check.bridge.find('\0') != std::string::npos) {
      check.problems.push_back({ManifestFault::badBridge, " holds a NUL character"});
    } else {
      // The resolved path takes the place of the manifest's own text in the result, so whoever
      // reads the bridge afterwards gets the full path.
      check.bridge = resolveBridgePath(path, check.bridge);
      if (!isWindowsFile(check.bridge)) {
        check.problems.push_back({ManifestFault::badBridge, " does not exist"});
      }
    }
  }
  return check;
}

// Folder, bridge, browsers, extensions and rights are settled before any target is looked at, and
// each refusal ends the command. Then one loop checks the targets and another writes them.
CommandOutput writeRegistrations(const RegisterRequest& request, const WindowsFolders& folders,
                                 Registry& registry) {
  CommandOutputCollector output;
  if (windowsManifestsRoot(request.scope, folders).empty()) {
    return output.refuse(
        std::string("cannot find the ") +
        (request.scope == Scope::user ? "local application data" : "program data") +
        " folder; nothing was written");
  }
  const std::string& bridge = request.bridge;
  if (!isAbsoluteWindowsPath(bridge)) {
    return output.refuse("bridge '" + bridge + "' is not an absolute path");
  }
  if (!isWindowsFile(bridge)) return output.refuse("bridge '" + bridge + "' does not exist");

  bool named = !request.browsers.empty();
  std::vector<const Browser*> chosen = request.browsers;
  // Browsers named in the request are taken whether installed or not. Without names, the table is
  // searched for those with a program here.
  if (!named) {
    for (const Browser* browser : allBrowsers()) {
      if (isPresent(*browser, folders)) chosen.push_back(browser);
    }
  }
  if (chosen.empty()) return output.refuse("no browser found here; name one with --browser NAME");
  std::optional<std::vector<const Browser*>> browsers =
      browsersWithExtensions(request, chosen, output);
  // None ends the command with what output holds by then.
  if (!browsers) return output.result();

  // A target groups the chosen browsers that share a key; alsoReadBy holds those that read it
  // without having been asked for.
  std::vector<RegistrationTarget> targets = registrationTargets(*browsers, request.scope, folders);
  // A dry run needs no elevation and makes no folder, but it still goes through the occupant
  // checks below and can be refused by them.
  bool forEveryUser = request.scope == Scope::system && !request.dryRun;
  if (forEveryUser && !runsAsAdministrator()) {
    return output.refuse(
        "--system writes what every user's browser starts: run it from an administrator's "
        "prompt; nothing was written");
  }
  for (const RegistrationTarget& target : targets) {
    // Before anything is read there: a folder another user made could change under it.
    if (forEveryUser) {
      // This is the Velmor folder, one above NativeMessagingHosts: access is closed from there
      // down to the browser's folder, and the program data folder above is not changed. Later
      // targets go over the shared upper folders again, which gives them the same list once more.
      std::string top = parentOf(windowsManifestsRoot(request.scope, folders));
      if (std::optional<std::string> problem =
              makeAdminOnlyFolders(top, parentOf(target.manifest))) {
        return output.refuse(*problem + "; nothing was written");
      }
    }
    FileOccupant file = fileOccupant(target.manifest);
    if (file.kind == FileOccupant::other) {
      return output.refuse(target.manifest + " " + file.why +
                           "; nothing was written (remove it yourself to register here)");
    }
    KeyOccupant key = keyOccupant(registry, target.key, target.family);
    // A key that cannot be read is refused like a foreign one, since writing would replace
    // something unknown.
    if (key.kind == KeyOccupant::other || key.kind == KeyOccupant::unknown) {
      return output.refuse(registryKeyText(target.key) + " " + key.why +
                           "; nothing was written (remove the key yourself to register here: reg "
                           "delete " +
                           regCommandKey(target.key) + " /f)");
    }
  }

  // Every target has passed by now. From here a failure is noted with leftUndone and the loop goes
  // on, so trouble with one browser does not keep the others from being registered.
  for (const RegistrationTarget& target : targets) {
    // The first browser names the target in messages, and its family decides what the manifest
    // allows: origins for Chromium, add-on IDs otherwise.
    const Browser& browser = *target.browsers.front();
    bool chromium = browser.family == Family::chromium;
    std::string text =
        manifestText(browser.family, bridge, chromium ? request.origins : request.addonIds);
    std::string keyText = registryKeyText(target.key);
    if (request.dryRun) {
      output.result().out +=
          browser.name + ": would write " + target.manifest + sharedNote(target) + "\n" + text;
      output.say(browser.name + ": would set " + keyText + " to " + target.manifest);
      continue;
    }
    // The manifest comes before the key, so that a browser finding the key also finds the file it
    // names. If the file cannot be written the key is not set; if only the key fails, the new
    // manifest stays.
    if (std::optional<std::string> failure = writeWindowsFileWhole(target.manifest, text)) {
      output.complain("cannot write " + target.manifest + ": " + *failure, leftUndone);
      continue;
    }
    output.say(browser.name + ": wrote " + target.manifest + sharedNote(target));
    if (std::optional<std::string> failure = registry.writeDefault(target.key, target.manifest)) {
      output.complain("cannot set " + keyText + ": " + *failure, leftUndone);
    } else {
      output.say(browser.name + ": set " + keyText + " to " + target.manifest);
    }
  }
  return output.result();
}

// Prints one line for each browser, about the first key in its search order that is not absent.
// registered and foreign both mean a manifest without problems and differ in who wrote it; broken
// means a key or manifest the browser cannot use, and unknown a key that could not be read.
CommandOutput listRegistrations(const RegisterRequest& request, const WindowsFolders&,
                                Registry& registry) {
  CommandOutputCollector output;
  std::vector<const Browser*> browsers =
      request.browsers.empty() ? allBrowsers() : request.browsers;
  for (const Browser* browser : browsers) {
    std::vector<RegistryPlace> order = registrySearchOrder(*browser);
    // With --system, what the browser finds for every user.
    std::erase_if(order, [&](const RegistryPlace& place) {
      return request.scope == Scope::system && place.scope != Scope::system;
    });
    std::string state = "absent";
    // Stands in the line when no key is found. front() needs at least one place to be left after
    // the filtering above.
    std::string what = registryKeyText(order.front().key);
    for (const RegistryPlace& place : order) {
      RegistryValue value = registry.readDefault(place.key);
      if (value.state == RegistryValue::State::absent) continue;
      what = registryKeyText(place.key);
      // The browser takes the first key it finds, whatever it holds.
      if (value.state == RegistryValue::State::failed) {
        state = "unknown";
        what += " cannot be read (" + value.error + ")";
      } else if (value.state == RegistryValue::State::notText) {
        state = "broken";
        what += " holds no manifest path";
      } else if (!isAbsoluteWindowsPath(value.text)) {
        state = "broken";
        what += " names the manifest " + value.text + " by a relative path";
      } else {
        what += " -> " + value.text;
        ManifestCheck check = checkWindowsManifest(value.text, browser->family);
        if (!check.found) {
          state = "broken";
          what += ", which does not exist";
        } else if (!check.problems.empty()) {
          state = "broken";
          // Several problems join into one sentence: with A and B the line reads "KEY -> PATH,
          // which A; it B".
          for (size_t index = 0; index < check.problems.size(); ++index) {
            what += (index == 0 ? ", which " : "; it ") +
                    problemText(check.problems[index], check, browser->family);
          }
        } else {
          state = check.writtenByRegister ? "registered" : "foreign";
        }
      }
      break;
    }
    // Pads name and state into columns, 22 characters with the gaps. The buffer holds names of up
    // to 18 characters whole; snprintf cuts a longer start instead of writing past the end.
    char start[32];
    std::snprintf(start, sizeof(start), "%-9s %-11s ", browser->name.c_str(), state.c_str());
    output.say(start + what);
  }
  return output.result();
}

// Key and file are judged apart, so a key of velmor-register's own goes even when the file at the
// manifest's path is someone else's and stays. What is left behind is complained of, and the loop
// moves on.
CommandOutput removeRegistrations(const RegisterRequest& request, const WindowsFolders& folders,
                                  Registry& registry) {
  CommandOutputCollector output;
  std::vector<const Browser*> browsers =
      request.browsers.empty() ? allBrowsers() : request.browsers;
  // Its parent, the Velmor folder, bounds the clearing of empty folders below. With one browser's
  // manifest gone, the climb stops at NativeMessagingHosts while another browser's folder is still
  // in it.
  std::string root = windowsManifestsRoot(request.scope, folders);
  bool any = false;
  for (const RegistrationTarget& target : registrationTargets(browsers, request.scope, folders)) {
    const Browser& browser = *target.browsers.front();
    KeyOccupant key = keyOccupant(registry, target.key, target.family);
    // An empty path means there is no file to judge; the key can still be judged and removed.
    FileOccupant file =
        target.manifest.empty() ? FileOccupant{FileOccupant::none} : fileOccupant(target.manifest);
    if (key.kind == KeyOccupant::none && file.kind == FileOccupant::none) continue;
    // Set even when the thing found is then left in place, so that "no registrations to remove" is
    // not said beside a complaint.
    any = true;
    std::string keyText = registryKeyText(target.key);
    bool removeKey = key.kind == KeyOccupant::own;
    bool removeFile = file.kind == FileOccupant::own;
    // Complaints come before the shared-key and dry-run branches, so a dry run makes them too.
    if (key.kind == KeyOccupant::other || key.kind == KeyOccupant::unknown) {
      output.complain("left " + keyText + ": it " + key.why, leftUndone);
    }
    // The comparison below needs the exact words fileOccupant uses. If they change there, they
    // must change here, or the message falls back to the general form.
    if (file.kind == FileOccupant::other) {
      output.complain(
          "left " + target.manifest + ": " +
              (file.why == "was not written by velmor-register" ? "velmor-register did not write it"
                                                                : "it " + file.why),
          leftUndone);
    }
    if (!removeKey && !removeFile) continue;
    if (!target.alsoReadBy.empty()) {
      // Another browser still reads it: only asking for both removes it.
      std::string both;
      // For a target asked for as a and also read by b this gives " --browser a --browser b",
      // ready to add to the command.
      for (const Browser* reader : target.browsers) both += " --browser " + reader->name;
      for (const Browser* reader : target.alsoReadBy) both += " --browser " + reader->name;
      output.say(browser.name + ": left " + keyText + " and " + target.manifest +
                 sharedNote(target) + " (to remove them, name them all:" + both + ")");
      continue;
    }
    if (request.dryRun) {
      if (removeKey) output.say(browser.name + ": would remove " + keyText);
      if (removeFile) output.say(browser.name + ": would remove " + target.manifest);
      continue;
    }
    // Key and file are removed independently: when one cannot be, that is reported and the other
    // is still tried.
    if (removeKey) {
      if (std::optional<std::string> failure = registry.removeKey(target.key)) {
        output.complain("cannot remove " + keyText + ": " + *failure, leftUndone);
      } else {
        output.say(browser.name + ": removed " + keyText);
        // Done only after the key has gone, since its parent cannot be empty while it stands.
        removeEmptyParents(registry, target.key);
      }
    }
    if (removeFile) {
      if (std::optional<std::string> failure = removeWindowsFile(target.manifest)) {
        output.complain("cannot remove " + target.manifest + ": " + *failure, leftUndone);
      } else {
        output.say(browser.name + ": removed " + target.manifest);
        // The folders write made, up to Velmor's own, go when nothing else is in them.
        removeEmptyWindowsFolders(parentOf(target.manifest), parentOf(root));
      }
    }
  }
  if (!any) output.say("no registrations to remove");
  return output.result();
}
