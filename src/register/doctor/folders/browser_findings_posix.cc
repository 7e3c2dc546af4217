#include "register/doctor/folders/browser_findings.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "register/browsers/manifest_folders.h"
#include "register/doctor/command_words.h"
#include "register/doctor/folders/app_check.h"
#include "register/doctor/folders/sandbox_findings.h"
#include "register/doctor/manifest_findings.h"
#include "register/doctor/word_lists.h"
#include "register/manifests/manifest_check.h"

namespace velmor::registration {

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

// What lets this user look for the manifest at `path`: the first folder on the way that refuses
// them, made searchable when it is theirs; said in words when it is another user's.
Advice searchFix(const std::string& path) {
  std::vector<std::filesystem::path> folders;
  for (std::filesystem::path step = std::filesystem::path(path).parent_path();
       step.has_relative_path(); step = step.parent_path()) {
    folders.push_back(step);
  }
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (access(folder->c_str(), X_OK) == 0) continue;
    struct stat info {};
    std::optional<std::string> word = shellWord(folder->string());
    if (stat(folder->c_str(), &info) == 0 && info.st_uid == geteuid() && word) {
      return {"let yourself search " + folder->string() + ": ", "chmod u+x " + *word};
    }
    return {folder->string() +
            " keeps you from looking in it: its owner, or the system's "
            "administrator, must let every user search it (its x permission)"};
  }
  return {"make the folders on the way to it searchable (their x permission)"};
}

struct FoundManifest {
  ManifestPlace place;
  ManifestCheck check;

  ManifestAt at() const { return {place.path, place.scope}; }
};

// Reports the manifest the browser takes; true when nothing in it stops the browser or the
// build's extensions.
bool reportManifestRead(const FoundManifest& manifest, bool passedOverOthers,
                        const Browser& browser, const BrowserLook& look, Findings& out) {
  const ManifestCheck& check = manifest.check;
  const std::string& path = manifest.place.path;
  for (const ManifestProblem& problem : check.problems) {
    out.problem(path + " " + problemText(problem, check, browser.family),
                faultAdvice(look.advice, problem, check, browser, manifest.at()));
  }
  if (!check.problems.empty()) return false;

  Scope scope = manifest.place.scope;
  return reportSoundManifest(
      {passedOverOthers ? "manifest read: " : "manifest read first: ", path, check, browser.family,
       look.advice.ownBridge, "velmor-bridge", sameFile(check.bridge, look.advice.ownBridge),
       browser.family == Family::chromium ? look.input.buildOrigins : look.input.buildAddonIds},
      [&](std::string words) {
        return writeAdvice(look.advice, std::move(words), browser, scope, check.allowed);
      },
      foreignManifestAdvice(look.advice, check, browser, manifest.at()), out);
}

bool usableByFirefox(const ManifestCheck& check) {
  for (const ManifestProblem& problem : check.problems) {
    if (!isBridgeFault(problem.fault)) return false;
  }
  return true;
}

// How the browser is installed outside a Flatpak, as reportInstall found it.
struct HostInstall {
  bool program = false;  // one of its programs, not one that starts a Snap
  // None of its programs is known on this system, but one of its profile folders is here.
  bool ranHere = false;
  bool snap = false;
  // It starts hosts from the manifests here: its program does, and so does Firefox in a Snap,
  // through the desktop portal or the proxy.
  bool startsHosts = false;
};

// Reports how the browser is installed, as a program or a Snap; its Flatpak is sandbox_findings'.
HostInstall reportInstall(const Browser& browser, const DoctorInput& input, Findings& out) {
  HostInstall install;
  std::optional<std::string> program;
  for (const std::string& path : programPaths(browser, input.os, input.folders)) {
    if (exists(path) && !startsASnap(path)) {
      program = path;
      break;
    }
  }
  if (program) out.ok("installed: " + *program);
  // Where none of its programs is known on this system, a profile folder is what tells it is here.
  if (!program && browser.places(input.os).programs.empty()) {
    std::vector<std::string> profiles = profilesFound(browser, input.os, input.folders);
    if (!profiles.empty()) {
      install.ranHere = true;
      out.ok("has run here: " + profiles.front() + " (no program of it is known on this system)");
    }
  }
  install.program = program.has_value();
  install.startsHosts = install.program || install.ranHere;
  for (const SandboxPlace& place :
       sandboxPlaces(browser, input.os, input.folders, input.dataHome)) {
    if (place.kind != Sandbox::snap || !exists(place.path)) continue;
    install.snap = true;
    std::string as =
        std::string(install.startsHosts ? "also installed as a Snap (" : "installed as a Snap (") +
        place.path + ")";
    if (sandboxReach(browser.family) == SandboxReach::throughPortal) {
      install.startsHosts = true;
      // Both routes start the host from the manifests in the usual folders, outside the sandbox.
      std::string proxy =
          nativeMessagingProxyService(input.dataHome, input.dataDirs, input.folders.root);
      std::string routes =
          as + ": " + browser.displayName +
          " there starts the bridge from outside its sandbox, from the manifests here: through "
          "the desktop portal's native messaging, and from version 157 on through "
          "xdg-native-messaging-proxy (D-Bus " +
          std::string(nativeMessagingProxyName) + "), " +
          (proxy.empty() ? "which is not installed here (no D-Bus service file for it)"
                         : "installed here (" + proxy + ")");
      std::string use = browser.displayName + " from a .deb package" +
                        (browser.name == "firefox" ? " (on Debian: firefox-esr)" : "");
      out.note(routes,
               {"if the extension cannot connect: make sure xdg-desktop-portal runs and offers "
                "native messaging, leave about:config's "
                "widget.use-xdg-desktop-portal.native-messaging at 1 or 2, answer Allow if "
                "asked, and check that the session's D-Bus runs; or use " +
                use});
    } else if (install.program || install.ranHere) {
      out.note(as + ", which cannot start the bridge: use the one " +
               (program ? "at " + *program : "that has run here"));
    } else {
      std::string words = "install " + browser.displayName +
                          " from a .deb or .rpm package instead, and use that one";
      out.problem(as + ": " + browser.displayName +
                      " in a Snap cannot start programs outside its sandbox, the bridge "
                      "included, and reads no manifest that could name one inside",
                  browser.name == "chromium"
                      ? Advice{words + "; on Debian: ", "sudo apt-get install chromium", false}
                      : Advice{words});
    }
  }
  return install;
}

// Reports the manifests the browser reads here, in the order it looks; true when it can start
// hosts from them (`startsHosts`) and the one it takes is sound and allows the build's extensions.
bool examineManifests(const Browser& browser, const BrowserLook& look, bool startsHosts,
                      Findings& out) {
  const DoctorInput& input = look.input;
  // Its manifests, in the order it looks.
  std::vector<ManifestPlace> order = manifestSearchOrder(browser, input.os, input.folders);
  std::vector<FoundManifest> found;
  for (const ManifestPlace& place : order) {
    Result<ManifestCheck> check = checkManifestFile(
        place.path, browser.family,
        {input.os, look.disk, place.scope == Scope::system ? input.folders.root : ""});
    if (!check) {
      out.note("cannot look for " + place.path + " (" + check.words() + "), nor can " +
                   browser.displayName,
               searchFix(place.path));
    } else if (check->found) {
      found.push_back({place, std::move(check).value()});
    }
  }
  if (found.empty()) {
    if (startsHosts && !order.empty()) {
      out.problem("no manifest: " + browser.displayName + " looks for " + order.front().path +
                      ", then in the system's folders",
                  writeAdvice(look.advice, "register the bridge: ", browser, Scope::user, {}));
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
               faultAdvice(look.advice, manifest.check.problems.front(), manifest.check, browser,
                           manifest.at()));
    } else if (index == *chosen) {
      sound = reportManifestRead(manifest, *chosen > 0, browser, look, out);
    } else if (!sound && manifest.check.problems.empty()) {
      out.problem(
          manifest.place.path + " is never read: " + browser.displayName + " reads the broken " +
              taken.place.path + " first",
          removalAdvice(look.advice, taken.check, browser, taken.at(), "remove the broken one: "));
    } else {
      out.note(manifest.place.path + " is not read: " + browser.displayName + " reads " +
               taken.place.path + " first");
    }
  }
  return sound && startsHosts;
}

}  // namespace

BrowserReach examineBrowser(const Browser& browser, const BrowserLook& look, Findings& out) {
  HostInstall install = reportInstall(browser, look.input, out);
  FlatpakLook flatpak = lookAtFlatpak(browser, look, install.program || install.ranHere, out);
  if (!install.program && !install.ranHere && !install.snap && !flatpak.sandbox) {
    out.note("not installed");
  }
  bool onHost = examineManifests(browser, look, install.startsHosts || flatpak.throughProxy, out);
  BrowserReach inSandbox = examineSandbox(browser, flatpak, look, out);
  return onHost ? BrowserReach::bridge : inSandbox;
}

}  // namespace velmor::registration
