// A libFuzzer target for the host-to-app frame path: relayFrames from a descriptor holding the
// fuzzer's bytes to one that collects whatever is forwarded. Whatever the input, the relay must
// not crash, must forward exactly the input's accepted frames in order, and must stop for the
// reason the input gives, so that nothing of a refused or cut-short frame gets through.
//
// The first input byte is the most bytes that one read may return (1 to 255; 0 for no limit),
// so that reads cut short, as a pipe or a socket cuts them, are explored too. The rest is the
// byte stream on the bridge's standard input.
//
// Built by -DVELMOR_FUZZ=ON with clang; otherwise fuzz_corpus_runner.cc gives it a main that
// runs the files named on its command line (the seed corpus, as an ordinary test).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bridge/relay_pump.h"
#include "platform/descriptor_stream.h"

using namespace velmor;

namespace {

// A descriptor whose reads deliver at most `limit` bytes each (0: no limit), as a pipe fed in
// small writes does.
class LimitedReads final : public ByteStream {
 public:
  LimitedReads(int fd, size_t limit) : inner_(fd), limit_(limit) {}
  Result<size_t> readSome(uint8_t* into, size_t count) override {
    return inner_.readSome(into, limit_ != 0 && count > limit_ ? limit_ : count);
  }
  Result<size_t> writeSome(const uint8_t* from, size_t count) override {
    return inner_.writeSome(from, count);
  }

 private:
  platform::DescriptorStream inner_;
  size_t limit_;
};

struct Outcome {
  std::vector<uint8_t> output;
  RelayEnd end = RelayEnd::inputEnded;
};

// What the relay must make of `stream`, worked out independently of the codec: every frame up
// to the first refused length or the first frame that the input cuts short.
Outcome expectedOutcome(const uint8_t* stream, size_t size) {
  Outcome expected;
  size_t at = 0;
  while (size - at >= 4) {
    uint64_t length =
        stream[at] | stream[at + 1] << 8 | stream[at + 2] << 16 | uint64_t{stream[at + 3]} << 24;
    if (length == 0 || length > 1048576) {
      expected.end = RelayEnd::lengthRefused;
      break;
    }
    if (size - at - 4 < length) break;
    expected.output.insert(expected.output.end(), stream + at, stream + at + 4 + length);
    at += 4 + length;
  }
  return expected;
}

// Memory files stand in for the pipe and the socket: real descriptors, cheap to refill.
int freshFile(int fd, const uint8_t* bytes, size_t size) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
  for (size_t done = 0; done < size;) {
    ssize_t wrote = write(fd, bytes + done, size - done);
    if (wrote <= 0) std::abort();
    done += static_cast<size_t>(wrote);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  return fd;
}

const char* nameOf(RelayEnd end) {
  switch (end) {
    case RelayEnd::inputEnded:
      return "input ended";
    case RelayEnd::lengthRefused:
      return "length refused";
    case RelayEnd::outputFailed:
      return "output failed";
  }
  return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int source = memfd_create("velmor-fuzz-input", MFD_CLOEXEC);
  static const int destination = memfd_create("velmor-fuzz-output", MFD_CLOEXEC);
  if (source < 0 || destination < 0) std::abort();
  const uint8_t* stream = data + 1;
  const size_t streamSize = size - 1;
  LimitedReads input(freshFile(source, stream, streamSize), data[0]);
  platform::DescriptorStream forwarded(freshFile(destination, nullptr, 0));

  RelayEnd end = relayFrames(input, forwarded);

  std::vector<uint8_t> output(static_cast<size_t>(lseek(destination, 0, SEEK_CUR)));
  if (pread(destination, output.data(), output.size(), 0) != static_cast<ssize_t>(output.size())) {
    std::abort();
  }
  Outcome expected = expectedOutcome(stream, streamSize);
  if (end != expected.end || output != expected.output) {
    // Standard error may be closed for the relay's own lines (-close_fd_mask=2); this goes to
    // standard output, which libFuzzer leaves alone.
    std::printf("relayFrames: %s, %zu bytes forwarded; expected %s, %zu bytes\n", nameOf(end),
                output.size(), nameOf(expected.end), expected.output.size());
    std::fflush(stdout);
    std::abort();
  }
  return 0;
}
