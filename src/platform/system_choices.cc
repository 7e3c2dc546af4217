#include <string>

#include "platform/platform.h"

namespace platform {

std::string applicationDataFolder(System system, std::string_view home,
                                  std::string_view xdgDataHome) {
  if (system == System::linuxOs && xdgDataHome.starts_with('/')) return std::string(xdgDataHome);
  if (home.empty()) return {};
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
  return {"/usr/bin/gtk-launch", std::string(appId)};
}

std::string launcherName(System system, std::span<const std::string> command) {
  if (system == System::macOs) return "launchd";
  if (command.empty()) return {};
  const std::string& program = command.front();
  size_t slash = program.find_last_of(system == System::windows ? "/\\" : "/");
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

}  // namespace platform
