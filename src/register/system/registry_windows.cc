#include <windows.h>

#include "platform/text_windows.h"
#include "register/system/registry.h"

namespace velmor::registration {

namespace {

HKEY hiveHandle(RegistryHive hive) {
  return hive == RegistryHive::currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// A shared key is the same in both views; this 64-bit program asks for its own view then.
REGSAM viewFlag(RegistryView view) {
  return view == RegistryView::bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// The system's `error`, in its words.
Problem systemProblem(LONG error) {
  return platform::windowsProblem(static_cast<DWORD>(error));
}

class KeyHandle {
 public:
  KeyHandle() = default;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  ~KeyHandle() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

class WindowsRegistry : public Registry {
 public:
  Result<std::string> readDefault(const RegistryKey& key) override {
    const Problem absent = Problem::of(Condition::absent, "no such key or default value");
    KeyHandle handle;
    LONG opened = RegOpenKeyExW(hiveHandle(key.hive), platform::widen(key.path).c_str(), 0,
                                KEY_QUERY_VALUE | viewFlag(key.view), handle.out());
    if (opened == ERROR_FILE_NOT_FOUND) return absent;
    if (opened != ERROR_SUCCESS) return systemProblem(opened);
    // The value may change between asking its size and reading it: ask again while it grows.
    std::wstring text(260, L'\0');
    for (;;) {
      DWORD type = 0;
      DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      LONG read = RegQueryValueExW(handle.get(), nullptr, nullptr, &type,
                                   reinterpret_cast<BYTE*>(text.data()), &bytes);
      if (read == ERROR_MORE_DATA) {
        text.resize(bytes / sizeof(wchar_t) + 1);
        continue;
      }
      if (read == ERROR_FILE_NOT_FOUND) return absent;
      if (read != ERROR_SUCCESS) return systemProblem(read);
      if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return Problem::of(Condition::wrongKind, "the default value is not text");
      }
      // The stored string may or may not end with its NUL.
      text.resize(bytes / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      return platform::narrow(text);
    }
  }

  std::optional<unsigned long> readNumber(const RegistryKey& key, std::string_view name) override {
    KeyHandle handle;
    if (RegOpenKeyExW(hiveHandle(key.hive), platform::widen(key.path).c_str(), 0,
                      KEY_QUERY_VALUE | viewFlag(key.view), handle.out()) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    DWORD type = 0;
    DWORD number = 0;
    DWORD bytes = sizeof(number);
    if (RegQueryValueExW(handle.get(), platform::widen(name).c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(&number), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof(number)) {
      return std::nullopt;
    }
    return number;
  }

  Result<> writeDefault(const RegistryKey& key, std::string_view text) override {
    KeyHandle handle;
    LONG made = RegCreateKeyExW(hiveHandle(key.hive), platform::widen(key.path).c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | viewFlag(key.view),
                                nullptr, handle.out(), nullptr);
    if (made != ERROR_SUCCESS) return systemProblem(made);
    std::wstring wide = platform::widen(text);
    LONG set = RegSetValueExW(handle.get(), nullptr, 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(wide.c_str()),
                              static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    if (set != ERROR_SUCCESS) return systemProblem(set);
    return {};
  }

  Result<> removeKey(const RegistryKey& key) override {
    LONG removed = RegDeleteKeyExW(hiveHandle(key.hive), platform::widen(key.path).c_str(),
                                   viewFlag(key.view), 0);
    if (removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND) return {};
    return systemProblem(removed);
  }

  bool removeKeyIfEmpty(const RegistryKey& key) override {
    KeyHandle handle;
    if (RegOpenKeyExW(hiveHandle(key.hive), platform::widen(key.path).c_str(), 0,
                      KEY_QUERY_VALUE | viewFlag(key.view), handle.out()) != ERROR_SUCCESS) {
      return false;
    }
    DWORD subkeys = 0;
    DWORD values = 0;
    if (RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                         &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
        subkeys != 0 || values != 0) {
      return false;
    }
    return RegDeleteKeyExW(hiveHandle(key.hive), platform::widen(key.path).c_str(),
                           viewFlag(key.view), 0) == ERROR_SUCCESS;
  }
};

}  // namespace

std::unique_ptr<Registry> systemRegistry() {
  return std::make_unique<WindowsRegistry>();
}

}  // namespace velmor::registration
