#include "register/doctor/folders/app_findings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "applink/socket_endpoint.h"
#include "platform/local_socket.h"
#include "platform/platform.h"
#include "register/doctor/command_words.h"
#include "register/doctor/folders/app_check.h"
#include "register/doctor/word_lists.h"
#include "register/manifests/bridge_path.h"
#include "register/system/paths.h"

namespace velmor::registration {

namespace {

using namespace std::chrono_literals;

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// What lets this user reach `socketPath` when the system refused for want of permission: the
// command for the first folder on the way that this user may not enter, else for the socket;
// words where no command of the user's can do it (a folder outside the home, not theirs).
Advice permissionFix(const std::string& socketPath, const std::string& home) {
  std::vector<std::filesystem::path> folders;
  for (std::filesystem::path step = std::filesystem::path(socketPath).parent_path();
       step.has_relative_path(); step = step.parent_path()) {
    folders.push_back(step);
  }
  std::string inHome = home.empty() ? std::string() : platform::appendPathComponent(home, "");
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (access(folder->c_str(), X_OK) == 0) continue;
    struct stat info {};
    if (stat(folder->c_str(), &info) != 0) break;
    std::optional<std::string> word = shellWord(folder->string());
    if (!word) break;
    std::string chmod = "chmod u+rwx " + *word;
    if (info.st_uid == geteuid()) return {"let yourself into " + folder->string() + ": ", chmod};
    if (inHome.empty() || !folder->string().starts_with(inHome)) {
      return {"ask the system's administrator to let you into " + folder->string() +
              ", which the app and the bridge go through"};
    }
    return {folder->string() + " belongs to uid " + std::to_string(info.st_uid) +
                ", not to you: make it yours (it is in your home): ",
            "sudo chown \"$(id -un)\" " + *word + " && " + chmod};
  }
  struct stat info {};
  std::optional<std::string> socketWord = shellWord(socketPath);
  if (socketWord && access(socketPath.c_str(), W_OK) != 0 && stat(socketPath.c_str(), &info) == 0 &&
      info.st_uid == geteuid()) {
    return {"let yourself write to it: ", "chmod u+rw " + *socketWord};
  }
  return {"check the permissions of " + socketPath + " and of its folders"};
}

// What takes away the file of another kind in the socket's place: `rm` for a file, `rmdir` for an
// empty folder; words for a folder that holds something.
Advice notASocketFix(const std::string& socketPath) {
  struct stat info {};
  std::optional<std::string> word = shellWord(socketPath);
  if (lstat(socketPath.c_str(), &info) != 0 || !word) {
    return {"remove " + socketPath + ", which is not a socket"};
  }
  if (!S_ISDIR(info.st_mode)) return {"remove it: ", "rm " + *word};
  std::error_code error;
  if (std::filesystem::is_empty(socketPath, error) && !error) {
    return {"remove the empty folder: ", "rmdir " + *word};
  }
  return {socketPath + " is a folder with something in it: look at what it holds and move it out "
          "of the way"};
}

// Reports who serves the socket; true when nothing there keeps the app from being reached or
// from listening.
bool reportSocket(const std::string& socketPath, const std::string& home, AppState& state,
                  Findings& out) {
  out.ok("socket: " + socketPath + " (" + std::to_string(socketPath.size()) +
         " bytes of at most " + std::to_string(platform::maxSocketPathBytes) + ")");
  AppSocketProbe probe = probeAppSocket(socketPath, doctorConnectLimit);
  switch (probe.state) {
    case AppSocketState::listening:
      out.ok("the app is listening there, as this user");
      state.reachable = true;
      return true;
    case AppSocketState::busy:
      out.problem("something listens at " + socketPath +
                      " but did not take a connection within " +
                      std::to_string(doctorConnectLimit.count()) + " ms: the app is busy or frozen",
                  {"wait for it, or quit Velmor and start it again"});
      state.reachable = true;
      return true;
    case AppSocketState::otherUser:
      out.problem(socketPath + " is served by a process of another user (the socket belongs to uid " +
                      std::to_string(probe.owner) + "); the bridge refuses it",
                  {"stop that process, remove " + socketPath + ", and start Velmor as yourself"});
      return false;
    case AppSocketState::noSocket:
      out.note("the app is not running (no socket at " + socketPath + ")");
      return true;
    case AppSocketState::nobodyListening:
      out.note("the app is not running: nobody listens at " + socketPath +
               ", a socket left behind");
      return true;
    case AppSocketState::notASocket:
      // The socket's place is the bridge's own, whatever the environment made the path: a file
      // there may go, a folder only when empty.
      out.problem(socketPath + " is not a socket, and keeps the app from listening there",
                  notASocketFix(socketPath));
      return false;
    case AppSocketState::unreachable:
      out.problem("cannot connect to " + socketPath + ": " + std::strerror(probe.error),
                  probe.error == EACCES || probe.error == EPERM
                      ? permissionFix(socketPath, home)
                      : Advice{"check the permissions of " + socketPath + " and of its folders"});
      return false;
  }
  return false;
}

// Reports what would start the app, checked only: doctor never runs it. True when it could.
bool reportLaunch(const DoctorInput& input, Disk& disk, bool reachable, Findings& out) {
  if (input.launchCommand.empty()) return false;
  std::string program = underRoot(input.folders.root, input.launchCommand.front());
  std::vector<std::string> words = {program};
  words.insert(words.end(), input.launchCommand.begin() + 1, input.launchCommand.end());
  // Whether the app could be started matters less while it runs: then a missing launcher is
  // a note, since the extension reaches the app all the same.
  Severity severity = reachable ? Severity::note : Severity::problem;
  if (Result<> launcher = checkBridgePath(input.os, program, disk); !launcher) {
    std::string name = std::filesystem::path(program).filename();
    out.add(
        severity,
        "the launch program " + program + " " + launcher.words() + ", so the bridge " +
            (reachable ? "could not start the app if it were not running" : "cannot start the app"),
        name == "gtk-launch"
            ? Advice{"install it: ", "sudo apt-get install libgtk-3-bin", false}
            : Advice{"install " + program +
                     ", or build the bridge with a -DVELMOR_LAUNCH_COMMAND that names a "
                     "launcher here"});
    return false;
  }
  out.ok("launch command: " + joined(words, " "));
  if (input.os != platform::System::linuxOs) return true;

  // gtk-launch, and any launcher that goes by the app id, finds the app by its desktop file.
  std::string fileName = input.appId + ".desktop";
  std::vector<std::string> folders =
      applicationFolders(input.dataHome, input.dataDirs, input.folders.root);
  bool found = false;
  for (const std::string& folder : folders) {
    std::string path = platform::appendPathComponent(folder, fileName);
    if (exists(path)) {
      out.ok("desktop file: " + path);
      found = true;
      break;
    }
  }
  if (!found) {
    out.add(severity,
            "no " + fileName + " in " + joined(folders, ", ") + ", so the launch command " +
                (reachable ? "could not find the app" : "cannot find the app"),
            {"install Velmor, which puts " + fileName +
             " in /usr/share/applications (or ~/.local/share/applications for one user)"});
  }

  // The bridge has the environment of the browser that starts it: started with this one, a
  // launcher that opens the app on a display has none to open it on.
  if (launchNeedsDisplay(input.os, input.launchCommand) && input.display.empty() &&
      input.waylandDisplay.empty()) {
    out.note("neither DISPLAY nor WAYLAND_DISPLAY is set here, and " +
                 std::filesystem::path(program).filename().string() +
                 " opens the app on a display: a bridge started from here " +
                 (reachable ? "could not start the app if it were not running"
                            : "cannot start the app"),
             {"start the browser in a desktop session, whose display the bridge then has, or "
              "start Velmor there yourself"});
    return false;
  }
  return found;
}

}  // namespace

AppState examineApp(const DoctorInput& input, Disk& disk,
                    const std::optional<FolderProblem>& homeProblem, Findings& out) {
  AppState state;
  const std::string& socketPath = input.socketPath;
  bool inHome = !input.folders.home.empty() &&
                socketPath.starts_with(platform::appendPathComponent(input.folders.home, ""));
  bool clear = false;
  if (socketPath.empty()) {
    out.problem("no home folder, so no socket path", {"set HOME to your home folder"});
  } else if (inHome && homeProblem) {
    // Neither the app nor the bridge can make or find the socket there.
    out.problem("the socket path " + socketPath + " lies in the home folder, and " +
                    homeProblem->text,
                {homeProblem->remedy});
  } else if (socketPath.size() > platform::maxSocketPathBytes) {
    out.problem("the socket path is " + std::to_string(socketPath.size()) +
                    " bytes, more than the " + std::to_string(platform::maxSocketPathBytes) +
                    " a socket address holds: " + socketPath,
                {"give the app and the browser a shorter XDG_DATA_HOME (an absolute path), or a "
                 "shorter home folder"});
  } else {
    clear = reportSocket(socketPath, input.folders.home, state, out);
  }
  bool startable = reportLaunch(input, disk, state.reachable, out);
  state.usable = clear && (state.reachable || startable);
  return state;
}

}  // namespace velmor::registration
