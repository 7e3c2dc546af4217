// A million frames through the real velmor-bridge, both directions at once. Frame sizes run
// from 1 byte to 1 MiB; both ends write in chunks of random size, from single bytes to bursts
// of 256 KiB, with no regard for frame boundaries, and read the same way. Each frame is checked
// as it completes: its length against the plan (so a lost, repeated or reordered frame shows at
// once) and a checksum of its payload.

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/bridge_harness.h"

namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

constexpr int64_t totalFrames = 1000000;
constexpr size_t largestFrame = 1048576;
constexpr size_t largestChunk = 262144;
// A reader that gets nothing for this long takes the bridge to have stalled.
constexpr int stallMillis = 30000;

// splitmix64's output function: the bytes of a payload are mix(seed), mix(seed + 1), ..., so
// any frame can be made again from its seed alone.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
  x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
  return x ^ (x >> 31);
}

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() { return mix(state_++); }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // From 1 to `largest`, each doubling as likely as the last: small values are common and
  // the largest still come up.
  size_t logUniform(size_t largest) {
    auto value = static_cast<size_t>(std::exp(unit() * std::log(static_cast<double>(largest) + 1)));
    return std::clamp<size_t>(value, 1, largest);
  }

 private:
  uint64_t state_;
};

void fillPayload(uint64_t seed, uint8_t* bytes, size_t size) {
  size_t at = 0;
  for (uint64_t word = seed; at < size; at += 8, ++word) {
    uint64_t value = mix(word);
    std::memcpy(bytes + at, &value, std::min<size_t>(8, size - at));
  }
}

uint64_t checksum(const uint8_t* bytes, size_t size) {
  uint64_t hash = 0xcbf29ce484222325 ^ size;
  size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    hash = (hash ^ word) * 0x100000001b3;
    hash ^= hash >> 29;
  }
  for (; at < size; ++at) hash = (hash ^ bytes[at]) * 0x100000001b3;
  return hash;
}

struct PlannedFrame {
  uint32_t size;
  uint64_t seed;
  uint64_t checksum;
};

// Mostly messages of up to 4 KiB, as an extension sends them, and one frame in a hundred drawn
// from the whole range; the first two are the largest and the smallest accepted.
std::vector<PlannedFrame> planFrames(uint64_t seed, int64_t count) {
  Random random(seed);
  std::vector<PlannedFrame> plan(static_cast<size_t>(count));
  std::vector<uint8_t> payload(largestFrame);
  for (size_t i = 0; i < plan.size(); ++i) {
    size_t size = i == 0 ? largestFrame
                  : i == 1 ? 1
                  : random.unit() < 0.01 ? random.logUniform(largestFrame)
                                         : random.logUniform(4096);
    PlannedFrame& planned = plan[i];
    planned.size = static_cast<uint32_t>(size);
    planned.seed = random.next();
    fillPayload(planned.seed, payload.data(), size);
    planned.checksum = checksum(payload.data(), size);
  }
  return plan;
}

bool waitReadable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    int ready = poll(&entry, 1, stallMillis);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return false;
  }
}

// Writes the planned frames to `fd`, each write a chunk of random size. False when a write
// fails (the bridge has gone).
bool sendFrames(int fd, const std::vector<PlannedFrame>& plan, uint64_t seed) {
  Random random(seed);
  std::vector<uint8_t> pending;
  size_t start = 0;
  size_t next = 0;
  while (next < plan.size() || start < pending.size()) {
    if (pending.size() - start < largestChunk && next < plan.size()) {
      pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(start));
      start = 0;
      while (pending.size() < 2 * largestChunk && next < plan.size()) {
        const PlannedFrame& planned = plan[next++];
        size_t at = pending.size();
        pending.resize(at + 4 + planned.size);
        std::string prefix = lengthPrefix(planned.size);
        std::memcpy(pending.data() + at, prefix.data(), 4);
        fillPayload(planned.seed, pending.data() + at + 4, planned.size);
      }
    }
    size_t chunk = std::min(random.logUniform(largestChunk), pending.size() - start);
    ssize_t wrote = write(fd, pending.data() + start, chunk);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    start += static_cast<size_t>(wrote);
  }
  return true;
}

// Reads frames from `fd` in reads of random size and checks each against the plan as it
// completes. Gives the first fault found, or nothing once every planned frame has arrived
// intact with no byte after the last.
std::string receiveFrames(int fd, const std::vector<PlannedFrame>& plan, uint64_t seed) {
  Random random(seed);
  std::vector<uint8_t> chunk(largestChunk);
  std::vector<uint8_t> payload(largestFrame);
  uint8_t prefix[4];
  size_t prefixHave = 0;
  size_t payloadHave = 0;
  size_t index = 0;
  auto where = [&] { return "at frame " + std::to_string(index) + " of " + std::to_string(plan.size()); };
  while (index < plan.size()) {
    if (!waitReadable(fd)) return "nothing arrived for " + std::to_string(stallMillis) + " ms " + where();
    ssize_t got = read(fd, chunk.data(), random.logUniform(largestChunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return "the stream ended " + where();
    for (size_t at = 0; at < static_cast<size_t>(got);) {
      if (index == plan.size()) return "bytes after the last frame";
      const PlannedFrame& planned = plan[index];
      if (prefixHave < 4) {
        size_t take = std::min<size_t>(4 - prefixHave, got - at);
        std::memcpy(prefix + prefixHave, chunk.data() + at, take);
        prefixHave += take;
        at += take;
        if (prefixHave < 4) continue;
        uint32_t length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | uint32_t{prefix[3]} << 24;
        if (length != planned.size) {
          return "length " + std::to_string(length) + " where " + std::to_string(planned.size) +
                 " was sent, " + where();
        }
        continue;
      }
      size_t take = std::min<size_t>(planned.size - payloadHave, got - at);
      std::memcpy(payload.data() + payloadHave, chunk.data() + at, take);
      payloadHave += take;
      at += take;
      if (payloadHave < planned.size) continue;
      if (checksum(payload.data(), planned.size) != planned.checksum) {
        return "payload altered (checksum differs) " + where();
      }
      prefixHave = 0;
      payloadHave = 0;
      ++index;
    }
  }
  return {};
}

uint64_t bytesOf(const std::vector<PlannedFrame>& plan) {
  uint64_t bytes = 0;
  for (const PlannedFrame& planned : plan) bytes += 4 + planned.size;
  return bytes;
}

TEST(BridgeStress, FramesOfEverySizeBothWaysAtOnceArriveWholeAndInOrder) {
  // VELMOR_STRESS_SEED replays a run: every frame's size, bytes and chunking follow the seed.
  const char* given = std::getenv("VELMOR_STRESS_SEED");
  const uint64_t seed = given != nullptr ? std::stoull(given) : std::random_device{}();
  std::cout << "stress seed " << seed << " (VELMOR_STRESS_SEED=" << seed << " replays it), "
            << totalFrames << " frames\n";
  const std::vector<PlannedFrame> toApp = planFrames(seed * 4 + 1, totalFrames / 2);
  const std::vector<PlannedFrame> toHost = planFrames(seed * 4 + 2, totalFrames - totalFrames / 2);

  TempHome home("stress");
  AppListener app(home.socketPath());
  BridgeProcess bridge = BridgeProcess::start(home.path());
  int appFd = app.accept();
  ASSERT_GE(appFd, 0) << "the bridge did not connect";

  auto started = Clock::now();
  std::string appFault;
  std::string hostFault;
  // A fault ends the bridge, so that the other side's reads and writes end too.
  auto receive = [&](int fd, const std::vector<PlannedFrame>& plan, uint64_t readSeed,
                     std::string& fault) {
    fault = receiveFrames(fd, plan, readSeed);
    if (!fault.empty()) kill(bridge.pid(), SIGKILL);
  };
  std::thread hostSender([&] { sendFrames(bridge.input(), toApp, seed * 4 + 3); });
  std::thread appSender([&] { sendFrames(appFd, toHost, seed * 4 + 4); });
  std::thread appReceiver([&] { receive(appFd, toApp, seed * 4 + 5, appFault); });
  receive(bridge.output(), toHost, seed * 4 + 6, hostFault);
  appReceiver.join();
  hostSender.join();
  appSender.join();
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  EXPECT_EQ(appFault, "") << "host to app";
  EXPECT_EQ(hostFault, "") << "app to host";
  bridge.closeInput();
  EXPECT_TRUE(seesEnd(appFd)) << "bytes after the last frame to the app";
  EXPECT_TRUE(seesEnd(bridge.output())) << "bytes after the last frame to the host";
  EXPECT_EQ(bridge.waitForExit(), std::optional<int>(0));
  EXPECT_EQ(bridge.errorText(), "");
  close(appFd);

  double megabytes = static_cast<double>(bytesOf(toApp) + bytesOf(toHost)) / 1e6;
  std::cout << totalFrames << " frames, " << megabytes << " MB in " << seconds << " s\n";
  RecordProperty("frames", std::to_string(totalFrames));
  RecordProperty("seconds", std::to_string(seconds));
}

}  // namespace
