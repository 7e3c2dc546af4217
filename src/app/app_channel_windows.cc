// velmor-app on Windows: the user's named pipe, one instance per bridge. Byte mode, local clients
// only, a security descriptor that lets this user alone open it and names this user its owner
// (whom the bridge trusts), the first instance made with FILE_FLAG_FIRST_PIPE_INSTANCE so that a
// pipe of that name made by anyone before fails this one rather than sharing clients with it,
// and from then on an instance always held here: the next one is made before a client is handed
// over, so that the next bridge always finds one waiting and the pipe never ceases to be this
// app's while it serves (an instance made without the flag joins whatever pipe has the name).
// Every handle is overlapped: Windows runs one synchronous call at a time on a handle, so a read
// blocked on one thread would hold up another thread's write.

// <windows.h> first: the other Windows headers rely on what it defines.
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <new>
#include <string>

#include "app/app_channel.h"
#include "applink/app_endpoint.h"
#include "platform/platform.h"
#include "platform/security_windows.h"
#include "platform/text_windows.h"

namespace velmor {

namespace {

// What a pipe's buffers hold each way: room for a whole frame of the largest size.
constexpr DWORD pipeBufferBytes = VELMOR_MAX_MESSAGE + 4;

Problem systemFailure(std::string what, DWORD error = GetLastError()) {
  return Problem::because(std::move(what), platform::windowsError(error));
}

Problem bridgeEnded() {
  return Problem::of(Condition::ended, "the bridge ended the connection");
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
    // Closed, neither flushed nor disconnected: FlushFileBuffers waits until the bridge has read
    // all that was written, for ever if it reads no more, and DisconnectNamedPipe throws away what
    // it has not read. An instance closed so keeps what was written for the bridge, which reads
    // it, then the end (ERROR_BROKEN_PIPE).
    CloseHandle(pipe_);
    for (HANDLE event : {readEvent_, writeEvent_}) {
      if (event != nullptr) CloseHandle(event);
    }
  }
  PipeChannel(const PipeChannel&) = delete;
  PipeChannel& operator=(const PipeChannel&) = delete;

  Result<size_t> readSome(uint8_t* into, size_t count, int timeoutMs) override {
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
        return Problem::of(Condition::timedOut, "no message from the bridge within " +
                                                    std::to_string(timeoutMs) + " ms");
      }
      if (moved > 0) return static_cast<size_t>(moved);
      if (isEnd(error)) return bridgeEnded();
      if (error != ERROR_SUCCESS) return systemFailure("cannot read from the bridge", error);
      // A read of no bytes: a client's empty write. Nothing to hand out; read again.
    }
  }

  Result<> writeAll(std::span<const std::span<const uint8_t>> pieces) override {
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
          if (isEnd(error)) return bridgeEnded();
          return systemFailure("cannot write to the bridge", error);
        }
        piece = piece.subspan(moved);
      }
    }
    return {};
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
    stopListening();
    if (waiting_ != INVALID_HANDLE_VALUE) CloseHandle(waiting_);
    if (connectEvent_ != nullptr) CloseHandle(connectEvent_);
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }

  Result<> open() {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            platform::widen(platform::userOnlySecurityDescriptor(sid_)).c_str(), SDDL_REVISION_1,
            &descriptor_, nullptr)) {
      return systemFailure("cannot make the security descriptor of " + name_);
    }
    connectEvent_ = makeEvent();
    if (connectEvent_ == nullptr) return systemFailure("cannot make an event");
    // A pipe of that name that goes between the two looks is made again here.
    for (int attempt = 0; attempt < 3; ++attempt) {
      waiting_ = makeInstance(true);
      if (waiting_ != INVALID_HANDLE_VALUE) {
        static_cast<void>(listen());  // should it fail, the first accept tries again
        return {};
      }
      DWORD error = GetLastError();
      if (error != ERROR_ACCESS_DENIED && error != ERROR_PIPE_BUSY) {
        return systemFailure("cannot make the pipe " + name_, error);
      }
      // The name is taken: by another copy of this app, or by someone else.
      if (Result<> whose = whoseIsThePipe(); !whose) return whose;
    }
    return Problem{"cannot make the pipe " + name_ + ": it comes and goes"};
  }

  Result<std::unique_ptr<Channel>> accept(int timeoutMs) override {
    Deadline deadline(timeoutMs);
    for (;;) {
      if (!clientConnected_ && !connectPending_) {
        if (Result<> listening = listen(); !listening) return std::move(listening).problem();
      }
      if (!clientConnected_) {
        if (WaitForSingleObject(connectEvent_, waitMs(deadline.remainingMs())) == WAIT_TIMEOUT) {
          // The instance goes on waiting for a client, for the next call.
          return Problem::of(Condition::timedOut,
                             "no bridge within " + std::to_string(timeoutMs) + " ms");
        }
        DWORD unused = 0;
        connectPending_ = false;
        if (!GetOverlappedResult(waiting_, &connectRequest_, &unused, FALSE)) {
          DWORD error = GetLastError();
          // The client came and went before it was served: the same instance waits for the
          // next.
          DisconnectNamedPipe(waiting_);
          if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) continue;
          return systemFailure("cannot wait for a bridge on " + name_, error);
        }
        clientConnected_ = true;
      }
      // The next instance first, so that the next bridge finds one waiting: made after the
      // client is handed over, a fast client could leave no instance at all for a while. Should
      // it fail, the client stays connected here, for the next call to hand over: this endpoint
      // never holds no instance of its pipe.
      HANDLE next = makeInstance(false);
      if (next == INVALID_HANDLE_VALUE) {
        return systemFailure("cannot make another instance of " + name_);
      }
      HANDLE client = waiting_;
      waiting_ = next;
      clientConnected_ = false;
      static_cast<void>(listen());  // should it fail, the next accept tries again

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
      // Without memory for the channel the client is closed, not leaked: the bridge sees its
      // end, as when an app refuses it.
      std::unique_ptr<Channel> accepted(new (std::nothrow)
                                            PipeChannel(client, static_cast<long long>(peer)));
      if (!accepted) {
        CloseHandle(client);
        throw std::bad_alloc();
      }
      return accepted;
    }
  }

  const std::string& name() const override { return name_; }

 private:
  // A new instance of the pipe, or INVALID_HANDLE_VALUE with the system's last error set.
  HANDLE makeInstance(bool first) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
    return CreateNamedPipeW(
        wideName_.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, pipeBufferBytes, pipeBufferBytes, 0, &security);
  }

  // Starts waiting for a client on the instance held, which is then pending, or connected when a
  // client came first.
  Result<> listen() {
    for (;;) {
      ResetEvent(connectEvent_);
      connectRequest_ = OVERLAPPED{};
      connectRequest_.hEvent = connectEvent_;
      if (ConnectNamedPipe(waiting_, &connectRequest_)) {
        clientConnected_ = true;
        return {};
      }
      DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        connectPending_ = true;
        return {};
      }
      // A client that came between the instance's making and the call is connected already.
      if (error == ERROR_PIPE_CONNECTED) {
        clientConnected_ = true;
        return {};
      }
      // One that came and went meanwhile: the instance is freed of it and waits again.
      if (error == ERROR_NO_DATA && DisconnectNamedPipe(waiting_)) continue;
      return systemFailure("cannot wait for a bridge on " + name_, error);
    }
  }

  void stopListening() {
    if (!connectPending_) return;
    // Cancelled and waited for, so that the system no longer holds connectRequest_.
    DWORD unused = 0;
    CancelIoEx(waiting_, &connectRequest_);
    GetOverlappedResult(waiting_, &connectRequest_, &unused, TRUE);
    connectPending_ = false;
  }

  // Why the name cannot be served, when a first instance of it cannot be made: another copy of
  // this app, by the pipe's owner, or someone else's pipe. Only a client's handle tells the
  // owner, so the pipe is opened as a client would (a copy of this app sees a client come and
  // go). Ok when the pipe has gone meanwhile, to be made again.
  Result<> whoseIsThePipe() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      HANDLE probe = CreateFileW(wideName_.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                                 SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
      if (probe != INVALID_HANDLE_VALUE) {
        std::string owner = platform::objectOwnerSid(probe);
        ULONG server = 0;
        bool known = GetNamedPipeServerProcessId(probe, &server) != 0;
        CloseHandle(probe);
        if (platform::isOwnPipe(owner, sid_)) {
          return Problem::of(Condition::inUse,
                             "another process" +
                                 (known ? " (pid " + std::to_string(server) + ")" : "") +
                                 " of this user is already serving " + name_);
        }
        return Problem::of(Condition::otherUser,
                           name_ + " is held by another user's process (the pipe's owner is " +
                               (owner.empty() ? "unknown" : owner) +
                               "): it cannot be served here, and the bridge would refuse it");
      }
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return {};
      if (error == ERROR_ACCESS_DENIED) {
        return Problem::of(Condition::otherUser,
                           name_ + " is held by another user's process, whose pipe this user " +
                               "may not open: it cannot be served here");
      }
      // Every instance taken for a moment: wait for one, once.
      if (error != ERROR_PIPE_BUSY || !WaitNamedPipeW(wideName_.c_str(), 1000)) {
        return systemFailure(name_ + " is held by another process, whose cannot be told", error);
      }
    }
    return Problem{name_ + " is held by another process, whose cannot be told: every " +
                   "instance of it is taken"};
  }

  std::string name_;
  std::wstring wideName_;
  std::string sid_;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;  // freed with LocalFree
  HANDLE connectEvent_ = nullptr;
  // The instance that waits for the next client, held from open to the end.
  HANDLE waiting_ = INVALID_HANDLE_VALUE;
  OVERLAPPED connectRequest_{};
  bool connectPending_ = false;
  bool clientConnected_ = false;
};

}  // namespace

// A pipe has no folder: `linkFreeFrom` has nothing to hold to.
Result<std::unique_ptr<Endpoint>> serveEndpoint(const std::string& endpoint, std::string_view) {
  std::string sid = platform::currentUserSid();
  if (sid.empty()) return Problem::of(Condition::absent, platform::missingEndpointProblem());
  Result<std::string> name = endpoint.empty() ? findBridgeEndpoint() : endpoint;
  if (!name) return std::move(name).problem();
  auto made = std::make_unique<PipeEndpoint>(std::move(name).value(), std::move(sid));
  // `made` undoes what it did.
  if (Result<> opened = made->open(); !opened) return std::move(opened).problem();
  return std::unique_ptr<Endpoint>(std::move(made));
}

// Only one pipe is ever served here: Windows has no sandboxes whose endpoints would go beside it.
Result<std::unique_ptr<Channel>> acceptFromAny(std::span<Endpoint* const> endpoints,
                                               int timeoutMs) {
  if (endpoints.size() != 1) {
    return Problem::of(Condition::unsupported, "one pipe at a time is served on Windows");
  }
  return endpoints.front()->accept(timeoutMs);
}

}  // namespace velmor
