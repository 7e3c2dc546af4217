#include "registration/browser_table.h"

#include <sys/stat.h>

#include "platform/platform.h"

namespace {

ManifestFolder channel(std::string pattern) { return {std::move(pattern), false}; }

// An app bundle may sit in the machine's Applications folder or in the user's own.
std::vector<std::string> macApps(std::initializer_list<std::string_view> bundles) {
  std::vector<std::string> patterns;
  for (std::string_view bundle : bundles) {
    patterns.push_back("/Applications/" + std::string(bundle));
    patterns.push_back("~/Applications/" + std::string(bundle));
  }
  return patterns;
}

std::vector<Browser> makeTable() {
  const std::string support = "~/Library/Application Support/";
  std::vector<Browser> table;

  table.push_back({"chrome", "Google Chrome", Family::chromium,
                   {{{"$CONFIG/google-chrome/NativeMessagingHosts"},
                     channel("$CONFIG/google-chrome-beta/NativeMessagingHosts"),
                     channel("$CONFIG/google-chrome-unstable/NativeMessagingHosts")},
                    {{"/etc/opt/chrome/native-messaging-hosts"}},
                    {"/opt/google/chrome/chrome", "/opt/google/chrome-beta/chrome",
                     "/opt/google/chrome-unstable/chrome"}},
                   {{{support + "Google/Chrome/NativeMessagingHosts"},
                     channel(support + "Google/Chrome Beta/NativeMessagingHosts"),
                     channel(support + "Google/Chrome Dev/NativeMessagingHosts"),
                     channel(support + "Google/Chrome Canary/NativeMessagingHosts")},
                    {{"/Library/Google/Chrome/NativeMessagingHosts"}},
                    macApps({"Google Chrome.app", "Google Chrome Beta.app", "Google Chrome Dev.app",
                             "Google Chrome Canary.app"})}});

  table.push_back({"chromium", "Chromium", Family::chromium,
                   {{{"$CONFIG/chromium/NativeMessagingHosts"}},
                    {{"/etc/chromium/native-messaging-hosts"}},
                    {"/usr/lib/chromium/chromium", "/usr/bin/chromium", "/usr/bin/chromium-browser"}},
                   {{{support + "Chromium/NativeMessagingHosts"}},
                    {{"/Library/Application Support/Chromium/NativeMessagingHosts"}},
                    macApps({"Chromium.app"})}});

  table.push_back({"edge", "Microsoft Edge", Family::chromium,
                   {{{"$CONFIG/microsoft-edge/NativeMessagingHosts"}},
                    {{"/etc/opt/edge/native-messaging-hosts"}},
                    {"/opt/microsoft/msedge/msedge", "/usr/bin/microsoft-edge"}},
                   {{{support + "Microsoft Edge/NativeMessagingHosts"}},
                    {{"/Library/Microsoft/Edge/NativeMessagingHosts"}},
                    macApps({"Microsoft Edge.app"})}});

  // Brave's own folders are not always the ones it reads: builds have been seen reading
  // Chrome's system folder on Linux and Chrome's user folder on macOS, so both are written.
  table.push_back({"brave", "Brave", Family::chromium,
                   {{{"$CONFIG/BraveSoftware/Brave-Browser/NativeMessagingHosts"}},
                    {{"/etc/opt/brave/native-messaging-hosts"},
                     {"/etc/opt/chrome/native-messaging-hosts"}},
                    {"/opt/brave.com/brave/brave", "/usr/bin/brave-browser"}},
                   {{{support + "BraveSoftware/Brave-Browser/NativeMessagingHosts"},
                     {support + "Google/Chrome/NativeMessagingHosts"}},
                    {{"/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts"}},
                    macApps({"Brave Browser.app"})}});

  table.push_back({"vivaldi", "Vivaldi", Family::chromium,
                   {{{"$CONFIG/vivaldi/NativeMessagingHosts"}},
                    {{"/etc/opt/vivaldi/native-messaging-hosts"}},
                    {"/opt/vivaldi/vivaldi", "/usr/bin/vivaldi"}},
                   {{{support + "Vivaldi/NativeMessagingHosts"}},
                    {{"/Library/Application Support/Vivaldi/NativeMessagingHosts"}},
                    macApps({"Vivaldi.app"})}});

  // Firefox keeps ~/.mozilla for hosts even where its profiles have moved to XDG folders.
  table.push_back({"firefox", "Firefox", Family::firefox,
                   {{{"~/.mozilla/native-messaging-hosts"}},
                    {{"/usr/lib/mozilla/native-messaging-hosts"},
                     channel("/usr/lib64/mozilla/native-messaging-hosts")},
                    {"/usr/lib/firefox/firefox", "/usr/lib/firefox-esr/firefox-esr",
                     "/usr/bin/firefox", "/usr/bin/firefox-esr"}},
                   {{{support + "Mozilla/NativeMessagingHosts"}},
                    {{"/Library/Application Support/Mozilla/NativeMessagingHosts"}},
                    macApps({"Firefox.app", "Firefox Developer Edition.app",
                             "Firefox Nightly.app"})}});
  return table;
}

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

std::string parentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

const std::vector<Browser>& browserTable() {
  static const std::vector<Browser> table = makeTable();
  return table;
}

const Browser* findBrowser(std::string_view name) {
  for (const Browser& browser : browserTable()) {
    if (browser.name == name) return &browser;
  }
  return nullptr;
}

std::string browserNames() {
  std::string names;
  for (const Browser& browser : browserTable()) {
    if (!names.empty()) names += ", ";
    names += browser.name;
  }
  return names;
}

std::string expandPattern(std::string_view pattern, const UserFolders& folders) {
  if (pattern.starts_with("~/")) return platform::appendPathComponent(folders.home, pattern.substr(2));
  if (pattern.starts_with("$CONFIG/")) {
    return platform::appendPathComponent(folders.config, pattern.substr(8));
  }
  return std::string(pattern);
}

std::vector<std::string> manifestFolders(const Browser& browser, HostOs os, Scope scope,
                                         const UserFolders& folders) {
  const BrowserPlaces& places = browser.places(os);
  std::vector<std::string> result;
  for (const ManifestFolder& folder : scope == Scope::user ? places.user : places.system) {
    std::string path = expandPattern(folder.pattern, folders);
    if (folder.always || exists(parentFolder(path))) result.push_back(path);
  }
  return result;
}

bool browserIsPresent(const Browser& browser, HostOs os, const UserFolders& folders) {
  const BrowserPlaces& places = browser.places(os);
  for (const std::string& program : places.programs) {
    if (exists(expandPattern(program, folders))) return true;
  }
  return exists(parentFolder(expandPattern(places.user.front().pattern, folders)));
}
