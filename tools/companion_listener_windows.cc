// velmor-companion on Windows: the per-user pipe, served as the app must serve it. Byte mode,
// local clients only, one client per instance and a new instance for the next client; the first
// instance made with FILE_FLAG_FIRST_PIPE_INSTANCE, so that a pipe of that name made by anyone
// before fails this one rather than sharing clients with it; and a security descriptor that lets
// only this user open it. Ctrl+C or Ctrl+Break stops it.

// <windows.h> first: the other Windows headers rely on what it defines.
#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "applink/socket_endpoint.h"
#include "companion_listener.h"
#include "platform/handle_stream.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

const EndpointOption endpointOption = {
    "pipe",
    "--pipe NAME",
    "listens on the pipe NAME (default: the bridge's own, \\\\.\\pipe\\Velmor.bridge.<SID>)",
    "  --pipe NAME         listen on the pipe NAME instead of the bridge's own\n",
    "name",
};

namespace {

// What a pipe's buffers hold each way: room for a whole frame of the bridge's largest size.
constexpr DWORD pipeBufferBytes = 1024 * 1024 + 4;

// Set before the first thread is made, then only read.
const CompanionOptions* served = nullptr;
FrameServer* frameServer = nullptr;
std::atomic<int64_t> endedConnections{0};

[[noreturn]] void fail(const std::string& problem) {
  std::fprintf(stderr, "velmor-companion: %s\n", problem.c_str());
  std::exit(1);
}

void runConnection(HANDLE pipe) {
  {
    platform::HandleStream peer(pipe, false);
    frameServer->serve(peer);
  }
  // What was written reaches the client before the instance goes.
  FlushFileBuffers(pipe);
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
  if (served->connections && ++endedConnections >= *served->connections) _exit(0);
}

BOOL WINAPI stopOnControl(DWORD) {
  _exit(0);
}

}  // namespace

std::string defaultCompanionEndpoint() {
  std::string pipe = bridgeEndpoint();
  if (pipe.empty()) fail("cannot read this user's security identifier (SID), which names the pipe");
  return pipe;
}

void listenAndServe(const CompanionOptions& options, FrameServer& server) {
  served = &options;
  frameServer = &server;
  SetConsoleCtrlHandler(stopOnControl, TRUE);

  std::string sid = platform::currentUserSid();
  if (sid.empty()) fail("cannot read this user's security identifier (SID)");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          platform::widen(platform::userOnlySecurityDescriptor(sid)).c_str(), SDDL_REVISION_1,
          &descriptor, nullptr)) {
    fail("cannot make the pipe's security descriptor: " +
         platform::systemErrorText(GetLastError()));
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  std::wstring name = platform::widen(options.endpoint);

  int64_t accepted = 0;
  for (bool first = true;; first = false) {
    // With --connections N, N instances and no more: a client beyond them finds every instance
    // taken, as with an app that is busy.
    if (options.connections && accepted >= *options.connections) Sleep(INFINITE);
    HANDLE pipe = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, pipeBufferBytes, pipeBufferBytes, 0, &security);
    if (pipe == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (first && error == ERROR_ACCESS_DENIED) {
        fail("another process is already serving " + options.endpoint);
      }
      if (first)
        fail("cannot make the pipe " + options.endpoint + ": " + platform::systemErrorText(error));
      // Out of memory or handles: wait for a connection to end rather than spin.
      std::fprintf(stderr, "velmor-companion: cannot make another instance of the pipe: %s\n",
                   platform::systemErrorText(error).c_str());
      Sleep(100);
      continue;
    }
    if (first) {
      std::printf("velmor-companion: listening on %s\n", options.endpoint.c_str());
      std::fflush(stdout);
    }
    // A client that came between the instance's making and this call is connected already.
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(pipe);
      continue;
    }
    ++accepted;
    std::thread(runConnection, pipe).detach();
  }
}
