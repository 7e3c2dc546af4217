#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace platform {

void openClosedStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and the streams are looked at in order, so this is
    // normally `fd` itself.
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

int standardInputDescriptor() { return STDIN_FILENO; }

int standardOutputDescriptor() { return STDOUT_FILENO; }

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  const passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return {};
}

std::string applicationDataFolder(System system, std::string_view home,
                                  std::string_view xdgDataHome) {
  if (system == System::linuxOs && xdgDataHome.starts_with('/')) return std::string(xdgDataHome);
  if (home.empty()) return {};
  return appendPathComponent(
      home, system == System::macOs ? "Library/Application Support" : ".local/share");
}

std::string applicationDataFolder() {
  const char* xdgDataHome = std::getenv("XDG_DATA_HOME");
  return applicationDataFolder(currentSystem(), homeFolder(), xdgDataHome ? xdgDataHome : "");
}

std::vector<std::string> defaultLaunchCommand(System system, std::string_view appId) {
  // "-g" leaves the app in the background, so the browser keeps the focus; "-b" finds the app by
  // its bundle id wherever it is installed. On Debian /usr/bin/open opens a virtual console.
  if (system == System::macOs) return {"/usr/bin/open", "-g", "-b", std::string(appId)};
  return {"/usr/bin/gtk-launch", std::string(appId)};
}

std::string appendPathComponent(std::string_view folder, std::string_view component) {
  std::string path(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") path.push_back('/');
  path.append(component);
  return path;
}

bool connectWithin(int fd, const sockaddr_un& address, std::chrono::microseconds limit) {
  // The send time-out is what bounds Linux's wait for room in the listener's queue; macOS
  // never waits there. It is cleared again so that the relay's writes block as long as the
  // app needs.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(seconds.count());
  timeout.tv_usec = static_cast<suseconds_t>((limit - seconds).count());
  const timeval none{};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return false;
  return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none)) == 0;
}

bool startDetachedProgram(std::span<const char* const> command) {
  if (command.empty()) return false;
  std::vector<char*> argv;
  for (const char* argument : command) argv.push_back(const_cast<char*>(argument));
  argv.push_back(nullptr);

  // The bridge's standard input and output carry the host's frames: the launched program must
  // neither read them, write into them, nor hold them open after the bridge has gone.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  // A session of its own, so that a signal a browser sends to the bridge's process group does
  // not reach the app that this starts.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  // The program is started by an intermediate copy of this process that exits at once and is
  // collected here. The program then belongs to init (or the session's subreaper), which
  // collects it when it ends; started straight from here, it would stay a defunct child for as
  // long as the bridge runs, since the bridge never waits for it. Callers are single-threaded
  // at this point, so the copy may do more than async-signal-safe calls.
  pid_t intermediate = fork();
  if (intermediate == 0) {
    pid_t program = 0;
    int failed = posix_spawn(&program, argv[0], &actions, &attributes, argv.data(), environ);
    _exit(failed == 0 ? 0 : 1);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (intermediate < 0) return false;
  int status = 0;
  while (waitpid(intermediate, &status, 0) < 0) {
    // ECHILD: a parent left children's exit statuses ignored, and the kernel has collected it.
    if (errno != EINTR) return true;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
