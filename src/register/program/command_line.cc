#include "register/program/command_line.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <vector>

#include "common/text/option_lookup.h"
#include "register/browsers/browser_table.h"
#include "register/manifests/extension_ids.h"

namespace velmor::registration {

namespace {

// What follows "  --browser NAME" in the usage: the names of the browser table, "chrome,
// chromium, ... or firefox (repeatable);", in the column of the options' words and wrapped at the
// width of the usage's longest lines.
std::string browserChoices(platform::System system) {
  constexpr std::string_view option = "  --browser NAME";
  constexpr size_t column = 27;
  constexpr size_t width = 90;
  const std::vector<const Browser*> browsers = browsersOn(system);
  std::vector<std::string> words;
  for (size_t index = 0; index < browsers.size(); ++index) {
    size_t after = browsers.size() - 1 - index;
    if (after == 0 && index > 0) words.push_back("or");
    words.push_back(browsers[index]->name + (after > 1 ? "," : ""));
  }
  words.push_back("(repeatable);");
  std::string text = std::string(column - option.size(), ' ') + words.front();
  size_t line = column + words.front().size();
  for (size_t index = 1; index < words.size(); ++index) {
    if (line + 1 + words[index].size() > width) {
      text += "\n" + std::string(column, ' ');
      line = column;
    } else {
      text += ' ';
      ++line;
    }
    text += words[index];
    line += words[index].size();
  }
  return text + "\n";
}

}  // namespace

std::string registerUsage(platform::System system) {
  if (system == platform::System::windows) {
    // Browsers find the bridge through the registry there: no folders to name.
    return "usage: velmor-register write  [--browser NAME]... [--system] [--bridge PATH]\n"
           "                              [--extension-id ID | --origin ORIGIN]...\n"
           "                              [--firefox-extension ID]... [--dry-run]\n"
           "       velmor-register list   [--browser NAME]... [--system]\n"
           "       velmor-register remove [--browser NAME]... [--system] [--dry-run]\n"
           "       velmor-register doctor [--browser NAME]...\n"
           "       velmor-register --version\n"
           "\n"
           "Registers velmor-bridge.exe as the native-messaging host com.velmor.bridge: a\n"
           "manifest for each browser, and the registry key through which the browser finds it.\n"
           "\n"
           "  write    write the host manifest and set each browser's key to it\n"
           "  list     show the key each browser reads first, the manifest it names and its\n"
           "           state: registered, foreign (sound, but not written by velmor-register),\n"
           "           broken (and why), unknown or absent\n"
           "  remove   delete the keys and manifests that velmor-register wrote, and no others; a\n"
           "           key that another browser found here reads too is left unless that browser\n"
           "           is named\n"
           "  doctor   tell whether each browser can start the bridge and the bridge reach the "
           "app,\n"
           "           and what to do where not (status 0 when one can; changes nothing)\n"
           "\n"
           "  --browser NAME" +
           browserChoices(system) +
           "                           write defaults to the browsers found here, the others to "
           "all\n"
           "  --system                 for all users (from an administrator's prompt): the keys "
           "in\n"
           "                           HKEY_LOCAL_MACHINE, the manifests in a folder only\n"
           "                           administrators may change\n"
           "  --bridge PATH            the bridge to start (default: velmor-bridge.exe beside "
           "this\n"
           "                           program)\n"
           "  --extension-id ID        a Chromium-family extension allowed to connect "
           "(repeatable)\n"
           "  --origin ORIGIN          the same, as chrome-extension://ID/\n"
           "  --firefox-extension ID   a Firefox-family add-on allowed to connect (repeatable)\n"
           "  --dry-run                print what would be written or removed, and change nothing\n"
           "\n"
           "Extension ids given here replace the ones the build was configured with.\n";
  }
  return "usage: velmor-register write  [--browser NAME]... [--system [--root DIR] | "
         "--user-data-dir DIR]\n"
         "                              [--bridge PATH] [--extension-id ID | --origin ORIGIN]...\n"
         "                              [--firefox-extension ID]... [--dry-run]\n"
         "       velmor-register list   [--browser NAME]... [--system [--root DIR] | "
         "--user-data-dir DIR]\n"
         "       velmor-register remove [--browser NAME]... [--system [--root DIR] | "
         "--user-data-dir DIR]\n"
         "                              [--dry-run]\n"
         "       velmor-register doctor [--browser NAME]... [--root DIR] [--user-data-dir DIR]\n"
         "       velmor-register --version\n"
         "\n"
         "Registers velmor-bridge as the native-messaging host com.velmor.bridge.\n"
         "\n"
         "  write    write the host manifest into each browser's folder, and into the sandbox of\n"
         "           each Flatpak of one, with a copy of the bridge that runs there\n"
         "  list     show each browser's manifest path and its state: registered, foreign (sound,\n"
         "           but not written by velmor-register), broken (and why), unknown or absent;\n"
         "           and each Snap or Flatpak of a browser (sandboxed) and what it can reach,\n"
         "           with the manifest and the bridge copy in a Flatpak's sandbox\n"
         "  remove   delete the manifests that velmor-register wrote, and no others; a file that\n"
         "           another browser found here reads too is left unless that browser is named\n"
         "  doctor   tell whether each browser can start the bridge and the bridge reach the app,\n"
         "           and what to do where not (status 0 when one can; changes nothing)\n"
         "\n"
         "  --browser NAME" +
         browserChoices(system) +
         "                           write defaults to the browsers found here, the others to all\n"
         "  --system                 the folders shared by all users (needs root), not the user's "
         "own\n"
         "  --user-data-dir DIR      a Chromium-family profile folder, as given to the browser's\n"
         "                           --user-data-dir: its manifest is "
         "DIR/NativeMessagingHosts/...\n"
         "  --bridge PATH            the bridge to start (default: velmor-bridge beside this "
         "program)\n"
         "  --extension-id ID        a Chromium-family extension allowed to connect (repeatable)\n"
         "  --origin ORIGIN          the same, as chrome-extension://ID/\n"
         "  --firefox-extension ID   a Firefox-family add-on allowed to connect (repeatable)\n"
         "  --dry-run                print what would be written or removed, and change nothing\n"
         "  --root DIR               the system's folders under DIR instead of /: with --system, "
         "to\n"
         "                           make a package (write then takes all browsers and needs\n"
         "                           --bridge); for doctor, to look at them there\n"
         "\n"
         "Extension ids given here replace the ones the build was configured with. On Linux the\n"
         "Chromium family's folders follow CHROME_CONFIG_HOME, else XDG_CONFIG_HOME, as the "
         "browsers\n"
         "do.\n";
}

namespace {

enum : int {
  browserOption = 256,
  systemOption,
  rootOption,
  userDataDirOption,
  bridgeOption,
  extensionIdOption,
  originOption,
  firefoxExtensionOption,
  dryRunOption,
  versionOption,
};
const option longOptions[] = {
    {"browser", required_argument, nullptr, browserOption},
    {"system", no_argument, nullptr, systemOption},
    {"root", required_argument, nullptr, rootOption},
    {"user-data-dir", required_argument, nullptr, userDataDirOption},
    {"bridge", required_argument, nullptr, bridgeOption},
    {"extension-id", required_argument, nullptr, extensionIdOption},
    {"origin", required_argument, nullptr, originOption},
    {"firefox-extension", required_argument, nullptr, firefoxExtensionOption},
    {"dry-run", no_argument, nullptr, dryRunOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, versionOption},
    {},
};

// A misuse of the command line, which the usage follows.
Problem usageError(std::string message) {
  return Problem::of(Condition::refused, std::move(message));
}

// A value that is not of the kind its option takes.
Problem badInput(std::string message) {
  return Problem::of(Condition::wrongKind, std::move(message));
}

// An option of another command is named as such, with or without its value.
Result<> commandRefuses(RegisterCommand command, int value) {
  switch (value) {
    case bridgeOption:
    case extensionIdOption:
    case originOption:
    case firefoxExtensionOption:
      if (command != RegisterCommand::write) {
        return usageError(optionName(longOptions, value) + " is only for write");
      }
      break;
    case dryRunOption:
      if (command == RegisterCommand::list || command == RegisterCommand::doctor) {
        return usageError("--dry-run is only for write and remove");
      }
      break;
    case systemOption:
      if (command == RegisterCommand::doctor) {
        return usageError("doctor looks at both scopes: no --system");
      }
      break;
  }
  return {};
}

void addOnce(std::vector<std::string>& list, std::string value) {
  for (const std::string& present : list) {
    if (present == value) return;
  }
  list.push_back(std::move(value));
}

// The folder `value` of `option` as a full path: a relative one is taken from the current folder,
// as the browser takes its --user-data-dir and a package's build its tree, which may have been
// removed since.
Result<std::string> fullFolderPath(const char* option, const char* value) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(value, error);
  if (error) {
    return Problem{std::string(option) + ": cannot tell the full path of '" + value +
                       "' (the current folder: " + error.message() + ")",
                   error};
  }
  return absolute.lexically_normal().string();
}

// `value` in single quotes, as the messages name what they were given. Appended piece by piece:
// GCC 12 sees an overlap that cannot be in "'" + std::string(value) (its bug 105329).
std::string quotedValue(std::string_view value) {
  std::string text;
  text.reserve(value.size() + 2);
  text += '\'';
  text += value;
  text += '\'';
  return text;
}

// Takes the value of one option into `arguments`; what is wrong with it, if anything.
Result<> take(int found, const char* value, RegisterArguments& arguments) {
  RegisterRequest& request = arguments.request;
  switch (found) {
    case browserOption: {
      const Browser* browser = findBrowser(value);
      if (browser == nullptr) {
        return badInput("unknown browser '" + std::string(value) +
                        "' (known: " + browserNames(request.os) + ")");
      }
      if (!offeredOn(*browser, request.os)) {
        return badInput(browser->displayName + " is not offered on this system: where it reads " +
                        "manifests here is not known (known: " + browserNames(request.os) + ")");
      }
      // Named twice, it is still one browser, whose places each command takes once.
      if (std::find(request.browsers.begin(), request.browsers.end(), browser) ==
          request.browsers.end()) {
        request.browsers.push_back(browser);
      }
      return {};
    }
    case systemOption:
      request.scope = Scope::system;
      return {};
    case bridgeOption:
      arguments.bridge = value;
      return {};
    case extensionIdOption:
      if (!isChromiumExtensionId(value)) {
        return badInput(quotedValue(value) +
                        " is not a Chromium extension id (32 letters from a to p)");
      }
      addOnce(request.origins, originOfExtension(value));
      return {};
    case originOption:
      if (!isExtensionOrigin(value)) {
        return badInput(quotedValue(value) +
                        " is not an extension origin (chrome-extension://ID/, ID being 32 "
                        "letters from a to p)");
      }
      addOnce(request.origins, value);
      return {};
    case firefoxExtensionOption:
      if (!isFirefoxAddonId(value)) {
        return badInput(quotedValue(value) + " is not a Firefox add-on id (name@domain or {GUID})");
      }
      addOnce(request.addonIds, value);
      return {};
    case dryRunOption:
      request.dryRun = true;
      return {};
    case rootOption: {
      struct stat info {};
      if (stat(value, &info) != 0 || !S_ISDIR(info.st_mode)) {
        return badInput("--root: '" + std::string(value) + "' is not a folder");
      }
      Result<std::string> root = fullFolderPath("--root", value);
      if (!root) return std::move(root).problem();
      arguments.root = *root;
      return {};
    }
    case userDataDirOption: {
      if (value[0] == '\0') return usageError("--user-data-dir needs a folder");
      Result<std::string> folder = fullFolderPath("--user-data-dir", value);
      if (!folder) return std::move(folder).problem();
      arguments.userDataDir = *folder;
      return {};
    }
  }
  return {};
}

// What the options say together.
Result<> checkTogether(const RegisterArguments& arguments) {
  // doctor looks at both scopes under DIR; the others change or show one, so --system says which.
  bool system = arguments.request.scope == Scope::system;
  if (!arguments.root.empty() && arguments.command != RegisterCommand::doctor) {
    if (!system) return usageError("--root is only for doctor, or with --system");
    if (arguments.command == RegisterCommand::write && !arguments.bridge) {
      return usageError(
          "--root needs --bridge PATH, the bridge's path on the system it is made for");
    }
  }
  if (!arguments.userDataDir.empty() && system) {
    return usageError("--user-data-dir names a user's profile folder: not with --system");
  }
  return {};
}

}  // namespace

Result<RegisterArguments> parseRegisterArguments(int argc, char** argv) {
  RegisterArguments arguments;
  if (argc < 2) return usageError("no command given");
  std::string_view command = argv[1];
  const std::pair<std::string_view, RegisterCommand> commands[] = {
      {"write", RegisterCommand::write},      {"list", RegisterCommand::list},
      {"remove", RegisterCommand::remove},    {"doctor", RegisterCommand::doctor},
      {"--help", RegisterCommand::help},      {"-h", RegisterCommand::help},
      {"--version", RegisterCommand::version}};
  auto known = std::find_if(std::begin(commands), std::end(commands),
                            [&](const auto& entry) { return entry.first == command; });
  if (known == std::end(commands)) {
    return usageError("unknown command '" + std::string(command) + "'");
  }
  arguments.command = known->second;
  if (arguments.command == RegisterCommand::help || arguments.command == RegisterCommand::version) {
    return arguments;
  }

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
      if (at < argc) return usageError("unknown option '" + std::string(argv[at]) + "'");
      break;
    }
    int option = found == ':' ? optopt : found;
    if (Result<> allowed = commandRefuses(arguments.command, option); !allowed) {
      return std::move(allowed).problem();
    }
    if (found == ':') return usageError(optionName(longOptions, optopt) + " needs a value");
    if (found == 'h' || found == versionOption) {
      arguments.command = found == 'h' ? RegisterCommand::help : RegisterCommand::version;
      return arguments;
    }
    if (found == '?') return usageError("unknown option '" + std::string(argv[at]) + "'");
    if (Result<> taken = take(found, optarg, arguments); !taken) return std::move(taken).problem();
  }
  if (Result<> together = checkTogether(arguments); !together) {
    return std::move(together).problem();
  }
  return arguments;
}

}  // namespace velmor::registration
