#pragma once

// In-memory stand-ins for a system's disk and registry, so that velmor-register's commands and
// doctor for every system run in-process on any machine. Each test owns its own.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "register/system/disk.h"
#include "register/system/registry.h"
#include "register/system/stores.h"

namespace harness {

using velmor::Condition;
using velmor::Problem;
using velmor::Result;
using velmor::registration::Disk;
using velmor::registration::maxManifestBytes;
using velmor::registration::Registry;
using velmor::registration::RegistryHive;
using velmor::registration::RegistryKey;
using velmor::registration::RegistryView;
using velmor::registration::Scope;
using velmor::registration::SystemStores;
using velmor::registration::Written;

class MemoryDisk : public Disk {
 public:
  // Files by path, with their text; programs, which exist and can be started; folders.
  std::map<std::string, std::string> files;
  std::set<std::string> programs;
  std::set<std::string> folders;
  // What reading a path finds instead of a file, e.g. Problem{"Access denied"}, which cannot be
  // read, or Problem::of(Condition::wrongKind, "a named pipe").
  std::map<std::string, Problem> odd;
  // Writes to these paths fail with the reason given; those to these succeed, but their folder is
  // not flushed, for the reason given.
  std::map<std::string, std::string> failingWrites;
  std::map<std::string, std::string> unflushedWrites;
  // Whether this program runs as an administrator; system folders that another user made, with
  // why they are refused; and the folders made for the administrators alone.
  bool administrator = true;
  std::map<std::string, std::string> othersFolders;
  std::set<std::string> adminOnly;

  Result<std::string> read(const std::string& path) override;
  bool exists(const std::string& path) override;
  Result<> checkProgram(const std::string& path) override;
  Result<Written> writeWhole(const std::string& path, std::string_view text, Scope scope) override;
  Result<> remove(const std::string& path) override;
  Result<> removeEmptyFolders(const std::string& folder, const std::string& last) override;
  Result<> checkSystemWrite() override;
  Result<> makeAdminOnlyFolders(const std::string& top, const std::string& folder) override;

 private:
  bool holdsAnything(const std::string& folder) const;
};

// Keys are told apart by hive, path and, in HKEY_LOCAL_MACHINE, view: HKEY_CURRENT_USER\Software
// is one key in both views.
class MemoryRegistry : public Registry {
 public:
  struct Key {
    std::optional<std::string> text;  // the default value, when it is a string
    bool notText = false;             // the default value is there but is no string
    std::string failure;              // reading the key fails with this
    std::map<std::string, unsigned long> numbers;
  };

  // Sets the key's default value, making it and its parents.
  void put(const RegistryKey& key, const std::string& text);
  Key& at(const RegistryKey& key);
  bool has(const RegistryKey& key) const;
  std::optional<std::string> textOf(const RegistryKey& key) const;

  Result<std::string> readDefault(const RegistryKey& key) override;
  std::optional<unsigned long> readNumber(const RegistryKey& key, std::string_view name) override;
  Result<> writeDefault(const RegistryKey& key, std::string_view text) override;
  Result<> removeKey(const RegistryKey& key) override;
  bool removeKeyIfEmpty(const RegistryKey& key) override;

 private:
  using Id = std::tuple<RegistryHive, RegistryView, std::string>;
  static Id idOf(const RegistryKey& key);
  bool hasSubkeys(const Id& id) const;
  std::map<Id, Key> keys_;
};

// A disk and a registry held together, as the commands take them.
struct MemoryStores {
  MemoryDisk disk;
  MemoryRegistry registry;
  SystemStores stores() { return {disk, registry}; }
};

// Not in memory: the machine's own disk, and no registry, as the commands work on Linux and macOS.
struct PosixStores {
  std::unique_ptr<Disk> disk = velmor::registration::systemDisk();
  velmor::registration::NoRegistry registry;
  SystemStores stores() { return {*disk, registry}; }
};

}  // namespace harness
