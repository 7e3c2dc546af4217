#include <string>

#include "platform/platform.h"

namespace velmor::platform {

std::string applicationDataFolder(System system, std::string_view home,
                                  std::string_view xdgDataHome) {
  if (system == System::linuxOs && xdgDataHome.starts_with('/')) return std::string(xdgDataHome);
  if (home.empty()) return {};
  if (system == System::windows) {
    std::string folder(home);
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder + "\\AppData\\Local";
  }
  return appendPathComponent(
      home, system == System::macOs ? "Library/Application Support" : ".local/share");
}

std::string appendPathComponent(std::string_view folder, std::string_view component) {
  std::string path(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") path.push_back('/');
  path.append(component);
  return path;
}

std::vector<std::string> defaultLaunchCommand(System system, std::string_view appId) {
  // "-g" leaves the app in the background, so the browser keeps the focus; "-b" finds the app by
  // its bundle id wherever it is installed. On Debian /usr/bin/open opens a virtual console.
  if (system == System::macOs) return {"/usr/bin/open", "-g", "-b", std::string(appId)};
  // Windows has no launch program to ask: the bridge looks the app up where the shell would.
  if (system == System::windows) return {std::string(appId)};
  return {"/usr/bin/gtk-launch", std::string(appId)};
}

bool isAppPathsName(System system, std::string_view program) {
  return system == System::windows && !program.empty() &&
         program.find_first_of("\\/:") == std::string_view::npos;
}

std::string appPathsKey(std::string_view name) {
  return "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::string(name);
}

std::string programPathFromAppPaths(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.remove_suffix(1);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

namespace {

// One argument as the C runtime reads it back: quoted when empty or holding a blank or a quote;
// inside quotes a quote is escaped, and so is every backslash that comes before a quote.
void appendQuotedArgument(std::string& line, std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line.append(argument);
    return;
  }
  line.push_back('"');
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, '\\');
  line.push_back('"');
}

}  // namespace

std::string windowsCommandLine(std::span<const std::string> command) {
  std::string line;
  for (size_t index = 0; index < command.size(); ++index) {
    if (index > 0) line.push_back(' ');
    // The program's own name is read up to the next blank, or between quotes, with backslashes
    // taken as they are: a path holds no quotes, so quotes around it are all it needs.
    if (index == 0) {
      bool blank = command[0].empty() || command[0].find_first_of(" \t") != std::string::npos;
      line.append(blank ? "\"" + command[0] + "\"" : command[0]);
    } else {
      appendQuotedArgument(line, command[index]);
    }
  }
  return line;
}

std::string launcherName(System system, std::span<const std::string> command) {
  if (system == System::macOs) return "launchd";
  if (command.empty()) return {};
  const std::string& program = command.front();
  size_t slash = program.find_last_of(system == System::windows ? "/\\" : "/");
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

namespace {

bool isSameUser(std::string_view peerSid, std::string_view ownSid) {
  // Both come from the same conversion, which writes a SID one way only.
  return !peerSid.empty() && peerSid == ownSid;
}

}  // namespace

bool isOwnPipe(std::string_view ownerSid, std::string_view ownSid) {
  return isSameUser(ownerSid, ownSid);
}

bool servesPipeClient(std::string_view clientSid, bool clientEnded, std::string_view ownSid) {
  if (clientSid.empty()) return clientEnded;
  return isSameUser(clientSid, ownSid);
}

std::string userOnlySecurityDescriptor(std::string_view sid) {
  // O: the owner; D:P a protected access list, which takes nothing from the folder above;
  // (A;;GA;;;sid) allows everything to that user, and to no one else.
  return "O:" + std::string(sid) + "D:P(A;;GA;;;" + std::string(sid) + ")";
}

}  // namespace velmor::platform
