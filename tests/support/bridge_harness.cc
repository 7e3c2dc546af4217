#include "support/bridge_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <utility>

#include "platform/local_socket.h"

namespace harness {

namespace {

// A test writes to a bridge that may have ended; that must fail the write, not kill the test.
const bool sigpipeIgnored = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

int remainingMillis(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until `fd` is readable or the deadline passes.
bool waitReadable(int fd, Clock::time_point deadline) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    int ready = poll(&entry, 1, remainingMillis(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A sanitizer build's bridge takes its settings (suppressions, for one) from these; the test's
// own values pass on unless the test sets one itself.
void passSanitizerSettings(std::vector<std::string>& environment) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    std::string prefix = std::string(name) + "=";
    const char* value = std::getenv(name);
    bool set = std::any_of(environment.begin(), environment.end(),
                           [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (value != nullptr && !set) environment.push_back(prefix + value);
  }
}

// The words of VELMOR_TEST_BRIDGE_WRAPPER, empty when it is unset.
std::vector<std::string> wrapperCommand() {
  std::vector<std::string> words;
  const char* wrapper = std::getenv("VELMOR_TEST_BRIDGE_WRAPPER");
  std::istringstream text(wrapper != nullptr ? wrapper : "");
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}

}  // namespace

TempHome::TempHome(const std::string& nameHint) {
  std::string pattern = "/tmp/velmor-" + nameHint + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  path_ = buffer.data();
}

TempHome::~TempHome() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempHome::socketPath() const { return path_ + "/.local/share/Velmor/bridge.sock"; }

sockaddr_un socketAddress(const std::string& path) {
  std::optional<sockaddr_un> address = velmor::platform::localSocketAddress(path);
  if (!address) {
    ADD_FAILURE() << "socket path does not fit a socket address: " << path;
    return sockaddr_un{};
  }
  return *address;
}

void makeFolders(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) ADD_FAILURE() << "cannot make " << path << ": " << error.message();
}

AppListener::AppListener(const std::string& socketPath, int backlog) : path_(socketPath) {
  makeFolders(std::filesystem::path(socketPath).parent_path());
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = socketAddress(socketPath);
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd_, backlog) != 0) {
    ADD_FAILURE() << "cannot listen on " << socketPath << ": " << std::strerror(errno);
  }
}

AppListener::~AppListener() {
  if (fd_ >= 0) close(fd_);
  unlink(path_.c_str());
}

int AppListener::accept(Milliseconds timeout) {
  if (!waitReadable(fd_, Clock::now() + timeout)) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

ListenerOfAnotherUser::ListenerOfAnotherUser(const std::string& socketPath,
                                             const std::string& openFrom) {
  std::string folder = std::filesystem::path(socketPath).parent_path();
  makeFolders(folder);
  for (std::string path = folder; path.size() >= openFrom.size();
       path = path.substr(0, path.rfind('/'))) {
    chmod(path.c_str(), 0777);
  }
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Only plain calls from here: this is a copy of the test process.
    if (setgid(user) != 0 || setuid(user) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = socketAddress(socketPath);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 64) != 0) {
      _exit(4);
    }
    [[maybe_unused]] ssize_t ignored = write(ready[1], "r", 1);
    for (;;) {
      int client = ::accept(fd, nullptr, nullptr);
      if (client >= 0) close(client);
    }
  }
  close(ready[1]);
  listening_ = pid_ > 0 && readBytes(ready[0], 1, 10000ms) == "r";
  close(ready[0]);
  if (!listening_) ADD_FAILURE() << "the other user's listener did not start";
}

ListenerOfAnotherUser::~ListenerOfAnotherUser() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

pid_t spawnProgram(std::vector<std::string> command, std::vector<std::string> environment, int in,
                   int out, int err, SigpipeDisposition sigpipe) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (auto [from, to] :
       {std::pair{in, STDIN_FILENO}, {out, STDOUT_FILENO}, {err, STDERR_FILENO}}) {
    if (from >= 0) {
      posix_spawn_file_actions_adddup2(&actions, from, to);
    } else {
      posix_spawn_file_actions_addclose(&actions, to);
    }
  }
  // This process ignores SIGPIPE, and an ignored signal stays ignored across exec: reset it
  // unless the test wants it passed on.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (sigpipe == SigpipeDisposition::byDefault) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(failed);
    return -1;
  }
  return pid;
}

std::optional<int> waitForExitOf(pid_t pid, Milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    usleep(2000);
  }
}

BridgeProcess BridgeProcess::start(const std::string& home, BridgeOptions options) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
  }
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  if (!home.empty()) environment.push_back("HOME=" + home);
  for (auto& entry : options.environment) environment.push_back(std::move(entry));
  passSanitizerSettings(environment);
  std::vector<std::string> command;
  if (options.user) {
    std::string id = std::to_string(*options.user);
    command = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  }
  for (std::string& word : wrapperCommand()) command.push_back(std::move(word));
  command.push_back(options.program.empty() ? bridgePath() : options.program);
  for (std::string& argument : options.arguments) command.push_back(std::move(argument));

  // A terminal's far end takes the place of the input pipe's reading end; the test keeps the
  // pipe's writing end, which then leads nowhere.
  int terminalController = -1;
  if (options.terminalInput) {
    int terminal = -1;
    int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) {
      ADD_FAILURE() << "posix_openpt: " << std::strerror(errno);
    }
    terminal = open(ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) ADD_FAILURE() << "open the terminal: " << std::strerror(errno);
    close(inPipe[0]);
    inPipe[0] = terminal;
    terminalController = controller;
  }

  if (!options.waitingInput.empty()) {
    if (options.waitingInput.size() > 65536) ADD_FAILURE() << "more input than a pipe holds";
    if (!writeBytes(inPipe[1], options.waitingInput)) {
      ADD_FAILURE() << "cannot fill standard input: " << std::strerror(errno);
    }
  }

  // The pipe of a stream to be closed is made all the same; the test then sees it empty.
  std::optional<int> closed = options.closedStream;
  BridgeProcess process;
  process.pid_ = spawnProgram(std::move(command), std::move(environment),
                              closed == STDIN_FILENO ? -1 : inPipe[0],
                              closed == STDOUT_FILENO ? -1 : outPipe[1],
                              closed == STDERR_FILENO ? -1 : errPipe[1], options.sigpipe);
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  process.stdin_ = inPipe[1];
  process.stdout_ = outPipe[0];
  process.stderr_ = errPipe[0];
  process.terminalController_ = terminalController;
  return process;
}

BridgeProcess::BridgeProcess(BridgeProcess&& other) noexcept
    : pid_(other.pid_), stdin_(other.stdin_), stdout_(other.stdout_), stderr_(other.stderr_),
      terminalController_(other.terminalController_), reaped_(other.reaped_) {
  other.pid_ = -1;
  other.stdin_ = other.stdout_ = other.stderr_ = other.terminalController_ = -1;
}

BridgeProcess::~BridgeProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {stdin_, stdout_, stderr_, terminalController_}) {
    if (fd >= 0) close(fd);
  }
}

void BridgeProcess::closeInput() {
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
}

void BridgeProcess::closeOutput() {
  if (stdout_ >= 0) close(stdout_);
  stdout_ = -1;
}

std::optional<int> BridgeProcess::waitForExit(Milliseconds timeout) {
  std::optional<int> status = waitForExitOf(pid_, timeout);
  if (status) reaped_ = true;
  return status;
}

std::string BridgeProcess::errorText(Milliseconds timeout) { return readToEnd(stderr_, timeout); }

const std::string launchedLine =
    "[VelmorBridge] Velmor was not running; asked velmor-fake-launcher to start it\n";
const std::string unreachableLine = "[VelmorBridge] Could not reach Velmor after 3 seconds\n";
const std::string unavailableReply =
    lengthPrefix(124) +
    "{\"ok\":false,\"error\":{\"code\":\"app_unavailable\",\"message\":"
    "\"Velmor isn\xE2\x80\x99t running. Open it from Applications and try again.\"}}";

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string bridgePath() { return VELMOR_BRIDGE_PATH; }
std::string fakeLaunchBridgePath() {
  return VELMOR_FAKE_LAUNCH_BRIDGE_PATH;
}
std::string fakeLauncherPath() { return VELMOR_FAKE_LAUNCHER_PATH; }
std::string companionPath() {
  return VELMOR_COMPANION_PATH;
}
std::string framePath() {
  return VELMOR_FRAME_PATH;
}

bool writeBytes(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + written, bytes.size() - written);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    written += static_cast<size_t>(wrote);
  }
  return true;
}

std::string readBytes(int fd, size_t count, Milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < count && waitReadable(fd, deadline)) {
    ssize_t got = read(fd, buffer, std::min(sizeof(buffer), count - bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

std::string readToEnd(int fd, Milliseconds timeout, bool* timedOut) {
  auto deadline = Clock::now() + timeout;
  std::string bytes;
  char buffer[65536];
  if (timedOut != nullptr) *timedOut = false;
  for (;;) {
    if (!waitReadable(fd, deadline)) {
      if (timedOut != nullptr) *timedOut = true;
      return bytes;
    }
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

bool seesEnd(int fd, Milliseconds timeout) {
  bool timedOut = false;
  std::string extra = readToEnd(fd, timeout, &timedOut);
  return !timedOut && extra.empty();
}

std::string readFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string contents = readToEnd(fd, 1000ms);
  close(fd);
  return contents;
}

std::vector<std::string> filesUnder(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(std::filesystem::relative(entry.path(), folder));
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace harness
