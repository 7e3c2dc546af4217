// What relaying one frame costs on real descriptors, as the relay does it: the prefix and the
// payload read with readInto into a buffer reused from frame to frame, and the frame written
// with writeAll, pipe to pipe. A thread keeps the input pipe full of frames and another keeps
// the output pipe empty, so a read always finds bytes waiting and a write always finds room, as
// in a busy relay.
//
//   velmor-codec-bench [Google Benchmark options]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bridge/relay_pump.h"
#include "common/byte_buffer.h"
#include "common/frame_codec.h"
#include "platform/descriptor_stream.h"

using namespace velmor;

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

void relayFramePipeToPipe(benchmark::State& state) {
  const int64_t payloadBytes = state.range(0);
  Pipe input;
  Pipe output;
  std::thread feeder(feedFrames, input.writeEnd, payloadBytes);
  std::thread drainer(drain, output.readEnd);
  platform::DescriptorStream source(input.readEnd);
  platform::DescriptorStream destination(output.writeEnd);
  ByteBuffer frame;
  for (auto _ : state) {
    if (relayOneFrame(source, destination, frame)) {
      state.SkipWithError("the relay stopped");
      break;
    }
  }
  close(input.readEnd);
  close(output.writeEnd);
  feeder.join();
  drainer.join();
  state.SetBytesProcessed(state.iterations() * payloadBytes);
}

}  // namespace

BENCHMARK(relayFramePipeToPipe)->Arg(64)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();

int main(int argc, char** argv) {
  // The feeding thread learns that a run is over from a failed write, not from a signal.
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
