// The browser table, as one table of (browser, system) -> where the browser reads the host: the
// folders of each scope on Linux and macOS, its Snap and Flatpak on Linux, and on Windows the keys
// it reads in its order, the key and manifest velmor-register writes for it, and its policies'
// key. A browser added to the table adds its rows here; the rules that make these places out of
// the table are tested in browser_places_test.cc.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "register/browsers/browser_table.h"
#include "register/browsers/manifest_folders.h"
#include "register/browsers/registry_places.h"
#include "register/browsers/user_folders.h"
#include "support/bridge_harness.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

using platform::System;

// A home, a configuration folder and a root that exist nowhere, so that no folder of this machine
// (a channel that has run here, /usr/lib64) counts.
const UserFolders folders{"/h", "/h/.config", "/r"};
const WindowsFolders windowsFolders{"C:\\Users\\ann\\AppData\\Local", "C:\\ProgramData",
                                    "C:\\Program Files", "C:\\Program Files (x86)"};

struct Row {
  const char* browser;
  System system;
  // False where velmor-register knows no folder or key of the browser on that system.
  bool offered = true;
  // Linux and macOS: the folders the browser reads, in its order, for the user (home /h,
  // configuration folder /h/.config) and for every user (under the root /r), where nothing has
  // run yet; then where every channel has run, every folder used only where present is there and
  // every bundle found (empty: the same).
  std::vector<std::string> user = {};
  std::vector<std::string> machine = {};
  std::vector<std::string> userOnceRun = {};
  std::vector<std::string> machineWhereUsed = {};
  // Linux: the names of its Snap and its Flatpak; empty where it has none. Where its Flatpak reads
  // manifests inside its sandbox (below /h/.var/app/<id>), and those of its folders that the
  // Flatpak does not keep, where no manifest can reach it.
  std::string snap = {};
  std::string flatpak = {};
  std::vector<std::string> inSandbox = {};
  std::vector<std::string> lostInSandbox = {};
  // Windows: the keys it reads in its order, each "HKCU", "HKLM32" or "HKLM64" and the key below
  // Software that holds NativeMessagingHosts; what velmor-register writes for it, each key below
  // Software and the folder of the manifest it names ("Google\Chrome in chrome"); and the key of
  // its policies, empty where none is known.
  std::vector<std::string> keys = {};
  std::vector<std::string> writes = {};
  std::string policies = {};
};

const std::string support = "/h/Library/Application Support/";

const Row rows[] = {
    // Each channel in a folder of its own once it has run: beta, dev ("unstable"), canary.
    {.browser = "chrome",
     .system = System::linuxOs,
     .user = {"/h/.config/google-chrome/NativeMessagingHosts"},
     .machine = {"/r/etc/opt/chrome/native-messaging-hosts"},
     .userOnceRun = {"/h/.config/google-chrome/NativeMessagingHosts",
                     "/h/.config/google-chrome-beta/NativeMessagingHosts",
                     "/h/.config/google-chrome-unstable/NativeMessagingHosts",
                     "/h/.config/google-chrome-canary/NativeMessagingHosts"},
     .flatpak = "com.google.Chrome",
     .inSandbox = {"config/google-chrome/NativeMessagingHosts"}},
    {.browser = "chrome",
     .system = System::macOs,
     .user = {support + "Google/Chrome/NativeMessagingHosts"},
     .machine = {"/r/Library/Google/Chrome/NativeMessagingHosts"},
     .userOnceRun = {support + "Google/Chrome/NativeMessagingHosts",
                     support + "Google/Chrome Beta/NativeMessagingHosts",
                     support + "Google/Chrome Dev/NativeMessagingHosts",
                     support + "Google/Chrome Canary/NativeMessagingHosts"}},
    {.browser = "chrome",
     .system = System::windows,
     .keys = {"HKCU Google\\Chrome", "HKLM32 Google\\Chrome", "HKLM64 Google\\Chrome"},
     .writes = {"Google\\Chrome in chrome"},
     .policies = "Software\\Policies\\Google\\Chrome"},

    {.browser = "chromium",
     .system = System::linuxOs,
     .user = {"/h/.config/chromium/NativeMessagingHosts"},
     .machine = {"/r/etc/chromium/native-messaging-hosts"},
     .snap = "chromium",
     .flatpak = "org.chromium.Chromium",
     .inSandbox = {"config/chromium/NativeMessagingHosts"}},
    {.browser = "chromium",
     .system = System::macOs,
     .user = {support + "Chromium/NativeMessagingHosts"},
     .machine = {"/r/Library/Application Support/Chromium/NativeMessagingHosts"}},
    // A build that is not Google's reads Chromium's key first, then Chrome's.
    {.browser = "chromium",
     .system = System::windows,
     .keys = {"HKCU Chromium", "HKCU Google\\Chrome", "HKLM32 Chromium", "HKLM32 Google\\Chrome",
              "HKLM64 Chromium", "HKLM64 Google\\Chrome"},
     .writes = {"Chromium in chromium"},
     .policies = "Software\\Policies\\Chromium"},

    // Beta and Dev on Linux (no Canary there), and Canary too on macOS, once they have run.
    {.browser = "edge",
     .system = System::linuxOs,
     .user = {"/h/.config/microsoft-edge/NativeMessagingHosts"},
     .machine = {"/r/etc/opt/edge/native-messaging-hosts"},
     .userOnceRun = {"/h/.config/microsoft-edge/NativeMessagingHosts",
                     "/h/.config/microsoft-edge-beta/NativeMessagingHosts",
                     "/h/.config/microsoft-edge-dev/NativeMessagingHosts"},
     .flatpak = "com.microsoft.Edge",
     .inSandbox = {"config/microsoft-edge/NativeMessagingHosts"}},
    {.browser = "edge",
     .system = System::macOs,
     .user = {support + "Microsoft Edge/NativeMessagingHosts"},
     .machine = {"/r/Library/Microsoft/Edge/NativeMessagingHosts"},
     .userOnceRun = {support + "Microsoft Edge/NativeMessagingHosts",
                     support + "Microsoft Edge Beta/NativeMessagingHosts",
                     support + "Microsoft Edge Dev/NativeMessagingHosts",
                     support + "Microsoft Edge Canary/NativeMessagingHosts"}},
    {.browser = "edge",
     .system = System::windows,
     .keys = {"HKCU Microsoft\\Edge", "HKCU Chromium", "HKCU Google\\Chrome",
              "HKLM32 Microsoft\\Edge", "HKLM32 Chromium", "HKLM32 Google\\Chrome",
              "HKLM64 Microsoft\\Edge", "HKLM64 Chromium", "HKLM64 Google\\Chrome"},
     .writes = {"Microsoft\\Edge in edge"},
     .policies = "Software\\Policies\\Microsoft\\Edge"},

    // Brave has been seen reading Chrome's folders rather than its own: it gets Chrome's too, for
    // the machine on both systems and for the user on macOS (on Linux its own user folder is what
    // it has been seen to read); on Windows it has no key of its own and gets Chrome's.
    {.browser = "brave",
     .system = System::linuxOs,
     .user = {"/h/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
     .machine = {"/r/etc/opt/brave/native-messaging-hosts",
                 "/r/etc/opt/chrome/native-messaging-hosts"},
     .snap = "brave",
     .flatpak = "com.brave.Browser",
     .inSandbox = {"config/BraveSoftware/Brave-Browser/NativeMessagingHosts"}},
    {.browser = "brave",
     .system = System::macOs,
     .user = {support + "BraveSoftware/Brave-Browser/NativeMessagingHosts",
              support + "Google/Chrome/NativeMessagingHosts"},
     .machine = {"/r/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts",
                 "/r/Library/Google/Chrome/NativeMessagingHosts"}},
    {.browser = "brave",
     .system = System::windows,
     .keys = {"HKCU Chromium", "HKCU Google\\Chrome", "HKLM32 Chromium", "HKLM32 Google\\Chrome",
              "HKLM64 Chromium", "HKLM64 Google\\Chrome"},
     .writes = {"Google\\Chrome in chrome"},
     .policies = "Software\\Policies\\BraveSoftware\\Brave"},

    {.browser = "vivaldi",
     .system = System::linuxOs,
     .user = {"/h/.config/vivaldi/NativeMessagingHosts"},
     .machine = {"/r/etc/opt/vivaldi/native-messaging-hosts"},
     .snap = "vivaldi",
     .flatpak = "com.vivaldi.Vivaldi",
     .inSandbox = {"config/vivaldi/NativeMessagingHosts"}},
    {.browser = "vivaldi",
     .system = System::macOs,
     .user = {support + "Vivaldi/NativeMessagingHosts"},
     .machine = {"/r/Library/Application Support/Vivaldi/NativeMessagingHosts"}},
    {.browser = "vivaldi",
     .system = System::windows,
     .keys = {"HKCU Chromium", "HKCU Google\\Chrome", "HKLM32 Chromium", "HKLM32 Google\\Chrome",
              "HKLM64 Chromium", "HKLM64 Google\\Chrome"},
     .writes = {"Google\\Chrome in chrome"}},

    // Opera reads Chrome's system folder and, on macOS, Chrome's user folder after its own; on
    // Windows it gets its own key and Chrome's.
    {.browser = "opera",
     .system = System::linuxOs,
     .user = {"/h/.config/opera/NativeMessagingHosts"},
     .machine = {"/r/etc/opt/chrome/native-messaging-hosts"},
     .flatpak = "com.opera.Opera",
     .inSandbox = {"config/opera/NativeMessagingHosts"}},
    {.browser = "opera",
     .system = System::macOs,
     .user = {support + "com.operasoftware.Opera/NativeMessagingHosts",
              support + "Google/Chrome/NativeMessagingHosts"}},
    {.browser = "opera",
     .system = System::windows,
     .keys = {"HKCU Opera Software", "HKCU Google\\Chrome", "HKLM32 Opera Software",
              "HKLM32 Google\\Chrome", "HKLM64 Opera Software", "HKLM64 Google\\Chrome"},
     .writes = {"Opera Software in opera", "Google\\Chrome in chrome"}},

    // Arc, on macOS alone, for the user alone.
    {.browser = "arc", .system = System::linuxOs, .offered = false},
    {.browser = "arc",
     .system = System::macOs,
     .user = {support + "Arc/User Data/NativeMessagingHosts"}},
    {.browser = "arc", .system = System::windows, .offered = false},

    // Firefox keeps ~/.mozilla for hosts even where its profiles have moved to XDG folders; on
    // Windows it reads HKCU through the 64-bit view alone, then both views of HKLM.
    {.browser = "firefox",
     .system = System::linuxOs,
     .user = {"/h/.mozilla/native-messaging-hosts"},
     .machine = {"/r/usr/lib/mozilla/native-messaging-hosts"},
     .machineWhereUsed = {"/r/usr/lib/mozilla/native-messaging-hosts",
                          "/r/usr/lib64/mozilla/native-messaging-hosts"},
     .snap = "firefox",
     .flatpak = "org.mozilla.firefox",
     .inSandbox = {".mozilla/native-messaging-hosts"}},
    {.browser = "firefox",
     .system = System::macOs,
     .user = {support + "Mozilla/NativeMessagingHosts"},
     .machine = {"/r/Library/Application Support/Mozilla/NativeMessagingHosts"}},
    {.browser = "firefox",
     .system = System::windows,
     .keys = {"HKCU Mozilla", "HKLM32 Mozilla", "HKLM64 Mozilla"},
     .writes = {"Mozilla in firefox"}},

    // Thunderbird shares Firefox's folders and key, but not the user's folder on macOS.
    {.browser = "thunderbird",
     .system = System::linuxOs,
     .user = {"/h/.mozilla/native-messaging-hosts"},
     .machine = {"/r/usr/lib/mozilla/native-messaging-hosts"},
     .machineWhereUsed = {"/r/usr/lib/mozilla/native-messaging-hosts",
                          "/r/usr/lib64/mozilla/native-messaging-hosts"},
     .snap = "thunderbird"},
    {.browser = "thunderbird",
     .system = System::macOs,
     .user = {"/h/Library/Mozilla/NativeMessagingHosts"},
     .machine = {"/r/Library/Application Support/Mozilla/NativeMessagingHosts"}},
    {.browser = "thunderbird",
     .system = System::windows,
     .keys = {"HKCU Mozilla", "HKLM32 Mozilla", "HKLM64 Mozilla"},
     .writes = {"Mozilla in firefox"}},

    // LibreWolf's folders are named after it; where it reads on Windows is not known.
    {.browser = "librewolf",
     .system = System::linuxOs,
     .user = {"/h/.librewolf/native-messaging-hosts"},
     .machine = {"/r/usr/lib/librewolf/native-messaging-hosts"},
     .flatpak = "io.gitlab.librewolf-community",
     .inSandbox = {".librewolf/native-messaging-hosts"}},
    {.browser = "librewolf",
     .system = System::macOs,
     .user = {support + "LibreWolf/NativeMessagingHosts"},
     .machine = {"/r/Library/Application Support/LibreWolf/NativeMessagingHosts"}},
    {.browser = "librewolf", .system = System::windows, .offered = false},

    // Waterfox's own folders, which every version reads; Firefox's key.
    {.browser = "waterfox",
     .system = System::linuxOs,
     .user = {"/h/.waterfox/native-messaging-hosts"},
     .machine = {"/r/usr/lib/waterfox/native-messaging-hosts"},
     .machineWhereUsed = {"/r/usr/lib/waterfox/native-messaging-hosts",
                          "/r/usr/lib64/waterfox/native-messaging-hosts"},
     .flatpak = "net.waterfox.waterfox",
     .inSandbox = {".waterfox/native-messaging-hosts"}},
    {.browser = "waterfox",
     .system = System::macOs,
     .user = {support + "Waterfox/NativeMessagingHosts"},
     .machine = {"/r/Library/Application Support/Waterfox/NativeMessagingHosts"}},
    {.browser = "waterfox",
     .system = System::windows,
     .keys = {"HKCU Mozilla", "HKLM32 Mozilla", "HKLM64 Mozilla"},
     .writes = {"Mozilla in firefox"}},

    // Zen reads Firefox's folder, its older builds ~/.zen's: both.
    {.browser = "zen",
     .system = System::linuxOs,
     .user = {"/h/.mozilla/native-messaging-hosts", "/h/.zen/native-messaging-hosts"},
     .machine = {"/r/usr/lib/mozilla/native-messaging-hosts"},
     .machineWhereUsed = {"/r/usr/lib/mozilla/native-messaging-hosts",
                          "/r/usr/lib64/mozilla/native-messaging-hosts"},
     .flatpak = "app.zen_browser.zen",
     .lostInSandbox = {"~/.mozilla/native-messaging-hosts"}},
    {.browser = "zen",
     .system = System::macOs,
     .user = {support + "Mozilla/NativeMessagingHosts"},
     .machine = {"/r/Library/Application Support/Mozilla/NativeMessagingHosts"}},
    {.browser = "zen", .system = System::windows, .offered = false},

    {.browser = "floorp",
     .system = System::linuxOs,
     .user = {"/h/.mozilla/native-messaging-hosts", "/h/.floorp/native-messaging-hosts"},
     .machine = {"/r/usr/lib/mozilla/native-messaging-hosts"},
     .machineWhereUsed = {"/r/usr/lib/mozilla/native-messaging-hosts",
                          "/r/usr/lib64/mozilla/native-messaging-hosts"},
     .flatpak = "one.ablaze.floorp",
     .lostInSandbox = {"~/.mozilla/native-messaging-hosts"}},
    {.browser = "floorp",
     .system = System::macOs,
     .user = {support + "Mozilla/NativeMessagingHosts"},
     .machine = {"/r/Library/Application Support/Mozilla/NativeMessagingHosts"}},
    {.browser = "floorp", .system = System::windows, .offered = false},

    // Tor Browser's folder is in the bundle, where one is unpacked; none for every user.
    {.browser = "tor",
     .system = System::linuxOs,
     .userOnceRun = {"/h/.local/share/torbrowser/tbb/x86_64/tor-browser/Browser/TorBrowser/Data/"
                     "Browser/.mozilla/native-messaging-hosts"}},
    {.browser = "tor", .system = System::macOs, .offered = false},
    {.browser = "tor", .system = System::windows, .offered = false},
};

const char* systemName(System system) {
  return system == System::linuxOs ? "linux" : system == System::macOs ? "macos" : "windows";
}

// "HKLM32 Google\Chrome" and the like for a host key, as the rows name it.
std::string keyName(const RegistryKey& key) {
  std::string hive = key.hive == RegistryHive::currentUser ? "HKCU"
                     : key.view == RegistryView::bits32    ? "HKLM32"
                                                           : "HKLM64";
  const std::string below = "Software\\";
  const std::string host = "\\NativeMessagingHosts\\com.velmor.bridge";
  std::string path = key.path;
  if (path.starts_with(below) && path.ends_with(host)) {
    path = path.substr(below.size(), path.size() - below.size() - host.size());
  }
  return hive + " " + path;
}

// A row's path ("/h/..." or "/r/...") in the home and root of a test.
std::string placed(const std::string& path, const UserFolders& in) {
  if (path.starts_with("/h/")) return in.home + path.substr(2);
  if (path.starts_with("/r/")) return in.root + path.substr(2);
  return path;
}

// A row's list of folders, placed; `otherwise` where it is empty.
std::vector<std::string> placed(const std::vector<std::string>& paths,
                                const std::vector<std::string>& otherwise, const UserFolders& in) {
  std::vector<std::string> result;
  for (const std::string& path : paths.empty() ? otherwise : paths) {
    result.push_back(placed(path, in));
  }
  return result;
}

// What velmor-register writes for the browser in `scope`: "KEY in FOLDER" as the rows say it.
std::vector<std::string> written(const Browser& browser, Scope scope) {
  const std::string& base =
      scope == Scope::user ? windowsFolders.localAppData : windowsFolders.programData;
  const std::string below = base + "\\Velmor\\NativeMessagingHosts\\";
  const std::string file = "\\com.velmor.bridge.json";
  std::vector<std::string> writes;
  for (const RegistryWrite& write : registryWrites(browser, scope, windowsFolders)) {
    std::string key = keyName(write.key);
    std::string folder = write.manifest;
    if (folder.starts_with(below) && folder.ends_with(file)) {
      folder = folder.substr(below.size(), folder.size() - below.size() - file.size());
    }
    writes.push_back(key.substr(key.find(' ') + 1) + " in " + folder + " (" +
                     key.substr(0, key.find(' ')) + ")");
  }
  return writes;
}

TEST(BrowserTable, EachBrowserReadsItsFoldersAndKeysOnEachSystem) {
  std::set<std::pair<std::string, System>> covered;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.browser) + " on " + systemName(row.system));
    const Browser* browser = findBrowser(row.browser);
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(covered.insert({row.browser, row.system}).second) << "two rows";
    EXPECT_EQ(offeredOn(*browser, row.system), row.offered);
    if (!row.offered) continue;
    if (row.system != System::windows) {
      EXPECT_EQ(manifestFolders(*browser, row.system, Scope::user, folders), row.user);
      EXPECT_EQ(manifestFolders(*browser, row.system, Scope::system, folders), row.machine);
      // Once every channel has run here, every folder used where present is, and a bundle is
      // unpacked: the folders above each of those the row expects are made.
      harness::TempHome home("table-home");
      harness::TempHome root("table-root");
      const UserFolders ran{home.path(), home.path() + "/.config", root.path()};
      const std::vector<std::string> user = placed(row.userOnceRun, row.user, ran);
      const std::vector<std::string> machine = placed(row.machineWhereUsed, row.machine, ran);
      for (const std::vector<std::string>* list : {&user, &machine}) {
        for (const std::string& folder : *list) {
          std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
        }
      }
      EXPECT_EQ(manifestFolders(*browser, row.system, Scope::user, ran), user);
      EXPECT_EQ(manifestFolders(*browser, row.system, Scope::system, ran), machine);

      std::set<std::pair<Sandbox, std::string>> sandboxes;
      for (const SandboxPlace& place : sandboxPlaces(*browser, row.system, folders, "/h/.local")) {
        sandboxes.insert({place.kind, place.path.substr(place.path.find_last_of('/') + 1)});
      }
      std::set<std::pair<Sandbox, std::string>> expected;
      if (!row.snap.empty()) expected.insert({Sandbox::snap, row.snap});
      if (!row.flatpak.empty()) expected.insert({Sandbox::flatpak, row.flatpak});
      EXPECT_EQ(sandboxes, expected);
      if (row.system == System::linuxOs && !row.flatpak.empty()) {
        SandboxManifestFolders inside = sandboxManifestFolders(*browser, "/h");
        std::vector<std::string> read;
        for (const std::string& folder : inside.read) {
          read.push_back(folder.substr(("/h/.var/app/" + row.flatpak + "/").size()));
        }
        EXPECT_EQ(read, row.inSandbox);
        EXPECT_EQ(inside.lost, row.lostInSandbox);
      }
      continue;
    }
    std::vector<std::string> keys;
    for (const RegistryPlace& place : registrySearchOrder(*browser)) {
      keys.push_back(keyName(place.key));
      EXPECT_EQ(place.scope,
                place.key.hive == RegistryHive::currentUser ? Scope::user : Scope::system);
    }
    EXPECT_EQ(keys, row.keys);
    std::vector<std::string> forUser;
    std::vector<std::string> forAll;
    for (const std::string& write : row.writes) {
      forUser.push_back(write + " (HKCU)");
      forAll.push_back(write + " (HKLM64)");
    }
    EXPECT_EQ(written(*browser, Scope::user), forUser);
    EXPECT_EQ(written(*browser, Scope::system), forAll);
    EXPECT_EQ(browser->onWindows.policyKey, row.policies);
  }
  // Every browser of the table has its three rows.
  for (const Browser& browser : browserTable()) {
    for (System system : {System::linuxOs, System::macOs, System::windows}) {
      EXPECT_EQ(covered.count({browser.name, system}), 1u)
          << browser.name << " has no row for " << systemName(system);
    }
  }
}

// What every command and doctor take from each row, whichever browser it is: a name that
// --browser finds it by and --help names on each system where it is offered, and on Windows keys
// to read through both hives, among them the one written for it and those of the browser it is
// also written as.
TEST(BrowserTable, EveryRowCanBeRegisteredWhereItIsOffered) {
  std::set<std::string> names;
  for (const Browser& browser : browserTable()) {
    SCOPED_TRACE(browser.name);
    EXPECT_TRUE(names.insert(browser.name).second) << "named twice";
    EXPECT_EQ(findBrowser(browser.name), &browser);
    EXPECT_FALSE(browser.displayName.empty());
    for (System system : {System::linuxOs, System::macOs, System::windows}) {
      SCOPED_TRACE(systemName(system));
      std::string listed = ", " + browserNames(system) + ", ";
      bool offered = offeredOn(browser, system);
      EXPECT_EQ(listed.find(", " + browser.name + ", ") != std::string::npos, offered);
      if (!offered) continue;
      if (system != System::windows) continue;
      const WindowsPlaces& windows = browser.onWindows;
      EXPECT_FALSE(windows.manifestFolder.empty());
      EXPECT_NE(std::find(windows.keys.begin(), windows.keys.end(), windows.ownKey),
                windows.keys.end());
      if (!windows.alsoWrites.empty()) {
        const Browser* other = findBrowser(windows.alsoWrites);
        ASSERT_NE(other, nullptr);
        EXPECT_NE(std::find(windows.keys.begin(), windows.keys.end(), other->onWindows.ownKey),
                  windows.keys.end());
      }
    }
  }
  EXPECT_EQ(findBrowser("safari"), nullptr);
  EXPECT_TRUE(browserNames(System::linuxOs).starts_with(browserTable().front().name + ", "));
}

}  // namespace
