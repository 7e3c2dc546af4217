#include "register/manifests/host_manifest.h"

#include "common/text/json_string.h"

namespace velmor::registration {

namespace {

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

std::string member(std::string_view name, std::string_view value) {
  return "  " + jsonString(name) + ": " + jsonString(value) + ",\n";
}

}  // namespace

std::string manifestFileName() {
  return std::string(hostName) + ".json";
}

std::string manifestText(Family family, std::string_view bridgePath,
                         const std::vector<std::string>& allowed) {
  std::string text = "{\n";
  text += member("name", hostName);
  text += member("description", manifestDescription);
  text += member("path", bridgePath);
  text += member("type", "stdio");
  text += family == Family::chromium ? "  \"allowed_origins\": [" : "  \"allowed_extensions\": [";
  for (size_t index = 0; index < allowed.size(); ++index) {
    text += index == 0 ? "\n    " : ",\n    ";
    text += jsonString(allowed[index]);
  }
  text += allowed.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return text;
}

bool isOwnManifest(std::string_view text) {
  return text.starts_with("{\n" + member("name", hostName) +
                          member("description", manifestDescription));
}

}  // namespace velmor::registration
