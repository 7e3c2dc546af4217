#pragma once

// What the black-box tests need to run the real velmor-bridge as a browser runs it: a
// temporary home, the app's listening socket in it, and the bridge spawned with pipes for its
// three standard streams. Every wait is bounded, so a hung bridge fails a test instead of
// hanging the suite.

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/frame_bytes.h"

namespace harness {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempHome {
 public:
  explicit TempHome(const std::string& nameHint = "home");
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  // Where the bridge looks when HOME is this folder and XDG_DATA_HOME is unset.
  std::string socketPath() const;

 private:
  std::string path_;
};

// The address of the local socket at `path`; fails the test when the path does not fit one.
sockaddr_un socketAddress(const std::string& path);

// Creates every missing folder of `path` with mode 0700.
void makeFolders(const std::string& path);

// A listening socket at a path, standing for the app.
class AppListener {
 public:
  // Makes the folder and listens with room for `backlog` connections not yet accepted; fails
  // the test on error.
  explicit AppListener(const std::string& socketPath, int backlog = 16);
  ~AppListener();
  AppListener(const AppListener&) = delete;
  AppListener& operator=(const AppListener&) = delete;

  // The next connection's descriptor (owned by the caller), or -1 when none came in time.
  int accept(Milliseconds timeout = 20000ms);

 private:
  int fd_ = -1;
  std::string path_;
};

// A process of another user (nobody, uid 65534) listening on a socket path and closing every
// connection it takes: what anyone able to write to the app's folder could put there. Needs
// root; the folders from the socket's up to `openFrom` are opened to all for it. Killed when the
// object goes.
class ListenerOfAnotherUser {
 public:
  static constexpr uid_t user = 65534;
  ListenerOfAnotherUser(const std::string& socketPath, const std::string& openFrom);
  ~ListenerOfAnotherUser();
  ListenerOfAnotherUser(const ListenerOfAnotherUser&) = delete;
  ListenerOfAnotherUser& operator=(const ListenerOfAnotherUser&) = delete;

  // True once it listens; false (and a test failure) when it could not.
  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

// How the bridge meets SIGPIPE: at the default action, as a browser usually starts it, or
// ignored, as a host may leave it, so that a write to a vanished reader fails instead.
enum class SigpipeDisposition { byDefault, ignored };

// Starts command[0] (searched for on the test's PATH only when it is a bare name) with `command`
// as its arguments, `environment` as its whole environment and `in`, `out`, `err` as its
// standard streams; a stream given as -1 is closed in the program. -1, and a test failure, when
// it cannot start.
pid_t spawnProgram(std::vector<std::string> command, std::vector<std::string> environment, int in,
                   int out, int err, SigpipeDisposition sigpipe = SigpipeDisposition::byDefault);

// The exit status of the child `pid` (128 + the signal when a signal ended it), or none when it
// has not ended within the timeout (it is then left running and unreaped).
std::optional<int> waitForExitOf(pid_t pid, Milliseconds timeout);

// How a test starts the bridge. Every field defaults to the way a browser starts it.
struct BridgeOptions {
  // "NAME=value" entries beside HOME and PATH.
  std::vector<std::string> environment = {};
  SigpipeDisposition sigpipe = SigpipeDisposition::byDefault;
  // A build of the bridge with another launch command, in place of velmor-bridge.
  std::string program = {};
  // A standard stream (0, 1 or 2) to start the bridge with closed, as a careless parent may.
  std::optional<int> closedStream = {};
  // A user (and group) id to run the bridge as, through setpriv; needs root.
  std::optional<uid_t> user = {};
  // The program's arguments, as a browser or a person passes them.
  std::vector<std::string> arguments = {};
  // Standard input a terminal (a pseudo-terminal), as when a person runs the bridge by hand.
  bool terminalInput = false;
  // Bytes already waiting on standard input when the bridge starts (at most a pipe's 64 KiB),
  // as a browser's first message may be. A bridge that gives up at once may end before a test
  // could write them, so a test that checks what it leaves unread puts them here.
  std::string waitingInput = {};
};

// velmor-bridge, running with pipes for standard input, output and error.
class BridgeProcess {
 public:
  // Starts the bridge with HOME=`home` (none when `home` is empty), PATH and the options'
  // entries as its whole environment, plus the sanitizers' settings (ASAN_OPTIONS and the like)
  // of the test's own environment where the entries do not set them. When the test's
  // environment sets VELMOR_TEST_BRIDGE_WRAPPER (a command and its arguments, separated by
  // spaces), the program is run under it, e.g. under valgrind.
  static BridgeProcess start(const std::string& home, BridgeOptions options = {});
  BridgeProcess(BridgeProcess&& other) noexcept;
  ~BridgeProcess();  // kills the bridge if it still runs

  pid_t pid() const { return pid_; }
  int input() const { return stdin_; }    // the bridge's standard input, to write to
  int output() const { return stdout_; }  // the bridge's standard output, to read from
  int errors() const { return stderr_; }  // the bridge's standard error, to read from
  void closeInput();
  void closeOutput();

  // The exit status, or none when the bridge has not ended in time (it is then left running).
  std::optional<int> waitForExit(Milliseconds timeout = 30000ms);
  // Everything the bridge wrote to standard error, up to its end.
  std::string errorText(Milliseconds timeout = 30000ms);

 private:
  BridgeProcess() = default;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  int terminalController_ = -1;  // the far end of a terminal given as standard input
  bool reaped_ = false;
};

// What the bridge writes when the app cannot be reached: its two standard-error lines, and the
// 128-byte frame on standard output.
extern const std::string launchedLine;
extern const std::string unreachableLine;
extern const std::string unavailableReply;

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start);

// The programs of this build: velmor-bridge as it ships, a build of it whose launch program is
// velmor-fake-launcher, that launcher itself, and the developer tools.
std::string bridgePath();
std::string fakeLaunchBridgePath();
std::string fakeLauncherPath();
std::string companionPath();
std::string framePath();

// Writes all of `bytes`; false if the reader went away.
bool writeBytes(int fd, const std::string& bytes);
// Reads until `count` bytes have arrived, the end of input, or the timeout.
std::string readBytes(int fd, size_t count, Milliseconds timeout = 10000ms);
// Reads until the end of input or the timeout; `timedOut` tells which.
std::string readToEnd(int fd, Milliseconds timeout = 10000ms, bool* timedOut = nullptr);
// True when `fd` reaches its end (or an error) within the timeout with no more bytes.
bool seesEnd(int fd, Milliseconds timeout = 10000ms);

// The contents of a file, empty when it is missing.
std::string readFile(const std::string& path);
// Every file under `folder`, as paths relative to it, sorted.
std::vector<std::string> filesUnder(const std::string& folder);

}  // namespace harness
