// Stands in for the desktop app: listens on the bridge socket and, by default, sends every frame
// straight back. Tests, the demo and the benchmark drive the real bridge against it.
//
//   velmor-companion [--socket PATH] [--no-echo] [--record FILE] [--send-frame TEXT]...
//                    [--send FILE] [--stop-after N] [--close-mid-frame] [--connections N]
//
// When ready it prints "velmor-companion: listening on PATH" on standard output. Each connection
// is served on a thread of its own. It ends with status 0 on SIGTERM or SIGINT (removing its
// socket) or after --connections N connections have ended; 1 when it cannot listen or open its
// files; 2 for bad arguments.

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "applink/socket_endpoint.h"
#include "common/byte_buffer.h"
#include "common/frame_codec.h"
#include "common/option_lookup.h"
#include "platform/descriptor_stream.h"
#include "platform/local_socket.h"
#include "platform/platform.h"
#include "velmor_version.h"

namespace {

// The app side may be sent far more than the bridge ever relays, and must take in whatever it
// is sent so that tests can see what arrived.
constexpr int64_t companionMaxFrameBytes = 64 * 1024 * 1024;

// Bytes of the frame cut short by --close-mid-frame: its prefix announces this many.
constexpr uint32_t cutFrameLength = 100;

constexpr const char* usageText =
    "usage: velmor-companion [--socket PATH] [--no-echo] [--record FILE] [--send-frame TEXT]...\n"
    "                        [--send FILE] [--stop-after N] [--close-mid-frame] [--connections N]\n"
    "\n"
    "Stands in for the Velmor app: listens on PATH (default: the bridge's own socket path) and\n"
    "echoes every frame it receives (frames of up to 64 MiB).\n"
    "\n"
    "  --socket PATH       listen on PATH instead of the bridge's socket path\n"
    "  --no-echo           read frames without answering them\n"
    "  --record FILE       append every frame that arrives, prefix and payload, to FILE\n"
    "  --send-frame TEXT   on each connection, first send TEXT as one frame (repeatable)\n"
    "  --send FILE         on each connection, then send FILE's bytes exactly as they are\n"
    "  --stop-after N      close a connection once N frames have arrived (N >= 0)\n"
    "  --close-mid-frame   after the sends, send half of a 100-byte frame and close\n"
    "  --connections N     exit 0 once N connections have ended (N >= 1)\n"
    "  --help              show this text\n"
    "  --version           show the version\n";

struct Options {
  std::string socketPath;
  bool echo = true;
  std::string recordPath;
  ByteBuffer initialBytes;  // the --send-frame frames, then the --send file
  std::optional<int64_t> stopAfter;
  bool closeMidFrame = false;
  std::optional<int64_t> connections;
};

// Shared by all threads once the listener is up.
Options options;
int recordFd = -1;
std::mutex recordMutex;
std::atomic<int64_t> endedConnections{0};
// The socket file as made by bind: only that file is removed on the way out, never one that
// another process has put in its place since.
struct stat listeningFile {};
// "<socket>.lock", held locked from before the socket is looked at until the process ends.
std::string lockPath;
bool holdingLock = false;

[[noreturn]] void usageError(const std::string& problem) {
  std::fprintf(stderr, "velmor-companion: %s\n%s", problem.c_str(), usageText);
  std::exit(2);
}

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

std::optional<int64_t> parseCount(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<ByteBuffer> readWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ByteBuffer contents;
  uint8_t chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    contents.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return contents;
}

void parseArguments(int argc, char** argv) {
  enum : int {
    socketOption = 256,
    noEchoOption,
    recordOption,
    sendFrameOption,
    sendOption,
    stopAfterOption,
    closeMidFrameOption,
    connectionsOption,
    versionOption,
  };
  static const option longOptions[] = {
      {"socket", required_argument, nullptr, socketOption},
      {"no-echo", no_argument, nullptr, noEchoOption},
      {"record", required_argument, nullptr, recordOption},
      {"send-frame", required_argument, nullptr, sendFrameOption},
      {"send", required_argument, nullptr, sendOption},
      {"stop-after", required_argument, nullptr, stopAfterOption},
      {"close-mid-frame", no_argument, nullptr, closeMidFrameOption},
      {"connections", required_argument, nullptr, connectionsOption},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, versionOption},
      {},
  };
  auto nameOf = [](int value) { return optionName(longOptions, value); };
  auto countOf = [&](int value, int64_t least) -> int64_t {
    std::optional<int64_t> count = parseCount(optarg);
    if (!count || *count < least) {
      usageError(nameOf(value) + " needs a whole number of at least " + std::to_string(least) +
                 ", not '" + optarg + "'");
    }
    return *count;
  };

  std::string sendPath;
  // '+' stops at the first operand, as the tools always have, whatever POSIXLY_CORRECT says;
  // ':' tells a missing value from an unknown option.
  opterr = 0;
  for (;;) {
    // Where the next option starts, to name it as it was typed (an unknown one has no entry).
    int at = optind;
    int found = getopt_long(argc, argv, "+:h", longOptions, nullptr);
    if (found == -1) {
      // An operand, or "--": this program takes neither.
      if (at < argc) usageError("unknown argument '" + std::string(argv[at]) + "'");
      break;
    }
    switch (found) {
      case 'h':
        std::fputs(usageText, stdout);
        std::exit(0);
      case versionOption:
        std::printf("velmor-companion %s\n", velmorVersion);
        std::exit(0);
      case socketOption:
        options.socketPath = optarg;
        if (options.socketPath.empty()) usageError("--socket needs a non-empty path");
        break;
      case noEchoOption:
        options.echo = false;
        break;
      case recordOption:
        options.recordPath = optarg;
        break;
      case sendFrameOption:
        if (!appendFrame(options.initialBytes,
                         {reinterpret_cast<const uint8_t*>(optarg), std::strlen(optarg)})) {
          usageError("--send-frame text too long for one frame");
        }
        break;
      case sendOption:
        if (!sendPath.empty()) usageError("--send given twice");
        sendPath = optarg;
        break;
      case stopAfterOption:
        options.stopAfter = countOf(found, 0);
        break;
      case closeMidFrameOption:
        options.closeMidFrame = true;
        break;
      case connectionsOption:
        options.connections = countOf(found, 1);
        break;
      case ':':
        usageError(nameOf(optopt) + " needs a value");
      default:
        usageError("unknown argument '" + std::string(argv[at]) + "'");
    }
  }

  if (!sendPath.empty()) {
    std::optional<ByteBuffer> contents = readWholeFile(sendPath);
    if (!contents) fail("cannot read " + sendPath + ": " + std::strerror(errno));
    options.initialBytes.append(contents->data(), contents->size());
  }
  if (options.closeMidFrame) {
    uint8_t cut[lengthPrefixBytes + cutFrameLength / 2];
    encodeLengthPrefix(cutFrameLength, cut);
    std::memset(cut + lengthPrefixBytes, 'x', cutFrameLength / 2);
    options.initialBytes.append(cut, sizeof(cut));
  }
}

// Creates every missing folder on the way to `folder`, each private to the user.
bool makeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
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
bool someoneListens(const sockaddr_un& address) {
  int fd = closedOnExec(socket(AF_UNIX, SOCK_STREAM, 0));
  if (fd < 0) return false;
  fcntl(fd, F_SETFL, O_NONBLOCK);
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
    if (someoneListens(*address)) fail("another process is already listening on " + path);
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
  if (lstat(options.socketPath.c_str(), &now) == 0 && now.st_dev == listeningFile.st_dev &&
      now.st_ino == listeningFile.st_ino) {
    unlink(options.socketPath.c_str());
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

void record(const ByteBuffer& frame) {
  if (recordFd < 0) return;
  // One write per frame under a lock, so frames of concurrent connections never interleave.
  std::lock_guard<std::mutex> lock(recordMutex);
  platform::DescriptorStream recordStream(recordFd);
  if (!writeAll(frame.view(), recordStream)) {
    std::fprintf(stderr, "velmor-companion: cannot write to %s: %s\n", options.recordPath.c_str(),
                 std::strerror(errno));
  }
}

void reportRefusedLength(int64_t length) {
  std::fprintf(stderr,
               "velmor-companion: refused frame length %lld (above %lld), closing the "
               "connection\n",
               static_cast<long long>(length), static_cast<long long>(companionMaxFrameBytes));
}

// Plain echo, the case the benchmark measures: whatever has arrived is taken in with one read,
// and every whole frame of it goes back with one write, so that a stream of small frames costs
// a few calls in all rather than three per frame and the echo app is never what limits a run.
// What goes back is byte for byte what the frame-by-frame loop sends.
void echoInBatches(int fd) {
  platform::DescriptorStream peer(fd);
  ByteBuffer held;
  held.resizeForOverwrite(256 * 1024);
  size_t filled = 0;
  for (;;) {
    int64_t got = peer.readSome(held.data() + filled, held.size() - filled);
    if (got <= 0) return;
    filled += static_cast<size_t>(got);
    size_t whole = 0;        // bytes of the frames that have arrived in full
    size_t firstCut = 0;     // size of the frame after them, once its prefix is in
    while (filled - whole >= lengthPrefixBytes) {
      int64_t length = decodeLengthPrefix(held.data() + whole);
      if (length > companionMaxFrameBytes) {
        if (writeAll({held.data(), whole}, peer)) reportRefusedLength(length);
        return;
      }
      size_t frameBytes = static_cast<size_t>(lengthPrefixBytes + length);
      if (filled - whole < frameBytes) {
        firstCut = frameBytes;
        break;
      }
      whole += frameBytes;
    }
    if (!writeAll({held.data(), whole}, peer)) return;
    std::memmove(held.data(), held.data() + whole, filled - whole);
    filled -= whole;
    if (firstCut > held.size()) held.resizeForOverwrite(firstCut);
  }
}

void serveConnection(int fd) {
  platform::DescriptorStream peer(fd);
  if (!options.initialBytes.empty() && !writeAll(options.initialBytes.view(), peer)) {
    close(fd);
    return;
  }
  if (options.closeMidFrame) {
    close(fd);
    return;
  }
  if (options.echo && recordFd < 0 && !options.stopAfter) {
    echoInBatches(fd);
    close(fd);
    return;
  }
  // One buffer per connection holds the frame as it arrived, prefix in front; it is recorded
  // and echoed from there as it is.
  ByteBuffer frame;
  int64_t arrived = 0;
  while (!options.stopAfter || arrived < *options.stopAfter) {
    frame.resizeForOverwrite(lengthPrefixBytes);
    if (!readInto(frame.data(), lengthPrefixBytes, peer)) break;
    int64_t length = decodeLengthPrefix(frame.data());
    if (length > companionMaxFrameBytes) {
      reportRefusedLength(length);
      break;
    }
    frame.resizeForOverwrite(lengthPrefixBytes + length);
    if (!readInto(frame.data() + lengthPrefixBytes, length, peer)) break;
    ++arrived;
    record(frame);
    if (options.echo && !writeAll(frame.view(), peer)) break;
  }
  close(fd);
}

void runConnection(int fd) {
  serveConnection(fd);
  if (options.connections && ++endedConnections >= *options.connections) finish();
}

void waitForStopSignal(sigset_t signals) {
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  finish();
}

}  // namespace

int main(int argc, char** argv) {
  parseArguments(argc, argv);
  if (options.socketPath.empty()) {
    if (platform::applicationDataFolder().empty()) {
      fail("cannot find the user's application data folder (is HOME set?)");
    }
    options.socketPath = bridgeSocketPath();
  }
  if (!options.recordPath.empty()) {
    recordFd = open(options.recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (recordFd < 0) fail("cannot open " + options.recordPath + ": " + std::strerror(errno));
  }

  // A peer that goes away mid-write must end only its own connection.
  signal(SIGPIPE, SIG_IGN);
  // Stop signals are taken by one thread that cleans up; every thread made later inherits
  // the mask, so none of them is interrupted.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  int listener = listenOn(options.socketPath);
  std::thread(waitForStopSignal, stopSignals).detach();
  std::printf("velmor-companion: listening on %s\n", options.socketPath.c_str());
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
