// What the places of the browser table are made into: patterns expanded for a user and a root,
// wildcards matched, the folders of channels and of /usr/lib64 counted where they are used, a
// browser found by its programs or its profile, the order in which manifests are searched and which
// one a family takes, where Snaps and Flatpaks show, and where programs are on Windows. The table's
// own rows are in browser_table_test.cc.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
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

TEST(BrowserPlaces, FolderPatternsStandForTheHomeAndConfigurationFolders) {
  const UserFolders folders{"/home/ann/", "/home/ann/.config"};
  EXPECT_EQ(expandPattern("~/.mozilla/native-messaging-hosts", folders),
            "/home/ann/.mozilla/native-messaging-hosts");
  EXPECT_EQ(expandPattern("$CONFIG/chromium/NativeMessagingHosts", folders),
            "/home/ann/.config/chromium/NativeMessagingHosts");
  EXPECT_EQ(expandPattern("/etc/chromium/native-messaging-hosts", folders),
            "/etc/chromium/native-messaging-hosts");
  // The configuration folder of the others is XDG_CONFIG_HOME's, whatever CHROME_CONFIG_HOME says.
  EXPECT_EQ(expandPattern("$XDG_CONFIG/mozilla/firefox", folders),
            "/home/ann/.config/mozilla/firefox");
  const UserFolders moved =
      userFoldersOf(System::linuxOs, "/home/ann", "/home/ann/xdg", "/home/ann/chrome");
  EXPECT_EQ(expandPattern("$CONFIG/chromium", moved), "/home/ann/chrome/chromium");
  EXPECT_EQ(expandPattern("$XDG_CONFIG/mozilla/firefox", moved), "/home/ann/xdg/mozilla/firefox");
}

// A "*" stands for any one name: the pattern names the folders here that it matches (a browser
// unpacked where its user put it), sorted, and nothing where none does.
TEST(BrowserPlaces, AWildcardNamesEveryFolderItMatches) {
  harness::TempHome home("register-wildcard");
  const UserFolders folders{home.path(), home.path() + "/.config"};
  const std::string pattern = "~/tbb/*/tor-browser*/Data";
  EXPECT_TRUE(expandMatches(pattern, folders).empty());
  for (const char* folder : {"tbb/x86_64/tor-browser_fr", "tbb/x86_64/tor-browser",
                             "tbb/x86_64/other", "tbb/arm64/tor-browser"}) {
    std::filesystem::create_directories(home.path() + "/" + folder);
  }
  std::ofstream(home.path() + "/tbb/arm64/tor-browser.tar") << "not a folder";
  EXPECT_EQ(expandMatches(pattern, folders),
            (std::vector<std::string>{home.path() + "/tbb/arm64/tor-browser/Data",
                                      home.path() + "/tbb/x86_64/tor-browser/Data",
                                      home.path() + "/tbb/x86_64/tor-browser_fr/Data"}));
  EXPECT_EQ(expandMatches("~/.mozilla", folders),
            std::vector<std::string>{home.path() + "/.mozilla"});
}

// Some systems keep Mozilla's folder under /usr/lib64: Firefox's folder there counts only where
// that folder exists, looked at under a root of the test's own with it and without it.
TEST(BrowserPlaces, FirefoxAlsoReadsLib64WhereThatIsUsed) {
  harness::TempHome root("register-lib64");
  const UserFolders folders{"/nonexistent/home", "/nonexistent/config", root.path()};
  const Browser& firefox = *findBrowser("firefox");
  const std::string lib = root.path() + "/usr/lib/mozilla/native-messaging-hosts";
  const std::string lib64 = root.path() + "/usr/lib64/mozilla/native-messaging-hosts";
  EXPECT_EQ(manifestFolders(firefox, System::linuxOs, Scope::system, folders),
            std::vector<std::string>{lib});
  std::filesystem::create_directories(root.path() + "/usr/lib64/mozilla");
  EXPECT_EQ(manifestFolders(firefox, System::linuxOs, Scope::system, folders),
            (std::vector<std::string>{lib, lib64}));
}

TEST(BrowserPlaces, ChannelFoldersCountOnlyWhereThatChannelHasRun) {
  harness::TempHome home("register-channels");
  const UserFolders folders{home.path(), home.path() + "/.config"};
  const Browser& chrome = *findBrowser("chrome");
  std::filesystem::create_directories(home.path() + "/.config/google-chrome-beta");
  std::filesystem::create_directories(home.path() +
                                      "/Library/Application Support/Google/Chrome Canary");

  EXPECT_EQ(
      manifestFolders(chrome, System::linuxOs, Scope::user, folders),
      (std::vector<std::string>{home.path() + "/.config/google-chrome/NativeMessagingHosts",
                                home.path() + "/.config/google-chrome-beta/NativeMessagingHosts"}));
  std::string support = home.path() + "/Library/Application Support/Google/";
  EXPECT_EQ(manifestFolders(chrome, System::macOs, Scope::user, folders),
            (std::vector<std::string>{support + "Chrome/NativeMessagingHosts",
                                      support + "Chrome Canary/NativeMessagingHosts"}));
}

TEST(BrowserPlaces, ABrowserIsPresentByItsProgramOrItsProfileFolder) {
  // The macOS table, so that nothing installed on this (Linux) machine answers for the home.
  if (std::filesystem::exists("/Applications/Vivaldi.app"))
    GTEST_SKIP() << "Vivaldi is installed here";
  harness::TempHome home("register-present");
  const UserFolders folders{home.path(), home.path() + "/.config"};
  const Browser& vivaldi = *findBrowser("vivaldi");
  EXPECT_FALSE(browserIsPresent(vivaldi, System::macOs, folders));
  std::filesystem::create_directories(home.path() + "/Applications/Vivaldi.app");
  EXPECT_TRUE(browserIsPresent(vivaldi, System::macOs, folders));
  std::filesystem::remove_all(home.path() + "/Applications");
  // A profile folder that holds only the manifests' folder was made for them, not by Vivaldi.
  const std::string profile = home.path() + "/Library/Application Support/Vivaldi";
  std::filesystem::create_directories(profile + "/NativeMessagingHosts");
  EXPECT_FALSE(browserIsPresent(vivaldi, System::macOs, folders));
  std::filesystem::create_directories(profile + "/Default");
  EXPECT_TRUE(browserIsPresent(vivaldi, System::macOs, folders));
  EXPECT_EQ(profilesFound(vivaldi, System::macOs, folders), std::vector<std::string>{profile});
}

TEST(BrowserPlaces, AbsolutePatternsAreLookedAtUnderTheRoot) {
  const UserFolders folders{"/home/ann", "/home/ann/.config", "/tmp/tree"};
  EXPECT_EQ(expandPattern("/etc/chromium/native-messaging-hosts", folders),
            "/tmp/tree/etc/chromium/native-messaging-hosts");
  // The user's own folders stay where they are.
  EXPECT_EQ(expandPattern("$CONFIG/chromium/NativeMessagingHosts", folders),
            "/home/ann/.config/chromium/NativeMessagingHosts");
  EXPECT_EQ(programPaths(*findBrowser("chromium"), System::linuxOs, folders).front(),
            "/tmp/tree/usr/lib/chromium/chromium");
  EXPECT_EQ(programPaths(*findBrowser("vivaldi"), System::macOs, folders),
            (std::vector<std::string>{"/tmp/tree/Applications/Vivaldi.app",
                                      "/home/ann/Applications/Vivaldi.app"}));
}

// The user's folders come first; which file wins then depends on the family: Chromium takes the
// first that exists, Firefox the first it can use.
TEST(BrowserPlaces, UserManifestsAreSearchedBeforeTheSystemOnes) {
  const UserFolders folders{"/nonexistent/home", "/nonexistent/config", "/nonexistent/root"};
  const std::string file = "/com.velmor.bridge.json";
  struct Case {
    const char* browser;
    ManifestChoice choice;
    std::vector<std::pair<Scope, std::string>> order;
  };
  const Case cases[] = {
      {"chromium",
       ManifestChoice::firstFound,
       {{Scope::user, "/nonexistent/config/chromium/NativeMessagingHosts" + file},
        {Scope::system, "/nonexistent/root/etc/chromium/native-messaging-hosts" + file}}},
      {"brave",
       ManifestChoice::firstFound,
       {{Scope::user,
         "/nonexistent/config/BraveSoftware/Brave-Browser/NativeMessagingHosts" + file},
        {Scope::system, "/nonexistent/root/etc/opt/brave/native-messaging-hosts" + file},
        {Scope::system, "/nonexistent/root/etc/opt/chrome/native-messaging-hosts" + file}}},
      {"firefox",
       ManifestChoice::firstUsable,
       {{Scope::user, "/nonexistent/home/.mozilla/native-messaging-hosts" + file},
        {Scope::system, "/nonexistent/root/usr/lib/mozilla/native-messaging-hosts" + file}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    const Browser& browser = *findBrowser(c.browser);
    std::vector<std::pair<Scope, std::string>> order;
    for (const ManifestPlace& place : manifestSearchOrder(browser, System::linuxOs, folders)) {
      order.emplace_back(place.scope, place.path);
    }
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(manifestChoice(browser.family), c.choice);
  }
}

// Where a Snap shows, in /snap/bin or where a system keeps /snap elsewhere, and a Flatpak, in the
// system's installation and the user's; only on Linux. Which browsers have them is the table's.
TEST(BrowserPlaces, SnapsAndFlatpaksShowWhereTheyAreInstalled) {
  const UserFolders folders{"/home/ann", "/home/ann/.config", "/r"};
  const std::string data = "/home/ann/.local/share";
  struct Case {
    const char* browser;
    std::vector<std::pair<Sandbox, std::string>> places;
  };
  const Case cases[] = {
      {"chrome",
       {{Sandbox::flatpak, "/r/var/lib/flatpak/app/com.google.Chrome"},
        {Sandbox::flatpak, data + "/flatpak/app/com.google.Chrome"}}},
      {"chromium",
       {{Sandbox::snap, "/r/snap/bin/chromium"},
        {Sandbox::snap, "/r/var/lib/snapd/snap/bin/chromium"},
        {Sandbox::flatpak, "/r/var/lib/flatpak/app/org.chromium.Chromium"},
        {Sandbox::flatpak, data + "/flatpak/app/org.chromium.Chromium"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    const Browser& browser = *findBrowser(c.browser);
    std::vector<std::pair<Sandbox, std::string>> places;
    for (const SandboxPlace& place : sandboxPlaces(browser, System::linuxOs, folders, data)) {
      places.emplace_back(place.kind, place.path);
    }
    EXPECT_EQ(places, c.places);
    EXPECT_TRUE(sandboxPlaces(browser, System::macOs, folders, data).empty());
    // No user data folder known: the user's Flatpaks cannot be looked for.
    EXPECT_EQ(sandboxPlaces(browser, System::linuxOs, folders, "").size(), c.places.size() - 1);
  }
  // Only Firefox can go through the desktop portal; a sandboxed Chromium cannot start a host.
  EXPECT_EQ(sandboxReach(Family::chromium), SandboxReach::never);
  EXPECT_EQ(sandboxReach(Family::firefox), SandboxReach::throughPortal);
}

// A Flatpak reads its manifests inside its sandbox, which sees of the home only ~/.var/app/<id>:
// the Chromium family in the sandbox's configuration folder, a "~/" folder only where the Flatpak
// keeps it (--persist), and another channel's only where it has run in the sandbox.
TEST(BrowserPlaces, AFlatpakReadsItsManifestsInItsSandboxWhereItsFlatpakKeepsThem) {
  harness::TempHome home("register-sandbox-folders");
  const std::string sandbox = home.path() + "/.var/app/";
  auto gecko = [](std::vector<std::string> user, std::vector<std::string> persists) {
    Browser browser{"gecko", "Gecko", Family::firefox, {}, {}};
    for (std::string& folder : user) browser.onLinux.user.push_back({std::move(folder)});
    browser.flatpakId = "org.example.Gecko";
    browser.flatpakPersists = std::move(persists);
    return browser;
  };
  struct Case {
    const char* name;
    Browser browser;
    std::vector<std::string> read;  // below the sandboxes' folder
    std::vector<std::string> lost;
  };
  const Case cases[] = {
      {"Chromium", *findBrowser("chromium"),
       {"org.chromium.Chromium/config/chromium/NativeMessagingHosts"}, {}},
      {"Google Chrome, whose beta has not run in its sandbox", *findBrowser("chrome"),
       {"com.google.Chrome/config/google-chrome/NativeMessagingHosts"}, {}},
      {"Firefox, whose Flatpak keeps ~/.mozilla", *findBrowser("firefox"),
       {"org.mozilla.firefox/.mozilla/native-messaging-hosts"}, {}},
      {"a Gecko browser reading ~/.mozilla, whose Flatpak keeps only ~/.gecko",
       gecko({"~/.gecko/native-messaging-hosts", "~/.mozilla/native-messaging-hosts"}, {"~/.gecko"}),
       {"org.example.Gecko/.gecko/native-messaging-hosts"},
       {"~/.mozilla/native-messaging-hosts"}},
      {"a folder that only starts like the one kept",
       gecko({"~/.mozilla-beta/native-messaging-hosts"}, {"~/.mozilla"}), {},
       {"~/.mozilla-beta/native-messaging-hosts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxManifestFolders folders = sandboxManifestFolders(c.browser, home.path());
    std::vector<std::string> read;
    for (const std::string& folder : folders.read) read.push_back(folder.substr(sandbox.size()));
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(folders.lost, c.lost);
  }
  std::filesystem::create_directories(sandbox + "com.google.Chrome/config/google-chrome-beta");
  EXPECT_EQ(sandboxManifestFolders(*findBrowser("chrome"), home.path()).read,
            (std::vector<std::string>{
                sandbox + "com.google.Chrome/config/google-chrome/NativeMessagingHosts",
                sandbox + "com.google.Chrome/config/google-chrome-beta/NativeMessagingHosts"}));
}

TEST(BrowserPlaces, ProgramsAreFoundInTheProgramFolders) {
  WindowsFolders folders{"C:\\Users\\ann\\AppData\\Local", "", "C:\\Program Files", ""};
  EXPECT_EQ(windowsProgramPaths(*findBrowser("vivaldi"), folders),
            (std::vector<std::string>{
                "C:\\Users\\ann\\AppData\\Local\\Vivaldi\\Application\\vivaldi.exe",
                "C:\\Program Files\\Vivaldi\\Application\\vivaldi.exe"}));
  EXPECT_EQ(windowsProgramPaths(*findBrowser("firefox"), folders),
            (std::vector<std::string>{"C:\\Program Files\\Mozilla Firefox\\firefox.exe"}));
  // Where the folder of the manifests is unknown, so is the manifest.
  EXPECT_EQ(windowsManifestPath(*findBrowser("chrome"), Scope::system, folders), "");
  EXPECT_EQ(windowsManifestPath(*findBrowser("chrome"), Scope::user, WindowsFolders{}), "");
}

}  // namespace
