// Holds the pipe where the bridge looks, as a process of another user could make it first: the
// user's pipe name, but owned by the SID given ("self" for this user's own, as an app makes it),
// and open to everyone. Wine lets a program name any owner, so that one user stands for another.
//
//   velmor-foreign-pipe OWNER RECORD
//
// Prints "velmor-foreign-pipe: listening on <pipe>", then serves clients one after the other,
// sending every byte that a client sends straight back and appending it to the file RECORD, until
// it is stopped.

#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <string>

#include "applink/app_endpoint.h"
#include "platform/platform.h"
#include "platform/text_windows.h"

namespace {

HANDLE makeInstance(const std::wstring& name, SECURITY_ATTRIBUTES& security, bool first) {
  return CreateNamedPipeW(name.c_str(),
                          PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                          4096, 4096, 0, &security);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmor-foreign-pipe OWNER RECORD\n");
    return 2;
  }
  std::string owner = argv[1] == std::string("self") ? velmor::platform::currentUserSid() : argv[1];
  std::string descriptorText = "O:" + owner + "D:P(A;;GA;;;WD)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          velmor::platform::widen(descriptorText).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    std::fprintf(stderr, "velmor-foreign-pipe: bad owner %s\n", owner.c_str());
    return 1;
  }
  SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
  velmor::Result<std::string> endpoint = velmor::findBridgeEndpoint();
  if (!endpoint) {
    std::fprintf(stderr, "velmor-foreign-pipe: %s\n", endpoint.words().c_str());
    return 1;
  }
  std::string name = *endpoint;
  std::wstring wideName = velmor::platform::widen(name);
  HANDLE waiting = makeInstance(wideName, security, true);
  if (waiting == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "velmor-foreign-pipe: cannot make %s\n", name.c_str());
    return 1;
  }
  std::printf("velmor-foreign-pipe: listening on %s\n", name.c_str());
  std::fflush(stdout);
  for (;;) {
    if (!ConnectNamedPipe(waiting, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      DisconnectNamedPipe(waiting);
      continue;
    }
    // The next instance before this client is read, so that the next attempt finds one.
    HANDLE client = waiting;
    waiting = makeInstance(wideName, security, false);
    if (waiting == INVALID_HANDLE_VALUE) return 1;
    char bytes[4096];
    DWORD got = 0;
    DWORD wrote = 0;
    while (ReadFile(client, bytes, sizeof(bytes), &got, nullptr) && got > 0) {
      if (std::FILE* record = std::fopen(argv[2], "ab")) {
        std::fwrite(bytes, 1, got, record);
        std::fclose(record);
      }
      if (!WriteFile(client, bytes, got, &wrote, nullptr)) break;
    }
    DisconnectNamedPipe(client);
    CloseHandle(client);
  }
}
