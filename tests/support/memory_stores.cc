#include "support/memory_stores.h"

namespace harness {

namespace {

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

Result<std::string> MemoryDisk::read(const std::string& path) {
  if (auto found = odd.find(path); found != odd.end()) return found->second;
  if (auto found = files.find(path); found != files.end()) {
    if (found->second.size() > maxManifestBytes) return Problem::of(Condition::tooLarge, "large");
    return found->second;
  }
  if (folders.count(path) != 0) return Problem::of(Condition::wrongKind, "a folder");
  return Problem::of(Condition::absent, "not there");
}

bool MemoryDisk::exists(const std::string& path) {
  return files.count(path) != 0 || programs.count(path) != 0 || folders.count(path) != 0;
}

Result<> MemoryDisk::checkProgram(const std::string& path) {
  if (programs.count(path) != 0) return {};
  if (files.count(path) != 0) return Problem{"is not executable"};
  return Problem::of(Condition::absent, "does not exist");
}

Result<Written> MemoryDisk::writeWhole(const std::string& path, std::string_view text, Scope) {
  if (auto failing = failingWrites.find(path); failing != failingWrites.end()) {
    return Problem{failing->second};
  }
  for (std::string folder = parentOf(path); !folder.empty(); folder = parentOf(folder)) {
    folders.insert(folder);
  }
  files[path] = std::string(text);
  if (auto unflushed = unflushedWrites.find(path); unflushed != unflushedWrites.end()) {
    return Written{Problem{unflushed->second}};
  }
  return Written{};
}

Result<> MemoryDisk::remove(const std::string& path) {
  if (files.erase(path) == 0) return Problem::of(Condition::absent, "No such file");
  return {};
}

bool MemoryDisk::holdsAnything(const std::string& folder) const {
  auto below = [&](const std::string& path) {
    return path.size() > folder.size() && path.starts_with(folder) &&
           (path[folder.size()] == '\\' || path[folder.size()] == '/');
  };
  for (const auto& [path, text] : files) {
    if (below(path)) return true;
  }
  for (const std::string& path : folders) {
    if (below(path)) return true;
  }
  return false;
}

Result<> MemoryDisk::removeEmptyFolders(const std::string& folder, const std::string& last) {
  for (std::string step = folder; !step.empty(); step = parentOf(step)) {
    if (folders.count(step) == 0 || holdsAnything(step)) return {};
    folders.erase(step);
    if (step.size() <= last.size()) return {};
  }
  return {};
}

Result<> MemoryDisk::checkSystemWrite() {
  if (administrator) return {};
  return Problem::of(Condition::refused, "not an administrator");
}

Result<> MemoryDisk::makeAdminOnlyFolders(const std::string& top, const std::string& folder) {
  std::vector<std::string> steps;
  for (std::string step = folder; step.size() >= top.size(); step = parentOf(step)) {
    steps.insert(steps.begin(), step);
    if (step == top) break;
  }
  for (const std::string& step : steps) {
    if (auto refused = othersFolders.find(step); refused != othersFolders.end()) {
      return Problem::of(Condition::otherUser, refused->second);
    }
    folders.insert(step);
    adminOnly.insert(step);
  }
  return {};
}

MemoryRegistry::Id MemoryRegistry::idOf(const RegistryKey& key) {
  RegistryView view = key.hive == RegistryHive::currentUser ? RegistryView::shared : key.view;
  // HKEY_LOCAL_MACHINE's 64-bit view is the registry's own, which a 64-bit program sees as shared.
  if (key.hive == RegistryHive::localMachine && view == RegistryView::shared) {
    view = RegistryView::bits64;
  }
  return {key.hive, view, key.path};
}

void MemoryRegistry::put(const RegistryKey& key, const std::string& text) {
  (void)writeDefault(key, text);
}

MemoryRegistry::Key& MemoryRegistry::at(const RegistryKey& key) {
  return keys_[idOf(key)];
}

bool MemoryRegistry::has(const RegistryKey& key) const {
  return keys_.count(idOf(key)) != 0;
}

std::optional<std::string> MemoryRegistry::textOf(const RegistryKey& key) const {
  auto found = keys_.find(idOf(key));
  if (found == keys_.end()) return std::nullopt;
  return found->second.text;
}

Result<std::string> MemoryRegistry::readDefault(const RegistryKey& key) {
  auto found = keys_.find(idOf(key));
  const Problem absent = Problem::of(Condition::absent, "no such key or default value");
  if (found == keys_.end()) return absent;
  const Key& entry = found->second;
  if (!entry.failure.empty()) return Problem{entry.failure};
  if (entry.notText) return Problem::of(Condition::wrongKind, "not text");
  if (!entry.text) return absent;
  return *entry.text;
}

std::optional<unsigned long> MemoryRegistry::readNumber(const RegistryKey& key,
                                                        std::string_view name) {
  auto found = keys_.find(idOf(key));
  if (found == keys_.end()) return std::nullopt;
  auto number = found->second.numbers.find(std::string(name));
  if (number == found->second.numbers.end()) return std::nullopt;
  return number->second;
}

Result<> MemoryRegistry::writeDefault(const RegistryKey& key, std::string_view text) {
  Id id = idOf(key);
  keys_[id].text = std::string(text);
  keys_[id].notText = false;
  for (std::string parent = parentOf(key.path); !parent.empty(); parent = parentOf(parent)) {
    keys_[{std::get<0>(id), std::get<1>(id), parent}];
  }
  return {};
}

bool MemoryRegistry::hasSubkeys(const Id& id) const {
  const std::string& path = std::get<2>(id);
  for (const auto& [other, key] : keys_) {
    const std::string& below = std::get<2>(other);
    if (std::get<0>(other) == std::get<0>(id) && std::get<1>(other) == std::get<1>(id) &&
        below.size() > path.size() && below.starts_with(path + "\\")) {
      return true;
    }
  }
  return false;
}

Result<> MemoryRegistry::removeKey(const RegistryKey& key) {
  Id id = idOf(key);
  if (hasSubkeys(id)) return Problem{"the key has subkeys"};
  keys_.erase(id);
  return {};
}

bool MemoryRegistry::removeKeyIfEmpty(const RegistryKey& key) {
  Id id = idOf(key);
  auto found = keys_.find(id);
  if (found == keys_.end() || hasSubkeys(id) || found->second.text || found->second.notText ||
      !found->second.numbers.empty()) {
    return false;
  }
  keys_.erase(found);
  return true;
}

}  // namespace harness
