#include "register/system/paths.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/platform.h"

namespace velmor::registration {

namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

std::string underRoot(std::string_view root, std::string_view path) {
  if (root.empty()) return std::string(path);
  size_t start = path.find_first_not_of('/');
  return platform::appendPathComponent(root, start == path.npos ? "" : path.substr(start));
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

}  // namespace velmor::registration
