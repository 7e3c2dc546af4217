// velmor-register write, list and remove for a browser installed as a Flatpak (Linux), called as
// functions on this machine's disk: a temporary home in which the Flatpak's folder makes it look
// installed, for this user (~/.local/share/flatpak/app/<id>, or $XDG_DATA_HOME's) or for all
// (/var/lib/flatpak/app/<id> under a temporary root); write sets up the sandbox's own folder,
// ~/.var/app/<id>, as the bridge inside it and velmor-app outside expect (applink/app_endpoint.h).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "applink/app_endpoint.h"
#include "register/manifests/host_manifest.h"
#include "register/registrations/commands.h"
#include "support/bridge_harness.h"
#include "support/doctor_machine.h"
#include "support/memory_stores.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

using harness::putFile;
using harness::PosixStores;
using platform::System;

const std::string chromeOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const std::string addonId = "bridge-test@velmor.example";

CommandOutput run(CommandOutput (*command)(const RegisterRequest&, const SystemStores&),
                  const RegisterRequest& request) {
  PosixStores posix;
  return command(request, posix.stores());
}
CommandOutput write(const RegisterRequest& request) {
  return run(writeRegistrations, request);
}
CommandOutput list(const RegisterRequest& request) {
  return run(listRegistrations, request);
}
CommandOutput remove(const RegisterRequest& request) {
  return run(removeRegistrations, request);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A home and a root in which a browser's Flatpak is installed.
struct FlatpakHome {
  harness::TempHome home{"flatpak-home"};
  harness::TempHome root{"flatpak-root"};
  std::string dataHome = home.path() + "/.local/share";

  // The root stands for the system's folders, where a Flatpak for all users is; write looks for
  // the bridge under it too, as when it makes a package.
  FlatpakHome() {
    std::string bridge = root.path() + harness::bridgePath();
    std::filesystem::create_directories(std::filesystem::path(bridge).parent_path());
    std::filesystem::copy_file(harness::bridgePath(), bridge);
  }

  // Makes the Flatpak of `id` look installed, for this user or for all.
  void install(const std::string& id, bool forAll = false) {
    std::filesystem::create_directories((forAll ? root.path() + "/var/lib" : dataHome) +
                                        "/flatpak/app/" + id + "/current/active");
  }
  RegisterRequest request(std::vector<std::string> browsers) const {
    RegisterRequest request{System::linuxOs, userFoldersOf(System::linuxOs, home.path(), "", "")};
    request.folders.root = root.path();
    request.dataHome = dataHome;
    for (const std::string& name : browsers) request.browsers.push_back(findBrowser(name));
    request.bridge = harness::bridgePath();
    request.origins = {chromeOrigin};
    request.addonIds = {addonId};
    return request;
  }
  std::string sandbox(const std::string& id) const { return sandboxFolder(home.path(), id); }
  // Every file under the sandbox's folder, as filesUnder gives them.
  std::vector<std::string> sandboxFiles(const std::string& id) const {
    if (!std::filesystem::exists(sandbox(id))) return {};
    return harness::filesUnder(sandbox(id));
  }
};

const struct Sandboxed {
  const char* name;
  std::string browser;
  std::string id;
  bool forAll;
  std::string manifest;  // under the sandbox's folder
  Family family;
} sandboxed[] = {
    {"Chromium, for the user", "chromium", "org.chromium.Chromium", false,
     "config/chromium/NativeMessagingHosts/com.velmor.bridge.json", Family::chromium},
    {"Chromium, for all users", "chromium", "org.chromium.Chromium", true,
     "config/chromium/NativeMessagingHosts/com.velmor.bridge.json", Family::chromium},
    // Its Flatpak keeps ~/.mozilla in the sandbox's folder, where Firefox reads its hosts.
    {"Firefox, for the user", "firefox", "org.mozilla.firefox", false,
     ".mozilla/native-messaging-hosts/com.velmor.bridge.json", Family::firefox},
    {"Google Chrome, for all users", "chrome", "com.google.Chrome", true,
     "config/google-chrome/NativeMessagingHosts/com.velmor.bridge.json", Family::chromium},
    // LibreWolf reads a folder of its own name, which its Flatpak keeps.
    {"LibreWolf, for the user", "librewolf", "io.gitlab.librewolf-community", false,
     ".librewolf/native-messaging-hosts/com.velmor.bridge.json", Family::firefox},
};

// write puts the manifest where the browser reads it inside, naming the bridge copy, then the copy
// itself; list shows both; a new write replaces an old copy; remove takes both away and the Velmor
// folder with them, and leaves the manifests and folders that are the browser's.
TEST(SandboxRegistrations, WriteSetsUpTheSandboxListShowsItAndRemoveTakesItAway) {
  for (const Sandboxed& c : sandboxed) {
    SCOPED_TRACE(c.name);
    FlatpakHome machine;
    machine.install(c.id, c.forAll);
    const std::string manifest = machine.sandbox(c.id) + "/" + c.manifest;
    const std::string copy = sandboxBridgePath(machine.home.path(), c.id);
    const std::string velmor = machine.sandbox(c.id) + "/data/Velmor";
    const std::string bridge = harness::bridgePath();
    RegisterRequest request = machine.request({c.browser});

    CommandOutput written = write(request);
    ASSERT_EQ(written.status, done) << written.err;
    EXPECT_EQ(written.err, "");
    EXPECT_TRUE(written.out.ends_with(
        c.browser + ": wrote " + manifest + "\n" + c.browser + ": copied " + bridge + " to " +
        copy + " for " + findBrowser(c.browser)->displayName +
        "'s Flatpak (the bridge there reaches Velmor while it runs, and cannot start it)\n"))
        << written.out;
    EXPECT_EQ(harness::readFile(manifest),
              manifestText(c.family, copy,
                           c.family == Family::chromium ? std::vector<std::string>{chromeOrigin}
                                                        : std::vector<std::string>{addonId}));
    EXPECT_EQ(harness::readFile(copy), harness::readFile(bridge));
    EXPECT_EQ(modeOf(copy), 0755u);
    EXPECT_EQ(modeOf(velmor), 0700u);
    EXPECT_EQ(modeOf(manifest), 0644u);
    // What velmor-app takes for a sandbox set up.
    Result<std::vector<SandboxEndpoint>> served =
        setUpSandboxes(System::linuxOs, machine.home.path());
    ASSERT_TRUE(served) << served.words();
    EXPECT_EQ(*served,
              (std::vector<SandboxEndpoint>{{c.id, sandboxEndpoint(machine.home.path(), c.id)}}));

    CommandOutput listed = list(request);
    EXPECT_EQ(listed.status, done) << listed.err;
    std::string column = c.browser + std::string(10 - c.browser.size(), ' ');
    EXPECT_TRUE(contains(listed.out, column + "registered  " + manifest + "\n")) << listed.out;
    EXPECT_TRUE(contains(listed.out, column + "registered  " + copy + "\n")) << listed.out;
    EXPECT_TRUE(contains(listed.out, column + "sandboxed   Flatpak ")) << listed.out;

    // An old copy is replaced whole.
    putFile(copy, "#!/bin/sh\nold copy\n", 0755);
    ASSERT_EQ(write(request).status, done);
    EXPECT_EQ(harness::readFile(copy), harness::readFile(bridge));

    // Chromium's own files in its sandbox are none of velmor-register's.
    putFile(machine.sandbox(c.id) + "/config/chromium/Default/Preferences", "{}", 0600);
    putFile(machine.sandbox(c.id) + "/data/other-app-file", "", 0600);
    CommandOutput removed = remove(request);
    ASSERT_EQ(removed.status, done) << removed.err;
    EXPECT_TRUE(removed.out.ends_with(c.browser + ": removed " + manifest + "\n" + c.browser +
                                      ": removed " + copy + "\n" + c.browser + ": removed " +
                                      velmor + "\n"))
        << removed.out;
    EXPECT_EQ(
        machine.sandboxFiles(c.id),
        (std::vector<std::string>{"config/chromium/Default/Preferences", "data/other-app-file"}));
    EXPECT_EQ(remove(request).out, "no manifests to remove\n");
  }
}

// Without --browser, write takes a browser that is only there as a Flatpak (here Microsoft Edge,
// which this machine does not have otherwise), and the user's Flatpaks are found where
// XDG_DATA_HOME puts them.
TEST(SandboxRegistrations, WriteFindsABrowserThatIsOnlyAFlatpak) {
  FlatpakHome machine;
  machine.dataHome = machine.home.path() + "/elsewhere/data";
  RegisterRequest request = machine.request({});
  // Which browsers this machine has, as write finds them, not all of a root's.
  request.folders.root.clear();
  const std::string edge = "edge: wrote " + machine.sandbox("com.microsoft.Edge") +
                           "/config/microsoft-edge/NativeMessagingHosts/com.velmor.bridge.json\n";
  if (!std::filesystem::exists("/opt/microsoft/msedge/msedge")) {
    CommandOutput without = write(request);
    EXPECT_FALSE(contains(without.out, "edge: ")) << without.out;
  }
  machine.install("com.microsoft.Edge");
  CommandOutput written = write(request);
  ASSERT_EQ(written.status, done) << written.err;
  EXPECT_TRUE(contains(written.out, "edge: wrote " + machine.home.path() +
                                        "/.config/microsoft-edge/NativeMessagingHosts/"))
      << written.out;
  EXPECT_TRUE(contains(written.out, edge)) << written.out;
  EXPECT_TRUE(
      std::filesystem::exists(sandboxBridgePath(machine.home.path(), "com.microsoft.Edge")));
}

// Zen reads ~/.mozilla, which its Flatpak does not keep (it keeps ~/.zen, which older builds
// read): write says that no manifest can reach it there and puts nothing in its sandbox; list
// says the same of the Flatpak.
TEST(SandboxRegistrations, NoManifestIsWrittenWhereTheFlatpakDoesNotKeepWhatItsBrowserReads) {
  FlatpakHome machine;
  machine.install("app.zen_browser.zen");
  RegisterRequest request = machine.request({"zen"});
  CommandOutput written = write(request);
  ASSERT_EQ(written.status, done) << written.err;
  EXPECT_TRUE(written.out.ends_with(
      "zen: its Flatpak (" + machine.dataHome +
      "/flatpak/app/app.zen_browser.zen) reads ~/.mozilla/native-messaging-hosts, which the "
      "Flatpak does not keep: no manifest can be put where Zen reads in its sandbox, so none was "
      "written there\n"))
      << written.out;
  EXPECT_TRUE(contains(written.out, "zen: wrote " + machine.home.path() +
                                        "/.zen/native-messaging-hosts/com.velmor.bridge.json\n"))
      << written.out;
  EXPECT_EQ(machine.sandboxFiles("app.zen_browser.zen"), std::vector<std::string>{});
  CommandOutput listed = list(request);
  EXPECT_TRUE(contains(listed.out,
                       "/flatpak/app/app.zen_browser.zen: reads "
                       "~/.mozilla/native-messaging-hosts inside its sandbox, which "
                       "the Flatpak does not keep: no manifest can be put there; it "
                       "may ask xdg-native-messaging-proxy"))
      << listed.out;
}

// A sandbox is the user's: with --system, or for one profile's folder (--user-data-dir), or with
// no Flatpak installed, nothing is made in ~/.var/app; a dry run says what it would do.
TEST(SandboxRegistrations, NoSandboxIsTouchedUnlessItsFlatpakIsThereAndTheUsersScopeAsked) {
  FlatpakHome machine;
  RegisterRequest request = machine.request({"chromium"});
  ASSERT_EQ(write(request).status, done);
  EXPECT_FALSE(std::filesystem::exists(machine.home.path() + "/.var"));

  machine.install("org.chromium.Chromium");
  RegisterRequest profile = request;
  profile.folders.userDataDir = machine.home.path() + "/profile";
  ASSERT_EQ(write(profile).status, done);
  RegisterRequest system = request;
  system.scope = Scope::system;
  std::filesystem::create_directories(machine.root.path() + "/usr/bin");
  std::filesystem::copy_file(harness::bridgePath(), machine.root.path() + "/usr/bin/velmor-bridge");
  system.bridge = "/usr/bin/velmor-bridge";
  ASSERT_EQ(write(system).status, done);
  EXPECT_FALSE(std::filesystem::exists(machine.home.path() + "/.var"));

  RegisterRequest dry = request;
  dry.dryRun = true;
  const std::string copy = sandboxBridgePath(machine.home.path(), "org.chromium.Chromium");
  CommandOutput shown = write(dry);
  ASSERT_EQ(shown.status, done) << shown.err;
  EXPECT_TRUE(contains(shown.out, "chromium: would write " +
                                      machine.sandbox("org.chromium.Chromium") +
                                      "/config/chromium/NativeMessagingHosts/"
                                      "com.velmor.bridge.json\n" +
                                      manifestText(Family::chromium, copy, {chromeOrigin})))
      << shown.out;
  EXPECT_TRUE(
      contains(shown.out, "chromium: would copy " + harness::bridgePath() + " to " + copy + "\n"))
      << shown.out;
  EXPECT_FALSE(std::filesystem::exists(machine.home.path() + "/.var"));
}

// What is in the way in a sandbox, and what velmor-register never writes through or takes away:
// write refuses before anything is written, the host's manifest included; list calls it broken;
// remove takes what is its own and leaves the rest, saying so.
TEST(SandboxRegistrations, WhatIsInTheWayInASandboxIsRefusedAndLeft) {
  const std::string id = "org.chromium.Chromium";
  const struct {
    const char* name;
    std::function<void(FlatpakHome&, const std::string& manifest, const std::string& copy)> put;
    std::string refusal;  // after "velmor-register: ", {manifest}, {copy} and {sandbox} filled in
    std::string left;     // what remove says it left, the same way; empty: it leaves nothing
    std::string listed;   // how list's line of the place starts after the name; empty: unchecked
  } cases[] = {
      {"a manifest someone else wrote",
       [](FlatpakHome&, const std::string& manifest, const std::string&) {
         putFile(manifest, "{\"name\": \"com.velmor.bridge\", \"description\": \"mine\"}", 0644);
       },
       "{manifest} was not written by velmor-register",
       "velmor-register: left {manifest}: velmor-register did not write it\n",
       "broken      {manifest} has no \"type\""},
      {"a link in the manifest's place",
       [](FlatpakHome& m, const std::string& manifest, const std::string&) {
         putFile(m.home.path() + "/elsewhere.json",
                 manifestText(Family::chromium, harness::bridgePath(), {chromeOrigin}), 0644);
         std::filesystem::create_directories(std::filesystem::path(manifest).parent_path());
         std::filesystem::create_symlink(m.home.path() + "/elsewhere.json", manifest);
       },
       "{manifest} is a symbolic link or a special file, not a file",
       "velmor-register: left {manifest}: it is a symbolic link or a special file, not a file, "
       "which velmor-register never follows\n",
       "broken      {manifest} is a symbolic link or a special file, not a file"},
      {"a link in the bridge copy's place",
       [](FlatpakHome&, const std::string&, const std::string& copy) {
         std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
         std::filesystem::create_symlink(harness::bridgePath(), copy);
       },
       "{copy} is a symbolic link or a special file, not a file, where velmor-register puts its "
       "copy of the bridge",
       "velmor-register: left {copy}: it is a symbolic link or a special file, not a file, not "
       "velmor-register's copy of the bridge\n",
       "broken      {copy} is a symbolic link or a special file, not a file"},
      {"a folder in the bridge copy's place",
       [](FlatpakHome&, const std::string&, const std::string& copy) {
         std::filesystem::create_directories(copy);
       },
       "{copy} is a folder, not a file, where velmor-register puts its copy of the bridge",
       "velmor-register: left {copy}: it is a folder, not a file, not velmor-register's copy of "
       "the bridge\n",
       "broken      {copy} is a folder, not a file"},
      {"the sandbox's data folder a link",
       [](FlatpakHome& m, const std::string&, const std::string&) {
         std::filesystem::create_directories(m.home.path() + "/elsewhere/Velmor");
         std::filesystem::create_directories(m.sandbox("org.chromium.Chromium"));
         std::filesystem::create_symlink(m.home.path() + "/elsewhere",
                                         m.sandbox("org.chromium.Chromium") + "/data");
       },
       "{sandbox}/data is not a folder (a symbolic link, say), which velmor-register does not "
       "write through",
       "velmor-register: {sandbox}/data is not a folder (a symbolic link, say): velmor-register "
       "removes nothing through it\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlatpakHome machine;
    machine.install(id);
    const std::string manifest =
        machine.sandbox(id) + "/config/chromium/NativeMessagingHosts/com.velmor.bridge.json";
    const std::string copy = sandboxBridgePath(machine.home.path(), id);
    auto filled = [&](std::string text) {
      for (const auto& [name, value] : {std::pair<std::string, std::string>{"{manifest}", manifest},
                                        {"{copy}", copy},
                                        {"{sandbox}", machine.sandbox(id)}}) {
        for (size_t at; (at = text.find(name)) != std::string::npos;)
          text.replace(at, name.size(), value);
      }
      return text;
    };
    c.put(machine, manifest, copy);
    std::vector<std::string> before = harness::filesUnder(machine.home.path());
    RegisterRequest request = machine.request({"chromium"});

    CommandOutput written = write(request);
    EXPECT_EQ(written.status, refused);
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(written.err, "velmor-register: " + filled(c.refusal) +
                               "; nothing was written (take it away yourself to register here)\n");
    EXPECT_EQ(harness::filesUnder(machine.home.path()), before);

    if (!c.listed.empty()) {
      CommandOutput listed = list(request);
      EXPECT_TRUE(contains(listed.out, "\nchromium  " + filled(c.listed))) << listed.out;
    }

    CommandOutput removed = remove(request);
    EXPECT_EQ(removed.err, filled(c.left));
    EXPECT_EQ(removed.status, leftUndone);
    EXPECT_EQ(harness::filesUnder(machine.home.path()), before);
  }
}

// The Velmor folder holds the program that the browser in the sandbox runs: one there already
// that others may write to (made by hand, say) is made the user's alone, and one that another
// user owns is refused, so that nobody else can put a program of theirs in the copy's place.
TEST(SandboxRegistrations, AVelmorFolderThatOthersCouldChangeIsMadePrivateOrRefused) {
  const std::string id = "org.chromium.Chromium";
  FlatpakHome machine;
  machine.install(id);
  const std::string velmor = machine.sandbox(id) + "/data/Velmor";
  std::filesystem::create_directories(velmor);
  ASSERT_EQ(chmod(velmor.c_str(), 0777), 0);
  RegisterRequest request = machine.request({"chromium"});
  CommandOutput written = write(request);
  EXPECT_EQ(written.status, done) << written.err;
  EXPECT_EQ(modeOf(velmor), 0700u);

  if (geteuid() != 0) return;
  ASSERT_EQ(remove(request).status, done);
  std::filesystem::create_directories(velmor);
  ASSERT_EQ(chown(velmor.c_str(), 65534, 65534), 0);
  written = write(request);
  EXPECT_EQ(written.status, leftUndone);
  EXPECT_EQ(written.err, "velmor-register: cannot make " + velmor + ": " + velmor +
                             " belongs to uid 65534, not to this user (uid 0); nothing was "
                             "written in the sandbox of Chromium's Flatpak\n");
  EXPECT_FALSE(std::filesystem::exists(sandboxBridgePath(machine.home.path(), id)));
}

// The app's socket still in the Velmor folder: remove takes the copy and leaves the folder, which
// the app empties once it stops serving the sandbox; another remove then takes the folder. A
// Flatpak uninstalled with its data kept is cleaned up all the same.
TEST(SandboxRegistrations, TheVelmorFolderGoesOnlyOnceEmptyAndAnUninstalledFlatpaksToo) {
  const std::string id = "org.chromium.Chromium";
  FlatpakHome machine;
  machine.install(id);
  RegisterRequest request = machine.request({"chromium"});
  ASSERT_EQ(write(request).status, done);
  const std::string velmor = machine.sandbox(id) + "/data/Velmor";
  std::optional<harness::AppListener> app;
  app.emplace(sandboxEndpoint(machine.home.path(), id));

  CommandOutput removed = remove(request);
  EXPECT_EQ(removed.status, done) << removed.err;
  EXPECT_TRUE(contains(removed.out, "chromium: left " + velmor + ", which is not empty"))
      << removed.out;
  EXPECT_TRUE(std::filesystem::exists(sandboxEndpoint(machine.home.path(), id)));
  app.reset();
  CommandOutput again = remove(request);
  EXPECT_EQ(again.out, "chromium: removed " + velmor + "\n");

  ASSERT_EQ(write(request).status, done);
  std::filesystem::remove_all(machine.dataHome + "/flatpak");
  CommandOutput listed = list(request);
  EXPECT_FALSE(contains(listed.out, "sandboxed")) << listed.out;
  EXPECT_TRUE(contains(listed.out, "registered  " + sandboxBridgePath(machine.home.path(), id)))
      << listed.out;
  ASSERT_EQ(remove(request).status, done);
  EXPECT_FALSE(std::filesystem::exists(velmor));
}

// The machine's disk, on which no folder can be removed any more, as when it was mounted
// read-only after the write.
class FoldersStay : public Disk {
 public:
  Result<std::string> read(const std::string& path) override { return disk_->read(path); }
  bool exists(const std::string& path) override { return disk_->exists(path); }
  Result<> checkProgram(const std::string& path) override { return disk_->checkProgram(path); }
  Result<Written> writeWhole(const std::string& path, std::string_view text, Scope scope) override {
    return disk_->writeWhole(path, text, scope);
  }
  Result<> remove(const std::string& path) override { return disk_->remove(path); }
  Result<> removeEmptyFolders(const std::string& folder, const std::string&) override {
    return Problem::becauseErrno("cannot remove " + folder, EROFS);
  }
  Result<platform::FileKind> kindAt(const std::string& path) override {
    return disk_->kindAt(path);
  }
  Result<> makePrivateFolder(const std::string& folder) override {
    return disk_->makePrivateFolder(folder);
  }
  Result<Written> writeProgramCopy(const std::string& source, const std::string& path) override {
    return disk_->writeProgramCopy(source, path);
  }
  Result<bool> sameContents(const std::string& one, const std::string& other) override {
    return disk_->sameContents(one, other);
  }

 private:
  std::unique_ptr<Disk> disk_ = systemDisk();
};

TEST(SandboxRegistrations, AVelmorFolderThatCannotBeRemovedIsSaidAndFailsTheRemove) {
  const std::string id = "org.chromium.Chromium";
  FlatpakHome machine;
  machine.install(id);
  RegisterRequest request = machine.request({"chromium"});
  ASSERT_EQ(write(request).status, done);
  FoldersStay disk;
  NoRegistry registry;
  CommandOutput removed = removeRegistrations(request, {disk, registry});
  const std::string velmor = machine.sandbox(id) + "/data/Velmor";
  EXPECT_NE(removed.status, done);
  EXPECT_TRUE(contains(removed.err, "cannot remove " + velmor + ": Read-only file system"))
      << removed.err;
  EXPECT_FALSE(contains(removed.out, "not empty")) << removed.out;
}

}  // namespace
