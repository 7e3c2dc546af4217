#pragma once

// The Windows registry as velmor-register uses it: a key's default value, read, written or
// removed with the key. On Windows a browser finds a native-messaging host through such a key,
// whose default value is the full path of the host's manifest. registry_windows.cc holds the
// real one; Linux and macOS have no registry and never make one.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::registration {

// HKEY_CURRENT_USER (this user's) or HKEY_LOCAL_MACHINE (every user's).
enum class RegistryHive { currentUser, localMachine };

// Which of the two views of the registry a key is seen through. A 32-bit program on 64-bit
// Windows sees HKEY_LOCAL_MACHINE\Software\Wow6432Node as HKEY_LOCAL_MACHINE\Software; a 64-bit
// one sees both. HKEY_CURRENT_USER\Software is the same key in both views (since Windows 7), so a
// key there is `shared`.
enum class RegistryView { shared, bits32, bits64 };

struct RegistryKey {
  RegistryHive hive;
  RegistryView view;
  // Below the hive, with backslashes: "Software\Google\Chrome\NativeMessagingHosts\<host>".
  std::string path;

  bool operator==(const RegistryKey&) const = default;
};

// "HKCU\Software\...", or "HKLM\Software\... (32-bit view)": how doctor, list and --dry-run
// name a key. The 32-bit view of HKLM\Software is named by the key it really is, under
// Wow6432Node, so that the name can be typed into regedit or `reg query`.
std::string registryKeyText(const RegistryKey& key);

// The key as `reg` takes it, quoted: "HKCU\Software\..." and, for a key seen through one view,
// " /reg:32" or " /reg:64".
std::string regCommandKey(const RegistryKey& key);

class Registry {
 public:
  virtual ~Registry() = default;
  // The key's default value, a string (REG_SZ or REG_EXPAND_SZ), in UTF-8. Problems by code:
  // Condition::absent, no such key, or the key has no default value; Condition::wrongKind, the
  // default value is not a string; any other, the key could not be read, the words the system's
  // reason.
  virtual Result<std::string> readDefault(const RegistryKey& key) = 0;
  // The number (REG_DWORD) `name` of the key; none when the key or the value is not there, or the
  // value is not a number.
  virtual std::optional<unsigned long> readNumber(const RegistryKey& key,
                                                  std::string_view name) = 0;
  // Makes the key with its missing parents and sets its default value to `text` (REG_SZ). The
  // problem's words are the system's reason.
  virtual Result<> writeDefault(const RegistryKey& key, std::string_view text) = 0;
  // Removes the key, which must have no subkeys; a key that is not there is no failure. The
  // problem's words are the system's reason.
  virtual Result<> removeKey(const RegistryKey& key) = 0;
  // Removes the key when it has neither subkeys nor values; true when it did.
  virtual bool removeKeyIfEmpty(const RegistryKey& key) = 0;
};

// Removes `key`'s parents, from the nearest up, while each is empty, stopping below `Software`:
// the keys that making `key` made, unless something else has come to use them.
void removeEmptyParents(Registry& registry, const RegistryKey& key);

// No registry at all, as on Linux and macOS: every key is absent, and nothing can be written.
class NoRegistry : public Registry {
 public:
  Result<std::string> readDefault(const RegistryKey&) override {
    return Problem::of(Condition::absent, "this system has no registry");
  }
  std::optional<unsigned long> readNumber(const RegistryKey&, std::string_view) override {
    return std::nullopt;
  }
  Result<> writeDefault(const RegistryKey&, std::string_view) override {
    return Problem::of(Condition::unsupported, "this system has no registry");
  }
  Result<> removeKey(const RegistryKey&) override { return {}; }
  bool removeKeyIfEmpty(const RegistryKey&) override { return false; }
};

// This machine's registry. Only on Windows.
std::unique_ptr<Registry> systemRegistry();

}  // namespace velmor::registration
