#include "register/browser_findings.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "register/app_check.h"
#include "register/manifest_check.h"
#include "register/manifest_findings.h"

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool sameFile(const std::string& one, const std::string& other) {
  struct stat first {};
  struct stat second {};
  return stat(one.c_str(), &first) == 0 && stat(other.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

const char* sandboxName(Sandbox kind) {
  return kind == Sandbox::snap ? "Snap" : "Flatpak";
}

// Ubuntu's chromium-browser and firefox packages put scripts or links in /usr/bin that start
// the Snap: found among a browser's programs, they are no install of their own.
bool startsASnap(const std::string& program) {
  char target[PATH_MAX];
  ssize_t length = readlink(program.c_str(), target, sizeof(target));
  if (length > 0 && std::string_view(target, static_cast<size_t>(length)).find("/snap/") !=
                        std::string_view::npos) {
    return true;
  }
  int fd = open(program.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  char start[4096];
  ssize_t got = read(fd, start, sizeof(start));
  close(fd);
  std::string_view text(start, got > 0 ? static_cast<size_t>(got) : 0);
  return text.starts_with("#!") && text.find("/snap/bin/") != std::string_view::npos;
}

struct FoundManifest {
  ManifestPlace place;
  ManifestCheck check;
};

// The extensions `browser` must allow: those of a manifest, and the build's.
std::vector<std::string> allowedWithBuilds(const Browser& browser,
                                           const std::vector<std::string>& allowed,
                                           const DoctorInput& input) {
  std::vector<std::string> all = allowed;
  for (const std::string& entry :
       browser.family == Family::chromium ? input.buildOrigins : input.buildAddonIds) {
    if (std::find(all.begin(), all.end(), entry) == all.end()) all.push_back(entry);
  }
  return all;
}

// The velmor-register command that writes the browser's manifest in `scope` allowing `allowed`
// and the build's extensions. It is runnable only when it writes where doctor looked and nothing
// in it is left to fill in; what is unknown (the extensions, the bridge) is then said in words
// after it, and no command is given.
Advice writeAdvice(std::string words, const Browser& browser, Scope scope,
                   const std::vector<std::string>& allowed, const BrowserLook& look) {
  const DoctorInput& input = look.input;
  bool chromium = browser.family == Family::chromium;
  bool runnable = true;
  std::string command =
      scope == Scope::system ? "sudo velmor-register write --system" : "velmor-register write";
  command += " --browser " + browser.name;
  std::vector<std::string> all = allowedWithBuilds(browser, allowed, input);
  for (const std::string& entry : all) {
    // "chrome-extension://<id>/": the id alone is shorter to type.
    command += chromium ? " --extension-id " + entry.substr(19, entry.size() - 20)
                        : " --firefox-extension " + shellWord(entry);
  }
  if (scope == Scope::user && chromium && !input.folders.userDataDir.empty()) {
    command += " --user-data-dir " + shellWord(input.folders.userDataDir);
  }
  std::vector<std::string> unknown;
  if (all.empty()) {
    unknown.push_back(chromium ? "--extension-id and the id of each extension to allow"
                               : "--firefox-extension and the id of each add-on to allow");
  }
  if (look.ownBridge.empty()) {
    unknown.push_back(
        "--bridge and the full path of a velmor-bridge (none is beside "
        "velmor-register)");
  }
  if (!unknown.empty()) {
    std::string why = all.empty() ? " (this build of Velmor names no extension)" : "";
    return {words + "run " + command + " with " + joined(unknown, ", and ") + why, "", false};
  }
  // Under --root the system's folders looked at are a copy's, which this command does not write.
  if (scope == Scope::system && !input.folders.root.empty()) runnable = false;
  if (scope == Scope::user && look.foldersProblem) {
    words = "first " + look.foldersProblem->remedy + ", then " + words;
    runnable = false;
  }
  return {words, command, runnable};
}

// `words`, then the command `first` and the write after it. Only a write known to run follows
// what `first` takes away in one command; otherwise both are said in words.
Advice after(const std::string& words, const std::string& first, const Advice& write) {
  if (write.command.empty()) return {words + first + ", then " + write.words, "", false};
  return {write.words + words, first + " && " + write.command, write.runnable};
}

std::string asRoot(Scope scope, const std::string& command) {
  return scope == Scope::system ? "sudo " + command : command;
}

Advice faultAdvice(const ManifestProblem& problem, const FoundManifest& manifest,
                   const Browser& browser, const BrowserLook& look) {
  const ManifestCheck& check = manifest.check;
  const std::string& path = manifest.place.path;
  Scope scope = manifest.place.scope;
  // Writing the manifest again would refuse the same bridge: the file itself needs the fix.
  if (problem.fault == ManifestFault::badBridge && problem.detail == " is not executable") {
    std::string bridge =
        scope == Scope::system ? underRoot(look.input.folders.root, check.bridge) : check.bridge;
    return {"make it executable, or install velmor-bridge again: ",
            asRoot(scope, "chmod +x " + shellWord(bridge))};
  }
  if (problem.fault == ManifestFault::badBridge && check.writtenByRegister) {
    return look.ownBridge.empty()
               ? writeAdvice("install velmor-bridge again, or name one: ", browser, scope,
                             check.allowed, look)
               : writeAdvice("point it at the bridge beside velmor-register: ", browser, scope,
                             check.allowed, look);
  }
  if (check.writtenByRegister) {
    return writeAdvice("write it again: ", browser, scope, check.allowed, look);
  }
  if (problem.fault == ManifestFault::notAFile) {
    return after("remove it (it is in the manifest's place), then register: ",
                 asRoot(scope, "rm -r " + shellWord(path)),
                 writeAdvice("", browser, scope, {}, look));
  }
  if (problem.fault == ManifestFault::unreadable) {
    return {"make it readable: ", asRoot(scope, "chmod a+r " + shellWord(path))};
  }
  return after(
      "velmor-register did not write it and will not replace it: correct it by hand, or remove "
      "it and register: ",
      asRoot(scope, "rm " + shellWord(path)), writeAdvice("", browser, scope, check.allowed, look));
}

// Reports the manifest the browser takes; true when nothing in it stops the browser or the
// build's extensions.
bool reportManifestRead(const FoundManifest& manifest, bool passedOverOthers,
                        const Browser& browser, const BrowserLook& look, Findings& out) {
  const ManifestCheck& check = manifest.check;
  const std::string& path = manifest.place.path;
  for (const ManifestProblem& problem : check.problems) {
    out.problem(path + " " + problemText(problem, check, browser.family),
                faultAdvice(problem, manifest, browser, look));
  }
  if (!check.problems.empty()) return false;

  Scope scope = manifest.place.scope;
  return reportSoundManifest(
      {passedOverOthers ? "manifest read: " : "manifest read first: ", path, check, browser.family,
       look.ownBridge, "velmor-bridge", sameFile(check.bridge, look.ownBridge),
       browser.family == Family::chromium ? look.input.buildOrigins : look.input.buildAddonIds},
      [&](std::string words) {
        return writeAdvice(std::move(words), browser, scope, check.allowed, look);
      },
      after("velmor-register did not write it: add them to its \"" +
                std::string(allowedListKey(browser.family)) +
                "\" list by hand, or remove it and register: ",
            asRoot(scope, "rm " + shellWord(path)),
            writeAdvice("", browser, scope, check.allowed, look)),
      out);
}

bool usableByFirefox(const ManifestCheck& check) {
  for (const ManifestProblem& problem : check.problems) {
    if (!isBridgeFault(problem.fault)) return false;
  }
  return true;
}

// Reports how the browser is installed; true when it can start hosts.
bool reportInstall(const Browser& browser, const DoctorInput& input, Findings& out) {
  std::optional<std::string> program;
  for (const std::string& path : programPaths(browser, input.os, input.folders)) {
    if (exists(path) && !startsASnap(path)) {
      program = path;
      break;
    }
  }
  if (program) out.ok("installed: " + *program);
  bool sandboxed = false;
  bool sandboxedFirefox = false;
  for (const SandboxPlace& place : sandboxPlaces(browser, input.os, input.folders, input.dataHome)) {
    if (!exists(place.path)) continue;
    sandboxed = true;
    std::string kind = sandboxName(place.kind);
    std::string as = std::string(program ? "also installed as a " : "installed as a ") + kind +
                     " (" + place.path + ")";
    if (sandboxReach(browser.family) == SandboxReach::throughPortal) {
      sandboxedFirefox = true;
      // Both routes start the host from the manifests in the usual folders, outside the sandbox.
      std::string proxy =
          nativeMessagingProxyService(input.dataHome, input.dataDirs, input.folders.root);
      std::string routes =
          as + ": " + browser.displayName +
          " there starts the bridge from outside its sandbox, from the manifests here: from "
          "version 157 on through xdg-native-messaging-proxy (D-Bus " +
          std::string(nativeMessagingProxyName) + "), " +
          (proxy.empty() ? "which is not installed here (no D-Bus service file for it)"
                         : "installed here (" + proxy + ")") +
          "; before, or without it, through the desktop portal's native messaging, which asks "
          "you once whether it may";
      std::string use = browser.displayName + " from a .deb package (on Debian: firefox-esr)";
      out.note(routes,
               {proxy.empty()
                    ? "if the extension cannot connect: install xdg-native-messaging-proxy where "
                      "your system packages it (Ubuntu does from 26.04), or make sure "
                      "xdg-desktop-portal runs and offers native messaging, and leave "
                      "about:config's widget.use-xdg-desktop-portal.native-messaging at 1 or 2; "
                      "or use " +
                          use
                    : "if the extension cannot connect: leave about:config's "
                      "widget.use-xdg-desktop-portal.native-messaging at 1 or 2, answer Allow if "
                      "asked, and check that the session's D-Bus runs; or use " +
                          use});
    } else if (program) {
      out.note(as + ", which cannot start the bridge: use the one at " + *program);
    } else {
      out.problem(as + ": " + browser.displayName + " in a " + kind +
                      " cannot start programs outside its sandbox, the bridge included",
                  {"install " + browser.displayName + " from a .deb or .rpm package instead" +
                   (browser.name == "chromium" ? " (on Debian: sudo apt-get install chromium)"
                                               : "") +
                   ", and use that one"});
    }
  }
  if (!program && !sandboxed) out.note("not installed");
  return program.has_value() || sandboxedFirefox;
}

}  // namespace

bool examineBrowser(const Browser& browser, const BrowserLook& look, Findings& out) {
  const DoctorInput& input = look.input;
  bool canStartHosts = reportInstall(browser, input, out);

  // Its manifests, in the order it looks.
  std::vector<ManifestPlace> order = manifestSearchOrder(browser, input.os, input.folders);
  std::vector<FoundManifest> found;
  for (const ManifestPlace& place : order) {
    ManifestCheck check = checkManifestFile(
        place.path, browser.family,
        {input.os, look.disk, place.scope == Scope::system ? input.folders.root : ""});
    if (!check.lookupError.empty()) {
      std::string folder = std::filesystem::path(place.path).parent_path();
      out.note("cannot look for " + place.path + " (" + check.lookupError + "), nor can " +
                   browser.displayName,
               {"make the folders on the way searchable, e.g. chmod a+rx " + shellWord(folder)});
    }
    if (check.found) found.push_back({place, std::move(check)});
  }
  if (found.empty()) {
    if (canStartHosts) {
      out.problem("no manifest: " + browser.displayName + " looks for " + order.front().path +
                      ", then in the system's folders",
                  writeAdvice("register the bridge: ", browser, Scope::user, {}, look));
    }
    return false;
  }

  // Which one the browser takes.
  std::optional<size_t> chosen;
  if (manifestChoice(browser.family) == ManifestChoice::firstFound) {
    chosen = 0;
  } else {
    for (size_t index = 0; index < found.size() && !chosen; ++index) {
      if (usableByFirefox(found[index].check)) chosen = index;
    }
  }
  if (!chosen) {
    // Firefox can use none of them: repairing any one would do.
    for (const FoundManifest& manifest : found) {
      reportManifestRead(manifest, false, browser, look, out);
    }
    return false;
  }

  bool sound = false;
  const FoundManifest& taken = found[*chosen];
  for (size_t index = 0; index < found.size(); ++index) {
    const FoundManifest& manifest = found[index];
    if (index < *chosen) {
      std::vector<std::string> faults;
      for (const ManifestProblem& problem : manifest.check.problems) {
        faults.push_back(problemText(problem, manifest.check, browser.family));
      }
      out.note(manifest.place.path + ": " + browser.displayName + " passes over it, as it " +
                   joined(faults, "; it "),
               faultAdvice(manifest.check.problems.front(), manifest, browser, look));
    } else if (index == *chosen) {
      sound = reportManifestRead(manifest, *chosen > 0, browser, look, out);
    } else if (!sound && manifest.check.problems.empty()) {
      std::string remove =
          taken.check.writtenByRegister
              ? asRoot(taken.place.scope,
                       "velmor-register remove" +
                           std::string(taken.place.scope == Scope::system ? " --system" : "") +
                           " --browser " + browser.name +
                           (taken.place.scope == Scope::user && !input.folders.userDataDir.empty() &&
                                    browser.family == Family::chromium
                                ? " --user-data-dir " + shellWord(input.folders.userDataDir)
                                : ""))
              : asRoot(taken.place.scope, "rm " + shellWord(taken.place.path));
      out.problem(manifest.place.path + " is never read: " + browser.displayName +
                      " reads the broken " + taken.place.path + " first",
                  {"remove the broken one: ", remove});
    } else {
      out.note(manifest.place.path + " is not read: " + browser.displayName + " reads " +
               taken.place.path + " first");
    }
  }
  return sound && canStartHosts;
}
