#include "register/manifest_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "register/host_manifest.h"
#include "register/registration_input.h"

namespace {

using Json = nlohmann::json;

const char* kindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// The parser's message without its exception's name: "line 3, column 1: syntax error ...".
std::string parseErrorText(const Json::parse_error& error) {
  std::string text = error.what();
  size_t start = text.find("] ");
  if (start != std::string::npos) text.erase(0, start + 2);
  if (text.starts_with("parse error at ")) text.erase(0, 15);
  return text;
}

void checkMembers(const Json& manifest, Family family, ManifestCheck& check) {
  auto add = [&](ManifestFault fault, std::string detail = {}) {
    check.problems.push_back({fault, std::move(detail)});
  };
  auto member = [&](const char* key) -> const Json* {
    auto found = manifest.find(key);
    return found == manifest.end() ? nullptr : &*found;
  };

  const Json* name = member("name");
  if (name == nullptr || !name->is_string() || name->get<std::string>() != hostName) {
    add(ManifestFault::wrongName, name == nullptr ? "" : name->dump());
  }

  const Json* description = member("description");
  if (description != nullptr && description->is_string()) {
    check.description = description->get<std::string>();
  }
  if (description == nullptr || !description->is_string() ||
      (family == Family::chromium && check.description.empty())) {
    add(ManifestFault::noDescription);
  }

  const Json* type = member("type");
  if (type == nullptr || !type->is_string() || type->get<std::string>() != "stdio") {
    add(ManifestFault::wrongType, type == nullptr ? "" : type->dump());
  }

  const Json* path = member("path");
  if (path == nullptr || !path->is_string() || path->get<std::string>().empty()) {
    add(ManifestFault::noPath);
  } else {
    check.bridge = path->get<std::string>();
    if (check.bridge[0] != '/') {
      add(ManifestFault::relativePath, check.bridge);
    } else if (check.bridge.find('\0') != std::string::npos) {
      add(ManifestFault::badBridge, " holds a NUL character");
    } else if (std::optional<std::string> problem =
                   bridgePathProblem(platform::currentSystem(), check.bridge)) {
      add(ManifestFault::badBridge, " " + *problem);
    }
  }

  std::string key(allowedListKey(family));
  const Json* allowed = member(key.c_str());
  if (allowed == nullptr || !allowed->is_array()) {
    add(ManifestFault::noAllowedList, key);
    return;
  }
  for (const Json& entry : *allowed) {
    bool valid = entry.is_string() &&
                 (family == Family::chromium ? isExtensionOrigin(entry.get<std::string>())
                                             : isFirefoxAddonId(entry.get<std::string>()));
    if (valid) {
      check.allowed.push_back(entry.get<std::string>());
    } else {
      add(ManifestFault::invalidAllowed, entry.dump());
    }
  }
  if (allowed->empty()) add(ManifestFault::nothingAllowed, key);
}

}  // namespace

std::string_view allowedListKey(Family family) {
  return family == Family::chromium ? "allowed_origins" : "allowed_extensions";
}

bool isBridgeFault(ManifestFault fault) {
  return fault == ManifestFault::badBridge;
}

ManifestCheck checkManifestText(std::string_view text, Family family) {
  ManifestCheck check;
  check.found = true;
  check.writtenByRegister = isOwnManifest(text);
  // The parser reports by exception; none leaves this function.
  Json manifest;
  try {
    manifest = Json::parse(text);
  } catch (const Json::parse_error& error) {
    check.problems.push_back({ManifestFault::notJson, parseErrorText(error)});
    return check;
  }
  if (!manifest.is_object()) {
    check.problems.push_back({ManifestFault::notAnObject, manifest.type_name()});
    return check;
  }
  checkMembers(manifest, family, check);
  return check;
}

ManifestCheck checkManifestFile(const std::string& path, Family family) {
  ManifestCheck check;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    // A missing file, or a missing folder on the way, is simply no manifest; anything else
    // (a folder that may not be searched, a loop of links) hides whatever may be there.
    if (errno != ENOENT && errno != ENOTDIR) check.lookupError = std::strerror(errno);
    return check;
  }
  check.found = true;
  if (!S_ISREG(info.st_mode)) {
    check.problems.push_back({ManifestFault::notAFile, kindOfFile(info.st_mode)});
    return check;
  }
  // Non-blocking, in case a pipe took the file's place since it was looked at.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    check.problems.push_back({ManifestFault::unreadable, std::strerror(errno)});
    return check;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      close(fd);
      check.problems.push_back({ManifestFault::unreadable, std::strerror(error)});
      return check;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > maxManifestBytes) {
      close(fd);
      check.problems.push_back({ManifestFault::tooLarge, {}});
      return check;
    }
  }
  close(fd);
  return checkManifestText(text, family);
}
