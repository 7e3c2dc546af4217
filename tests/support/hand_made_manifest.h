#pragma once

// A host manifest written by hand, as a user or another program might: a sound one for the
// Chromium family, naming `bridge` and allowing `origin`, with `changes` applied (each a member's
// name and the JSON text that replaces its value).

#include <string>
#include <utility>
#include <vector>

inline std::string handMadeManifest(const std::string& bridge, const std::string& origin,
                                    const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::pair<std::string, std::string>> members = {
      {"name", "\"com.velmor.bridge\""},
      {"description", "\"hand-made\""},
      {"path", "\"" + bridge + "\""},
      {"type", "\"stdio\""},
      {"allowed_origins", "[\"" + origin + "\"]"}};
  std::string text = "{";
  for (auto& [key, value] : members) {
    for (const auto& [changed, replacement] : changes) {
      if (changed == key) value = replacement;
    }
    text += (text.size() > 1 ? ",\n  \"" : "\n  \"") + key + "\": " + value;
  }
  return text + "\n}\n";
}
