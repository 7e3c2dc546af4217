#include "companion_serving.h"

#include <cerrno>
#include <cstring>

#include "common/frame_codec.h"

namespace {

// The app side may be sent far more than the bridge ever relays, and must take in whatever it
// is sent so that tests can see what arrived.
constexpr int64_t companionMaxFrameBytes = 64 * 1024 * 1024;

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
void echoInBatches(ByteStream& peer) {
  ByteBuffer held;
  held.resizeForOverwrite(256 * 1024);
  size_t filled = 0;
  for (;;) {
    StreamResult got = peer.readSome(held.data() + filled, held.size() - filled);
    if (!got) return;
    filled += got.bytes();
    size_t whole = 0;     // bytes of the frames that have arrived in full
    size_t firstCut = 0;  // size of the frame after them, once its prefix is in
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

}  // namespace

bool FrameServer::open(const CompanionOptions& options) {
  options_ = &options;
  if (options.recordPath.empty()) return true;
  recordFile_ = std::fopen(options.recordPath.c_str(), "ab");
  return recordFile_ != nullptr;
}

void FrameServer::record(const ByteBuffer& frame) {
  if (recordFile_ == nullptr) return;
  // One frame at a time, written through at once, so that frames of concurrent connections never
  // interleave and a test reading the file sees every frame that has arrived.
  std::lock_guard<std::mutex> lock(recordMutex_);
  if (std::fwrite(frame.data(), 1, frame.size(), recordFile_) != frame.size() ||
      std::fflush(recordFile_) != 0) {
    std::fprintf(stderr, "velmor-companion: cannot write to %s: %s\n", options_->recordPath.c_str(),
                 std::strerror(errno));
  }
}

void FrameServer::serve(ByteStream& peer) {
  const CompanionOptions& options = *options_;
  if (!options.initialBytes.empty() && !writeAll(options.initialBytes.view(), peer)) return;
  if (options.closeMidFrame) return;
  if (options.echo && recordFile_ == nullptr && !options.stopAfter) {
    echoInBatches(peer);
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
}
