#include "register/doctor/folders/proxy_route.h"

#include <vector>

#include "applink/app_endpoint.h"
#include "common/text/path_list.h"
#include "register/doctor/folders/app_check.h"
#include "register/system/paths.h"

namespace velmor::registration {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// What the key file `text` (a Flatpak's metadata or override) says of talking to the proxy: yes,
// no, or nothing. Bus access of every name (the session-bus socket) counts as leave to talk.
std::optional<bool> permissionIn(std::string_view text) {
  std::optional<bool> said;
  std::string_view section;
  for (const std::string& raw : splitList(text, '\n')) {
    std::string_view line = trimmed(raw);
    if (line.starts_with('[') && line.ends_with(']')) {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trimmed(line.substr(0, equals));
    std::string_view value = trimmed(line.substr(equals + 1));
    if (section == "Session Bus Policy" && key == nativeMessagingProxyName) {
      said = value == "talk" || value == "own";
    } else if (section == "Context" && key == "sockets") {
      for (const std::string& socket : splitList(value, ';')) {
        if (socket == "session-bus") said = true;
        if (socket == "!session-bus") said = false;
      }
    }
  }
  return said;
}

// Whether `c` is a blank of a prefs.js line, as Firefox's and JavaScript's parsers take it.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The value of user_pref("<preference>", <integer>) at the start of `text` (just after
// "user_pref("), if that is what stands there: blanks around each part, an integer of at most 9
// digits. Read step by step, so that no length of blanks costs more than one pass.
std::optional<int> preferenceAt(std::string_view text) {
  auto skipBlanks = [&] {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  };
  auto take = [&](std::string_view word) {
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
  };
  skipBlanks();
  if (!take("\"") || !take(proxyPreference) || !take("\"")) return std::nullopt;
  skipBlanks();
  if (!take(",")) return std::nullopt;
  skipBlanks();
  bool negative = take("-");
  int value = 0;
  size_t digits = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    if (digits == 9) return std::nullopt;
    value = value * 10 + (text[digits] - '0');
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  skipBlanks();
  if (!take(")")) return std::nullopt;
  return negative ? -value : value;
}

// The preference's value in a profile's prefs.js or user.js, if the file sets it: the last line
// that does.
std::optional<int> preferenceIn(std::string_view text) {
  static constexpr std::string_view call = "user_pref(";
  std::optional<int> value;
  for (size_t at = text.find(call); at != std::string_view::npos; at = text.find(call, at + 1)) {
    if (std::optional<int> set = preferenceAt(text.substr(at + call.size()))) value = set;
  }
  return value;
}

// The folders of the browser's profiles in the sandbox: one or two levels below each folder that
// its Flatpak keeps (~/.mozilla/firefox/<profile>), and where Firefox keeps new profiles under its
// configuration folder (config/mozilla/firefox/<profile>).
std::vector<std::string> profileFolders(const Browser& browser, const SandboxTarget& sandbox) {
  std::vector<std::string> tops;
  for (const std::string& kept : browser.flatpakPersists) {
    tops.push_back(platform::appendPathComponent(sandbox.folder, std::string_view(kept).substr(2)));
  }
  tops.push_back(platform::appendPathComponent(sandbox.folder, "config/mozilla"));
  std::vector<std::string> profiles;
  for (const std::string& top : tops) {
    Result<std::vector<std::string>> names = platform::folderEntries(top);
    if (!names) continue;
    for (const std::string& name : *names) {
      std::string below = platform::appendPathComponent(top, name);
      profiles.push_back(below);
      Result<std::vector<std::string>> deeper = platform::folderEntries(below);
      if (!deeper) continue;
      for (const std::string& deep : *deeper) {
        profiles.push_back(platform::appendPathComponent(below, deep));
      }
    }
  }
  return profiles;
}

}  // namespace

ProxyRoute proxyRoute(const DoctorInput& input, const SandboxTarget& sandbox, Disk& disk) {
  ProxyRoute route;
  route.service = nativeMessagingProxyService(input.dataHome, input.dataDirs, input.folders.root);

  const std::string& id = sandbox.browser->flatpakId;
  std::vector<std::string> permissionFiles = {
      platform::appendPathComponent(sandbox.installedAt, "current/active/metadata"),
      platform::appendPathComponent(underRoot(input.folders.root, "/var/lib/flatpak/overrides"),
                                    id)};
  if (!input.dataHome.empty()) {
    permissionFiles.push_back(
        platform::appendPathComponent(input.dataHome, "flatpak/overrides/" + id));
  }
  // Each overrides the one before.
  for (const std::string& file : permissionFiles) {
    Result<std::string> text = disk.read(file);
    if (!text) continue;
    if (std::optional<bool> said = permissionIn(*text)) {
      route.permitted = *said;
      route.permissionFile = file;
    }
  }

  for (const std::string& profile : profileFolders(*sandbox.browser, sandbox)) {
    // user.js is read after prefs.js, and wins.
    for (const char* name : {"user.js", "prefs.js"}) {
      std::string file = platform::appendPathComponent(profile, name);
      Result<std::string> text = disk.read(file);
      if (!text) continue;
      std::optional<int> value = preferenceIn(*text);
      if (!value) continue;
      if (!route.preference || (*route.preference == 0 && *value != 0)) {
        route.preference = value;
        route.preferenceFile = file;
      }
      break;
    }
  }
  return route;
}

}  // namespace velmor::registration
