#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace velmor {

// An owned, contiguous run of bytes. Copies are independent; a buffer is never shared
// between threads. Growing by `resizeForOverwrite` leaves the new bytes unset, so a frame can
// be read straight into its final place without first being zero-filled.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const void* bytes, size_t count);
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer& other);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const uint8_t> view() const { return {bytes_.get(), size_}; }

  void append(const void* bytes, size_t count);
  // Sets the size to `count`; bytes past the old size are left for the caller to fill.
  void resizeForOverwrite(size_t count);

 private:
  void reserve(size_t capacity);

  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

bool operator==(const ByteBuffer& a, const ByteBuffer& b);

}  // namespace velmor
