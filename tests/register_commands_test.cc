// velmor-register write, list and remove called as functions, on temporary folders that stand
// for either system's.

#include "register/register_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "register/host_manifest.h"
#include "register/registration_targets.h"
#include "support/bridge_harness.h"

namespace {

using platform::System;

const std::string chromeOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const std::string addonId = "bridge-test@velmor.example";

// The machine's own disk, and no registry: what the commands work through on Linux and macOS.
struct PosixStores {
  std::unique_ptr<Disk> disk = systemDisk();
  NoRegistry registry;
  SystemStores stores() { return {*disk, registry}; }
};

CommandOutput writeManifests(const RegisterRequest& request) {
  PosixStores posix;
  return writeRegistrations(request, posix.stores());
}
CommandOutput listManifests(const RegisterRequest& request) {
  PosixStores posix;
  return listRegistrations(request, posix.stores());
}
CommandOutput removeManifests(const RegisterRequest& request) {
  PosixStores posix;
  return removeRegistrations(request, posix.stores());
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string replaced(std::string text, const std::string& part, const std::string& by) {
  return text.replace(text.find(part), part.size(), by);
}

RegisterRequest requestFor(System os, const std::string& home, Scope scope,
                           std::vector<std::string> browsers, const std::string& root = "") {
  RegisterRequest request{os, userFoldersOf(os, home, "", "")};
  request.folders.root = root;
  request.scope = scope;
  for (const std::string& name : browsers) request.browsers.push_back(findBrowser(name));
  request.bridge = harness::bridgePath();
  request.origins = {chromeOrigin};
  request.addonIds = {addonId};
  return request;
}

// Brave reads Google Chrome's folder too: the machine's on both systems, the user's on macOS.
// The file there is one, and it is Chrome's as much as Brave's.
TEST(RegisterCommands, AFolderThatAnotherBrowserReadsIsNeverTakenFromItSilently) {
  const struct {
    const char* name;
    System os;
    Scope scope;
    std::string chromeFile;  // under the home or the root
  } cases[] = {
      {"linux, system", System::linuxOs, Scope::system,
       "/etc/opt/chrome/native-messaging-hosts/com.velmor.bridge.json"},
      {"macos, system", System::macOs, Scope::system,
       "/Library/Google/Chrome/NativeMessagingHosts/com.velmor.bridge.json"},
      {"macos, user", System::macOs, Scope::user,
       "/Library/Application Support/Google/Chrome/NativeMessagingHosts/com.velmor.bridge.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness::TempHome home("commands-home");
    harness::TempHome root("commands-root");
    std::string chrome = (c.scope == Scope::user ? home.path() : root.path()) + c.chromeFile;
    // A root is for the system's folders alone, as with --system --root.
    std::string under = c.scope == Scope::system ? root.path() : "";
    RegisterRequest both = requestFor(c.os, home.path(), c.scope, {"chrome", "brave"}, under);
    RegisterRequest brave = requestFor(c.os, home.path(), c.scope, {"brave"}, under);
    if (c.scope == Scope::system) {
      std::filesystem::create_directories(root.path() + "/usr/bin");
      std::filesystem::copy_file(harness::bridgePath(), root.path() + "/usr/bin/velmor-bridge");
      both.bridge = brave.bridge = "/usr/bin/velmor-bridge";
    }

    std::vector<RegistrationTarget> targets =
        registrationTargets(brave.browsers, c.os, c.scope, brave.folders);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[1].manifest, chrome);
    EXPECT_EQ(targets[1].alsoReadBy, std::vector<const Browser*>{findBrowser("chrome")});
    EXPECT_TRUE(targets[0].alsoReadBy.empty());

    CommandOutput first = writeManifests(both);
    ASSERT_EQ(first.status, done) << first.err;
    CommandOutput written = writeManifests(brave);
    ASSERT_EQ(written.status, done) << written.err;
    EXPECT_TRUE(
        contains(written.out, "brave: wrote " + chrome + ", which Google Chrome reads too\n"))
        << written.out;

    CommandOutput removed = removeManifests(brave);
    EXPECT_EQ(removed.status, done) << removed.err;
    EXPECT_TRUE(contains(removed.out, "brave: left " + chrome +
                                          ", which Google Chrome reads too (to remove it, name "
                                          "them all: --browser brave --browser chrome)\n"))
        << removed.out;
    EXPECT_TRUE(std::filesystem::exists(chrome));

    CommandOutput removedBoth = removeManifests(both);
    EXPECT_EQ(removedBoth.status, done) << removedBoth.err;
    EXPECT_FALSE(std::filesystem::exists(chrome)) << removedBoth.out;
  }
}

// The user's folders are looked at before anything is written there, or said to be missing.
TEST(RegisterCommands, AHomeFolderThatCannotBeUsedIsRefusedAndNothingIsMade) {
  harness::TempHome home("commands-home");
  std::ofstream(home.path() + "/file") << "";
  const struct {
    const char* name;
    std::string home;
    std::string chromeConfigHome;
    std::string userDataDir;
    std::string error;
  } cases[] = {
      {"missing", home.path() + "/nonexistent", "", "",
       "the home folder " + home.path() +
           "/nonexistent does not exist: set HOME to your home "
           "folder; "},
      {"a file", home.path() + "/file", "", "",
       "the home folder " + home.path() + "/file is not a folder"},
      {"relative", "relative/home", "", "",
       "the home folder, HOME=relative/home, is not an absolute path: set HOME to your home "
       "folder, an absolute path"},
      {"unknown", "", "", "", "no home folder is known"},
      {"relative CHROME_CONFIG_HOME", home.path(), "profiles", "",
       "CHROME_CONFIG_HOME=profiles is not an absolute path"},
      {"a user data folder that is a file", home.path(), "", home.path() + "/file",
       "the user data folder " + home.path() + "/file is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterRequest request = requestFor(System::linuxOs, "", Scope::user, {"chromium", "firefox"});
    request.folders = userFoldersOf(System::linuxOs, c.home, "", c.chromeConfigHome);
    request.folders.userDataDir = c.userDataDir;
    for (auto command : {writeManifests, listManifests, removeManifests}) {
      CommandOutput output = command(request);
      EXPECT_EQ(output.status, refused);
      EXPECT_EQ(output.out, "");
      EXPECT_TRUE(output.err.starts_with("velmor-register: " + c.error)) << output.err;
    }
    EXPECT_EQ(std::filesystem::exists(home.path() + "/nonexistent"), false);
  }
}

// Someone else's manifest in its place: write refuses before anything is written, the other
// browser's manifest included; remove takes its own and leaves that one, and says so.
TEST(RegisterCommands, AManifestItDidNotWriteIsNeverReplacedOrRemoved) {
  harness::TempHome home("commands-foreign");
  const std::string chromium =
      home.path() + "/.config/chromium/NativeMessagingHosts/com.velmor.bridge.json";
  const std::string firefox =
      home.path() + "/.mozilla/native-messaging-hosts/com.velmor.bridge.json";
  const std::string foreign =
      replaced(manifestText(Family::chromium, harness::bridgePath(), {chromeOrigin}),
               std::string(manifestDescription), "hand-made");
  std::filesystem::create_directories(std::filesystem::path(chromium).parent_path());
  std::ofstream(chromium) << foreign;

  CommandOutput written = writeManifests(
      requestFor(System::linuxOs, home.path(), Scope::user, {"chromium", "firefox"}));
  EXPECT_EQ(written.status, refused);
  EXPECT_EQ(written.err, "velmor-register: " + chromium +
                             " was not written by velmor-register; nothing was written (remove "
                             "it yourself to register here)\n");
  EXPECT_EQ(harness::readFile(chromium), foreign);
  EXPECT_FALSE(std::filesystem::exists(firefox));

  ASSERT_EQ(
      writeManifests(requestFor(System::linuxOs, home.path(), Scope::user, {"firefox"})).status,
      done);
  EXPECT_EQ(listManifests(requestFor(System::linuxOs, home.path(), Scope::user, {"chromium"})).out,
            "chromium  foreign     " + chromium + "\n");
  CommandOutput removed =
      removeManifests(requestFor(System::linuxOs, home.path(), Scope::user, {}));
  EXPECT_EQ(removed.status, leftUndone);
  EXPECT_EQ(removed.err,
            "velmor-register: left " + chromium + ": velmor-register did not write it\n");
  EXPECT_EQ(removed.out, "firefox: removed " + firefox + "\n");
  EXPECT_EQ(harness::readFile(chromium), foreign);
}

// list says what doctor would of each manifest, in its words.
TEST(RegisterCommands, ListTellsRegisteredFromBroken) {
  harness::TempHome home("commands-list");
  RegisterRequest request = requestFor(System::linuxOs, home.path(), Scope::user, {"chromium"});
  const std::string path =
      home.path() + "/.config/chromium/NativeMessagingHosts/com.velmor.bridge.json";
  const std::string gone = home.path() + "/gone/velmor-bridge";
  const std::string plain = home.path() + "/not-a-program";
  std::ofstream(plain) << "text\n";
  chmod(plain.c_str(), 0644);
  const struct {
    const char* name;
    std::string text;  // none: nothing there
    std::string line;
  } cases[] = {
      {"absent", "", "absent      " + path},
      {"registered", manifestText(Family::chromium, harness::bridgePath(), {chromeOrigin}),
       "registered  " + path},
      {"cut short", "{\n  \"name\": ", "broken      " + path + " is not valid JSON: line "},
      {"empty", "\x01", "broken      " + path + " is empty, as an interrupted write leaves it"},
      {"another host's",
       replaced(manifestText(Family::chromium, harness::bridgePath(), {chromeOrigin}),
                "com.velmor.bridge", "com.velmor.other"),
       "broken      " + path + " names the host \"com.velmor.other\", not \"com.velmor.bridge\""},
      {"the bridge gone", manifestText(Family::chromium, gone, {chromeOrigin}),
       "broken      " + path + " names the bridge " + gone + ", which does not exist"},
      {"the bridge not executable", manifestText(Family::chromium, plain, {chromeOrigin}),
       "broken      " + path + " names the bridge " + plain + ", which is not executable"},
      {"someone else's, sound",
       replaced(manifestText(Family::chromium, harness::bridgePath(), {chromeOrigin}),
                std::string(manifestDescription), "hand-made"),
       "foreign     " + path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.path() + "/.config");
    if (!c.text.empty()) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::ofstream(path) << (c.text == "\x01" ? "" : c.text);
    }
    CommandOutput listed = listManifests(request);
    EXPECT_EQ(listed.status, done);
    EXPECT_TRUE(listed.out.starts_with("chromium  " + c.line)) << listed.out;
  }
}

// An empty manifest is what a write cut short leaves: velmor-register replaces and removes it.
TEST(RegisterCommands, AnEmptyManifestIsReplacedAndRemoved) {
  harness::TempHome home("commands-empty");
  RegisterRequest request = requestFor(System::linuxOs, home.path(), Scope::user, {"chromium"});
  const std::string path =
      home.path() + "/.config/chromium/NativeMessagingHosts/com.velmor.bridge.json";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "";
  CommandOutput removed = removeManifests(request);
  EXPECT_EQ(removed.status, done) << removed.err;
  EXPECT_FALSE(std::filesystem::exists(path));
  std::ofstream(path) << "";
  CommandOutput written = writeManifests(request);
  EXPECT_EQ(written.status, done) << written.err;
  EXPECT_EQ(harness::readFile(path),
            manifestText(Family::chromium, harness::bridgePath(), {chromeOrigin}));
}

// A profile started with --user-data-dir, and Chrome's CHROME_CONFIG_HOME, move the Chromium
// family's folder for the user; Firefox's stays.
TEST(RegisterCommands, AProfileFolderOrChromeConfigHomeMovesTheChromiumFamilysFolder) {
  harness::TempHome home("commands-profile");
  RegisterRequest request = requestFor(System::linuxOs, home.path(), Scope::user, {});
  request.folders.userDataDir = home.path() + "/automation profile";
  CommandOutput written = writeManifests(request);
  ASSERT_EQ(written.status, done) << written.err;
  // One file serves every browser of the family started with that folder.
  EXPECT_EQ(written.out, "chrome: wrote " + home.path() +
                             "/automation profile/NativeMessagingHosts/com.velmor.bridge.json\n");
  CommandOutput removed = removeManifests(request);
  EXPECT_EQ(removed.status, done);
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/automation profile/NativeMessagingHosts/"
                                                     "com.velmor.bridge.json"));

  const struct {
    const char* name;
    System os;
    std::string chromeConfigHome;
    std::string chromium;  // where Chromium's manifest goes, under the home
  } cases[] = {
      {"linux", System::linuxOs, home.path() + "/chrome-config",
       "/chrome-config/chromium/NativeMessagingHosts/com.velmor.bridge.json"},
      {"macos, which has no such variable", System::macOs, home.path() + "/chrome-config",
       "/Library/Application Support/Chromium/NativeMessagingHosts/com.velmor.bridge.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterRequest moved = requestFor(c.os, home.path(), Scope::user, {"chromium", "firefox"});
    moved.folders = userFoldersOf(c.os, home.path(), home.path() + "/xdg", c.chromeConfigHome);
    CommandOutput out = writeManifests(moved);
    ASSERT_EQ(out.status, done) << out.err;
    EXPECT_TRUE(contains(out.out, "chromium: wrote " + home.path() + c.chromium + "\n")) << out.out;
    EXPECT_TRUE(contains(out.out, "firefox: wrote " + home.path() +
                                      (c.os == System::linuxOs ? "/.mozilla/native-messaging-hosts"
                                                               : "/Library/Application Support/"
                                                                 "Mozilla/NativeMessagingHosts") +
                                      "/com.velmor.bridge.json\n"))
        << out.out;
  }
}

}  // namespace

namespace {

// A Snap or Flatpak reads none of the folders listed: list says where each sandboxed install is
// and what it can reach, Firefox's user and system Flatpaks and its Snap alike, in a temporary
// root and home.
TEST(RegisterCommands, ListMarksSandboxedInstallsAndWhatTheyReach) {
  harness::TempHome home("list-home");
  harness::TempHome root("list-root");
  RegisterRequest request =
      requestFor(System::linuxOs, home.path(), Scope::user, {"chromium", "firefox"}, root.path());
  request.dataHome = home.path() + "/.local/share";
  const std::string userFlatpak = request.dataHome + "/flatpak/app/org.mozilla.firefox";
  const std::string systemFlatpak = root.path() + "/var/lib/flatpak/app/org.mozilla.firefox";
  const std::string snap = root.path() + "/snap/bin/chromium";
  std::filesystem::create_directories(userFlatpak);
  std::filesystem::create_directories(systemFlatpak);
  std::filesystem::create_directories(std::filesystem::path(snap).parent_path());
  std::ofstream(snap) << "";

  CommandOutput listed = listManifests(request);
  EXPECT_EQ(listed.status, done) << listed.err;
  const std::string reaches =
      ": reaches these manifests from outside its sandbox, through xdg-native-messaging-proxy or "
      "the desktop portal (velmor-register doctor tells which is here)\n";
  EXPECT_TRUE(contains(listed.out, "chromium  sandboxed   Snap " + snap +
                                       ": cannot start the bridge, as no Chromium-family browser "
                                       "in a sandbox starts programs outside it\n"))
      << listed.out;
  EXPECT_TRUE(contains(listed.out, "firefox   sandboxed   Flatpak " + systemFlatpak + reaches))
      << listed.out;
  EXPECT_TRUE(contains(listed.out, "firefox   sandboxed   Flatpak " + userFlatpak + reaches))
      << listed.out;

  // Without them, nothing more than the manifests.
  std::filesystem::remove_all(userFlatpak);
  std::filesystem::remove_all(systemFlatpak);
  std::filesystem::remove(snap);
  EXPECT_FALSE(contains(listManifests(request).out, " sandboxed "));
}

}  // namespace
