// What the frame codec costs on real descriptors: pipes whose far end a thread keeps busy, so
// that a read always finds bytes waiting and a write always finds room, as in a busy relay.
//
//   velmor-codec-bench [Google Benchmark options]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "bridge/frame_codec.h"
#include "common/byte_buffer.h"
#include "common/constants.h"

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

// Keeps the pipe full until its read end is closed.
void feed(int fd) {
  std::vector<uint8_t> chunk(readChunkBytes, 0x5a);
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  close(fd);
}

// Keeps the pipe empty until its write end is closed.
void drain(int fd) {
  std::vector<uint8_t> chunk(readChunkBytes);
  while (read(fd, chunk.data(), chunk.size()) > 0) {
  }
  close(fd);
}

void readExactlyFromPipe(benchmark::State& state) {
  const int64_t count = state.range(0);
  Pipe pipe;
  std::thread feeder(feed, pipe.writeEnd);
  for (auto _ : state) {
    std::optional<ByteBuffer> bytes = readExactly(count, pipe.readEnd);
    if (!bytes) {
      state.SkipWithError("the pipe ended");
      break;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
  close(pipe.readEnd);
  feeder.join();
  state.SetBytesProcessed(state.iterations() * count);
}

void writeFrameToPipe(benchmark::State& state) {
  const int64_t count = state.range(0);
  Pipe pipe;
  std::thread drainer(drain, pipe.readEnd);
  ByteBuffer payload;
  payload.resizeForOverwrite(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) payload.data()[i] = static_cast<uint8_t>(i);
  for (auto _ : state) {
    if (!writeFrame(payload, pipe.writeEnd)) {
      state.SkipWithError("the pipe ended");
      break;
    }
  }
  close(pipe.writeEnd);
  drainer.join();
  state.SetBytesProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(readExactlyFromPipe)->Arg(4)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();
BENCHMARK(writeFrameToPipe)->Arg(4)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();

int main(int argc, char** argv) {
  // The feeding thread learns that a run is over from a failed write, not from a signal.
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
