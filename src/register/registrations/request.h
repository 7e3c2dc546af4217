#pragma once

// velmor-register write, list and remove, written once for every system over its registration
// targets (registration_targets.h): each works through the system's disk and, on Windows, its
// registry, and returns what it prints and its exit status.

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "register/browser_table.h"
#include "register/disk.h"
#include "register/registry.h"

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

// What the commands change and look at: the system's files and, on Windows, its registry (on
// other systems one that holds nothing, never asked).
struct SystemStores {
  Disk& disk;
  Registry& registry;
};

// What a command takes away before it runs write: a manifest path or a key, counted as gone.
struct WriteCleared {
  std::string manifest = {};
  std::optional<RegistryKey> key = {};
};

// Why write for `browser` alone, in `request`'s system, scope and folders, would refuse to write:
// another program's manifest or key, or something that is no manifest, where it writes, in the
// words of its refusal; none when nothing stands in its way but what `cleared` takes away.
std::optional<std::string> writeObstacle(const RegisterRequest& request, const Browser& browser,
                                         const SystemStores& stores,
                                         const WriteCleared& cleared = {});

CommandOutput writeRegistrations(const RegisterRequest& request, const SystemStores& stores);
CommandOutput listRegistrations(const RegisterRequest& request, const SystemStores& stores);
CommandOutput removeRegistrations(const RegisterRequest& request, const SystemStores& stores);
