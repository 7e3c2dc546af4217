#include "register/doctor/folders/app_check.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text/path_list.h"
#include "platform/local_socket.h"
#include "platform/platform.h"
#include "register/system/paths.h"

namespace velmor::registration {

AppSocketProbe probeAppSocket(const std::string& path, std::chrono::milliseconds limit) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {AppSocketState::noSocket};
    return {AppSocketState::unreachable, errno};
  }
  if (!S_ISSOCK(info.st_mode)) return {AppSocketState::notASocket};
  std::optional<sockaddr_un> address = platform::localSocketAddress(path);
  if (!address) return {AppSocketState::unreachable, ENAMETOOLONG};

  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return {AppSocketState::unreachable, errno};
  velmor::Result<> connection = platform::connectLocalSocket(fd, *address, limit);
  bool connected = connection.ok();
  int error = connected ? 0 : connection.problem().code.value();
  bool ownUser = connected && platform::peerIsCurrentUser(fd);
  close(fd);
  if (connected) {
    return ownUser ? AppSocketProbe{AppSocketState::listening}
                   : AppSocketProbe{AppSocketState::otherUser, 0, info.st_uid};
  }
  switch (error) {
    // Linux makes a connect wait while the listener's queue is full, until the time limit.
    case EAGAIN:
    case EINPROGRESS:
    case ETIMEDOUT:
      return {AppSocketState::busy};
    case ECONNREFUSED:
      return {AppSocketState::nobodyListening};
    case ENOENT:
      return {AppSocketState::noSocket};
    default:
      return {AppSocketState::unreachable, error};
  }
}

std::vector<std::string> applicationFolders(std::string_view dataHome, std::string_view dataDirs,
                                            std::string_view root) {
  return xdgDataFolders(dataHome, dataDirs, root, "applications");
}

std::vector<std::string> xdgDataFolders(std::string_view dataHome, std::string_view dataDirs,
                                        std::string_view root, std::string_view below) {
  std::vector<std::string> shared;
  for (const std::string& folder : splitList(dataDirs, ':')) {
    // The base directories count only absolute folders; others are ignored.
    if (folder.starts_with('/')) shared.push_back(folder);
  }
  if (shared.empty()) shared = {underRoot(root, "/usr/local/share"), underRoot(root, "/usr/share")};

  std::vector<std::string> folders;
  if (!dataHome.empty()) folders.push_back(platform::appendPathComponent(dataHome, below));
  for (const std::string& folder : shared) {
    folders.push_back(platform::appendPathComponent(folder, below));
  }
  return folders;
}

std::string nativeMessagingProxyService(std::string_view dataHome, std::string_view dataDirs,
                                        std::string_view root) {
  std::string file = std::string(nativeMessagingProxyName) + ".service";
  for (const std::string& folder : xdgDataFolders(dataHome, dataDirs, root, "dbus-1/services")) {
    std::string path = platform::appendPathComponent(folder, file);
    if (access(path.c_str(), F_OK) == 0) return path;
  }
  return {};
}

bool launchNeedsDisplay(platform::System os, const std::vector<std::string>& command) {
  if (os != platform::System::linuxOs || command.empty()) return false;
  const std::string& program = command.front();
  return program.substr(program.find_last_of('/') + 1) == "gtk-launch";
}

}  // namespace velmor::registration
