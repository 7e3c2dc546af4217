#include "register/windows_places.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "register/host_manifest.h"

namespace {

constexpr std::string_view manifestsBelow = "Velmor\\NativeMessagingHosts";

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

std::string hostKey(const std::string& key) {
  return key + "\\" + std::string(hostName);
}

}  // namespace

std::vector<RegistryPlace> registrySearchOrder(const Browser& browser) {
  const WindowsPlaces& places = browser.onWindows;
  std::vector<RegistryPlace> order;
  if (!places.userViews.empty()) {
    for (const std::string& key : places.keys) {
      order.push_back(
          {{RegistryHive::currentUser, RegistryView::shared, hostKey(key)}, Scope::user});
    }
  }
  for (RegistryView view : places.machineViews) {
    for (const std::string& key : places.keys) {
      order.push_back({{RegistryHive::localMachine, view, hostKey(key)}, Scope::system});
    }
  }
  return order;
}

RegistryKey registryTarget(const Browser& browser, Scope scope) {
  std::string key = hostKey(browser.onWindows.ownKey);
  if (scope == Scope::user) return {RegistryHive::currentUser, RegistryView::shared, key};
  return {RegistryHive::localMachine, RegistryView::bits64, key};
}

std::string windowsManifestsRoot(Scope scope, const WindowsFolders& folders) {
  const std::string& base = scope == Scope::user ? folders.localAppData : folders.programData;
  if (base.empty()) return {};
  return appendWindowsPath(base, manifestsBelow);
}

std::string windowsManifestPath(const Browser& browser, Scope scope,
                                const WindowsFolders& folders) {
  std::string root = windowsManifestsRoot(scope, folders);
  if (root.empty()) return {};
  return appendWindowsPath(appendWindowsPath(root, browser.onWindows.manifestFolder),
                           manifestFileName());
}

std::vector<std::string> windowsProgramPaths(const Browser& browser,
                                             const WindowsFolders& folders) {
  const std::pair<std::string_view, const std::string*> variables[] = {
      {"%LOCALAPPDATA%\\", &folders.localAppData},
      {"%PROGRAMFILES%\\", &folders.programFiles},
      {"%PROGRAMFILES(X86)%\\", &folders.programFilesX86},
  };
  std::vector<std::string> paths;
  for (const std::string& pattern : browser.onWindows.programs) {
    for (const auto& [variable, folder] : variables) {
      if (pattern.starts_with(variable) && !folder->empty()) {
        paths.push_back(appendWindowsPath(*folder, pattern.substr(variable.size())));
      }
    }
  }
  return paths;
}

std::string appendWindowsPath(std::string_view folder, std::string_view component) {
  std::string path(folder);
  while (!path.empty() && isSeparator(path.back())) path.pop_back();
  path.push_back('\\');
  while (!component.empty() && isSeparator(component.front())) component.remove_prefix(1);
  path.append(component);
  return path;
}

bool isAbsoluteWindowsPath(std::string_view path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      isSeparator(path[2])) {
    return true;
  }
  return path.size() > 2 && path[0] == '\\' && path[1] == '\\';
}

std::string resolveBridgePath(std::string_view manifestPath, std::string_view bridge) {
  std::string joined;
  if (isAbsoluteWindowsPath(bridge)) {
    joined = bridge;
  } else {
    size_t slash = manifestPath.find_last_of("\\/");
    std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : manifestPath.substr(0, slash);
    joined = appendWindowsPath(folder, bridge);
  }
  // The drive ("C:") or the share ("\\server\share") stays; "." and ".." are resolved in what
  // follows, and ".." never climbs above it, as Windows resolves a full path.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = std::min(joined.find_first_of("\\/", start), joined.size());
    parts.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
  bool unc = joined.size() > 2 && isSeparator(joined[0]) && isSeparator(joined[1]);
  std::string result;
  size_t first = 0;
  if (unc && parts.size() >= 4) {
    result = "\\\\" + parts[2] + "\\" + parts[3];
    first = 4;
  } else if (!parts.empty()) {
    result = parts[0];
    first = 1;
  }
  std::vector<std::string> kept;
  for (size_t index = first; index < parts.size(); ++index) {
    const std::string& part = parts[index];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  for (const std::string& part : kept) result += "\\" + part;
  return result;
}

bool sameWindowsPath(std::string_view one, std::string_view other) {
  auto fold = [](char c) {
    if (c == '/') return '\\';
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  return one.size() == other.size() &&
         std::equal(one.begin(), one.end(), other.begin(),
                    [&](char a, char b) { return fold(a) == fold(b); });
}

std::string adminOnlyFolderSecurityDescriptor() {
  // D:P a protected list; OICI: inherited by the files and folders made inside; FA all access;
  // FRFX read and run. SY SYSTEM, BA the administrators, BU the users.
  return "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
}

FolderOwnerAction systemFolderOwnerAction(std::string_view ownerSid, std::string_view ownSid) {
  constexpr std::string_view trusted[] = {
      "S-1-5-18",                                                        // SYSTEM
      "S-1-5-32-544",                                                    // BUILTIN\Administrators
      "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
  };
  if (ownerSid.empty()) return FolderOwnerAction::refuse;
  if (std::find(std::begin(trusted), std::end(trusted), ownerSid) != std::end(trusted)) {
    return FolderOwnerAction::keep;
  }
  return ownerSid == ownSid ? FolderOwnerAction::takeOwnership : FolderOwnerAction::refuse;
}

std::string temporaryFileName(std::string_view path, std::string_view random) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = std::string(path) + ".velmor-register-";
  for (char byte : random) {
    unsigned char value = static_cast<unsigned char>(byte);
    name += digits[value >> 4];
    name += digits[value & 0xf];
  }
  return name;
}
