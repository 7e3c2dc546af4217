#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "register/browsers/browser_table.h"
#include "register/browsers/manifest_folders.h"
#include "register/doctor/folders/app_check.h"
#include "register/manifests/bridge_path.h"
#include "register/manifests/extension_ids.h"
#include "register/manifests/host_manifest.h"
#include "register/manifests/manifest_check.h"
#include "register/system/paths.h"
#include "support/bridge_harness.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

using platform::System;

const std::string goodId = "abcdefghijklmnopabcdefghijklmnop";

TEST(RegistrationInput, ExtensionIdsAndOriginsMustBeExact) {
  struct Case {
    const char* name;
    std::string text;
    bool isId;
    bool isOrigin;
  };
  const Case cases[] = {
      {"id", goodId, true, false},
      {"31 letters", goodId.substr(1), false, false},
      {"33 letters", goodId + "a", false, false},
      {"letter past p", "q" + goodId.substr(1), false, false},
      {"capital letter", "A" + goodId.substr(1), false, false},
      {"empty", "", false, false},
      {"origin", "chrome-extension://" + goodId + "/", false, true},
      {"origin without slash", "chrome-extension://" + goodId, false, false},
      {"origin with a path", "chrome-extension://" + goodId + "/page.html", false, false},
      {"origin with two slashes", "chrome-extension://" + goodId + "//", false, false},
      {"wildcard origin", "chrome-extension://*/", false, false},
      {"web origin", "https://" + goodId + "/", false, false},
      {"origin of a bad id", "chrome-extension://" + goodId.substr(1) + "z/", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isChromiumExtensionId(c.text), c.isId);
    EXPECT_EQ(isExtensionOrigin(c.text), c.isOrigin);
  }
  EXPECT_EQ(originOfExtension(goodId), "chrome-extension://" + goodId + "/");
}

TEST(RegistrationInput, FirefoxAddonIdsAreEmailLikeOrBracedGuids) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"bridge-test@velmor.example", true},
      {"a_b.c-d@e", true},
      {"@velmor.example", true},  // Firefox accepts an empty name
      {"{0123abcd-ABCD-4e5f-8a9b-0123456789ab}", true},
      {"", false},
      {"velmor.example", false},
      {"name@", false},
      {"two words@velmor.example", false},
      {"name@velmor example", false},
      {"quote\"@velmor.example", false},
      {"{0123abcd-ABCD-4e5f-8a9b-0123456789a}", false},
      {"{0123abcd-ABCD-4e5f-8a9b-0123456789ax}", false},
      {"0123abcd-ABCD-4e5f-8a9b-0123456789ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isFirefoxAddonId(c.text), c.accepted);
  }
}

TEST(RegistrationInput, BridgeMustBeAnExecutableFileThatStaysWhereItIs) {
  harness::TempHome home("register-input");
  std::string program = home.path() + "/velmor-bridge";
  std::string plainFile = home.path() + "/notes.txt";
  std::string link = home.path() + "/link-to-bridge";
  std::ofstream(program) << "#!/bin/sh\n";
  std::ofstream(plainFile) << "text\n";
  chmod(program.c_str(), 0755);
  chmod(plainFile.c_str(), 0644);
  ASSERT_EQ(symlink(program.c_str(), link.c_str()), 0);

  // Where macOS runs a downloaded app that is still quarantined and has not been moved.
  const std::string translocated =
      "/private/var/folders/x7/3k_5h0ds1xq9c8m_0000gn/T/AppTranslocation/"
      "6F2A8B0E-1C3D-4E5F-9A7B-2C4D6E8F0A1B/d/Velmor.app/Contents/MacOS/velmor-bridge";
  const std::string ownTranslocationFolder = home.path() + "/AppTranslocation/velmor-bridge";
  std::filesystem::create_directories(home.path() + "/AppTranslocation");
  std::filesystem::copy_file(program, ownTranslocationFolder);

  const std::string inTranslocation = "is inside an App Translocation folder";
  struct Case {
    const char* name;
    System system;
    std::string path;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"executable", System::linuxOs, program, std::nullopt},
      {"link to an executable", System::linuxOs, link, std::nullopt},
      {"relative", System::linuxOs, "velmor-bridge", "is not an absolute path"},
      {"empty", System::linuxOs, "", "is not an absolute path"},
      {"missing", System::linuxOs, home.path() + "/absent", "does not exist"},
      {"folder", System::linuxOs, home.path(), "is not a regular file"},
      {"not executable", System::linuxOs, plainFile, "is not executable"},
      {"macos: executable", System::macOs, program, std::nullopt},
      {"macos: not executable", System::macOs, plainFile, "is not executable"},
      {"macos: translocated", System::macOs, translocated, inTranslocation},
      {"macos: translocated, seen through /var", System::macOs, translocated.substr(8),
       inTranslocation},
      {"macos: a folder of that name elsewhere", System::macOs, ownTranslocationFolder,
       std::nullopt},
      {"linux: no translocation there", System::linuxOs, translocated, "does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<> bridge = checkBridgePath(c.system, c.path, *systemDisk());
    std::optional<std::string> problem;
    if (!bridge) problem = bridge.words();
    if (c.problem == inTranslocation) {
      ASSERT_TRUE(problem.has_value());
      EXPECT_TRUE(problem->starts_with(inTranslocation)) << *problem;
    } else {
      EXPECT_EQ(problem, c.problem);
    }
  }
}

TEST(HostManifest, ChromiumFamilyListsOriginsAndFirefoxListsAddonIds) {
  std::string origin = "chrome-extension://" + goodId + "/";
  std::string other = "chrome-extension://pppppppppppppppppppppppppppppppp/";
  EXPECT_EQ(manifestText(Family::chromium, "/usr/local/bin/velmor-bridge", {origin, other}),
            "{\n"
            "  \"name\": \"com.velmor.bridge\",\n"
            "  \"description\": \"Velmor bridge (written by velmor-register)\",\n"
            "  \"path\": \"/usr/local/bin/velmor-bridge\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_origins\": [\n"
            "    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\",\n"
            "    \"chrome-extension://pppppppppppppppppppppppppppppppp/\"\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(
      manifestText(Family::firefox, "/opt/velmor/velmor-bridge", {"bridge-test@velmor.example"}),
      "{\n"
      "  \"name\": \"com.velmor.bridge\",\n"
      "  \"description\": \"Velmor bridge (written by velmor-register)\",\n"
      "  \"path\": \"/opt/velmor/velmor-bridge\",\n"
      "  \"type\": \"stdio\",\n"
      "  \"allowed_extensions\": [\n"
      "    \"bridge-test@velmor.example\"\n"
      "  ]\n"
      "}\n");
  EXPECT_EQ(manifestFileName(), "com.velmor.bridge.json");
}

TEST(HostManifest, PathIsEscapedAsJsonAndKeepsUtf8) {
  std::string text = manifestText(Family::chromium, "/home/zoë/a \"b\"\\c\td\x01", {});
  EXPECT_NE(text.find("  \"path\": \"/home/zoë/a \\\"b\\\"\\\\c\\td\\u0001\",\n"),
            std::string::npos)
      << text;
}

TEST(HostManifest, OnlyItsOwnTextCountsAsOwn) {
  std::string own = manifestText(Family::firefox, "/usr/bin/velmor-bridge", {"a@b"});
  std::string foreign = own;
  foreign.replace(foreign.find("Velmor bridge (written"), 6, "Other");
  std::string reflowed =
      R"json({"name":"com.velmor.bridge","description":"Velmor bridge (written by velmor-register)"})json";
  EXPECT_TRUE(isOwnManifest(own));
  EXPECT_TRUE(isOwnManifest(manifestText(Family::chromium, "/x", {})));
  EXPECT_FALSE(isOwnManifest(foreign));
  EXPECT_FALSE(isOwnManifest(reflowed));
  EXPECT_FALSE(isOwnManifest(""));
  EXPECT_FALSE(isOwnManifest(own.substr(0, 40)));
}

// Where each browser documents that it looks for host manifests: the facts the table was written
// from, one row a browser. Brave's extra folders and the channels' folders are tested below.
TEST(BrowserTable, EachBrowserReadsItsDocumentedFolders) {
  // Folders that exist nowhere, so that no channel folder of this machine is picked up.
  const UserFolders folders{"/nonexistent/home", "/nonexistent/config"};
  struct Case {
    const char* browser;
    std::string linuxUser;
    std::string linuxSystem;
    std::string macosUser;  // under ~/Library/Application Support
    std::string macosSystem;
  };
  const Case cases[] = {
      {"chrome", "$CONFIG/google-chrome/NativeMessagingHosts",
       "/etc/opt/chrome/native-messaging-hosts", "Google/Chrome/NativeMessagingHosts",
       "/Library/Google/Chrome/NativeMessagingHosts"},
      {"chromium", "$CONFIG/chromium/NativeMessagingHosts", "/etc/chromium/native-messaging-hosts",
       "Chromium/NativeMessagingHosts",
       "/Library/Application Support/Chromium/NativeMessagingHosts"},
      {"edge", "$CONFIG/microsoft-edge/NativeMessagingHosts",
       "/etc/opt/edge/native-messaging-hosts", "Microsoft Edge/NativeMessagingHosts",
       "/Library/Microsoft/Edge/NativeMessagingHosts"},
      {"brave", "$CONFIG/BraveSoftware/Brave-Browser/NativeMessagingHosts",
       "/etc/opt/brave/native-messaging-hosts", "BraveSoftware/Brave-Browser/NativeMessagingHosts",
       "/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
      {"vivaldi", "$CONFIG/vivaldi/NativeMessagingHosts", "/etc/opt/vivaldi/native-messaging-hosts",
       "Vivaldi/NativeMessagingHosts", "/Library/Application Support/Vivaldi/NativeMessagingHosts"},
      {"firefox", "~/.mozilla/native-messaging-hosts", "/usr/lib/mozilla/native-messaging-hosts",
       "Mozilla/NativeMessagingHosts", "/Library/Application Support/Mozilla/NativeMessagingHosts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    const Browser* browser = findBrowser(c.browser);
    ASSERT_NE(browser, nullptr);
    const std::string macosSupport = "/nonexistent/home/Library/Application Support/";
    const struct {
      System system;
      Scope scope;
      std::string folder;
    } places[] = {
        {System::linuxOs, Scope::user, expandPattern(c.linuxUser, folders)},
        {System::linuxOs, Scope::system, c.linuxSystem},
        {System::macOs, Scope::user, macosSupport + c.macosUser},
        {System::macOs, Scope::system, c.macosSystem},
    };
    for (const auto& place : places) {
      std::vector<std::string> read = manifestFolders(*browser, place.system, place.scope, folders);
      ASSERT_FALSE(read.empty());
      EXPECT_EQ(read.front(), place.folder);
    }
  }
  EXPECT_EQ(findBrowser("safari"), nullptr);
  EXPECT_EQ(browserNames(), "chrome, chromium, edge, brave, vivaldi, firefox");
}

TEST(BrowserTable, FolderPatternsStandForTheHomeAndConfigurationFolders) {
  const UserFolders folders{"/home/ann/", "/home/ann/.config"};
  EXPECT_EQ(expandPattern("~/.mozilla/native-messaging-hosts", folders),
            "/home/ann/.mozilla/native-messaging-hosts");
  EXPECT_EQ(expandPattern("$CONFIG/chromium/NativeMessagingHosts", folders),
            "/home/ann/.config/chromium/NativeMessagingHosts");
  EXPECT_EQ(expandPattern("/etc/chromium/native-messaging-hosts", folders),
            "/etc/chromium/native-messaging-hosts");
}

// Brave has been seen reading Chrome's folders rather than its own: it gets Chrome's too, for
// the machine on both systems and for the user on macOS (on Linux its own user folder is what
// it has been seen to read).
TEST(BrowserTable, BraveAlsoGetsChromesFolders) {
  const UserFolders folders{"/nonexistent/home", "/nonexistent/config"};
  const Browser& brave = *findBrowser("brave");
  const std::string support = "/nonexistent/home/Library/Application Support/";
  const struct {
    const char* name;
    System system;
    Scope scope;
    std::vector<std::string> folders;
  } cases[] = {
      {"linux, user",
       System::linuxOs,
       Scope::user,
       {"/nonexistent/config/BraveSoftware/Brave-Browser/NativeMessagingHosts"}},
      {"linux, system",
       System::linuxOs,
       Scope::system,
       {"/etc/opt/brave/native-messaging-hosts", "/etc/opt/chrome/native-messaging-hosts"}},
      {"macos, user",
       System::macOs,
       Scope::user,
       {support + "BraveSoftware/Brave-Browser/NativeMessagingHosts",
        support + "Google/Chrome/NativeMessagingHosts"}},
      {"macos, system",
       System::macOs,
       Scope::system,
       {"/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts",
        "/Library/Google/Chrome/NativeMessagingHosts"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manifestFolders(brave, c.system, c.scope, folders), c.folders);
  }
}

// Some systems keep Mozilla's folder under /usr/lib64: Firefox's folder there counts only where
// that folder exists, looked at under a root of the test's own with it and without it.
TEST(BrowserTable, FirefoxAlsoReadsLib64WhereThatIsUsed) {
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

TEST(BrowserTable, ChannelFoldersCountOnlyWhereThatChannelHasRun) {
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

TEST(BrowserTable, ABrowserIsPresentByItsProgramOrItsProfileFolder) {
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
  std::filesystem::create_directories(home.path() + "/Library/Application Support/Vivaldi");
  EXPECT_TRUE(browserIsPresent(vivaldi, System::macOs, folders));
}

}  // namespace

TEST(BrowserTable, AbsolutePatternsAreLookedAtUnderTheRoot) {
  EXPECT_EQ(underRoot("", "/etc/chromium"), "/etc/chromium");
  EXPECT_EQ(underRoot("/tmp/tree", "/etc/chromium"), "/tmp/tree/etc/chromium");
  EXPECT_EQ(underRoot("/tmp/tree/", "//etc"), "/tmp/tree/etc");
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
TEST(BrowserTable, UserManifestsAreSearchedBeforeTheSystemOnes) {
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

TEST(BrowserTable, SnapsAndFlatpaksShowWhereTheyAreInstalled) {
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
      {"edge",
       {{Sandbox::flatpak, "/r/var/lib/flatpak/app/com.microsoft.Edge"},
        {Sandbox::flatpak, data + "/flatpak/app/com.microsoft.Edge"}}},
      {"brave",
       {{Sandbox::snap, "/r/snap/bin/brave"},
        {Sandbox::snap, "/r/var/lib/snapd/snap/bin/brave"},
        {Sandbox::flatpak, "/r/var/lib/flatpak/app/com.brave.Browser"},
        {Sandbox::flatpak, data + "/flatpak/app/com.brave.Browser"}}},
      {"vivaldi",
       {{Sandbox::snap, "/r/snap/bin/vivaldi"},
        {Sandbox::snap, "/r/var/lib/snapd/snap/bin/vivaldi"},
        {Sandbox::flatpak, "/r/var/lib/flatpak/app/com.vivaldi.Vivaldi"},
        {Sandbox::flatpak, data + "/flatpak/app/com.vivaldi.Vivaldi"}}},
      {"firefox",
       {{Sandbox::snap, "/r/snap/bin/firefox"},
        {Sandbox::snap, "/r/var/lib/snapd/snap/bin/firefox"},
        {Sandbox::flatpak, "/r/var/lib/flatpak/app/org.mozilla.firefox"},
        {Sandbox::flatpak, data + "/flatpak/app/org.mozilla.firefox"}}},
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
  }
  // Only Firefox can go through the desktop portal; a sandboxed Chromium cannot start a host.
  EXPECT_EQ(sandboxReach(Family::chromium), SandboxReach::never);
  EXPECT_EQ(sandboxReach(Family::firefox), SandboxReach::throughPortal);
}

// Each thing in a manifest that stops a browser is found, by itself, and nothing else is.
TEST(ManifestCheck, FindsWhatWouldStopTheBrowser) {
  std::unique_ptr<Disk> disk = systemDisk();
  harness::TempHome home("manifest-check");
  const std::string bridge = harness::bridgePath();
  const std::string plainFile = home.path() + "/not-a-program";
  std::ofstream(plainFile) << "text\n";
  chmod(plainFile.c_str(), 0644);
  const std::string origin = "\"chrome-extension://" + goodId + "/\"";
  // A sound Chromium manifest, with `member` put in place of the member of the same name.
  auto chromium = [&](const std::string& replaced = "", const std::string& member = "") {
    std::vector<std::pair<std::string, std::string>> members = {
        {"name", "\"com.velmor.bridge\""},
        {"description", "\"hand-made\""},
        {"path", "\"" + bridge + "\""},
        {"type", "\"stdio\""},
        {"allowed_origins", "[" + origin + "]"}};
    std::string text = "{";
    for (const auto& [key, value] : members) {
      if (key == replaced && member.empty()) continue;
      text +=
          (text.size() > 1 ? "," : "") + (key == replaced ? member : "\"" + key + "\":" + value);
    }
    return text + "}";
  };
  const std::string firefox = R"({"name":"com.velmor.bridge","description":"","path":")" + bridge +
                              R"(","type":"stdio","allowed_extensions":["a@b"]})";
  using F = ManifestFault;
  struct Case {
    const char* name;
    Family family;
    std::string text;
    std::vector<ManifestProblem> problems;
  };
  const Case cases[] = {
      {"sound, Chromium", Family::chromium, chromium(), {}},
      {"sound, Firefox, whose description may be empty", Family::firefox, firefox, {}},
      // The parser's message is checked up to its position.
      {"empty, as a write cut short leaves it", Family::chromium, "", {{F::empty, ""}}},
      {"trailing comma",
       Family::chromium,
       chromium().substr(0, chromium().size() - 1) + ",}",
       {{F::notJson, "line 1, column "}}},
      {"not UTF-8", Family::chromium, "{\"name\":\"\xff\"}", {{F::notJson, "line 1, column "}}},
      {"a number too large for a double", Family::chromium,
       chromium("allowed_origins", R"("allowed_origins":[1e99999])"),
       {{F::notJson, "number overflow parsing '1e99999'"}}},
      {"a list", Family::chromium, "[" + chromium() + "]", {{F::notAnObject, "array"}}},
      {"nested deeper than any parser's stack",
       Family::chromium,
       std::string(100000, '[') + std::string(100000, ']'),
       {{F::notAnObject, "array"}}},
      {"another host",
       Family::chromium,
       chromium("name", R"("name":"com.velmor.other")"),
       {{F::wrongName, "\"com.velmor.other\""}}},
      {"name not a string",
       Family::chromium,
       chromium("name", R"("name":7)"),
       {{F::wrongName, "7"}}},
      {"no name", Family::chromium, chromium("name"), {{F::wrongName, ""}}},
      {"empty description, Chromium",
       Family::chromium,
       chromium("description", R"("description":"")"),
       {{F::noDescription, ""}}},
      {"no description",
       Family::firefox,
       R"({"name":"com.velmor.bridge","path":")" + bridge +
           R"(","type":"stdio","allowed_extensions":["a@b"]})",
       {{F::noDescription, ""}}},
      {"type pkcs11",
       Family::chromium,
       chromium("type", R"("type":"pkcs11")"),
       {{F::wrongType, "\"pkcs11\""}}},
      {"type not a string",
       Family::chromium,
       chromium("type", R"("type":["stdio"])"),
       {{F::wrongType, "[\"stdio\"]"}}},
      {"no path", Family::chromium, chromium("path"), {{F::noPath, ""}}},
      {"relative path",
       Family::chromium,
       chromium("path", R"("path":"bin/velmor-bridge")"),
       {{F::relativePath, "bin/velmor-bridge"}}},
      {"missing bridge",
       Family::chromium,
       chromium("path", R"("path":"/nonexistent/bridge")"),
       {{F::badBridge, " does not exist"}}},
      {"bridge not executable",
       Family::chromium,
       chromium("path", "\"path\":\"" + plainFile + "\""),
       {{F::badBridge, " is not executable"}}},
      {"a NUL inside the path",
       Family::chromium,
       chromium("path", "\"path\":\"" + bridge + "\\u0000x\""),
       {{F::badBridge, " holds a NUL character"}}},
      {"no allowed list",
       Family::chromium,
       chromium("allowed_origins"),
       {{F::noAllowedList, "allowed_origins"}}},
      {"allowed list not a list",
       Family::chromium,
       chromium("allowed_origins", "\"allowed_origins\":" + origin),
       {{F::noAllowedList, "allowed_origins"}}},
      {"empty allowed list",
       Family::chromium,
       chromium("allowed_origins", R"("allowed_origins":[])"),
       {{F::nothingAllowed, "allowed_origins"}}},
      {"a wildcard beside a sound origin",
       Family::chromium,
       chromium("allowed_origins",
                "\"allowed_origins\":[\"chrome-extension://*/\"," + origin + "]"),
       {{F::invalidAllowed, "\"chrome-extension://*/\""}}},
      {"Chromium's list in Firefox's manifest",
       Family::firefox,
       chromium(),
       {{F::noAllowedList, "allowed_extensions"}}},
      {"an add-on id that is not one",
       Family::firefox,
       R"({"name":"com.velmor.bridge","description":"","path":")" + bridge +
           R"(","type":"stdio","allowed_extensions":["a@b", 5]})",
       {{F::invalidAllowed, "5"}}},
      {"everything wrong at once",
       Family::chromium,
       R"({"name":1,"type":2,"path":3})",
       {{F::wrongName, "1"},
        {F::noDescription, ""},
        {F::wrongType, "2"},
        {F::noPath, ""},
        {F::noAllowedList, "allowed_origins"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestCheck check = checkManifestText(c.text, c.family, {System::linuxOs, *disk});
    ASSERT_EQ(check.problems.size(), c.problems.size());
    for (size_t index = 0; index < c.problems.size(); ++index) {
      const ManifestProblem& found = check.problems[index];
      EXPECT_EQ(found.fault, c.problems[index].fault);
      if (found.fault == F::notJson) {
        EXPECT_TRUE(found.detail.starts_with(c.problems[index].detail)) << found.detail;
      } else {
        EXPECT_EQ(found.detail, c.problems[index].detail);
      }
    }
  }

  ManifestCheck sound = checkManifestText(chromium(), Family::chromium, {System::linuxOs, *disk});
  EXPECT_EQ(sound.bridge, bridge);
  EXPECT_EQ(sound.allowed, std::vector<std::string>{"chrome-extension://" + goodId + "/"});
  EXPECT_EQ(sound.description, "hand-made");
  EXPECT_FALSE(sound.writtenByRegister);
  EXPECT_TRUE(checkManifestText(manifestText(Family::firefox, bridge, {"a@b"}), Family::firefox,
                                {System::linuxOs, *disk})
                  .writtenByRegister);
}

// Whatever is in a manifest's place is looked at without reading a pipe or a device, or more
// than a manifest's worth.
TEST(ManifestCheck, OnlyARegularFileIsRead) {
  std::unique_ptr<Disk> disk = systemDisk();
  ManifestReader onLinux{System::linuxOs, *disk};
  harness::TempHome home("manifest-file");
  const std::string path = home.path() + "/com.velmor.bridge.json";
  EXPECT_FALSE(checkManifestFile(path, Family::chromium, onLinux)->found);
  EXPECT_FALSE(
      checkManifestFile(home.path() + "/absent/com.velmor.bridge.json", Family::chromium, onLinux)
          ->found);

  // A folder is told empty, which may be removed as it is, or not.
  std::filesystem::create_directory(path);
  ManifestCheck folder = *checkManifestFile(path, Family::chromium, onLinux);
  EXPECT_TRUE(folder.found);
  EXPECT_EQ(folder.problems,
            (std::vector<ManifestProblem>{{ManifestFault::notAFile, "an empty folder"}}));
  std::filesystem::create_directory(path + "/inside");
  EXPECT_EQ(checkManifestFile(path, Family::chromium, onLinux)->problems,
            (std::vector<ManifestProblem>{{ManifestFault::notAFile, "a folder"}}));
  std::filesystem::remove_all(path);

  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  EXPECT_EQ(checkManifestFile(path, Family::chromium, onLinux)->problems,
            (std::vector<ManifestProblem>{{ManifestFault::notAFile, "a named pipe"}}));
  std::filesystem::remove(path);

  std::ofstream(path) << std::string(maxManifestBytes + 1, ' ');
  EXPECT_EQ(checkManifestFile(path, Family::chromium, onLinux)->problems,
            (std::vector<ManifestProblem>{{ManifestFault::tooLarge, ""}}));

  std::ofstream(path, std::ios::trunc) << manifestText(Family::chromium, harness::bridgePath(),
                                                       {"chrome-extension://" + goodId + "/"});
  ManifestCheck own = *checkManifestFile(path, Family::chromium, onLinux);
  EXPECT_TRUE(own.found);
  EXPECT_TRUE(own.problems.empty());
  EXPECT_TRUE(own.writtenByRegister);
}

TEST(AppCheck, DesktopFilesAreLookedForInTheXdgDataFolders) {
  const std::string home = "/home/ann/.local/share/applications";
  struct Case {
    const char* name;
    std::string dataDirs;
    std::string root;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"unset", "", "", {home, "/usr/local/share/applications", "/usr/share/applications"}},
      {"unset, under a root",
       "",
       "/r",
       {home, "/r/usr/local/share/applications", "/r/usr/share/applications"}},
      {"set: taken as it is, under a root too",
       "/opt/share:/usr/share",
       "/r",
       {home, "/opt/share/applications", "/usr/share/applications"}},
      {"relative and empty folders are ignored",
       "share::/opt/share:",
       "",
       {home, "/opt/share/applications"}},
      {"nothing but relative folders: the defaults",
       "share",
       "",
       {home, "/usr/local/share/applications", "/usr/share/applications"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(applicationFolders("/home/ann/.local/share", c.dataDirs, c.root), c.folders);
  }
}
