#include "register/doctor.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "applink/launcher.h"
#include "applink/socket_endpoint.h"
#include "platform/local_socket.h"
#include "bridge/bridge_settings.h"
#include "common/duration_text.h"
#include "platform/platform.h"
#include "register/app_check.h"
#include "register/host_manifest.h"
#include "register/manifest_check.h"
#include "register/registration_input.h"
#include "registration_defaults.h"

namespace {

using namespace std::chrono_literals;

// As long as the bridge gives one attempt: an app that cannot take a connection in that time
// keeps the bridge waiting too.
constexpr auto connectLimit = std::chrono::duration_cast<std::chrono::milliseconds>(connectPause);

class Findings {
 public:
  Findings(std::vector<Finding>& all, std::string subject)
      : all_(all), subject_(std::move(subject)) {}

  void ok(std::string text) { add(Severity::ok, std::move(text), {}); }
  void note(std::string text, std::string hint = {}) {
    add(Severity::note, std::move(text), std::move(hint));
  }
  void problem(std::string text, std::string fix) {
    add(Severity::problem, std::move(text), std::move(fix));
  }
  void add(Severity severity, std::string text, std::string advice) {
    all_.push_back({subject_, severity, std::move(text), std::move(advice)});
  }

 private:
  std::vector<Finding>& all_;
  std::string subject_;
};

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

std::string inQuotes(std::string_view text) {
  std::string quoted = "\"";
  quoted.append(text);
  quoted += '"';
  return quoted;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

// "a, b and 2 more"
std::string shortList(const std::vector<std::string>& items, size_t shown = 3) {
  std::vector<std::string> first(items.begin(), items.begin() + std::min(shown, items.size()));
  std::string text = joined(first, ", ");
  if (items.size() > shown) text += " and " + std::to_string(items.size() - shown) + " more";
  return text;
}

std::string plural(size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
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

// --- Browsers ----------------------------------------------------------------------------------

struct Context {
  platform::System os;
  const UserFolders& folders;
  std::string dataHome;
  std::string ownBridge;  // empty unless it exists
};

struct FoundManifest {
  ManifestPlace place;
  ManifestCheck check;
};

// The extensions of `allowed` as velmor-register write takes them; nothing when there are none
// and the build has defaults, which write then uses.
std::string allowedArguments(const Browser& browser, const std::vector<std::string>& allowed) {
  bool chromium = browser.family == Family::chromium;
  std::string defaults = chromium ? defaultChromeExtensionIds : defaultFirefoxExtensionIds;
  if (allowed.empty()) {
    if (!defaults.empty()) return "";
    return chromium ? " --extension-id ID" : " --firefox-extension ID";
  }
  std::string arguments;
  for (const std::string& entry : allowed) {
    if (chromium) {
      // "chrome-extension://<id>/": the id alone is shorter to type.
      arguments += " --extension-id " + entry.substr(19, entry.size() - 20);
    } else {
      arguments += " --firefox-extension " + entry;
    }
  }
  return arguments;
}

std::string writeCommand(const Browser& browser, Scope scope,
                         const std::vector<std::string>& allowed, const Context& context) {
  std::string command =
      scope == Scope::system ? "sudo velmor-register write --system" : "velmor-register write";
  command += " --browser " + browser.name + allowedArguments(browser, allowed);
  if (context.ownBridge.empty()) command += " --bridge PATH";
  return command;
}

std::string faultText(const ManifestProblem& problem, const ManifestCheck& check,
                      const Browser& browser) {
  const std::string& detail = problem.detail;
  bool chromium = browser.family == Family::chromium;
  std::string key(allowedListKey(browser.family));
  switch (problem.fault) {
    case ManifestFault::notAFile:
      return "is " + detail + ", not a file";
    case ManifestFault::unreadable:
      return "cannot be read (" + detail + ")";
    case ManifestFault::tooLarge:
      return "is larger than 1 MiB: no host manifest is";
    case ManifestFault::notJson:
      return "is not valid JSON: " + detail;
    case ManifestFault::notAnObject:
      return "holds a JSON " + detail + ", not an object";
    case ManifestFault::wrongName:
      return detail.empty()
                 ? "has no \"name\"; it must be \"" + std::string(hostName) + "\""
                 : "names the host " + detail + ", not \"" + std::string(hostName) + "\"";
    case ManifestFault::noDescription:
      return chromium ? "has no \"description\" (the Chromium family refuses an empty one)"
                      : "has no \"description\" string (Firefox refuses the manifest)";
    case ManifestFault::wrongType:
      return detail.empty() ? "has no \"type\"; it must be \"stdio\""
                            : "has the type " + detail + ", not \"stdio\"";
    case ManifestFault::noPath:
      return "names no bridge (\"path\" is missing, empty or not a string)";
    case ManifestFault::relativePath:
      return "names the bridge by a relative path, " + inQuotes(detail) + "; it must be absolute";
    case ManifestFault::badBridge:
      return "names the bridge " + check.bridge + ", which" + detail;
    case ManifestFault::noAllowedList:
      return "has no \"" + key + "\" list, so no extension may connect";
    case ManifestFault::invalidAllowed:
      return chromium ? "lists " + detail +
                            " in \"allowed_origins\": not an extension origin "
                            "(chrome-extension://ID/, ID being 32 letters from a to p)"
                      : "lists " + detail +
                            " in \"allowed_extensions\": not an add-on id (name@domain or "
                            "{GUID}), so Firefox refuses the manifest";
    case ManifestFault::nothingAllowed:
      return "allows no extension: its \"" + key + "\" list is empty";
  }
  return "is wrong";
}

std::string faultAdvice(const ManifestProblem& problem, const FoundManifest& manifest,
                        const Browser& browser, const Context& context) {
  const ManifestCheck& check = manifest.check;
  std::string rewrite = writeCommand(browser, manifest.place.scope, check.allowed, context);
  if (problem.fault == ManifestFault::badBridge && check.writtenByRegister) {
    return context.ownBridge.empty() ? "install velmor-bridge again, or name one: " + rewrite
                                     : "point it at the bridge beside velmor-register: " + rewrite;
  }
  if (check.writtenByRegister) return "write it again: " + rewrite;
  if (problem.fault == ManifestFault::notAFile) {
    return "remove it (it is in the manifest's place), then: " + rewrite;
  }
  if (problem.fault == ManifestFault::unreadable) {
    return "make it readable (chmod a+r " + manifest.place.path + "), or remove it and: " + rewrite;
  }
  return "velmor-register did not write it and will not replace it: correct it by hand, or "
         "remove it (rm " +
         manifest.place.path + ") and: " + rewrite;
}

// Reports the manifest the browser takes; true when nothing in it stops the browser.
bool reportManifestRead(const FoundManifest& manifest, bool passedOverOthers,
                        const Browser& browser, const Context& context, Findings& out) {
  const ManifestCheck& check = manifest.check;
  const std::string& path = manifest.place.path;
  for (const ManifestProblem& problem : check.problems) {
    out.problem(path + " " + faultText(problem, check, browser),
                faultAdvice(problem, manifest, browser, context));
  }
  if (!check.problems.empty()) return false;

  out.ok(std::string(passedOverOthers ? "manifest read: " : "manifest read first: ") + path);
  out.ok("bridge: " + check.bridge + "; allowed: " + shortList(check.allowed));
  if (!check.writtenByRegister) {
    out.note(path + " was not written by velmor-register (its description is " +
             inQuotes(check.description) + "), which will neither replace nor remove it");
  }
  // A developer may register a bridge of their own on purpose: a note, not a problem.
  if (!context.ownBridge.empty() && !sameFile(check.bridge, context.ownBridge)) {
    out.note("the manifest starts " + check.bridge +
                 ", not the velmor-bridge beside velmor-register (" + context.ownBridge + ")",
             check.writtenByRegister
                 ? "if that is not meant: " +
                       writeCommand(browser, manifest.place.scope, check.allowed, context)
                 : "");
  }
  return true;
}

bool usableByFirefox(const ManifestCheck& check) {
  for (const ManifestProblem& problem : check.problems) {
    if (!isBridgeFault(problem.fault)) return false;
  }
  return true;
}

// Reports the browser's install and manifests; true when it is installed where it can start
// the bridge and the manifest it reads is sound.
bool examineBrowser(const Browser& browser, const Context& context, Findings& out) {
  // Installed, and how.
  std::optional<std::string> program;
  for (const std::string& path : programPaths(browser, context.os, context.folders)) {
    if (exists(path) && !startsASnap(path)) {
      program = path;
      break;
    }
  }
  if (program) out.ok("installed: " + *program);
  bool sandboxed = false;
  bool sandboxedFirefox = false;
  for (const SandboxPlace& place :
       sandboxPlaces(browser, context.os, context.folders, context.dataHome)) {
    if (!exists(place.path)) continue;
    sandboxed = true;
    std::string kind = sandboxName(place.kind);
    std::string as = std::string(program ? "also installed as a " : "installed as a ") + kind +
                     " (" + place.path + ")";
    if (sandboxReach(browser.family) == SandboxReach::throughPortal) {
      sandboxedFirefox = true;
      out.note(
          as + ": " + browser.displayName +
              " there starts the bridge through the desktop portal, which reads the same "
              "manifests and asks you once whether it may",
          "if the extension cannot connect: make sure xdg-desktop-portal runs and offers "
          "native messaging (Ubuntu's does), answer Allow when asked, and leave about:config's "
          "widget.use-xdg-desktop-portal.native-messaging at 1 or 2; or use " +
              browser.displayName + " from a .deb package (on Debian: firefox-esr)");
    } else if (program) {
      out.note(as + ", which cannot start the bridge: use the one at " + *program);
    } else {
      out.problem(
          as + ": " + browser.displayName + " in a " + kind +
              " cannot start programs outside its sandbox, the bridge included",
          "install " + browser.displayName + " from a .deb or .rpm package instead" +
              (browser.name == "chromium" ? " (on Debian: sudo apt-get install chromium)" : "") +
              ", and use that one");
    }
  }
  bool canStartHosts = program.has_value() || sandboxedFirefox;
  if (!program && !sandboxed) out.note("not installed");

  // Its manifests, in the order it looks.
  std::vector<FoundManifest> found;
  for (const ManifestPlace& place : manifestSearchOrder(browser, context.os, context.folders)) {
    ManifestCheck check = checkManifestFile(place.path, browser.family);
    if (!check.lookupError.empty()) {
      std::string folder = std::filesystem::path(place.path).parent_path();
      out.note("cannot look for " + place.path + " (" + check.lookupError + "), nor can " +
                   browser.displayName,
               "make the folders on the way searchable, e.g. chmod a+rx " + folder);
    }
    if (check.found) found.push_back({place, std::move(check)});
  }
  if (found.empty()) {
    if (canStartHosts) {
      std::vector<ManifestPlace> order = manifestSearchOrder(browser, context.os, context.folders);
      out.problem("no manifest: " + browser.displayName + " looks for " + order.front().path +
                      ", then in the system's folders",
                  "register the bridge: " + writeCommand(browser, Scope::user, {}, context));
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
      reportManifestRead(manifest, false, browser, context, out);
    }
    return false;
  }

  bool sound = false;
  const std::string& chosenPath = found[*chosen].place.path;
  for (size_t index = 0; index < found.size(); ++index) {
    const FoundManifest& manifest = found[index];
    if (index < *chosen) {
      std::vector<std::string> faults;
      for (const ManifestProblem& problem : manifest.check.problems) {
        faults.push_back(faultText(problem, manifest.check, browser));
      }
      out.note(manifest.place.path + ": " + browser.displayName + " passes over it, as it " +
                   joined(faults, "; it "),
               faultAdvice(manifest.check.problems.front(), manifest, browser, context));
    } else if (index == *chosen) {
      sound = reportManifestRead(manifest, *chosen > 0, browser, context, out);
    } else if (!sound && manifest.check.problems.empty()) {
      const FoundManifest& broken = found[*chosen];
      out.problem(manifest.place.path + " is never read: " + browser.displayName +
                      " reads the broken " + chosenPath + " first",
                  broken.check.writtenByRegister
                      ? "remove the broken one: velmor-register remove --browser " + browser.name
                      : "remove the broken one: rm " + chosenPath);
    } else {
      out.note(manifest.place.path + " is not read: " + browser.displayName + " reads " +
               chosenPath + " first");
    }
  }
  return sound && canStartHosts;
}

// --- The app -----------------------------------------------------------------------------------

struct AppState {
  bool reachable = false;
  bool usable = false;
};

AppState examineApp(const Context& context, Findings& out) {
  AppState state;
  std::string socketPath = bridgeSocketPath();
  bool blocked = false;
  if (socketPath.empty()) {
    out.problem("no home folder, so no socket path", "set HOME");
    blocked = true;
  } else if (socketPath.size() > platform::maxSocketPathBytes) {
    out.problem("the socket path is " + std::to_string(socketPath.size()) +
                    " bytes, more than the " + std::to_string(platform::maxSocketPathBytes) +
                    " a socket address holds: " + socketPath,
                "give the app and the browser a shorter XDG_DATA_HOME (an absolute path), or a "
                "shorter home folder");
    blocked = true;
  } else {
    out.ok("socket: " + socketPath + " (" + std::to_string(socketPath.size()) +
           " bytes of at most " + std::to_string(platform::maxSocketPathBytes) + ")");
    AppSocketProbe probe = probeAppSocket(socketPath, connectLimit);
    switch (probe.state) {
      case AppSocketState::listening:
        out.ok("the app is listening there, as this user");
        state.reachable = true;
        break;
      case AppSocketState::busy:
        out.problem("something listens at " + socketPath +
                        " but did not take a connection within " +
                        durationText(connectLimit) + ": the app is busy or frozen",
                    "wait for it, or quit Velmor and start it again");
        state.reachable = true;
        break;
      case AppSocketState::otherUser:
        out.problem(socketPath +
                        " is served by a process of another user (the socket belongs to uid " +
                        std::to_string(probe.owner) + "); the bridge refuses it",
                    "stop that process, remove " + socketPath + ", and start Velmor as yourself");
        blocked = true;
        break;
      case AppSocketState::noSocket:
        out.note("the app is not running (no socket at " + socketPath + ")");
        break;
      case AppSocketState::nobodyListening:
        out.note("the app is not running: nobody listens at " + socketPath +
                 ", a socket left behind");
        break;
      case AppSocketState::notASocket:
        out.problem(socketPath + " is not a socket, and keeps the app from listening there",
                    "remove it: rm " + socketPath);
        blocked = true;
        break;
      case AppSocketState::unreachable:
        out.problem("cannot connect to " + socketPath + ": " + std::strerror(probe.error),
                    "check the permissions of " + socketPath + " and of its folders");
        blocked = true;
        break;
    }
  }

  // What would start it. Checked only: doctor never runs it.
  std::vector<std::string> command = builtInBridgeSettings().connect.launchCommand;
  std::string program = underRoot(context.folders.root, command.front());
  std::vector<std::string> words = {program};
  words.insert(words.end(), command.begin() + 1, command.end());
  bool launchable = false;
  // Whether the app could be started matters less while it runs: then a missing launcher is
  // a note, since the extension reaches the app all the same.
  Severity severity = state.reachable ? Severity::note : Severity::problem;
  if (std::optional<std::string> problem = bridgePathProblem(context.os, program)) {
    std::string name = std::filesystem::path(program).filename();
    out.add(severity,
            "the launch program " + program + " " + *problem + ", so the bridge " +
                (state.reachable ? "could not start the app if it were not running"
                                 : "cannot start the app"),
            name == "gtk-launch"
                ? "install it: sudo apt-get install libgtk-3-bin"
                : "install " + program +
                      ", or build the bridge with a -DVELMOR_LAUNCH_COMMAND that names a "
                      "launcher here");
  } else {
    out.ok("launch command: " + joined(words, " "));
    launchable = true;
  }

  bool startable = launchable;
  if (context.os == platform::System::linuxOs) {
    // gtk-launch, and any launcher that goes by the app id, finds the app by its desktop file.
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string fileName = builtInBridgeSettings().appId + ".desktop";
    std::vector<std::string> folders =
        applicationFolders(context.dataHome, dataDirs ? dataDirs : "", context.folders.root);
    std::optional<std::string> desktopFile;
    for (const std::string& folder : folders) {
      std::string path = platform::appendPathComponent(folder, fileName);
      if (exists(path)) {
        desktopFile = path;
        break;
      }
    }
    if (desktopFile) {
      out.ok("desktop file: " + *desktopFile);
    } else {
      out.add(severity,
              "no " + fileName + " in " + joined(folders, ", ") + ", so the launch command " +
                  (state.reachable ? "could not find the app" : "cannot find the app"),
              "install Velmor, which puts " + fileName +
                  " in /usr/share/applications (or ~/.local/share/applications for one user)");
      startable = false;
    }
  }
  state.usable = !blocked && (state.reachable || startable);
  return state;
}

// Shows control characters (from a file, say) as \xNN, so that no line can move the cursor
// or colour the terminal; printable UTF-8 is kept.
std::string printable(std::string_view text) {
  std::string out;
  for (size_t index = 0; index < text.size(); ++index) {
    unsigned char c = static_cast<unsigned char>(text[index]);
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
    bool c1 = c == 0xC2 && index + 1 < text.size() &&
              static_cast<unsigned char>(text[index + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[index + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      const char* digits = "0123456789abcdef";
      if (c1) c = static_cast<unsigned char>(text[++index]);
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

DoctorReport examine(const DoctorOptions& options, platform::System os,
                     const UserFolders& folders) {
  DoctorReport report;
  Context context{os, folders, platform::applicationDataFolder(), {}};
  if (!options.ownBridge.empty() && exists(options.ownBridge))
    context.ownBridge = options.ownBridge;

  std::vector<const Browser*> browsers = options.browsers;
  if (browsers.empty()) {
    for (const Browser& browser : browserTable()) browsers.push_back(&browser);
  }
  std::vector<std::string> working;
  std::set<const Browser*> seen;
  for (const Browser* browser : browsers) {
    if (!seen.insert(browser).second) continue;
    Findings out(report.findings, browser->name);
    if (examineBrowser(*browser, context, out)) working.push_back(browser->displayName);
  }
  Findings appFindings(report.findings, "app");
  AppState app = examineApp(context, appFindings);

  size_t problems = 0;
  for (const Finding& finding : report.findings) {
    if (finding.severity == Severity::problem) ++problems;
  }
  if (!working.empty() && app.usable) {
    std::string names =
        working.size() == 1
            ? working.front()
            : joined(std::vector<std::string>(working.begin(), working.end() - 1), ", ") + " and " +
                  working.back();
    std::string what = names + " can start the bridge, and the bridge can " +
                       (app.reachable ? "reach the app" : "start the app");
    report.verdict =
        problems == 0
            ? "all is well: " + what
            : "usable, but fix the " + plural(problems, "problem", "problems") + " above: " + what;
    report.status = 0;
  } else {
    std::vector<std::string> causes;
    if (working.empty()) {
      causes.push_back(browsers.size() == 1
                           ? browsers.front()->displayName + " cannot start the bridge"
                           : "no browser here can start the bridge");
    }
    if (!app.usable) causes.push_back("the bridge can neither reach nor start the app");
    report.verdict = "not usable: " + joined(causes, "; ");
    report.status = 1;
  }
  return report;
}

std::string reportText(const DoctorReport& report) {
  static const char* const severities[] = {"ok", "note", "problem"};
  std::string text;
  auto line = [&](const std::string& subject, const char* label, const std::string& words) {
    char start[32];
    std::snprintf(start, sizeof(start), "%-9s %-8s ", subject.c_str(), label);
    text += start + printable(words) + "\n";
  };
  for (const Finding& finding : report.findings) {
    line(finding.subject, severities[static_cast<int>(finding.severity)], finding.text);
    if (!finding.advice.empty()) {
      line(finding.subject, finding.severity == Severity::problem ? "fix" : "hint", finding.advice);
    }
  }
  text += report.verdict + "\n";
  return text;
}
