#pragma once

#include "common/byte_stream.h"

namespace velmor::platform {

// A descriptor as a stream, for Linux and macOS. Interrupted calls are retried; a failed call
// gives errno's value as its problem's code. With `owned`, the descriptor is closed when the
// stream goes; otherwise it is left open.
class DescriptorStream final : public ByteStream {
 public:
  explicit DescriptorStream(int fd, bool owned = false) : fd_(fd), owned_(owned) {}
  ~DescriptorStream() override;
  DescriptorStream(const DescriptorStream&) = delete;
  DescriptorStream& operator=(const DescriptorStream&) = delete;

  Result<size_t> readSome(uint8_t* into, size_t count) override;
  Result<size_t> writeSome(const uint8_t* from, size_t count) override;
  int descriptor() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

}  // namespace velmor::platform
