#include "register/manifests/manifest_check.h"

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "register/manifests/bridge_path.h"
#include "register/manifests/extension_ids.h"
#include "register/system/paths.h"

namespace velmor::registration {

namespace {

using Json = nlohmann::json;

// The parser's message without its exception's name: "line 3, column 1: syntax error ...".
std::string parseErrorText(const Json::exception& error) {
  std::string text = error.what();
  size_t start = text.find("] ");
  if (start != std::string::npos) text.erase(0, start + 2);
  if (text.starts_with("parse error at ")) text.erase(0, 15);
  return text;
}

// The bridge named by the manifest at `path`, judged as the browser starts it.
void checkBridge(std::string_view path, const ManifestReader& reader, ManifestCheck& check) {
  auto add = [&](ManifestFault fault, std::string detail) {
    check.problems.push_back({fault, std::move(detail)});
  };
  bool windows = reader.system == platform::System::windows;
  if (!windows && check.bridge[0] != '/') {
    add(ManifestFault::relativePath, check.bridge);
  } else if (check.bridge.find('\0') != std::string::npos) {
    add(ManifestFault::badBridge, " holds a NUL character");
  } else if (windows) {
    check.bridge = resolveBridgePath(path, check.bridge);
    if (Result<> program = reader.disk.checkProgram(check.bridge); !program) {
      add(ManifestFault::badBridge, " " + program.words());
    }
  } else if (Result<> bridge =
                 checkBridgePath(reader.system, underRoot(reader.root, check.bridge), reader.disk);
             !bridge) {
    add(ManifestFault::badBridge, " " + bridge.words());
  }
}

void checkMembers(const Json& manifest, Family family, const ManifestReader& reader,
                  std::string_view path, ManifestCheck& check) {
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

  const Json* bridge = member("path");
  if (bridge == nullptr || !bridge->is_string() || bridge->get<std::string>().empty()) {
    add(ManifestFault::noPath);
  } else {
    check.bridge = bridge->get<std::string>();
    checkBridge(path, reader, check);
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

ManifestCheck checkManifestText(std::string_view text, Family family, const ManifestReader& reader,
                                std::string_view path) {
  ManifestCheck check;
  check.found = true;
  // Nobody's manifest is empty: such a file is what a write cut short leaves.
  check.writtenByRegister = text.empty() || isOwnManifest(text);
  if (text.empty()) {
    check.problems.push_back({ManifestFault::empty, {}});
    return check;
  }
  // The parser reports by exception; none leaves this function. Not only parse_error: a number
  // too large for a double is out_of_range.
  Json manifest;
  try {
    manifest = Json::parse(text);
  } catch (const Json::exception& error) {
    check.problems.push_back({ManifestFault::notJson, parseErrorText(error)});
    return check;
  }
  if (!manifest.is_object()) {
    check.problems.push_back({ManifestFault::notAnObject, manifest.type_name()});
    return check;
  }
  checkMembers(manifest, family, reader, path, check);
  return check;
}

Result<ManifestCheck> checkManifestFile(const std::string& path, Family family,
                                        const ManifestReader& reader) {
  Result<std::string> file = reader.disk.read(path);
  if (file) return checkManifestText(*file, family, reader, path);
  const Problem& problem = file.problem();
  if (problem.is(Condition::hidden)) return problem;
  ManifestCheck check;
  if (problem.is(Condition::absent)) return check;
  check.found = true;
  if (problem.is(Condition::wrongKind)) {
    check.problems.push_back({ManifestFault::notAFile, problem.words});
  } else if (problem.is(Condition::tooLarge)) {
    check.problems.push_back({ManifestFault::tooLarge, {}});
  } else {
    check.problems.push_back({ManifestFault::unreadable, problem.words});
  }
  return check;
}

std::string problemText(const ManifestProblem& problem, const ManifestCheck& check, Family family) {
  const std::string& detail = problem.detail;
  bool chromium = family == Family::chromium;
  std::string key(allowedListKey(family));
  switch (problem.fault) {
    case ManifestFault::notAFile:
      return "is " + detail + ", not a file";
    case ManifestFault::unreadable:
      return "cannot be read (" + detail + ")";
    case ManifestFault::tooLarge:
      static_assert(maxManifestBytes % (1 << 20) == 0, "the limit is said in whole MiB");
      return "is larger than " + std::to_string(maxManifestBytes >> 20) +
             " MiB: no host manifest is";
    case ManifestFault::empty:
      return "is empty, as an interrupted write leaves it";
    case ManifestFault::notJson:
      return "is not valid JSON: " + detail;
    case ManifestFault::notAnObject:
      return "holds a JSON " + detail + ", not an object";
    case ManifestFault::wrongName:
      return detail.empty()
                 ? "has no \"name\"; it must be \"" + std::string(hostName) + "\""
                 : "names the host " + detail + ", not \"" + std::string(hostName) + "\"";
    case ManifestFault::noDescription:
      return chromium ? "has no \"description\" (the Chromium family refuses an empty one)"
                      : "has no \"description\" string (Firefox refuses the manifest)";
    case ManifestFault::wrongType:
      return detail.empty() ? "has no \"type\"; it must be \"stdio\""
                            : "has the type " + detail + ", not \"stdio\"";
    case ManifestFault::noPath:
      return "names no bridge (\"path\" is missing, empty or not a string)";
    case ManifestFault::relativePath:
      return "names the bridge by a relative path, \"" + detail + "\"; it must be absolute";
    case ManifestFault::badBridge:
      return "names the bridge " + check.bridge + ", which" + detail;
    case ManifestFault::noAllowedList:
      return "has no \"" + key + "\" list, so no extension may connect";
    case ManifestFault::invalidAllowed:
      return chromium ? "lists " + detail +
                            " in \"allowed_origins\": not an extension origin "
                            "(chrome-extension://ID/, ID being 32 letters from a to p)"
                      : "lists " + detail +
                            " in \"allowed_extensions\": not an add-on id (name@domain or "
                            "{GUID}), so Firefox refuses the manifest";
    case ManifestFault::nothingAllowed:
      return "allows no extension: its \"" + key + "\" list is empty";
  }
  return "is wrong";
}

}  // namespace velmor::registration
