#include "common/byte_buffer.h"

#include <algorithm>
#include <cstring>

namespace velmor {

ByteBuffer::ByteBuffer(const void* bytes, size_t count) { append(bytes, count); }

ByteBuffer::ByteBuffer(const ByteBuffer& other) { append(other.data(), other.size()); }

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) {
    size_ = 0;
    append(other.data(), other.size());
  }
  return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_), capacity_(other.capacity_) {
  other.size_ = 0;
  other.capacity_ = 0;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  bytes_ = std::move(other.bytes_);
  size_ = other.size_;
  capacity_ = other.capacity_;
  other.size_ = 0;
  other.capacity_ = 0;
  return *this;
}

void ByteBuffer::append(const void* bytes, size_t count) {
  if (count == 0) return;
  size_t oldSize = size_;
  resizeForOverwrite(oldSize + count);
  std::memcpy(bytes_.get() + oldSize, bytes, count);
}

void ByteBuffer::resizeForOverwrite(size_t count) {
  if (count > capacity_) reserve(std::max(count, capacity_ * 2));
  size_ = count;
}

void ByteBuffer::reserve(size_t capacity) {
  auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
  bytes_ = std::move(grown);
  capacity_ = capacity;
}

bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace velmor
