// Writes, lists and removes the native-messaging host manifests through which browsers start
// velmor-bridge, for Google Chrome, Chromium, Microsoft Edge, Brave, Vivaldi and Firefox on
// Linux and macOS.
//
//   velmor-register write|list|remove|doctor [options]   (velmor-register --help tells them)
//
// Every argument and the bridge are checked, and no manifest of another program is in the way,
// before the first file is written. Exit status: 0 done; 1 a manifest could not be written or
// removed, or was left because velmor-register did not write it; 2 bad arguments or input, and
// then nothing was changed. doctor (doctor.h) changes nothing: 0 when a browser can reach the
// app through the bridge, 1 when none can.

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "register/browser_table.h"
#include "register/doctor.h"
#include "register/host_manifest.h"
#include "register/registration_input.h"
#include "registration_defaults.h"
#include "velmor_version.h"

namespace {

constexpr const char* usageText =
    "usage: velmor-register write  [--browser NAME]... [--system [--root DIR]] [--bridge PATH]\n"
    "                              [--extension-id ID | --origin ORIGIN]... [--firefox-extension "
    "ID]...\n"
    "                              [--dry-run]\n"
    "       velmor-register list   [--browser NAME]... [--system [--root DIR]]\n"
    "       velmor-register remove [--browser NAME]... [--system [--root DIR]] [--dry-run]\n"
    "       velmor-register doctor [--browser NAME]... [--root DIR]\n"
    "       velmor-register --version\n"
    "\n"
    "Registers velmor-bridge as the native-messaging host com.velmor.bridge.\n"
    "\n"
    "  write    write the host manifest into each browser's folder\n"
    "  list     show each browser's manifest path and what is there\n"
    "  remove   delete the manifests that velmor-register wrote, and no others\n"
    "  doctor   tell whether each browser can start the bridge and the bridge reach the app,\n"
    "           and what to do where not (status 0 when one can; changes nothing)\n"
    "\n"
    "  --browser NAME           chrome, chromium, edge, brave, vivaldi or firefox (repeatable);\n"
    "                           write defaults to the browsers found here, the others to all\n"
    "  --system                 the folders shared by all users (needs root), not the user's own\n"
    "  --bridge PATH            the bridge to start (default: velmor-bridge beside this program)\n"
    "  --extension-id ID        a Chromium-family extension allowed to connect (repeatable)\n"
    "  --origin ORIGIN          the same, as chrome-extension://ID/\n"
    "  --firefox-extension ID   a Firefox add-on allowed to connect (repeatable)\n"
    "  --dry-run                print what would be written or removed, and change nothing\n"
    "  --root DIR               the system's folders under DIR instead of /: with --system, to\n"
    "                           make a package (write then takes all browsers and needs\n"
    "                           --bridge); for doctor, to look at them there\n"
    "\n"
    "Extension ids given here replace the ones the build was configured with.\n";

enum class Command { write, list, remove, doctor };

struct Options {
  Command command = Command::list;
  std::vector<const Browser*> browsers;
  Scope scope = Scope::user;
  std::optional<std::string> bridgePath;
  std::vector<std::string> origins;
  std::vector<std::string> addonIds;
  bool dryRun = false;
  std::string root;
};

// One manifest file to write or remove, and the browser it is for.
struct Target {
  const Browser* browser;
  std::string path;
};

[[noreturn]] void printVersion() {
  std::printf("velmor-register %s\n", velmorVersion);
  std::exit(0);
}

[[noreturn]] void badInput(const std::string& message) {
  std::fprintf(stderr, "velmor-register: %s\n", message.c_str());
  std::exit(2);
}

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "velmor-register: %s\n%s", message.c_str(), usageText);
  std::exit(2);
}

void addOnce(std::vector<std::string>& list, std::string value) {
  for (const std::string& present : list) {
    if (present == value) return;
  }
  list.push_back(std::move(value));
}

std::vector<std::string> splitList(std::string_view text, char separator = ';') {
  std::vector<std::string> items;
  while (!text.empty()) {
    size_t end = std::min(text.find(separator), text.size());
    if (end > 0) items.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return items;
}

std::string chromiumOrigin(const std::string& id) {
  if (!isChromiumExtensionId(id)) {
    badInput("'" + id + "' is not a Chromium extension id (32 letters from a to p)");
  }
  return originOfExtension(id);
}

std::string firefoxAddonId(const std::string& id) {
  if (!isFirefoxAddonId(id)) {
    badInput("'" + id + "' is not a Firefox add-on id (name@domain or {GUID})");
  }
  return id;
}

Options parseArguments(int argc, char** argv) {
  if (argc < 2) usageError("no command given");
  std::string_view command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(usageText, stdout);
    std::exit(0);
  }
  if (command == "--version") printVersion();
  Options options;
  if (command == "write") {
    options.command = Command::write;
  } else if (command == "list") {
    options.command = Command::list;
  } else if (command == "remove") {
    options.command = Command::remove;
  } else if (command == "doctor") {
    options.command = Command::doctor;
  } else {
    usageError("unknown command '" + std::string(command) + "'");
  }

  enum : int {
    browserOption = 256,
    systemOption,
    rootOption,
    bridgeOption,
    extensionIdOption,
    originOption,
    firefoxExtensionOption,
    dryRunOption,
    versionOption,
  };
  static const option longOptions[] = {
      {"browser", required_argument, nullptr, browserOption},
      {"system", no_argument, nullptr, systemOption},
      {"root", required_argument, nullptr, rootOption},
      {"bridge", required_argument, nullptr, bridgeOption},
      {"extension-id", required_argument, nullptr, extensionIdOption},
      {"origin", required_argument, nullptr, originOption},
      {"firefox-extension", required_argument, nullptr, firefoxExtensionOption},
      {"dry-run", no_argument, nullptr, dryRunOption},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, versionOption},
      {},
  };
  auto nameOf = [](int value) {
    for (const option& entry : longOptions) {
      if (entry.name != nullptr && entry.val == value) return "--" + std::string(entry.name);
    }
    return std::string("--");
  };
  // An option of another command is named as such, with or without its value.
  auto checkCommandTakes = [&](int value) {
    switch (value) {
      case bridgeOption:
      case extensionIdOption:
      case originOption:
      case firefoxExtensionOption:
        if (options.command != Command::write) usageError(nameOf(value) + " is only for write");
        break;
      case dryRunOption:
        if (options.command == Command::list || options.command == Command::doctor) {
          usageError("--dry-run is only for write and remove");
        }
        break;
      case systemOption:
        if (options.command == Command::doctor) {
          usageError("doctor looks at both scopes: no --system");
        }
        break;
    }
  };

  // The options follow the command. '+' stops at the first operand whatever POSIXLY_CORRECT
  // says; ':' tells a missing value from an unknown option.
  opterr = 0;
  optind = 2;
  for (;;) {
    // Where the next option starts, to name it as it was typed (an unknown one has no entry).
    int at = optind;
    int found = getopt_long(argc, argv, "+:h", longOptions, nullptr);
    if (found == -1) {
      // An operand, or "--": no command takes any.
      if (at < argc) usageError("unknown option '" + std::string(argv[at]) + "'");
      break;
    }
    if (found == ':') {
      checkCommandTakes(optopt);
      usageError(nameOf(optopt) + " needs a value");
    }
    checkCommandTakes(found);
    switch (found) {
      case browserOption: {
        const Browser* browser = findBrowser(optarg);
        if (browser == nullptr) {
          badInput("unknown browser '" + std::string(optarg) + "' (known: " + browserNames() + ")");
        }
        options.browsers.push_back(browser);
        break;
      }
      case systemOption:
        options.scope = Scope::system;
        break;
      case bridgeOption:
        options.bridgePath = optarg;
        break;
      case extensionIdOption:
        addOnce(options.origins, chromiumOrigin(optarg));
        break;
      case originOption:
        if (!isExtensionOrigin(optarg)) {
          badInput("'" + std::string(optarg) +
                   "' is not an extension origin (chrome-extension://ID/, ID being 32 letters "
                   "from a to p)");
        }
        addOnce(options.origins, optarg);
        break;
      case firefoxExtensionOption:
        addOnce(options.addonIds, firefoxAddonId(optarg));
        break;
      case dryRunOption:
        options.dryRun = true;
        break;
      case rootOption: {
        options.root = optarg;
        struct stat info {};
        if (stat(options.root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
          badInput("--root: '" + options.root + "' is not a folder");
        }
        break;
      }
      case 'h':
        std::fputs(usageText, stdout);
        std::exit(0);
      case versionOption:
        printVersion();
      default:
        usageError("unknown option '" + std::string(argv[at]) + "'");
    }
  }
  // doctor looks at both scopes under DIR; the others change or show one, so --system says which.
  if (!options.root.empty() && options.command != Command::doctor) {
    if (options.scope != Scope::system) usageError("--root is only for doctor, or with --system");
    if (options.command == Command::write && !options.bridgePath) {
      usageError("--root needs --bridge PATH, the bridge's path on the system it is made for");
    }
  }
  return options;
}

UserFolders currentUserFolders() {
  UserFolders folders;
  folders.home = platform::homeFolder();
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  if (configHome != nullptr && configHome[0] == '/') {
    folders.config = configHome;
  } else if (!folders.home.empty()) {
    folders.config = platform::appendPathComponent(folders.home, ".config");
  }
  return folders;
}

// The folder this program was started from, found the way the shell found it.
std::optional<std::string> ownFolder(const char* argv0) {
  std::string program = argv0;
  if (program.find('/') == std::string::npos) {
    const char* searchPath = std::getenv("PATH");
    std::string found;
    for (const std::string& folder : splitList(searchPath ? searchPath : "", ':')) {
      std::string candidate = platform::appendPathComponent(folder, program);
      if (access(candidate.c_str(), X_OK) == 0) {
        found = candidate;
        break;
      }
    }
    if (found.empty()) return std::nullopt;
    program = found;
  }
  char* resolved = realpath(program.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string folder = std::filesystem::path(resolved).parent_path();
  std::free(resolved);
  return folder;
}

std::optional<std::string> readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Makes the missing folders of `folder`. Those of the system scope are made readable by every
// user whatever the umask (root's is often 077), since each user's browser reads them.
bool makeFolders(const std::filesystem::path& folder, Scope scope) {
  std::vector<std::filesystem::path> missing;
  std::error_code failure;
  for (std::filesystem::path step = folder;
       step.has_relative_path() && !std::filesystem::exists(step, failure);
       step = step.parent_path()) {
    missing.push_back(step);
  }
  std::filesystem::create_directories(folder, failure);
  if (failure) {
    errno = failure.value();
    return false;
  }
  if (scope == Scope::system) {
    for (const std::filesystem::path& made : missing) chmod(made.c_str(), 0755);
  }
  return true;
}

// Writes beside the manifest and renames, so that a browser never reads half a manifest.
bool writeManifest(const std::string& path, const std::string& text, Scope scope) {
  if (!makeFolders(std::filesystem::path(path).parent_path(), scope)) return false;
  std::string temporary = path + ".velmor-register-" + std::to_string(getpid());
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file << text;
    file.close();
    if (!file) {
      unlink(temporary.c_str());
      return false;
    }
  }
  chmod(temporary.c_str(), 0644);
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
  }
  return true;
}

// The manifest files of `browsers` in the chosen scope, each path once.
std::vector<Target> targetsOf(const std::vector<const Browser*>& browsers, const Options& options,
                              platform::System os, const UserFolders& folders) {
  std::vector<Target> targets;
  std::set<std::string> seen;
  for (const Browser* browser : browsers) {
    for (const std::string& folder : manifestFolders(*browser, os, options.scope, folders)) {
      std::string path = platform::appendPathComponent(folder, manifestFileName());
      if (seen.insert(path).second) targets.push_back({browser, path});
    }
  }
  return targets;
}

std::vector<const Browser*> allBrowsers() {
  std::vector<const Browser*> browsers;
  for (const Browser& browser : browserTable()) browsers.push_back(&browser);
  return browsers;
}

int writeCommand(Options& options, const char* argv0, platform::System os,
                 const UserFolders& folders) {
  if (!options.bridgePath) {
    std::optional<std::string> folder = ownFolder(argv0);
    if (!folder) badInput("cannot tell where this program is; name the bridge with --bridge PATH");
    options.bridgePath = platform::appendPathComponent(*folder, "velmor-bridge");
  }
  // Under --root the bridge is named by its path on the installed system, and has to be in the
  // tree being made too: a package must not register a bridge that it does not ship.
  std::string bridge = *options.bridgePath;
  if (bridge.starts_with('/')) bridge = underRoot(folders.root, bridge);
  if (std::optional<std::string> problem = bridgePathProblem(os, bridge)) {
    badInput("bridge '" + bridge + "' " + *problem);
  }
  if (options.origins.empty()) {
    for (const std::string& id : splitList(defaultChromeExtensionIds)) {
      addOnce(options.origins, chromiumOrigin(id));
    }
  }
  if (options.addonIds.empty()) {
    for (const std::string& id : splitList(defaultFirefoxExtensionIds)) {
      addOnce(options.addonIds, firefoxAddonId(id));
    }
  }

  bool named = !options.browsers.empty();
  std::vector<const Browser*> chosen = options.browsers;
  if (!named) {
    // Which browsers this machine has says nothing about the one that a tree is made for.
    for (const Browser* browser : allBrowsers()) {
      if (!folders.root.empty() || browserIsPresent(*browser, os, folders)) {
        chosen.push_back(browser);
      }
    }
    if (chosen.empty()) badInput("no browser found here; name one with --browser NAME");
  }
  std::vector<const Browser*> browsers;
  for (const Browser* browser : chosen) {
    bool chromium = browser->family == Family::chromium;
    if ((chromium ? options.origins : options.addonIds).empty()) {
      std::string how = chromium ? "--extension-id ID or --origin chrome-extension://ID/"
                                 : "--firefox-extension ID";
      if (named)
        badInput(browser->displayName + " needs the extensions allowed to connect: " + how);
      std::printf("%s: skipped, no extension allowed to connect (%s)\n", browser->name.c_str(),
                  how.c_str());
      continue;
    }
    browsers.push_back(browser);
  }
  if (browsers.empty()) badInput("nothing to write: no extension is allowed to connect");

  std::vector<Target> targets = targetsOf(browsers, options, os, folders);
  for (const Target& target : targets) {
    std::optional<std::string> present = readText(target.path);
    if (present && !isOwnManifest(*present)) {
      badInput(target.path +
               " was not written by velmor-register; nothing was written (remove it yourself to "
               "register here)");
    }
  }

  int status = 0;
  for (const Target& target : targets) {
    bool chromium = target.browser->family == Family::chromium;
    std::string text = manifestText(target.browser->family, *options.bridgePath,
                                    chromium ? options.origins : options.addonIds);
    if (options.dryRun) {
      std::printf("%s: would write %s\n%s", target.browser->name.c_str(), target.path.c_str(),
                  text.c_str());
    } else if (writeManifest(target.path, text, options.scope)) {
      std::printf("%s: wrote %s\n", target.browser->name.c_str(), target.path.c_str());
    } else {
      std::fprintf(stderr, "velmor-register: cannot write %s: %s\n", target.path.c_str(),
                   std::strerror(errno));
      status = 1;
    }
  }
  return status;
}

int listCommand(const Options& options, platform::System os, const UserFolders& folders) {
  for (const Target& target : targetsOf(options.browsers.empty() ? allBrowsers() : options.browsers,
                                        options, os, folders)) {
    std::optional<std::string> present = readText(target.path);
    const char* state = !present ? "absent" : isOwnManifest(*present) ? "registered" : "foreign";
    std::printf("%-9s %-11s %s\n", target.browser->name.c_str(), state, target.path.c_str());
  }
  return 0;
}

int removeCommand(const Options& options, platform::System os, const UserFolders& folders) {
  int status = 0;
  bool any = false;
  for (const Target& target : targetsOf(options.browsers.empty() ? allBrowsers() : options.browsers,
                                        options, os, folders)) {
    std::optional<std::string> present = readText(target.path);
    if (!present) continue;
    any = true;
    const char* name = target.browser->name.c_str();
    if (!isOwnManifest(*present)) {
      std::fprintf(stderr, "velmor-register: left %s: velmor-register did not write it\n",
                   target.path.c_str());
      status = 1;
    } else if (options.dryRun) {
      std::printf("%s: would remove %s\n", name, target.path.c_str());
    } else if (unlink(target.path.c_str()) == 0) {
      std::printf("%s: removed %s\n", name, target.path.c_str());
    } else {
      std::fprintf(stderr, "velmor-register: cannot remove %s: %s\n", target.path.c_str(),
                   std::strerror(errno));
      status = 1;
    }
  }
  if (!any) std::printf("no manifests to remove\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseArguments(argc, argv);
  platform::System os = platform::currentSystem();
  UserFolders folders = currentUserFolders();
  folders.root = options.root;
  if (options.scope == Scope::user && folders.home.empty()) badInput("cannot find the home folder");

  int status = 0;
  switch (options.command) {
    case Command::write:
      status = writeCommand(options, argv[0], os, folders);
      break;
    case Command::list:
      status = listCommand(options, os, folders);
      break;
    case Command::remove:
      status = removeCommand(options, os, folders);
      break;
    case Command::doctor: {
      std::optional<std::string> folder = ownFolder(argv[0]);
      DoctorOptions doctor{options.browsers,
                           folder ? platform::appendPathComponent(*folder, "velmor-bridge") : ""};
      DoctorReport report = examine(doctor, os, folders);
      std::fputs(reportText(report).c_str(), stdout);
      status = report.status;
      break;
    }
  }
  std::fflush(stdout);
  return status;
}
