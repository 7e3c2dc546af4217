#include "register/doctor/registry/app_findings.h"

#include "common/text/duration_text.h"
#include "platform/platform.h"
#include "register/doctor/word_lists.h"

namespace velmor::registration {

AppState examineApp(const WindowsDoctorInput& input, Disk& disk, Findings& out) {
  AppState state;
  bool blocked = false;
  if (input.pipeName.empty()) {
    out.problem("cannot tell this user's security identifier, so not the app's pipe either",
                {"run velmor-register as the user who runs the browser"});
    blocked = true;
  } else {
    out.ok("pipe: " + input.pipeName);
    const AppPipeProbe& probe = input.pipe;
    switch (probe.state) {
      case AppPipeState::listening:
        out.ok("the app is listening there, as this user");
        state.reachable = true;
        break;
      case AppPipeState::busy:
        out.problem("the app serves " + input.pipeName + " but took no connection within " +
                        durationText(doctorConnectLimit) + ": the app is busy or frozen",
                    {"wait for it, or quit Velmor and start it again"});
        state.reachable = true;
        break;
      case AppPipeState::otherUser:
        out.problem(
            input.pipeName + " is served by a process of another user; the bridge refuses it",
            {"end that process (Task Manager, Details, its User name column), and start "
             "Velmor as yourself"});
        blocked = true;
        break;
      case AppPipeState::noPipe:
        out.note("the app is not running (no pipe " + input.pipeName + ")");
        break;
      case AppPipeState::unreachable:
        out.problem("cannot open " + input.pipeName + ": " + probe.problem,
                    {"quit Velmor and start it again"});
        blocked = true;
        break;
    }
  }

  // What would start it. Checked only: doctor never runs it.
  Severity severity = state.reachable ? Severity::note : Severity::problem;
  std::string cannot =
      state.reachable ? "could not start the app if it were not running" : "cannot start the app";
  bool startable = false;
  const std::vector<std::string>& command = input.launchCommand;
  if (command.size() == 1 && platform::isAppPathsName(platform::System::windows, command.front())) {
    // Looked up as the bridge looks it up, expansion of REG_EXPAND_SZ and quotes included.
    const std::string& name = command.front();
    const platform::AppPathsEntry& entry = input.appPaths;
    std::string userKey = "HKCU\\" + platform::appPathsKey(name);
    if (entry.key.empty()) {
      out.add(severity,
              "no App Paths entry " + name + " (HKCU or HKLM\\" + platform::appPathsKey(name) +
                  ") names a program, so the bridge " + cannot,
              {"install Velmor, which makes it; for a " + name +
               " put in place by hand, make the default value of " + userKey +
               " its full path (in regedit)"});
    } else if (disk.checkProgram(entry.program)) {
      out.ok("launch: " + name + " through " + entry.key + ": " + entry.program);
      startable = true;
    } else {
      out.add(
          severity,
          entry.key + " names " + entry.program + ", which does not exist, so the bridge " + cannot,
          {"install Velmor again, or make that entry's default value the full path of " + name +
           " (in regedit)"});
    }
  } else if (!command.empty() && disk.checkProgram(command.front())) {
    out.ok("launch command: " + joined(command, " "));
    startable = true;
  } else {
    out.add(severity,
            "the launch program " + (command.empty() ? std::string("(none)") : command.front()) +
                " does not exist, so the bridge " + cannot,
            {"install it, or build the bridge with a -DVELMOR_LAUNCH_COMMAND that names a "
             "launcher here"});
  }
  state.usable = !blocked && (state.reachable || startable);
  return state;
}

}  // namespace velmor::registration
