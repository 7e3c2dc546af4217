#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/descriptor_stream.h"
#include "platform/local_socket.h"
#include "platform/platform.h"

extern char** environ;

namespace velmor::platform {

// --- Streams -------------------------------------------------------------------------------

DescriptorStream::~DescriptorStream() {
  if (owned_) close(fd_);
}

namespace {

Problem systemFailure() {
  return streamFailed({errno, std::system_category()});
}

}  // namespace

Result<size_t> DescriptorStream::readSome(uint8_t* into, size_t count) {
  for (;;) {
    ssize_t got = read(fd_, into, count);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) return streamEnded();
    if (errno != EINTR) return systemFailure();
  }
}

Result<size_t> DescriptorStream::writeSome(const uint8_t* from, size_t count) {
  for (;;) {
    ssize_t wrote = write(fd_, from, count);
    if (wrote > 0) return static_cast<size_t>(wrote);
    // A write of 0 bytes sets no errno: whatever errno holds is an older call's.
    if (wrote == 0) return streamEnded();
    if (errno != EINTR) return systemFailure();
  }
}

Result<> prepareStandardStreams() {
  const char* names[] = {"standard input", "standard output", "standard error"};
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and the streams are looked at in order, so this is
    // normally `fd` itself.
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0 || (opened != fd && dup2(opened, fd) != fd)) {
      Problem problem = Problem::becauseErrno(
          std::string("Cannot open /dev/null in place of the closed ") + names[fd], errno);
      if (opened >= 0) close(opened);
      return problem;
    }
    if (opened != fd) close(opened);
  }
  return {};
}

std::unique_ptr<ByteStream> standardInput() {
  return std::make_unique<DescriptorStream>(STDIN_FILENO);
}

std::unique_ptr<ByteStream> standardOutput() {
  return std::make_unique<DescriptorStream>(STDOUT_FILENO);
}

bool standardInputIsTerminal() {
  return isatty(STDIN_FILENO) == 1;
}

// --- Folders -------------------------------------------------------------------------------

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  const passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return {};
}

std::string applicationDataFolder() {
  const char* xdgDataHome = std::getenv("XDG_DATA_HOME");
  return applicationDataFolder(currentSystem(), homeFolder(), xdgDataHome ? xdgDataHome : "");
}

Result<FileKind> fileKindAt(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileKind::none;
    return Problem::becauseErrno("cannot look at " + path, errno);
  }
  if (S_ISREG(info.st_mode)) return FileKind::regularFile;
  if (S_ISDIR(info.st_mode)) return FileKind::folder;
  return FileKind::other;
}

Result<std::vector<std::string>> folderEntries(const std::string& folder) {
  DIR* opened = opendir(folder.c_str());
  if (opened == nullptr) {
    if (errno == ENOENT) return Problem::of(Condition::absent, "there is no folder " + folder);
    return Problem::becauseErrno("cannot read the folder " + folder, errno);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(opened);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int error = errno;
  closedir(opened);
  if (error != 0) return Problem::becauseErrno("cannot read the folder " + folder, error);
  return names;
}

// --- Users ---------------------------------------------------------------------------------

std::string currentUserSid() {
  return {};
}

std::string processUserSid(int64_t) { return {}; }

std::string missingEndpointProblem() {
  return "Cannot find the user's home folder: HOME is unset or empty and the password database "
         "has no entry for uid " +
         std::to_string(getuid());
}

// --- Starting a program --------------------------------------------------------------------

namespace {

// posix_spawn's file actions and attributes, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool haveActions = false;
  bool haveAttributes = false;
  ~SpawnSetup() {
    if (haveActions) posix_spawn_file_actions_destroy(&actions);
    if (haveAttributes) posix_spawnattr_destroy(&attributes);
  }
};

// The problem whose words are the system's for `error`, errno's value or one that a POSIX call
// gave back.
Problem systemProblem(int error) {
  std::error_code code(error, std::generic_category());
  return {code.message(), code};
}

// Ok when the program is set up to start; otherwise why it could not be.
Result<> prepare(SpawnSetup& setup) {
  int error = posix_spawn_file_actions_init(&setup.actions);
  if (error != 0) return systemProblem(error);
  setup.haveActions = true;
  // The bridge's standard input and output carry the host's frames: the launched program must
  // neither read them, write into them, nor hold them open after the bridge has gone. Started
  // without these, it would, so a failure here starts nothing.
  error = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0) {
    error =
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (error != 0) return systemProblem(error);

  error = posix_spawnattr_init(&setup.attributes);
  if (error != 0) return systemProblem(error);
  setup.haveAttributes = true;
  // A session of its own, so that a signal a browser sends to the bridge's process group does
  // not reach the app that this starts.
  error = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID);
  if (error != 0) return systemProblem(error);
  return {};
}

}  // namespace

Result<> startDetachedProgram(std::span<const std::string> command) {
  if (command.empty()) return Problem::of(Condition::absent, "no program named");
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (Result<> ready = prepare(setup); !ready) return ready;

  // The program is started by an intermediate copy of this process that exits at once with
  // posix_spawn's error number, and is collected here. The program then belongs to init (or the
  // session's subreaper), which collects it when it ends; started straight from here, it would
  // stay a defunct child for as long as the bridge runs, since the bridge never waits for it.
  // Callers are single-threaded at this point, so the copy may do more than async-signal-safe
  // calls.
  pid_t intermediate = fork();
  if (intermediate == 0) {
    pid_t program = 0;
    int error =
        posix_spawn(&program, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    _exit(error > 0 && error < 256 ? error : (error == 0 ? 0 : 255));
  }
  if (intermediate < 0) return systemProblem(errno);
  int status = 0;
  while (waitpid(intermediate, &status, 0) < 0) {
    // ECHILD: a parent left children's exit statuses ignored, and the kernel collected the copy
    // before its status could be read. The program's own start is then not known to have
    // failed.
    if (errno != EINTR) return {};
  }
  if (WIFSIGNALED(status)) {
    return Problem{"its starter ended by signal " + std::to_string(WTERMSIG(status))};
  }
  if (!WIFEXITED(status)) return Problem{"its starter did not exit"};
  int error = WEXITSTATUS(status);
  if (error == 0) return {};
  return error == 255 ? Problem{"posix_spawn failed"} : systemProblem(error);
}

// --- Local sockets -------------------------------------------------------------------------

std::optional<sockaddr_un> localSocketAddress(std::string_view path) {
  // A 0 byte would end the path early, and the socket would be another's.
  if (path.empty() || path.size() > maxSocketPathBytes || path.find('\0') != path.npos) {
    return std::nullopt;
  }
  sockaddr_un address;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

Result<> connectLocalSocket(int fd, const sockaddr_un& address, std::chrono::microseconds limit) {
  // The send time-out is what bounds Linux's wait for room in the listener's queue; macOS
  // never waits there. It is cleared again so that the relay's writes block as long as the
  // app needs. A connect whose wait could not be bounded is not tried: it could hang for ever.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(seconds.count());
  timeout.tv_usec = static_cast<suseconds_t>((limit - seconds).count());
  const timeval none{};
  const std::string path = address.sun_path;
  auto failed = [&](const char* what) -> Result<> {
    return Problem::because(what + path, {errno, std::system_category()});
  };
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0) {
    return failed("cannot bound the wait to connect to ");
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return failed("cannot connect to ");
  }
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none)) != 0) {
    return failed("cannot clear the time-out of the connection to ");
  }
  return {};
}

Result<std::unique_ptr<ByteStream>> reachEndpoint(const std::string& address,
                                                  std::chrono::microseconds limit) {
  std::optional<sockaddr_un> socketAddress = localSocketAddress(address);
  if (!socketAddress) {
    return Problem::of(Condition::tooLarge, "Socket path is " + std::to_string(address.size()) +
                                                " bytes, more than the " +
                                                std::to_string(maxSocketPathBytes) +
                                                " the system allows: " + address);
  }
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return Problem::becauseErrno("Cannot make a socket", errno);
  auto stream = std::make_unique<DescriptorStream>(fd, true);
  if (Result<> connected = connectLocalSocket(fd, *socketAddress, limit); !connected) {
    return Problem::of(Condition::absent, std::move(connected).problem().words);
  }
  // Anyone who can write to the folder could serve this path; only a process of the bridge's
  // own user is trusted with the host's frames.
  if (!peerIsCurrentUser(fd)) {
    return Problem::of(Condition::otherUser, address + " is served by another user");
  }
  return std::unique_ptr<ByteStream>(std::move(stream));
}

}  // namespace velmor::platform
