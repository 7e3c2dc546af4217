// Drives one measurement of `make bench` against an echo app, and checks every frame that
// comes back. It talks frames either through a relay command, spawned as a browser spawns a
// native host (standard input and output are pipes, standard error is shared), or straight to
// the app's socket, which is the fastest this machine can go.
//
//   velmor-loadgen METRIC [--count N] (--socket PATH | -- COMMAND ARG...)
//
// Metrics (each prints one line of key=value pairs on standard output):
//   throughput  1 MiB frames, a writer and a reader at once     mib_per_s=
//   latency     64-byte frames, one at a time                   p50_us= p99_us=
//   rate        64-byte frames, a writer and a reader at once   frames_per_s=
//   start       spawn (or connect) to the echo of a first frame median_ms=
// With a relay command, the largest resident size of the relay process (VmHWM, read just before
// its input is closed) is added as peak_rss_kib= (for start, the largest of all the starts).
//
// Any frame that comes back wrong, out of order or not at all, or a relay that does not end
// with status 0 once its input is closed, ends the run with a message and status 1.

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/frame_codec.h"
#include "platform/descriptor_stream.h"
#include "platform/local_socket.h"

using namespace velmor;

extern char** environ;

namespace {

constexpr size_t prefixBytes = lengthPrefixBytes;
constexpr size_t largeFrameBytes = maxFrameBytes;
constexpr size_t smallFrameBytes = 64;
// Room for many small frames read at once.
constexpr size_t smallReaderBytes = 256 * 1024;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "velmor-loadgen: %s\n", message.c_str());
  std::exit(1);
}

double nowSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void writeOrFail(int fd, std::span<const uint8_t> bytes) {
  platform::DescriptorStream stream(fd);
  Result<> wrote = writeAll(bytes, stream);
  if (wrote.is(Condition::ended)) fail("write failed: nothing was taken");
  if (!wrote) fail("write failed: " + wrote.problem().code.message());
}

// Reads frames with as few calls as it can: small frames are read many at a time, a large one
// is read up to its own end so that the buffer empties and nothing needs moving.
class FrameReader {
 public:
  explicit FrameReader(size_t capacity)
      : buffer_(std::make_unique_for_overwrite<uint8_t[]>(capacity)), capacity_(capacity) {}

  // Starts over on another descriptor.
  void reset(int fd) {
    fd_ = fd;
    begin_ = end_ = 0;
  }

  // The next payload, valid until the next call; none at a clean end of input.
  std::optional<std::span<const uint8_t>> next() {
    if (!fill(prefixBytes, prefixBytes)) {
      if (begin_ == end_) return std::nullopt;
      fail("echo ended inside a length prefix");
    }
    int64_t length = decodeLengthPrefix(buffer_.get() + begin_);
    if (!isAcceptedLength(length) || prefixBytes + length > capacity_) {
      fail("echo has a frame length of " + std::to_string(length));
    }
    if (!fill(prefixBytes + length, length)) fail("echo ended inside a frame");
    std::span<const uint8_t> payload(buffer_.get() + begin_ + prefixBytes, length);
    begin_ += prefixBytes + length;
    return payload;
  }

 private:
  // Makes `count` bytes available from begin_; false at end of input. `frameBytes` is the size
  // of the frame being read: past 64 KiB, reads stop at the frame's end. Not the codec's
  // readInto, which asks for at most 64 KiB a call: straight from the app's socket that nearly
  // triples the reads of a 1 MiB frame.
  bool fill(size_t count, size_t frameBytes) {
    if (begin_ == end_) begin_ = end_ = 0;
    if (begin_ + count > capacity_) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    while (end_ - begin_ < count) {
      size_t ask = frameBytes > 65536 ? begin_ + count - end_ : capacity_ - end_;
      ssize_t got = read(fd_, buffer_.get() + end_, ask);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail("read failed: " + std::string(std::strerror(errno)));
      if (got == 0) return false;
      end_ += static_cast<size_t>(got);
    }
    return true;
  }

  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_;
  int fd_ = -1;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Payloads: the frame's sequence number in its first 8 bytes, then bytes that depend on it, so
// that a lost, repeated, reordered, cut or altered frame never matches.
void stampSequence(uint64_t sequence, uint8_t* payload) {
  std::memcpy(payload, &sequence, 8);
}

void fillSmallPayload(uint64_t sequence, uint8_t* payload) {
  stampSequence(sequence, payload);
  for (size_t i = 8; i < smallFrameBytes; ++i) {
    payload[i] = static_cast<uint8_t>(sequence * 31 + i * 7);
  }
}

void checkSmall(std::optional<std::span<const uint8_t>> payload, uint64_t sequence) {
  if (!payload) fail("echo ended after " + std::to_string(sequence) + " frames");
  uint8_t expected[smallFrameBytes];
  fillSmallPayload(sequence, expected);
  if (payload->size() != smallFrameBytes ||
      std::memcmp(payload->data(), expected, smallFrameBytes) != 0) {
    fail("echo of frame " + std::to_string(sequence) + " differs from what was sent");
  }
}

// Two large payloads of pseudo-random bytes; frame n carries pattern n % 2 after its number.
std::vector<uint8_t> largePattern(int which) {
  std::vector<uint8_t> bytes(largeFrameBytes);
  uint64_t state = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(which + 1);
  for (size_t i = 0; i < bytes.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(bytes.data() + i, &state, 8);
  }
  return bytes;
}

void checkLarge(std::optional<std::span<const uint8_t>> payload, uint64_t sequence,
                const std::vector<uint8_t>& pattern) {
  if (!payload) fail("echo ended after " + std::to_string(sequence) + " frames");
  uint64_t got = 0;
  if (payload->size() == largeFrameBytes) std::memcpy(&got, payload->data(), 8);
  if (payload->size() != largeFrameBytes || got != sequence ||
      std::memcmp(payload->data() + 8, pattern.data() + 8, largeFrameBytes - 8) != 0) {
    fail("echo of frame " + std::to_string(sequence) + " differs from what was sent");
  }
}

// Where frames go and come back from: a spawned relay's pipes, or a socket.
struct Link {
  int out = -1;
  int in = -1;
  pid_t child = -1;
};

struct Target {
  std::string socketPath;            // direct, when not empty
  std::vector<std::string> command;  // else the relay command
};

Link openLink(const Target& target) {
  Link link;
  if (!target.socketPath.empty()) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(std::string("socket failed: ") + std::strerror(errno));
    std::optional<sockaddr_un> address = platform::localSocketAddress(target.socketPath);
    if (!address) fail("socket path too long: " + target.socketPath);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
      fail("cannot connect to " + target.socketPath + ": " + std::strerror(errno));
    }
    link.out = link.in = fd;
    return link;
  }
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& argument : target.command) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  int failed = posix_spawnp(&link.child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) fail("cannot start " + target.command[0] + ": " + std::strerror(failed));
  close(toChild[0]);
  close(fromChild[1]);
  link.out = toChild[1];
  link.in = fromChild[0];
  return link;
}

// The largest resident size the process has had, in KiB; 0 when the system does not say.
// Read from /proc while the process lives: wait4's ru_maxrss would also count the pages of this
// process, which the child shares between posix_spawn's clone and its exec.
long peakResidentKib(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* status = std::fopen(path.c_str(), "r");
  if (status == nullptr) return 0;
  long kib = 0;
  char line[256];
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// Ends the conversation as a browser does, by closing the relay's input, and checks that the
// relay then ends with status 0 and nothing more to say. Gives the relay's peak resident size in
// KiB, or 0 for a socket.
long closeLink(Link& link) {
  if (link.child < 0) {
    close(link.out);
    return 0;
  }
  long peak = peakResidentKib(link.child);
  close(link.out);
  uint8_t extra[4096];
  ssize_t got;
  while ((got = read(link.in, extra, sizeof(extra))) < 0 && errno == EINTR) {
  }
  if (got > 0) fail("relay wrote " + std::to_string(got) + " bytes after the last echo");
  close(link.in);
  int status = 0;
  if (waitpid(link.child, &status, 0) != link.child) fail("waitpid failed");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("relay ended with wait status " + std::to_string(status));
  }
  return peak;
}

void echoOneSmall(Link& link, FrameReader& reader, uint64_t sequence) {
  uint8_t frame[prefixBytes + smallFrameBytes];
  encodeLengthPrefix(smallFrameBytes, frame);
  fillSmallPayload(sequence, frame + prefixBytes);
  writeOrFail(link.out, frame);
  checkSmall(reader.next(), sequence);
}

std::string rssField(long peakKib) {
  return peakKib > 0 ? " peak_rss_kib=" + std::to_string(peakKib) : "";
}

void runThroughput(const Target& target, uint64_t count) {
  const std::vector<uint8_t> patterns[2] = {largePattern(0), largePattern(1)};
  Link link = openLink(target);
  FrameReader reader(4 * maxFrameBytes);
  reader.reset(link.in);
  echoOneSmall(link, reader, 0);  // the relay is up and connected before the clock starts

  double start = nowSeconds();
  std::thread writer([&] {
    std::vector<uint8_t> frames[2];
    for (int i = 0; i < 2; ++i) {
      frames[i].resize(prefixBytes + largeFrameBytes);
      encodeLengthPrefix(largeFrameBytes, frames[i].data());
      std::memcpy(frames[i].data() + prefixBytes, patterns[i].data(), largeFrameBytes);
    }
    for (uint64_t sequence = 0; sequence < count; ++sequence) {
      std::vector<uint8_t>& frame = frames[sequence % 2];
      stampSequence(sequence, frame.data() + prefixBytes);
      writeOrFail(link.out, frame);
    }
  });
  for (uint64_t sequence = 0; sequence < count; ++sequence) {
    checkLarge(reader.next(), sequence, patterns[sequence % 2]);
  }
  double seconds = nowSeconds() - start;
  writer.join();
  long peak = closeLink(link);
  std::printf("mib_per_s=%.1f%s\n", static_cast<double>(count) / seconds, rssField(peak).c_str());
}

void runRate(const Target& target, uint64_t count) {
  Link link = openLink(target);
  FrameReader reader(smallReaderBytes);
  reader.reset(link.in);
  echoOneSmall(link, reader, 0);

  double start = nowSeconds();
  std::thread writer([&] {
    // Many frames to a write, so that the sender costs little per frame; a relay still sees a
    // stream of separate frames.
    constexpr uint64_t framesPerWrite = 128;
    constexpr size_t frameBytes = prefixBytes + smallFrameBytes;
    std::vector<uint8_t> batch(framesPerWrite * frameBytes);
    for (uint64_t first = 1; first <= count; first += framesPerWrite) {
      uint64_t frames = std::min(framesPerWrite, count + 1 - first);
      for (uint64_t i = 0; i < frames; ++i) {
        uint8_t* frame = batch.data() + i * frameBytes;
        encodeLengthPrefix(smallFrameBytes, frame);
        fillSmallPayload(first + i, frame + prefixBytes);
      }
      writeOrFail(link.out, {batch.data(), frames * frameBytes});
    }
  });
  for (uint64_t sequence = 1; sequence <= count; ++sequence) checkSmall(reader.next(), sequence);
  double seconds = nowSeconds() - start;
  writer.join();
  long peak = closeLink(link);
  std::printf("frames_per_s=%.0f%s\n", static_cast<double>(count) / seconds,
              rssField(peak).c_str());
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

void runLatency(const Target& target, uint64_t count) {
  Link link = openLink(target);
  FrameReader reader(smallReaderBytes);
  reader.reset(link.in);
  constexpr uint64_t warmUp = 200;
  for (uint64_t sequence = 0; sequence < warmUp; ++sequence) echoOneSmall(link, reader, sequence);

  std::vector<double> micros;
  micros.reserve(count);
  for (uint64_t sequence = warmUp; sequence < warmUp + count; ++sequence) {
    double start = nowSeconds();
    echoOneSmall(link, reader, sequence);
    micros.push_back((nowSeconds() - start) * 1e6);
  }
  long peak = closeLink(link);
  std::printf("p50_us=%.1f p99_us=%.1f%s\n", percentile(micros, 0.5), percentile(micros, 0.99),
              rssField(peak).c_str());
}

void runStart(const Target& target, uint64_t count) {
  std::vector<double> millis;
  long peak = 0;
  FrameReader reader(smallReaderBytes);
  for (uint64_t i = 0; i < count; ++i) {
    double start = nowSeconds();
    Link link = openLink(target);
    reader.reset(link.in);
    echoOneSmall(link, reader, i);
    millis.push_back((nowSeconds() - start) * 1e3);
    peak = std::max(peak, closeLink(link));
  }
  std::printf("median_ms=%.3f%s\n", percentile(millis, 0.5), rssField(peak).c_str());
}

[[noreturn]] void usage(const std::string& problem = "") {
  if (!problem.empty()) std::fprintf(stderr, "velmor-loadgen: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: velmor-loadgen throughput|latency|rate|start [--count N] "
               "(--socket PATH | -- COMMAND ARG...)\n");
  std::exit(2);
}

// A count is a whole number of at least 1 in decimal digits alone: a sign, anything after the
// digits or more than 64 bits make it none, so "-1" is never taken as 2^64 - 1 nor "5x" as 5.
std::optional<uint64_t> parseCount(std::string_view text) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  std::string_view metric = argv[1];
  Target target;
  std::optional<uint64_t> count;
  enum : int { countOption = 256, socketOption };
  static const option longOptions[] = {
      {"count", required_argument, nullptr, countOption},
      {"socket", required_argument, nullptr, socketOption},
      {},
  };
  // The options follow the metric. '+' stops at the first operand whatever POSIXLY_CORRECT
  // says, and "--" ends the options: what follows is the relay command, dashes and all.
  opterr = 0;
  optind = 2;
  for (;;) {
    int at = optind;
    int found = getopt_long(argc, argv, "+:", longOptions, nullptr);
    if (found == -1) {
      if (at < argc && std::string_view(argv[at]) != "--") usage();
      if (at < argc) target.command.assign(argv + at + 1, argv + argc);
      break;
    }
    if (found == countOption) {
      count = parseCount(optarg);
      if (!count)
        usage("--count needs a whole number of at least 1, not '" + std::string(optarg) + "'");
    } else if (found == socketOption) {
      target.socketPath = optarg;
    } else {
      usage();
    }
  }
  if (target.socketPath.empty() == target.command.empty()) usage();
  // A relay that dies is reported by its status, not by this process dying on a write.
  signal(SIGPIPE, SIG_IGN);

  if (metric == "throughput") {
    runThroughput(target, count.value_or(256));
  } else if (metric == "latency") {
    runLatency(target, count.value_or(20000));
  } else if (metric == "rate") {
    runRate(target, count.value_or(200000));
  } else if (metric == "start") {
    runStart(target, count.value_or(30));
  } else {
    usage();
  }
  return 0;
}
