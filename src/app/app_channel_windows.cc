// velmor-app on Windows: the user's named pipe, one instance per bridge. Byte mode, local clients
// only, a security descriptor that lets this user alone open it, the first instance made with
// FILE_FLAG_FIRST_PIPE_INSTANCE so that a pipe of that name made by anyone before fails this one
// rather than sharing clients with it, and the next instance made before a client is handed
// over, so that the next bridge always finds one waiting. Every handle is overlapped: Windows
// runs one synchronous call at a time on a handle, so a read blocked on one thread would hold up
// another thread's write.

// <windows.h> first: the other Windows headers rely on what it defines.
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <string>

#include "app/app_channel.h"
#include "applink/app_endpoint.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

namespace velmor {

namespace {

// What a pipe's buffers hold each way: room for a whole frame of the largest size.
constexpr DWORD pipeBufferBytes = VELMOR_MAX_MESSAGE + 4;

Outcome systemFailure(const std::string& what, DWORD error = GetLastError()) {
  return Outcome::failed(VELMOR_SYSTEM_ERROR, what + ": " + platform::systemErrorText(error));
}

bool isEnd(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ||
         error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_HANDLE_EOF;
}

DWORD waitMs(int timeoutMs) {
  return timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
}

// One call's size: the largest count a DWORD holds comfortably.
DWORD chunk(size_t count) {
  return static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
}

// An event that the system sets when an overlapped call ends; reset by hand.
HANDLE makeEvent() {
  return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// True when process `id` is known to have ended: there is no such process any more, or it has
// exited. A process of another user that this one may not open has not.
bool hasEnded(DWORD id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return ended;
}

class PipeChannel final : public Channel {
 public:
  PipeChannel(HANDLE pipe, long long peer)
      : pipe_(pipe), peer_(peer), readEvent_(makeEvent()), writeEvent_(makeEvent()) {}
  ~PipeChannel() override {
    // What was written reaches the bridge before the instance goes.
    FlushFileBuffers(pipe_);
    DisconnectNamedPipe(pipe_);
    CloseHandle(pipe_);
    for (HANDLE event : {readEvent_, writeEvent_}) {
      if (event != nullptr) CloseHandle(event);
    }
  }
  PipeChannel(const PipeChannel&) = delete;
  PipeChannel& operator=(const PipeChannel&) = delete;

  Outcome readSome(uint8_t* into, size_t count, int timeoutMs, size_t& got) override {
    if (readEvent_ == nullptr)
      return systemFailure("cannot make an event", ERROR_NOT_ENOUGH_MEMORY);
    for (;;) {
      OVERLAPPED request{};
      request.hEvent = readEvent_;
      DWORD moved = 0;
      BOOL done = ReadFile(pipe_, into, chunk(count), nullptr, &request);
      DWORD error = done ? ERROR_SUCCESS : GetLastError();
      if (error == ERROR_IO_PENDING) {
        if (WaitForSingleObject(readEvent_, waitMs(timeoutMs)) == WAIT_TIMEOUT) {
          // Cancelled, and waited for: the buffer is the caller's again. Bytes that arrived
          // before the cancel count.
          CancelIoEx(pipe_, &request);
        }
        error = ERROR_SUCCESS;
      }
      if (error == ERROR_SUCCESS && !GetOverlappedResult(pipe_, &request, &moved, TRUE)) {
        error = GetLastError();
      }
      if (error == ERROR_OPERATION_ABORTED && moved == 0) {
        return Outcome::failed(VELMOR_TIMED_OUT, "no message from the bridge within " +
                                                     std::to_string(timeoutMs) + " ms");
      }
      if (moved > 0) {
        got = moved;
        return Outcome::ok();
      }
      if (isEnd(error)) return Outcome::failed(VELMOR_ENDED, "the bridge ended the connection");
      if (error != ERROR_SUCCESS) return systemFailure("cannot read from the bridge", error);
      // A read of no bytes: a client's empty write. Nothing to hand out; read again.
    }
  }

  Outcome writeAll(std::span<const std::span<const uint8_t>> pieces) override {
    if (writeEvent_ == nullptr)
      return systemFailure("cannot make an event", ERROR_NOT_ENOUGH_MEMORY);
    for (std::span<const uint8_t> piece : pieces) {
      while (!piece.empty()) {
        OVERLAPPED request{};
        request.hEvent = writeEvent_;
        DWORD moved = 0;
        BOOL done = WriteFile(pipe_, piece.data(), chunk(piece.size()), nullptr, &request);
        if ((!done && GetLastError() != ERROR_IO_PENDING) ||
            !GetOverlappedResult(pipe_, &request, &moved, TRUE)) {
          DWORD error = GetLastError();
          if (isEnd(error)) return Outcome::failed(VELMOR_ENDED, "the bridge ended the connection");
          return systemFailure("cannot write to the bridge", error);
        }
        piece = piece.subspan(moved);
      }
    }
    return Outcome::ok();
  }

  long long peerProcessId() const override { return peer_; }

 private:
  HANDLE pipe_;
  long long peer_;
  // One event each way, so that a read and a write run side by side.
  HANDLE readEvent_;
  HANDLE writeEvent_;
};

class PipeEndpoint final : public Endpoint {
 public:
  PipeEndpoint(std::string name, std::string sid)
      : name_(std::move(name)), wideName_(platform::widen(name_)), sid_(std::move(sid)) {}
  PipeEndpoint(const PipeEndpoint&) = delete;
  PipeEndpoint& operator=(const PipeEndpoint&) = delete;

  ~PipeEndpoint() override {
    closeWaitingInstance();
    if (connectEvent_ != nullptr) CloseHandle(connectEvent_);
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }

  Outcome open() {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            platform::widen(platform::userOnlySecurityDescriptor(sid_)).c_str(), SDDL_REVISION_1,
            &descriptor_, nullptr)) {
      return systemFailure("cannot make the security descriptor of " + name_);
    }
    connectEvent_ = makeEvent();
    if (connectEvent_ == nullptr) return systemFailure("cannot make an event");
    if (Outcome made = makeWaitingInstance(true); !made) {
      return made;
    }
    return Outcome::ok();
  }

  Outcome accept(int timeoutMs, std::unique_ptr<Channel>& accepted) override {
    Deadline deadline(timeoutMs);
    for (;;) {
      // A previous instance could not be made (out of memory or handles): try again now.
      if (waiting_ == INVALID_HANDLE_VALUE) {
        if (Outcome made = makeWaitingInstance(false); !made) return made;
      }
      if (!clientConnected_) {
        if (WaitForSingleObject(connectEvent_, waitMs(deadline.remainingMs())) == WAIT_TIMEOUT) {
          // The instance goes on waiting for a client, for the next call.
          return Outcome::failed(VELMOR_TIMED_OUT,
                                 "no bridge within " + std::to_string(timeoutMs) + " ms");
        }
        DWORD unused = 0;
        connectPending_ = false;
        if (!GetOverlappedResult(waiting_, &connectRequest_, &unused, FALSE)) {
          // The client came and went before it was served: the instance waits for the next.
          DWORD error = GetLastError();
          closeWaitingInstance();
          if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) continue;
          return systemFailure("cannot wait for a bridge on " + name_, error);
        }
      }
      HANDLE client = waiting_;
      waiting_ = INVALID_HANDLE_VALUE;
      clientConnected_ = false;
      // The next instance first, so that the next bridge finds one waiting: made after the
      // client is handed over, a fast client could leave no instance at all for a while. Should
      // it fail, the next accept tries again.
      makeWaitingInstance(false);

      ULONG peer = 0;
      std::string peerSid;
      bool known = GetNamedPipeClientProcessId(client, &peer) != 0;
      if (known) peerSid = platform::processUserSid(peer);
      // The descriptor keeps other users out; a client whose user is another, or cannot be told
      // while it runs, is closed all the same. One that has ended already (a bridge that wrote
      // and went before this look) has no token left to read: the descriptor admitted it, and
      // what it sent is served, then its end.
      bool ended = known && peerSid.empty() && hasEnded(peer);
      if (!platform::servesPipeClient(peerSid, ended, sid_)) {
        DisconnectNamedPipe(client);
        CloseHandle(client);
        continue;
      }
      accepted = std::make_unique<PipeChannel>(client, static_cast<long long>(peer));
      return Outcome::ok();
    }
  }

  const std::string& name() const override { return name_; }

 private:
  // Makes the instance that waits for the next client and starts waiting on it.
  Outcome makeWaitingInstance(bool first) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
    waiting_ = CreateNamedPipeW(
        wideName_.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, pipeBufferBytes, pipeBufferBytes, 0, &security);
    if (waiting_ == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (first && error == ERROR_ACCESS_DENIED) {
        return Outcome::failed(VELMOR_ALREADY_RUNNING,
                               "another process is already serving " + name_);
      }
      return systemFailure(
          std::string(first ? "cannot make the pipe " : "cannot make another instance of ") + name_,
          error);
    }
    ResetEvent(connectEvent_);
    connectRequest_ = OVERLAPPED{};
    connectRequest_.hEvent = connectEvent_;
    if (ConnectNamedPipe(waiting_, &connectRequest_)) {
      clientConnected_ = true;
      return Outcome::ok();
    }
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      connectPending_ = true;
      return Outcome::ok();
    }
    // A client that came between the instance's making and the call is connected already.
    if (error == ERROR_PIPE_CONNECTED) {
      clientConnected_ = true;
      return Outcome::ok();
    }
    closeWaitingInstance();
    return systemFailure("cannot wait for a bridge on " + name_, error);
  }

  void closeWaitingInstance() {
    if (waiting_ == INVALID_HANDLE_VALUE) return;
    if (connectPending_) {
      // Cancelled and waited for, so that the system no longer holds connectRequest_.
      DWORD unused = 0;
      CancelIoEx(waiting_, &connectRequest_);
      GetOverlappedResult(waiting_, &connectRequest_, &unused, TRUE);
      connectPending_ = false;
    }
    CloseHandle(waiting_);
    waiting_ = INVALID_HANDLE_VALUE;
    clientConnected_ = false;
  }

  std::string name_;
  std::wstring wideName_;
  std::string sid_;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;  // freed with LocalFree
  HANDLE connectEvent_ = nullptr;
  HANDLE waiting_ = INVALID_HANDLE_VALUE;  // the instance that waits for the next client
  OVERLAPPED connectRequest_{};
  bool connectPending_ = false;
  bool clientConnected_ = false;
};

}  // namespace

Outcome serveEndpoint(const std::string& endpoint, std::unique_ptr<Endpoint>& served) {
  std::string sid = platform::currentUserSid();
  if (sid.empty()) return Outcome::failed(VELMOR_SYSTEM_ERROR, platform::missingEndpointProblem());
  std::string name = endpoint.empty() ? bridgeEndpoint() : endpoint;
  auto made = std::make_unique<PipeEndpoint>(std::move(name), std::move(sid));
  if (Outcome opened = made->open(); !opened) return opened;  // `made` undoes what it did
  served = std::move(made);
  return Outcome::ok();
}

}  // namespace velmor
