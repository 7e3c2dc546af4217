#include "register/doctor/folders/sandbox_findings.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/local_socket.h"
#include "register/browsers/manifest_folders.h"
#include "register/doctor/command_words.h"
#include "register/doctor/folders/app_check.h"
#include "register/doctor/folders/proxy_route.h"
#include "register/doctor/manifest_findings.h"
#include "register/doctor/word_lists.h"
#include "register/manifests/manifest_check.h"
#include "register/registrations/occupants.h"

namespace velmor::registration {

namespace {

// The sandbox of `browser` as write would set it up for the user of `input`.
std::optional<SandboxTarget> sandboxOf(const Browser& browser, const BrowserLook& look) {
  RegisterRequest request{look.input.os, look.input.folders, Scope::user};
  request.dataHome = look.input.dataHome;
  std::vector<SandboxTarget> targets = sandboxTargets(request, {&browser}, look.disk, false);
  if (targets.empty()) return std::nullopt;
  return targets.front();
}

// "~/.mozilla" of "~/.mozilla/native-messaging-hosts": the folder that a Flatpak would have to
// keep for the browser to read it.
std::string topFolder(const std::string& pattern) {
  size_t slash = pattern.find('/', 2);
  return slash == std::string::npos ? pattern : pattern.substr(0, slash);
}

// Whether anything of write's is in the sandbox: a manifest, the bridge copy, or its folder.
bool holdsAnythingOfOurs(const SandboxTarget& sandbox, Disk& disk) {
  std::vector<std::string> places = sandbox.manifests;
  places.push_back(sandbox.bridge);
  places.push_back(sandbox.bridge.substr(0, sandbox.bridge.find_last_of('/')));
  for (const std::string& place : places) {
    Result<platform::FileKind> kind = disk.kindAt(place);
    if (!kind || *kind != platform::FileKind::none) return true;
  }
  return false;
}

// "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  if (items.size() < 2) return joined(items, "");
  return joined(std::vector<std::string>(items.begin(), items.end() - 1), ", ") + " and " +
         items.back();
}

// Says which way a Firefox-family browser in its Flatpak finds the host; true when it asks the
// proxy and the proxy can answer it.
bool reportRoute(const Browser& browser, const ProxyRoute& route, Findings& out) {
  const std::string proxy = "xdg-native-messaging-proxy";
  std::string preference = std::string(proxyPreference);
  std::vector<std::string> missing;
  if (route.service.empty()) {
    missing.push_back("the proxy is not installed here (no D-Bus service file for it)");
  }
  if (!route.permitted) {
    missing.push_back("its Flatpak may not talk to " + std::string(nativeMessagingProxyName) +
                      (route.permissionFile.empty() ? "" : " (" + route.permissionFile + ")"));
  }
  if (route.open()) {
    out.ok(browser.displayName + " in its Flatpak asks " + proxy + " (" + preference + " is " +
           std::to_string(*route.preference) + " in " + route.preferenceFile +
           "), installed here (" + route.service + ") and open to it (" + route.permissionFile +
           "): the proxy starts the bridge outside the sandbox from the host's manifests, and that "
           "bridge can start the app; the manifest in its sandbox is not read");
    return true;
  }
  if (route.asked()) {
    out.problem(browser.displayName + " in its Flatpak asks " + proxy + " (" + preference + " is " +
                    std::to_string(*route.preference) + " in " + route.preferenceFile + "), but " +
                    listed(missing) + ": it finds no bridge that way",
                {"set " + preference + " to 0 in about:config, and " + browser.displayName +
                 " reads the manifest in its sandbox; or install " + proxy +
                 " where your system packages it and let the Flatpak talk to " +
                 std::string(nativeMessagingProxyName) + " (in Flatseal, say)"});
    return false;
  }
  std::vector<std::string> wanted = {
      preference + " at 1 or 2 in about:config (" +
      (route.preference
           ? "it is 0 in " + route.preferenceFile
           : std::string("no profile in its sandbox sets it, and it is 0 by default")) +
      ")"};
  if (route.service.empty()) wanted.push_back("the proxy installed here");
  if (!route.permitted) {
    wanted.push_back("the Flatpak let talk to " + std::string(nativeMessagingProxyName));
  }
  out.note(browser.displayName +
               " in its Flatpak reads the manifest in its sandbox, whose bridge "
               "reaches the app only while it runs; it would ask " +
               proxy +
               " instead, which starts a bridge outside the sandbox from the host's manifests, one "
               "that can start the app, with " +
               listed(wanted) + ", in " + browser.displayName + " 157 or later",
           {"nothing, if Velmor runs while you use " + browser.displayName +
            "; velmor-register writes the manifests of both ways"});
  return false;
}

// What takes away what is in the way at `path`, a place of write's in the sandbox, before the
// write that follows: the file or the empty folder there. None when it holds something, or its
// path cannot be written safely.
std::optional<Removal> removalAt(const std::string& path, Disk& disk) {
  std::optional<std::string> word = shellWord(path);
  Result<platform::FileKind> kind = disk.kindAt(path);
  if (!word || !kind) return std::nullopt;
  if (*kind == platform::FileKind::folder) {
    Result<std::string> read = disk.read(path);
    if (read.is(Condition::wrongKind) && read.words() == emptyFolderKind) {
      return Removal{"rmdir " + *word, "remove the empty folder " + path, {path, {}}};
    }
    return std::nullopt;
  }
  return Removal{"rm " + *word, "remove " + path, {path, {}}};
}

// The advice for what is in the way at `path`: removed, then written again, as one command.
Advice replaceAdvice(const BrowserLook& look, const Browser& browser, const std::string& path,
                     const std::vector<std::string>& allowed) {
  std::optional<Removal> removal = removalAt(path, look.disk);
  if (!removal) {
    return {path +
            " is in the way of velmor-register's write: look at it, move it out of the "
            "way, then run doctor again"};
  }
  return writeAdvice(look.advice, "it is in a place of velmor-register's: ", browser, Scope::user,
                     allowed, &*removal);
}

// Reports the manifest of the sandbox that the browser reads there; true when it is sound, names
// the bridge copy and allows the build's extensions. `allowed` is set to the extensions it allows.
bool reportSandboxManifest(const Browser& browser, const SandboxTarget& sandbox,
                           const BrowserLook& look, std::vector<std::string>& allowed,
                           Findings& out) {
  if (sandbox.manifests.empty()) return false;
  const std::string& path = sandbox.manifests.front();
  if (Result<> folders = checkSandboxFolders(sandbox, path, look.disk); !folders) {
    out.problem(folders.words() + ", nor does " + browser.displayName +
                    " in its sandbox see "
                    "beyond it",
                {"make it a folder of its own, then run doctor again"});
    return false;
  }
  Result<ManifestCheck> check =
      checkManifestFile(path, browser.family, {look.input.os, look.disk, ""});
  if (!check) {
    out.problem("cannot look for " + path + " (" + check.words() + ")",
                {"make the folders on the way to it yours to search"});
    return false;
  }
  if (std::optional<std::string> odd = notAFileThere(path, look.disk);
      odd && (!check->found || check->problems.empty())) {
    out.problem(path + " " + *odd + ", which neither velmor-register nor " + browser.displayName +
                    " in its sandbox follows",
                replaceAdvice(look, browser, path, check->allowed));
    return false;
  }
  if (!check->found) {
    out.problem(
        "no manifest in its Flatpak's sandbox: " + browser.displayName + " there looks for " + path,
        writeAdvice(look.advice, "set the sandbox up: ", browser, Scope::user, {}));
    return false;
  }
  allowed = check->allowed;
  ManifestAt at{path, Scope::user};
  for (const ManifestProblem& problem : check->problems) {
    out.problem(path + " " + problemText(problem, *check, browser.family),
                faultAdvice(look.advice, problem, *check, browser, at));
  }
  if (!check->problems.empty()) return false;
  bool sound = reportSoundManifest(
      {"sandbox manifest: ", path, *check, browser.family, "", "", false,
       browser.family == Family::chromium ? look.input.buildOrigins : look.input.buildAddonIds},
      [&](std::string words) {
        return writeAdvice(look.advice, std::move(words), browser, Scope::user, check->allowed);
      },
      foreignManifestAdvice(look.advice, *check, browser, at), out);
  if (check->bridge == sandbox.bridge) return sound;
  // The sandbox sees nothing of the home but its own folder.
  std::string inside = platform::appendPathComponent(sandbox.folder, "");
  if (check->bridge.starts_with(inside)) {
    out.note("the manifest starts " + check->bridge +
                 ", not velmor-register's copy of the bridge "
                 "in the sandbox (" +
                 sandbox.bridge + ")",
             check->writtenByRegister ? writeAdvice(look.advice, "if that is not meant: ", browser,
                                                    Scope::user, check->allowed)
                                      : Advice{});
    return sound;
  }
  out.problem(path + " names the bridge " + check->bridge + ", outside the sandbox's folder " +
                  sandbox.folder + ": " + browser.displayName + " there cannot see it",
              check->writtenByRegister ? writeAdvice(look.advice, "write it again: ", browser,
                                                     Scope::user, check->allowed)
                                       : foreignManifestAdvice(look.advice, *check, browser, at));
  return false;
}

// Reports the bridge copy; true when it is a program a browser can start, and no link.
bool reportBridgeCopy(const Browser& browser, const SandboxTarget& sandbox, const BrowserLook& look,
                      const std::vector<std::string>& allowed, Findings& out) {
  const std::string& copy = sandbox.bridge;
  if (Result<> folders = checkSandboxFolders(sandbox, copy, look.disk); !folders) {
    out.problem(folders.words() + ", nor does Velmor serve the sandbox through it",
                {"make it a folder of its own, then run doctor again"});
    return false;
  }
  Result<platform::FileKind> kind = look.disk.kindAt(copy);
  // None: the manifest's own finding says its bridge does not exist.
  if (!kind || *kind == platform::FileKind::none) return false;
  if (std::optional<std::string> odd = notAFileThere(copy, look.disk)) {
    out.problem(copy + " " + *odd +
                    ", where velmor-register puts its copy of the bridge: Velmor "
                    "does not serve the sandbox while it is there",
                replaceAdvice(look, browser, copy, allowed));
    return false;
  }
  if (Result<> program = look.disk.checkProgram(copy); !program) {
    out.problem(copy + " " + program.words(),
                writeAdvice(look.advice, "copy it again: ", browser, Scope::user, allowed));
    return false;
  }
  const std::string& own = look.advice.ownBridge;
  if (own.empty()) {
    out.ok("bridge copy: " + copy);
    return true;
  }
  Result<bool> same = look.disk.sameContents(copy, own);
  if (same && *same) {
    out.ok("bridge copy: " + copy + ", the same as " + own);
  } else {
    out.note(copy + (same ? " is not the same as the velmor-bridge beside velmor-register (" + own +
                                "): an older copy, say"
                          : " cannot be compared with " + own + " (" + same.words() + ")"),
             writeAdvice(look.advice, "copy it again: ", browser, Scope::user, allowed));
  }
  return true;
}

// Reports whether the app serves the sandbox's endpoint; how far a bridge started there gets.
BrowserReach reportSandboxApp(const Browser& browser, const SandboxTarget& sandbox,
                              const BrowserLook& look, Findings& out) {
  const std::string& endpoint = sandbox.endpoint;
  if (endpoint.size() > platform::maxSocketPathBytes) {
    out.problem("the sandbox's socket path is " + std::to_string(endpoint.size()) +
                    " bytes, more than the " + std::to_string(platform::maxSocketPathBytes) +
                    " a socket address holds, so Velmor cannot serve it: " + endpoint,
                {"a shorter home folder is the only cure: the path inside the sandbox is made "
                 "of it"});
    return BrowserReach::none;
  }
  AppSocketProbe probe = probeAppSocket(endpoint, doctorConnectLimit);
  switch (probe.state) {
    case AppSocketState::listening:
    case AppSocketState::busy:
      out.ok("the app serves the sandbox at " + endpoint);
      return BrowserReach::bridge;
    case AppSocketState::otherUser:
      out.problem(endpoint + " is served by a process of another user (uid " +
                      std::to_string(probe.owner) + "); the bridge refuses it",
                  {"stop that process, and start Velmor as yourself"});
      return BrowserReach::none;
    case AppSocketState::notASocket:
      out.problem(endpoint + " is not a socket, and keeps the app from serving the sandbox there",
                  {"move it out of the way; Velmor then serves the sandbox within a few seconds"});
      return BrowserReach::none;
    case AppSocketState::unreachable:
      out.problem("cannot connect to " + endpoint + ": " + std::strerror(probe.error),
                  {"check the permissions of " + endpoint + " and of its folders"});
      return BrowserReach::none;
    case AppSocketState::noSocket:
    case AppSocketState::nobodyListening:
      break;
  }
  AppSocketProbe host = look.input.socketPath.empty()
                            ? AppSocketProbe{AppSocketState::noSocket}
                            : probeAppSocket(look.input.socketPath, doctorConnectLimit);
  if (host.state == AppSocketState::listening) {
    out.problem("the app runs (it listens at " + look.input.socketPath +
                    ") but does not serve the sandbox: nothing listens at " + endpoint,
                {"an app that serves with velmor_listen(NULL, ...), as velmor-companion does, "
                 "serves a sandbox within a few seconds of its set-up, and says why where it "
                 "cannot (velmor_sandbox_endpoint); one that serves its own endpoint alone must "
                 "serve this one too (docs/app-protocol.md)"});
    return BrowserReach::none;
  }
  out.note("the app is not running: " + browser.displayName +
               " in its Flatpak reaches it only while it runs, since the bridge cannot start it "
               "from inside the sandbox (it answers app_unavailable at once)",
           {"start Velmor; it serves the sandbox at " + endpoint});
  return BrowserReach::whileAppRuns;
}

}  // namespace

FlatpakLook lookAtFlatpak(const Browser& browser, const BrowserLook& look, bool onHost,
                          Findings& out) {
  FlatpakLook flatpak;
  flatpak.sandbox = sandboxOf(browser, look);
  if (!flatpak.sandbox) return flatpak;
  const SandboxTarget& sandbox = *flatpak.sandbox;
  if (sandbox.installedAt.empty()) {
    // A Flatpak removed with its data kept.
    if (holdsAnythingOfOurs(sandbox, look.disk)) {
      out.note("no Flatpak of " + browser.displayName + " is installed, but its sandbox's folder " +
                   sandbox.folder + " still holds velmor-register's set-up for it",
               userRemovalAdvice(look.advice, browser,
                                 "it does no harm; to take it away, with the manifests of " +
                                     browser.displayName + " here: "));
    }
    flatpak.sandbox.reset();
    return flatpak;
  }
  std::string as =
      std::string(onHost ? "also installed as a Flatpak (" : "installed as a Flatpak (") +
      sandbox.installedAt + ")";
  bool gecko = sandboxReach(browser.family) == SandboxReach::throughPortal;
  std::optional<ProxyRoute> route;
  if (gecko) route = proxyRoute(look.input, sandbox, look.disk);
  if (sandbox.manifests.empty()) {
    std::vector<std::string> kept;
    for (const std::string& folder : sandbox.lostFolders) kept.push_back(topFolder(folder));
    Advice words = {"install " + browser.displayName + " from a package"};
    if (gecko) {
      // Keeping the folder is the Flatpak's own setting (Flatseal changes it too); a write after
      // it puts the manifest there.
      words = {
          "let it ask xdg-native-messaging-proxy, which reads the host's manifests; or "
          "install " +
          browser.displayName +
          " from a package; or have the Flatpak keep the folder, then write again: "};
      std::optional<std::string> persist =
          commandWord(platform::System::linuxOs, kept.front().substr(2));
      std::optional<std::string> id = commandWord(platform::System::linuxOs, browser.flatpakId);
      if (persist && id) {
        words.command = "flatpak override --user --persist=" + *persist + " " + *id;
        words.runnable = false;
      }
    }
    std::string text = as + ", which reads " + joined(sandbox.lostFolders, " and ") +
                       " inside its sandbox: a folder the Flatpak does not keep, so no manifest "
                       "can be put where it reads";
    // Its route through the proxy, said next, may serve it all the same.
    if (onHost || (route && route->open())) {
      out.note(text, words);
    } else {
      out.problem(text, words);
    }
  } else {
    out.ok(as + ", which starts the bridge from the manifest in its sandbox");
  }
  if (route) {
    flatpak.throughProxy = reportRoute(browser, *route, out);
    flatpak.proxyInVain = route->asked() && !route->open();
  }
  return flatpak;
}

BrowserReach examineSandbox(const Browser& browser, const FlatpakLook& flatpak,
                            const BrowserLook& look, Findings& out) {
  if (!flatpak.sandbox || flatpak.throughProxy) return BrowserReach::none;
  const SandboxTarget& sandbox = *flatpak.sandbox;
  if (sandbox.manifests.empty()) return BrowserReach::none;
  std::vector<std::string> allowed;
  bool manifest = reportSandboxManifest(browser, sandbox, look, allowed, out);
  bool copy = reportBridgeCopy(browser, sandbox, look, allowed, out);
  if (!manifest || !copy) return BrowserReach::none;
  BrowserReach reach = reportSandboxApp(browser, sandbox, look, out);
  return flatpak.proxyInVain ? BrowserReach::none : reach;
}

}  // namespace velmor::registration
