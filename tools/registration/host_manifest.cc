#include "registration/host_manifest.h"

namespace {

// Escapes what JSON requires; every other byte, UTF-8 included, is kept as it is.
std::string jsonString(std::string_view text) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      out += "\\u00";
      out.push_back(hexDigits[byte >> 4]);
      out.push_back(hexDigits[byte & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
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
