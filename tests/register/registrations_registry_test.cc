// velmor-register's write, list and remove where registry keys name the manifests (Windows), run
// here over an in-memory disk and registry: the keys and manifests write makes, list shows and
// remove takes away, and what they refuse to touch. The real calls are tested under Wine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "register/manifests/host_manifest.h"
#include "register/registrations/commands.h"
#include "register/registrations/targets.h"
#include "support/registry_machine.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

using harness::WindowsMachine;
using namespace harness;
using platform::System;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string lineStarting(const std::string& text, const std::string& start) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.starts_with(start)) return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// Brave, Vivaldi and Chrome share Chrome's key and manifest: written once, for the first asked,
// and each target says which of the other browsers that may read it do, so that remove for one
// leaves what another needs.
TEST(WindowsCommands, SharedKeysAreOneTargetThatKnowsItsOtherReaders) {
  UserFolders folders;
  folders.windows = {"C:\\Users\\ann\\AppData\\Local", "C:\\ProgramData", "", ""};
  auto names = [](const std::vector<const Browser*>& browsers) {
    std::vector<std::string> list;
    for (const Browser* browser : browsers) list.push_back(browser->name);
    return list;
  };
  const std::vector<const Browser*> readers = {findBrowser("chrome"), findBrowser("vivaldi"),
                                               findBrowser("chromium"), findBrowser("firefox")};
  std::vector<RegistrationTarget> brave = registrationTargets(
      {findBrowser("brave")}, platform::System::windows, Scope::user, folders, readers);
  ASSERT_EQ(brave.size(), 1u);
  EXPECT_EQ(brave[0].key->path, chromeKey.path);
  EXPECT_EQ(names(brave[0].alsoReadBy), (std::vector<std::string>{"chrome", "vivaldi"}));

  std::vector<RegistrationTarget> all = registrationTargets(
      {findBrowser("brave"), findBrowser("firefox"), findBrowser("chrome"), findBrowser("vivaldi")},
      platform::System::windows, Scope::system, folders, readers);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(names(all[0].browsers), (std::vector<std::string>{"brave", "chrome", "vivaldi"}));
  EXPECT_TRUE(all[0].alsoReadBy.empty());
  EXPECT_EQ(all[0].manifest,
            "C:\\ProgramData\\Velmor\\NativeMessagingHosts\\chrome\\com.velmor.bridge.json");
  EXPECT_EQ(all[1].key,
            (RegistryKey{RegistryHive::localMachine, RegistryView::bits64, mozillaKey.path}));
  EXPECT_EQ(all[1].family, Family::firefox);
}

TEST(WindowsCommands, WriteListAndRemoveWorkOnTheKeysAndTheManifestsTheyName) {
  WindowsMachine machine;
  // Brave and Vivaldi are here too, and read Chrome's key.
  machine.disk.programs.insert(
      {"C:\\Program Files\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
       "C:\\Users\\ann\\AppData\\Local\\Vivaldi\\Application\\vivaldi.exe"});
  CommandOutput dry = machine.write({"chrome", "firefox"}, Scope::user, true);
  ASSERT_EQ(dry.status, done) << dry.err;
  EXPECT_TRUE(contains(dry.out, "chrome: would set HKCU\\Software\\Google\\Chrome" + host + " to " +
                                    manifestOf("chrome")))
      << dry.out;
  EXPECT_TRUE(contains(dry.out, "firefox: would write " + manifestOf("firefox")));
  EXPECT_TRUE(machine.disk.files.empty());
  EXPECT_FALSE(machine.registry.has(chromeKey));

  CommandOutput written = machine.write({"chrome", "firefox"});
  ASSERT_EQ(written.status, done) << written.err;
  EXPECT_EQ(machine.registry.textOf(chromeKey), manifestOf("chrome"));
  EXPECT_EQ(machine.registry.textOf(mozillaKey), manifestOf("firefox"));
  EXPECT_EQ(machine.disk.files[manifestOf("chrome")],
            manifestText(Family::chromium, bridge, {chromeOrigin}));
  EXPECT_TRUE(contains(
      written.out, "chrome: wrote " + manifestOf("chrome") + ", which Brave and Vivaldi read too"));

  CommandOutput listed = machine.list();
  ASSERT_EQ(listed.status, done) << listed.err;
  // Brave reads Chrome's key when Chromium's is not there.
  EXPECT_EQ(lineStarting(listed.out, "brave"),
            "brave       registered  HKCU\\Software\\Google\\Chrome" + host + " -> " +
                manifestOf("chrome"));
  // The names stand in one column as wide as the longest (Thunderbird's).
  EXPECT_EQ(lineStarting(listed.out, "firefox"), "firefox     registered  HKCU\\Software\\Mozilla" +
                                                     host + " -> " + manifestOf("firefox"));

  // Chrome still reads the key that Brave was given.
  CommandOutput brave = machine.remove({"brave"});
  EXPECT_EQ(brave.status, done);
  EXPECT_TRUE(contains(brave.out, "brave: left HKCU\\Software\\Google\\Chrome" + host + " and " +
                                      manifestOf("chrome") +
                                      ", which Google Chrome and Vivaldi read too (to remove "
                                      "them, name them all: --browser brave --browser chrome "
                                      "--browser vivaldi)"))
      << brave.out;
  EXPECT_TRUE(machine.registry.has(chromeKey));

  CommandOutput removed = machine.remove();
  ASSERT_EQ(removed.status, done) << removed.err;
  EXPECT_FALSE(
      machine.registry.has({RegistryHive::currentUser, RegistryView::shared, "Software\\Google"}));
  EXPECT_TRUE(machine.registry.has({RegistryHive::currentUser, RegistryView::shared, "Software"}));
  EXPECT_TRUE(machine.disk.files.empty());
  // The folders write made go with the last manifest, up to Velmor's own.
  EXPECT_EQ(machine.disk.folders, (std::set<std::string>{"C:", "C:\\Users", "C:\\Users\\ann",
                                                         "C:\\Users\\ann\\AppData", localAppData}));
  EXPECT_EQ(machine.remove().out, "no registrations to remove\n");
}

// Opera is written twice, under its own key and as Chrome is: remove takes both, but leaves
// Chrome's while Chrome, found here, reads it.
TEST(WindowsCommands, ABrowserWrittenAsAnotherTooGetsBothKeys) {
  WindowsMachine machine;
  const RegistryKey operaKey{RegistryHive::currentUser, RegistryView::shared,
                             "Software\\Opera Software" + host};
  CommandOutput written = machine.write({"opera"});
  ASSERT_EQ(written.status, done) << written.err;
  EXPECT_EQ(machine.registry.textOf(operaKey), manifestOf("opera"));
  EXPECT_EQ(machine.registry.textOf(chromeKey), manifestOf("chrome"));
  EXPECT_TRUE(contains(written.out,
                       "opera: wrote " + manifestOf("chrome") + ", which Google Chrome reads too"))
      << written.out;

  CommandOutput removed = machine.remove({"opera"});
  ASSERT_EQ(removed.status, done) << removed.err;
  EXPECT_FALSE(machine.registry.has(operaKey));
  EXPECT_TRUE(machine.registry.has(chromeKey)) << removed.out;
  EXPECT_TRUE(contains(removed.out, "opera: left HKCU\\Software\\Google\\Chrome" + host))
      << removed.out;
}

// For every user: the manifest in the program data folder and the key in HKLM's 64-bit view,
// which every browser reads after HKCU.
TEST(WindowsCommands, SystemScopeUsesProgramDataAndHklm) {
  WindowsMachine machine;
  RegistryKey machineKey{RegistryHive::localMachine, RegistryView::bits64,
                         "Software\\Mozilla" + host};
  ASSERT_EQ(machine.write({"firefox"}, Scope::system).status, done);
  std::string manifest = manifestOf("firefox", "C:\\ProgramData");
  EXPECT_EQ(machine.registry.textOf(machineKey), manifest);
  EXPECT_FALSE(machine.registry.has(mozillaKey));
  EXPECT_EQ(machine.list({"firefox"}, Scope::system).out,
            "firefox   registered  HKLM\\Software\\Mozilla" + host + " (64-bit view) -> " +
                manifest + "\n");
  EXPECT_EQ(machine.remove({"firefox"}, Scope::system).status, done);
  EXPECT_FALSE(machine.registry.has(machineKey));
  EXPECT_EQ(machine.disk.files.count(manifest), 0u);
}

// The system's manifests are what every user's browser starts: only an administrator writes them,
// into folders that only administrators can change, and a folder another user made first is
// refused with nothing written.
TEST(WindowsCommands, SystemScopeIsWrittenOnlyIntoFoldersOnlyAdministratorsCanChange) {
  const std::string velmor = "C:\\ProgramData\\Velmor";
  {
    WindowsMachine machine;
    ASSERT_EQ(machine.write({"firefox"}, Scope::system).status, done);
    EXPECT_EQ(machine.disk.adminOnly,
              (std::set<std::string>{velmor, velmor + "\\NativeMessagingHosts",
                                     velmor + "\\NativeMessagingHosts\\firefox"}));
  }
  {
    WindowsMachine machine;
    machine.disk.administrator = false;
    CommandOutput written = machine.write({"firefox"}, Scope::system);
    EXPECT_EQ(written.status, refused);
    EXPECT_EQ(written.err, "velmor-register: not an administrator; nothing was written\n");
    // What it would do, it may still show.
    EXPECT_EQ(machine.write({"firefox"}, Scope::system, true).status, done);
    EXPECT_TRUE(machine.disk.files.empty());
  }
  {
    WindowsMachine machine;
    machine.disk.othersFolders[velmor] = velmor + " is owned by another user";
    CommandOutput written = machine.write({"firefox"}, Scope::system);
    EXPECT_EQ(written.status, refused);
    EXPECT_EQ(written.err,
              "velmor-register: " + velmor + " is owned by another user; nothing was written\n");
    EXPECT_TRUE(machine.disk.files.empty());
    EXPECT_FALSE(machine.registry.has(
        {RegistryHive::localMachine, RegistryView::bits64, "Software\\Mozilla" + host}));
  }
}

// What stands in the way of write and remove, each left as it is: write refuses with nothing
// changed, remove leaves it and says so.
TEST(WindowsCommands, WhatVelmorRegisterDidNotWriteIsNeitherReplacedNorRemoved) {
  const std::string other = localAppData + "\\Other\\other.json";
  const std::string keyText = "HKCU\\Software\\Google\\Chrome" + host;
  struct Case {
    const char* name;
    std::function<void(WindowsMachine&)> setUp;
    std::string refusal;  // write's error line, after "velmor-register: "
    std::string left;     // remove's
  };
  const Case cases[] = {
      {"a key naming another program's manifest",
       [&](WindowsMachine& machine) {
         machine.disk.files[other] = R"({"name": "com.velmor.bridge"})";
         machine.registry.put(chromeKey, other);
       },
       keyText + " names " + other +
           ", a manifest velmor-register did not write; nothing was written (remove the key "
           "yourself, in regedit, to register here)",
       "left " + keyText + ": it names " + other + ", a manifest velmor-register did not write"},
      {"a key whose value is no path",
       [](WindowsMachine& machine) {
         machine.registry.put(chromeKey, "");
         machine.registry.at(chromeKey).notText = true;
       },
       keyText + " holds no manifest path (its default value is not text); nothing was written",
       "left " + keyText + ": it holds no manifest path (its default value is not text)"},
      {"a key that cannot be read",
       [](WindowsMachine& machine) {
         machine.registry.put(chromeKey, "");
         machine.registry.at(chromeKey).failure = "Access is denied.";
       },
       keyText + " cannot be read (Access is denied.); nothing was written",
       "left " + keyText + ": it cannot be read (Access is denied.)"},
      {"another program's manifest in ours' place",
       [](WindowsMachine& machine) {
         machine.disk.files[manifestOf("chrome")] = R"({"name": "com.velmor.bridge"})";
       },
       manifestOf("chrome") +
           " was not written by velmor-register; nothing was written (remove it yourself to "
           "register here)",
       "left " + manifestOf("chrome") + ": velmor-register did not write it"},
      {"a folder in the manifest's place",
       [](WindowsMachine& machine) { machine.disk.folders.insert(manifestOf("chrome")); },
       manifestOf("chrome") + " is a folder, not a file; nothing was written",
       "left " + manifestOf("chrome") + ": it is a folder, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsMachine machine;
    c.setUp(machine);
    auto files = machine.disk.files;
    auto key = machine.registry.textOf(chromeKey);

    CommandOutput written = machine.write({"chrome"});
    EXPECT_EQ(written.status, refused);
    EXPECT_TRUE(written.err.starts_with("velmor-register: " + c.refusal)) << written.err;
    CommandOutput removed = machine.remove({"chrome"});
    EXPECT_EQ(removed.status, leftUndone);
    EXPECT_TRUE(contains(removed.err, "velmor-register: " + c.left + "\n")) << removed.err;

    EXPECT_EQ(machine.disk.files, files);
    EXPECT_EQ(machine.registry.textOf(chromeKey), key);
  }
}

// A key of ours that no browser can use any more is replaced; so is a manifest that an
// interrupted write left empty.
TEST(WindowsCommands, ItsOwnBrokenKeyOrEmptyManifestIsReplaced) {
  for (const std::string& left : {std::string("C:\\gone\\com.velmor.bridge.json"),
                                  std::string("relative\\com.velmor.bridge.json")}) {
    SCOPED_TRACE(left);
    WindowsMachine machine;
    machine.registry.put(chromeKey, left);
    ASSERT_EQ(machine.write({"chrome"}).status, done);
    EXPECT_EQ(machine.registry.textOf(chromeKey), manifestOf("chrome"));
  }
  WindowsMachine machine;
  machine.disk.files[manifestOf("chrome")] = "";
  EXPECT_EQ(machine.write({"chrome"}).status, done);
  EXPECT_TRUE(isOwnManifest(machine.disk.files[manifestOf("chrome")]));
}

// A manifest that cannot be written is said, with the status 1, and no key is set to name it; the
// other browsers are written all the same.
TEST(WindowsCommands, AManifestThatCannotBeWrittenGetsNoKey) {
  WindowsMachine machine;
  machine.disk.failingWrites[manifestOf("chrome")] = "There is not enough space on the disk.";
  CommandOutput written = machine.write({"chrome", "firefox"});
  EXPECT_EQ(written.status, leftUndone);
  EXPECT_EQ(written.err, "velmor-register: cannot write " + manifestOf("chrome") +
                             ": There is not enough space on the disk.\n");
  EXPECT_FALSE(contains(written.out, "chrome: "));
  EXPECT_FALSE(machine.registry.has(chromeKey));
  EXPECT_EQ(machine.registry.textOf(mozillaKey), manifestOf("firefox"));
}

// One written whole whose folder could not be flushed to disk is in place, and read: a warning,
// the status 0, and its key set.
TEST(WindowsCommands, AManifestInPlaceButNotFlushedIsWarnedOfAndGetsItsKey) {
  WindowsMachine machine;
  machine.disk.unflushedWrites[manifestOf("chrome")] = "The device is not ready.";
  CommandOutput written = machine.write({"chrome"});
  EXPECT_EQ(written.status, done);
  EXPECT_EQ(written.err, "velmor-register: warning: cannot flush the folder of " +
                             manifestOf("chrome") +
                             " to disk (The device is not ready.); the manifest is in place\n");
  EXPECT_TRUE(contains(written.out, "chrome: wrote " + manifestOf("chrome")));
  EXPECT_EQ(machine.registry.textOf(chromeKey), manifestOf("chrome"));
}

// What write checks first, before anything is changed.
TEST(WindowsCommands, ABadBridgeOrAnUnknownFolderIsRefusedAndNothingWritten) {
  struct Case {
    const char* name;
    std::function<void(RegisterRequest&)> change;
    std::string refusal;
  };
  const Case cases[] = {
      {"a relative bridge", [](RegisterRequest& r) { r.bridge = "velmor-bridge.exe"; },
       "bridge 'velmor-bridge.exe' is not an absolute path"},
      {"a bridge that is not there", [](RegisterRequest& r) { r.bridge = "C:\\nowhere.exe"; },
       "bridge 'C:\\nowhere.exe' does not exist"},
      {"no local application data folder",
       [](RegisterRequest& r) { r.folders.windows.localAppData.clear(); },
       "cannot find the local application data folder; nothing was written"},
      {"no browser found",
       [](RegisterRequest& r) {
         r.browsers.clear();
         r.folders.windows.programFiles = "D:\\Elsewhere";
       },
       "no browser found here; name one with --browser NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsMachine machine;
    RegisterRequest request = machine.request({"chrome"});
    c.change(request);
    CommandOutput written = writeRegistrations(request, machine.stores());
    EXPECT_EQ(written.status, refused);
    EXPECT_EQ(written.err, "velmor-register: " + c.refusal + "\n");
    EXPECT_TRUE(machine.disk.files.empty());
  }
}

// With no browser named, write registers those whose programs are there.
TEST(WindowsCommands, WriteTakesTheBrowsersFoundHere) {
  WindowsMachine machine;
  RegisterRequest request = machine.request({});
  CommandOutput written = writeRegistrations(request, machine.stores());
  ASSERT_EQ(written.status, done) << written.err;
  EXPECT_TRUE(machine.registry.has(chromeKey));
  EXPECT_TRUE(machine.registry.has(mozillaKey));
  EXPECT_FALSE(machine.registry.has(
      {RegistryHive::currentUser, RegistryView::shared, "Software\\Microsoft\\Edge" + host}));
}

}  // namespace
