// What relaying one frame costs on real descriptors, as the relay does it: the prefix and the
// payload read with readInto into a buffer reused from frame to frame, and the frame written
// with writeAll, pipe to pipe. A thread keeps the input pipe full of frames and another keeps
// the output pipe empty, so a read always finds bytes waiting and a write always finds room, as
// in a busy relay. The same relay from memory to memory, with no system call, weighs what the
// codec itself costs: the result that each read and write makes among it. Each run counts the
// allocations its relaying thread makes per frame ("allocations"), which must stay 0.
//
//   velmor-codec-bench [Google Benchmark options]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "bridge/relay_pump.h"
#include "common/byte_buffer.h"
#include "common/frame_codec.h"
#include "platform/descriptor_stream.h"

using namespace velmor;

namespace {

// Allocations made by the calling thread so far, counted by this program's operator new (every
// form of it, so that the library's own never frees what these made).
thread_local int64_t allocationsOnThisThread = 0;

}  // namespace

// GCC sees the deletes below free what these news return and warns of a mismatch: here they are
// the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  ++allocationsOnThisThread;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ++allocationsOnThisThread;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

// A pipe as large as the system allows (1 MiB by default), so that the thread at the far end
// rarely has to wait for the benchmark.
struct Pipe {
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
    readEnd = ends[0];
    writeEnd = ends[1];
    fcntl(writeEnd, F_SETPIPE_SZ, static_cast<int>(maxFrameBytes));
  }
  int readEnd;
  int writeEnd;
};

// Keeps the pipe full of frames with `payloadBytes` of payload until its read end is closed.
void feedFrames(int fd, int64_t payloadBytes) {
  ByteBuffer frames;
  std::vector<uint8_t> payload(static_cast<size_t>(payloadBytes), 0x5a);
  // Whole frames, about 1 MiB of them a write, so that the feeder is never what limits a run.
  do {
    if (!appendFrame(frames, payload)) std::abort();
  } while (frames.size() < static_cast<size_t>(maxFrameBytes));
  platform::DescriptorStream output(fd);
  while (writeAll(frames.view(), output)) {
  }
  close(fd);
}

// Keeps the pipe empty until its write end is closed.
void drain(int fd) {
  std::vector<uint8_t> chunk(static_cast<size_t>(readChunkBytes));
  while (read(fd, chunk.data(), chunk.size()) > 0) {
  }
  close(fd);
}

// The allocations per frame since `before`.
void countAllocations(benchmark::State& state, int64_t before) {
  state.counters["allocations"] = benchmark::Counter(
      static_cast<double>(allocationsOnThisThread - before), benchmark::Counter::kAvgIterations);
}

// Relays the frames of one run, after a first frame that gives the buffer, reused from frame to
// frame, its size: only the frames of the run are counted and timed.
void relayEachFrame(benchmark::State& state, ByteStream& source, ByteStream& destination) {
  ByteBuffer frame;
  if (relayOneFrame(source, destination, frame)) {
    state.SkipWithError("the relay stopped");
    return;
  }
  int64_t allocationsBefore = allocationsOnThisThread;
  for (auto _ : state) {
    if (relayOneFrame(source, destination, frame)) {
      state.SkipWithError("the relay stopped");
      break;
    }
  }
  countAllocations(state, allocationsBefore);
}

void relayFramePipeToPipe(benchmark::State& state) {
  const int64_t payloadBytes = state.range(0);
  Pipe input;
  Pipe output;
  std::thread feeder(feedFrames, input.writeEnd, payloadBytes);
  std::thread drainer(drain, output.readEnd);
  platform::DescriptorStream source(input.readEnd);
  platform::DescriptorStream destination(output.writeEnd);
  relayEachFrame(state, source, destination);
  close(input.readEnd);
  close(output.writeEnd);
  feeder.join();
  drainer.join();
  state.SetBytesProcessed(state.iterations() * payloadBytes);
}

// Frames of `payloadBytes` given again and again, in reads as large as asked for.
class RepeatingFrames final : public ByteStream {
 public:
  explicit RepeatingFrames(int64_t payloadBytes) {
    std::vector<uint8_t> payload(static_cast<size_t>(payloadBytes), 0x5a);
    if (!appendFrame(frames_, payload)) std::abort();
  }

  Result<size_t> readSome(uint8_t* into, size_t count) override {
    size_t given = std::min(count, frames_.size() - at_);
    std::memcpy(into, frames_.data() + at_, given);
    at_ = (at_ + given) % frames_.size();
    return given;
  }
  Result<size_t> writeSome(const uint8_t*, size_t) override { return streamEnded(); }

 private:
  ByteBuffer frames_;
  size_t at_ = 0;
};

// Takes every write whole and keeps nothing.
class Discard final : public ByteStream {
 public:
  Result<size_t> readSome(uint8_t*, size_t) override { return streamEnded(); }
  Result<size_t> writeSome(const uint8_t*, size_t count) override { return count; }
};

void relayFrameMemoryToMemory(benchmark::State& state) {
  RepeatingFrames source(state.range(0));
  Discard destination;
  relayEachFrame(state, source, destination);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(relayFramePipeToPipe)->Arg(64)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();
BENCHMARK(relayFrameMemoryToMemory)->Arg(64)->Arg(64 * 1024);

int main(int argc, char** argv) {
  // The feeding thread learns that a run is over from a failed write, not from a signal.
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
