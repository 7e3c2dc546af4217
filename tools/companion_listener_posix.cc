// velmor-companion on Linux and macOS: a local stream socket, a lock beside it that tells a live
// companion from a stale socket file, and SIGTERM or SIGINT to stop, removing the socket.

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "applink/socket_endpoint.h"
#include "companion_listener.h"
#include "platform/descriptor_stream.h"
#include "platform/local_socket.h"
#include "platform/platform.h"

const EndpointOption endpointOption = {
    "socket",
    "--socket PATH",
    "listens on PATH (default: the bridge's own socket path)",
    "  --socket PATH       listen on PATH instead of the bridge's socket path\n",
    "path",
};

namespace {

// Set before the first thread is made, then only read.
const CompanionOptions* served = nullptr;
FrameServer* frameServer = nullptr;
std::atomic<int64_t> endedConnections{0};
// The socket file as made by bind: only that file is removed on the way out, never one that
// another process has put in its place since.
struct stat listeningFile {};
// "<socket>.lock", held locked from before the socket is looked at until the process ends.
std::string lockPath;
bool holdingLock = false;

// Removed only while it is held, so that no other companion can hold a lock on the file that
// goes. A companion that dies without removing it leaves it unlocked, which counts as free.
void removeLockFile() {
  if (holdingLock) unlink(lockPath.c_str());
}

[[noreturn]] void fail(const std::string& problem) {
  std::fprintf(stderr, "velmor-companion: %s\n", problem.c_str());
  removeLockFile();
  std::exit(1);
}

// Creates every missing folder on the way to `folder`, each private to the user.
bool makeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// A descriptor that no program started from a connection's thread inherits. Set with fcntl
// rather than SOCK_CLOEXEC or accept4, which macOS lacks.
int closedOnExec(int fd) {
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// Takes the lock that every companion listening on `socketPath` holds, or ends naming the
// companion that holds it. A connect cannot tell a companion that is busy or stopped from a
// socket file that nobody serves: on macOS a full queue of connections refuses a connection
// just as a stale file does. The lock can: it is let go when its holder ends, however it ends.
void takeListenerLock(const std::string& socketPath) {
  lockPath = socketPath + ".lock";
  for (;;) {
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot open " + lockPath + ": " + std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) fail("cannot lock " + lockPath + ": " + std::strerror(errno));
      char holder[32] = {};
      ssize_t got = pread(fd, holder, sizeof(holder) - 1, 0);
      std::string pid(holder, got > 0 ? static_cast<size_t>(got) : 0);
      while (!pid.empty() && pid.back() == '\n') pid.pop_back();
      fail("another velmor-companion" + (pid.empty() ? "" : " (pid " + pid + ")") +
           " is already listening on " + socketPath);
    }
    // The holder that was leaving may have removed the file between the open and the lock:
    // a lock on a file no longer at that path is one that nobody else would see.
    struct stat locked {};
    struct stat named {};
    if (fstat(fd, &locked) == 0 && stat(lockPath.c_str(), &named) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
      holdingLock = true;
      // The pid only makes another companion's refusal clearer: the lock is what counts.
      std::string pid = std::to_string(getpid()) + "\n";
      bool noted = ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) > 0;
      static_cast<void>(noted);
      return;  // the descriptor stays open, and the lock held, for the life of the process
    }
    close(fd);
  }
}

// True when a process accepts connections on `path`: a program other than a companion, since
// companions are told by their lock. A connect that does not block tells a live listener with a
// full queue (EAGAIN) from a file nobody serves (ECONNREFUSED) on Linux; on macOS both refuse.
// Ends the companion when it cannot ask: a socket that may be served is never removed, and a
// connect that may block would wait for ever on a listener whose queue is full.
bool someoneListens(const sockaddr_un& address, const std::string& path) {
  int fd = closedOnExec(socket(AF_UNIX, SOCK_STREAM, 0));
  int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    fail("cannot tell whether another process listens on " + path + ": " + std::strerror(errno));
  }
  bool live = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
              errno == EAGAIN || errno == EINPROGRESS;
  close(fd);
  return live;
}

int listenOn(const std::string& path) {
  std::optional<sockaddr_un> address = platform::localSocketAddress(path);
  if (!address) {
    fail("socket path is " + std::to_string(path.size()) + " bytes, longer than the " +
         std::to_string(platform::maxSocketPathBytes) + " a socket address holds: " + path);
  }
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) {
    fail("cannot create the folder of " + path + ": " + std::strerror(errno));
  }
  takeListenerLock(path);
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) fail(path + " exists and is not a socket; not touching it");
    if (someoneListens(*address, path)) fail("another process is already listening on " + path);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      fail("cannot remove the stale socket " + path + ": " + std::strerror(errno));
    }
  }

  int fd = closedOnExec(socket(AF_UNIX, SOCK_STREAM, 0));
  if (fd < 0) fail(std::string("cannot make a socket: ") + std::strerror(errno));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    fail("cannot bind " + path + ": " + std::strerror(errno));
  }
  if (listen(fd, 128) != 0) fail("cannot listen on " + path + ": " + std::strerror(errno));
  lstat(path.c_str(), &listeningFile);
  return fd;
}

void removeSocketFile() {
  struct stat now {};
  if (lstat(served->endpoint.c_str(), &now) == 0 && now.st_dev == listeningFile.st_dev &&
      now.st_ino == listeningFile.st_ino) {
    unlink(served->endpoint.c_str());
  }
}

// Nothing is buffered on the way out (frames and records go out by plain writes), so the
// process can end from any thread without running destructors under running threads.
[[noreturn]] void finish() {
  // The socket first: a companion that takes the lock once it is free must find no socket of
  // this one's still served.
  removeSocketFile();
  removeLockFile();
  _exit(0);
}

void runConnection(int fd) {
  {
    platform::DescriptorStream peer(fd, true);
    frameServer->serve(peer);
  }
  if (served->connections && ++endedConnections >= *served->connections) finish();
}

void waitForStopSignal(sigset_t signals) {
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  finish();
}

}  // namespace

std::string defaultCompanionEndpoint() {
  if (platform::applicationDataFolder().empty()) {
    fail("cannot find the user's application data folder (is HOME set?)");
  }
  return bridgeSocketPath();
}

void listenAndServe(const CompanionOptions& options, FrameServer& server) {
  served = &options;
  frameServer = &server;
  // A peer that goes away mid-write must end only its own connection.
  signal(SIGPIPE, SIG_IGN);
  // Stop signals are taken by one thread that cleans up; every thread made later inherits
  // the mask, so none of them is interrupted.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  int listener = listenOn(options.endpoint);
  std::thread(waitForStopSignal, stopSignals).detach();
  std::printf("velmor-companion: listening on %s\n", options.endpoint.c_str());
  std::fflush(stdout);

  for (;;) {
    int fd = closedOnExec(accept(listener, nullptr, nullptr));
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: wait for a connection to end rather than spin.
      std::fprintf(stderr, "velmor-companion: accept failed: %s\n", std::strerror(errno));
      usleep(100000);
      continue;
    }
    std::thread(runConnection, fd).detach();
  }
}
