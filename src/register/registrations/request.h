#pragma once

// What velmor-register's write, list and remove are asked, and what they answer: the request the
// program makes of its arguments and its system, and what a command prints with its exit status.
// The commands (commands.h) take it through the places to act on (targets.h) and what stands
// there (occupants.h) to what they do through the system.

#include <string>
#include <vector>

#include "platform/platform.h"
#include "register/browsers/browser_table.h"
#include "register/browsers/user_folders.h"
#include "register/system/scope.h"

namespace velmor::registration {

// velmor-register's exit statuses.
enum RegisterStatus : int {
  done = 0,
  // A manifest could not be written or removed, or was left because velmor-register did not
  // write it.
  leftUndone = 1,
  // Bad arguments or input, or folders that cannot be used: nothing was changed.
  refused = 2,
};

struct RegisterRequest {
  platform::System os = platform::currentSystem();
  UserFolders folders = {};
  Scope scope = Scope::user;
  // The browsers named; when none are, write takes those found here (all of them under a root,
  // the Chromium family for a user data folder) and list and remove take all.
  std::vector<const Browser*> browsers = {};
  // write: the bridge the manifests name, absolute, as on the installed system under a root.
  std::string bridge = {};
  // write: the Chromium-family origins and Firefox add-on ids allowed to connect.
  std::vector<std::string> origins = {};
  std::vector<std::string> addonIds = {};
  bool dryRun = false;
  // list: the user's data folder ($XDG_DATA_HOME or ~/.local/share), where a Flatpak installed
  // for the user alone is; empty when unknown.
  std::string dataHome = {};
};

struct CommandOutput {
  std::string out;  // for standard output
  std::string err;  // for standard error, each line starting "velmor-register: "
  int status = done;
};

// Collects what a command prints and the worst status it met.
class CommandOutputCollector {
 public:
  void say(const std::string& line) { output_.out += line + "\n"; }
  void complain(const std::string& line, int status) {
    output_.err += "velmor-register: " + line + "\n";
    if (status > output_.status) output_.status = status;
  }
  // Says why nothing was done, and gives what was collected with the status `refused`.
  CommandOutput refuse(const std::string& line) {
    complain(line, refused);
    return output_;
  }
  CommandOutput& result() { return output_; }

 private:
  CommandOutput output_;
};

inline bool onWindows(const RegisterRequest& request) {
  return request.os == platform::System::windows;
}

}  // namespace velmor::registration
