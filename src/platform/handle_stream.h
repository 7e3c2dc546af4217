#pragma once

#include <windows.h>

#include "common/byte_stream.h"

namespace velmor::platform {

// A handle as a stream, for Windows: a pipe, a file or a console, each read as a byte stream. The
// end of the input is a read that fails because the writer has gone (ERROR_BROKEN_PIPE) or, from
// anything but a pipe, a read that gives 0 bytes; from a pipe such a read is the other end's
// write of 0 bytes, and reading goes on. A failed call gives the Windows error as its problem's
// code (windowsError). With `owned`, the handle is closed when the stream goes.
//
// With `overlapped`, the handle was opened with FILE_FLAG_OVERLAPPED, and each direction waits
// on an event of its own: Windows lets one synchronous call at a time run on a handle, so a read
// blocked on one thread would hold up a write on another.
class HandleStream final : public ByteStream {
 public:
  HandleStream(HANDLE handle, bool owned, bool overlapped = false);
  ~HandleStream() override;
  HandleStream(const HandleStream&) = delete;
  HandleStream& operator=(const HandleStream&) = delete;

  Result<size_t> readSome(uint8_t* into, size_t count) override;
  Result<size_t> writeSome(const uint8_t* from, size_t count) override;
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
  bool owned_;
  bool overlapped_;
  bool emptyReadEnds_;  // a read of 0 bytes is the end: not a pipe of the system's
  HANDLE readEvent_ = nullptr;
  HANDLE writeEvent_ = nullptr;
};

}  // namespace velmor::platform
