// <windows.h> first: the other Windows headers rely on what it defines.
#include <windows.h>

#include <algorithm>

#include "platform/text_windows.h"
#include "raw_client.h"

namespace {

class PipeClient final : public RawClient {
 public:
  explicit PipeClient(HANDLE pipe) : pipe_(pipe) {}
  ~PipeClient() override { CloseHandle(pipe_); }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD wrote = 0;
      DWORD size = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
      if (!WriteFile(pipe_, bytes.data(), size, &wrote, nullptr) || wrote == 0) return false;
      bytes.remove_prefix(wrote);
    }
    return true;
  }

  std::string read(size_t count) override {
    std::string bytes(count, '\0');
    size_t got = 0;
    while (got < count) {
      DWORD read = 0;
      DWORD size = static_cast<DWORD>(std::min<size_t>(count - got, 1u << 20));
      if (!ReadFile(pipe_, bytes.data() + got, size, &read, nullptr) || read == 0) break;
      got += read;
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  HANDLE pipe_;
};

}  // namespace

std::unique_ptr<RawClient> RawClient::connectTo(const std::string& endpoint) {
  std::wstring name = velmor::platform::widen(endpoint);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Identification only, as the bridge opens it.
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return std::make_unique<PipeClient>(pipe);
    // Every instance taken for a moment: wait for the next, as the bridge does.
    if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(name.c_str(), 5000)) break;
  }
  return nullptr;
}

bool firstInstanceIsIgnored() {
  // Wine 8 makes a first instance of a name already served (docs/windows.md).
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
