// velmor-register write, list and remove where folders hold the manifests (Linux and macOS),
// called as functions on this machine's disk, in temporary folders that stand for either system's.

#include "register/registrations/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "register/browsers/manifest_folders.h"
#include "register/manifests/host_manifest.h"
#include "register/registrations/targets.h"
#include "support/bridge_harness.h"
#include "support/memory_stores.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

using harness::PosixStores;
using platform::System;

// The Chromium family's manifests say who may connect by extension origin, Firefox's by add-on ID.
// requestFor therefore fills both lists, and the manifest texts expected below take the one that
// fits the family.
const std::string chromeOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const std::string addonId = "bridge-test@velmor.example";

// Makes new stores for the call, as the two helpers below do, so a test's commands share no store
// object and meet through the files on disk. The three keep one signature, which lets a test loop
// over them as plain function pointers.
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

// Works on its own copy of the text and changes the first match only. The part must be there: find
// would otherwise give npos, and std::string::replace throws std::out_of_range for a position past
// the end.
std::string replaced(std::string text, const std::string& part, const std::string& by) {
  return text.replace(text.find(part), part.size(), by);
}

// Where Chromium and Firefox read a user's manifest on Linux.
std::string chromiumManifestIn(const std::string& home) {
  return home + "/.config/chromium/NativeMessagingHosts/com.velmor.bridge.json";
}
std::string firefoxManifestIn(const std::string& home) {
  return home + "/.mozilla/native-messaging-hosts/com.velmor.bridge.json";
}

// Builds a request that would succeed as it stands, and the tests then spoil or change single
// fields. The two empty strings leave the environment's folders unset, so HOME's defaults apply.
// An empty browser list means that none was named, and an empty root means the real file system.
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

// One home goes through the whole cycle: write two manifests, write one again, list, remove, and
// remove once more. Each step starts from the files the one before it left, so the order matters.
TEST(RegisterCommands, WritesListsAndRemovesEachBrowsersManifest) {
  harness::TempHome home("commands-each");
  const std::string chromium = chromiumManifestIn(home.path());
  const std::string firefox = firefoxManifestIn(home.path());
  RegisterRequest both =
      requestFor(System::linuxOs, home.path(), Scope::user, {"chromium", "firefox"});

  CommandOutput written = writeManifests(both);
  ASSERT_EQ(written.status, done) << written.err;
  // Compared whole, so the lines must come in the order the browsers were named, with no line for
  // another browser.
  EXPECT_EQ(written.out, "chromium: wrote " + chromium + "\nfirefox: wrote " + firefox + "\n");
  EXPECT_EQ(written.err, "");
  EXPECT_EQ(harness::readFile(chromium),
            manifestText(Family::chromium, harness::bridgePath(), {chromeOrigin}));
  EXPECT_EQ(harness::readFile(firefox),
            manifestText(Family::firefox, harness::bridgePath(), {addonId}));
  struct stat info {};
  ASSERT_EQ(stat(chromium.c_str(), &info), 0);
  // st_mode carries the file type as well as the permissions: a regular file of mode 0644 reads as
  // 0100644. The mask keeps the last nine bits, the ones compared.
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // Writing again replaces its own manifest.
  RegisterRequest other = requestFor(System::linuxOs, home.path(), Scope::user, {"chromium"});
  // A different origin makes the second manifest differ from the first. With the same one, the
  // comparison below would hold even if the second write had left the file alone.
  other.origins = {"chrome-extension://pppppppppppppppppppppppppppppppp/"};
  ASSERT_EQ(writeManifests(other).status, done);
  EXPECT_EQ(harness::readFile(chromium),
            manifestText(Family::chromium, harness::bridgePath(), other.origins));

  // Every browser when none is named, each in its column.
  CommandOutput listed = listManifests(requestFor(System::linuxOs, home.path(), Scope::user, {}));
  ASSERT_EQ(listed.status, done) << listed.err;
  // The columns have fixed widths: ten characters for the name (chromium is 8 and two spaces,
  // firefox 7 and three) and twelve for the state (registered is 10 and two spaces, absent 6 and
  // six). The path follows.
  EXPECT_TRUE(contains(listed.out, "chromium  registered  " + chromium + "\n")) << listed.out;
  EXPECT_TRUE(contains(listed.out, "firefox   registered  " + firefox + "\n")) << listed.out;
  EXPECT_TRUE(contains(listed.out, "vivaldi   absent      " + home.path() + "/.config/vivaldi/"))
      << listed.out;

  CommandOutput removed =
      removeManifests(requestFor(System::linuxOs, home.path(), Scope::user, {}));
  ASSERT_EQ(removed.status, done) << removed.err;
  // No browser was named, yet the output has lines only for the two whose manifests were there. A
  // browser with nothing to remove is passed over without a word.
  EXPECT_EQ(removed.out, "chromium: removed " + chromium + "\nfirefox: removed " + firefox + "\n");
  // filesUnder lists files and not the folders that hold them, so this says that no file is left,
  // and nothing about folders the write made on the way.
  EXPECT_TRUE(harness::filesUnder(home.path()).empty());
  // Removing what is already gone is told on the ordinary output and not as an error, so the
  // command can be repeated.
  EXPECT_EQ(removeManifests(both).out, "no manifests to remove\n");
}

TEST(RegisterCommands, ADryRunShowsWhatItWouldDoAndChangesNothing) {
  harness::TempHome home("commands-dry");
  const std::string chromium = chromiumManifestIn(home.path());
  const std::string firefox = firefoxManifestIn(home.path());
  RegisterRequest both =
      requestFor(System::linuxOs, home.path(), Scope::user, {"chromium", "firefox"});
  both.dryRun = true;
  CommandOutput shown = writeManifests(both);
  ASSERT_EQ(shown.status, done) << shown.err;
  // After each path a dry run prints the text the manifest would hold, with the same origins or
  // add-on IDs a real write would use.
  EXPECT_EQ(shown.out, "chromium: would write " + chromium + "\n" +
                           manifestText(Family::chromium, harness::bridgePath(), {chromeOrigin}) +
                           "firefox: would write " + firefox + "\n" +
                           manifestText(Family::firefox, harness::bridgePath(), {addonId}));
  EXPECT_TRUE(harness::filesUnder(home.path()).empty());

  // The system's folders too, which may well be writable by whoever runs it.
  harness::TempHome root("commands-dry-root");
  std::filesystem::create_directories(root.path() + "/usr/bin");
  // With a root, the bridge is looked for under that root, so a copy has to be there. copy_file
  // carries the permissions over too, and the copy stays executable, which write insists on.
  std::filesystem::copy_file(harness::bridgePath(), root.path() + "/usr/bin/velmor-bridge");
  RegisterRequest system =
      requestFor(System::linuxOs, home.path(), Scope::system, {"chromium"}, root.path());
  // Named as it will be once the root has become /, without the root in front. write puts the two
  // together for its check: the root's path, then /usr/bin/velmor-bridge.
  system.bridge = "/usr/bin/velmor-bridge";
  system.dryRun = true;
  CommandOutput systemShown = writeManifests(system);
  ASSERT_EQ(systemShown.status, done) << systemShown.err;
  EXPECT_TRUE(
      systemShown.out.starts_with("chromium: would write " + root.path() +
                                  "/etc/chromium/native-messaging-hosts/com.velmor.bridge.json\n"))
      << systemShown.out;
  // The copied bridge is still the one file in the tree, so the manifest named in the output was
  // not made.
  EXPECT_EQ(harness::filesUnder(root.path()), std::vector<std::string>{"usr/bin/velmor-bridge"});

  // The same request, now for real, so that the dry removal below has manifests to find. On an
  // empty home it would have nothing to show.
  both.dryRun = false;
  ASSERT_EQ(writeManifests(both).status, done);
  RegisterRequest removal = requestFor(System::linuxOs, home.path(), Scope::user, {"firefox"});
  removal.dryRun = true;
  CommandOutput removalShown = removeManifests(removal);
  ASSERT_EQ(removalShown.status, done) << removalShown.err;
  EXPECT_EQ(removalShown.out, "firefox: would remove " + firefox + "\n");
  // Both manifests are still there: Firefox's, which the dry run named, and Chromium's, which it
  // was not asked about.
  EXPECT_EQ(harness::filesUnder(home.path()).size(), 2u);
}

// As a package is built: the system manifests of every browser, under a folder that stands for
// /, naming the bridge where the package installs it.
TEST(RegisterCommands, ARootHoldsTheSystemManifestsAndNothingElseIsTouched) {
  harness::TempHome home("commands-root-home");
  harness::TempHome root("commands-root");
  const std::string installed = "/usr/bin/velmor-bridge";
  std::filesystem::create_directories(root.path() + "/usr/bin");
  std::filesystem::copy_file(harness::bridgePath(), root.path() + installed);
  // Paths without a leading slash, so that each can be put under the root or under this machine's
  // own /. Later checks pick entries by position: 0 is Chromium's, 2 Chrome's and 5 Firefox's, so
  // a change in the order has to be carried there.
  const std::vector<std::string> manifests = {
      "etc/chromium/native-messaging-hosts/com.velmor.bridge.json",
      "etc/opt/brave/native-messaging-hosts/com.velmor.bridge.json",
      "etc/opt/chrome/native-messaging-hosts/com.velmor.bridge.json",
      "etc/opt/edge/native-messaging-hosts/com.velmor.bridge.json",
      "etc/opt/vivaldi/native-messaging-hosts/com.velmor.bridge.json",
      "usr/lib/mozilla/native-messaging-hosts/com.velmor.bridge.json",
  };
  // Looks at the real / and not at the temporary root, to notice a write that forgot the root. The
  // machine may have real registrations, so the answers are compared before and after instead of
  // being expected to be false. It tells whether a file is there, not what it holds.
  auto onThisMachine = [&] {
    std::vector<bool> present;
    for (const std::string& manifest : manifests)
      present.push_back(std::filesystem::exists("/" + manifest));
    return present;
  };
  const std::vector<bool> machineBefore = onThisMachine();
  // No browser named: under a root, all of them, whatever this machine has.
  RegisterRequest request =
      requestFor(System::linuxOs, home.path(), Scope::system, {}, root.path());
  // The manifests must hold this path as it stands. With the root in front they would name a
  // folder that exists only while the package is being built.
  request.bridge = installed;

  // Root's umask is often 077, and every user's browser must still read the folders made.
  mode_t umaskBefore = umask(077);
  CommandOutput written = writeManifests(request);
  umask(umaskBefore);
  ASSERT_EQ(written.status, done) << written.err;
  // The system folders of every browser offered on Linux, as the table has them, and no other.
  std::set<std::string> expected = {"usr/bin/velmor-bridge"};
  for (const Browser* browser : browsersOn(System::linuxOs)) {
    for (const std::string& folder :
         manifestFolders(*browser, System::linuxOs, Scope::system, request.folders)) {
      // Cuts the root and the slash after it. With a root of /tmp/x, 6 characters, substr(7) turns
      // /tmp/x/etc/chromium/native-messaging-hosts into etc/chromium/native-messaging-hosts, the
      // form filesUnder gives.
      expected.insert(folder.substr(root.path().size() + 1) + "/com.velmor.bridge.json");
    }
  }
  // The expected set comes from the same table that write uses, so a wrong folder there would be
  // wrong on both sides. The list written out by hand above is the independent check.
  for (const std::string& manifest : manifests) EXPECT_EQ(expected.count(manifest), 1u);
  EXPECT_EQ(harness::filesUnder(root.path()),
            std::vector<std::string>(expected.begin(), expected.end()));
  EXPECT_TRUE(contains(written.out, "firefox: wrote " + root.path() + "/" + manifests[5] + "\n"))
      << written.out;
  EXPECT_EQ(harness::readFile(root.path() + "/" + manifests[2]),
            manifestText(Family::chromium, installed, {chromeOrigin}));
  EXPECT_EQ(harness::readFile(root.path() + "/" + manifests[5]),
            manifestText(Family::firefox, installed, {addonId}));
  // Folders at several depths, since each one on the way must be open for a browser to reach the
  // file, not just the last. usr itself is left out: the test made it, before the umask was
  // changed.
  for (const char* folder : {"etc", "etc/opt", "etc/opt/chrome/native-messaging-hosts", "usr/lib",
                             "usr/lib/mozilla/native-messaging-hosts"}) {
    SCOPED_TRACE(folder);
    struct stat info {};
    ASSERT_EQ(stat((root.path() + "/" + folder).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
  }
  EXPECT_TRUE(harness::filesUnder(home.path()).empty());
  EXPECT_EQ(onThisMachine(), machineBefore);

  // /usr/lib64/mozilla counts where the tree has it, whatever this machine has.
  std::filesystem::create_directories(root.path() + "/usr/lib64/mozilla");
  RegisterRequest firefox =
      requestFor(System::linuxOs, home.path(), Scope::system, {"firefox"}, root.path());
  firefox.bridge = installed;
  CommandOutput both = writeManifests(firefox);
  ASSERT_EQ(both.status, done) << both.err;
  // One browser, two lines: Firefox is now registered in both library folders, and the manifest
  // the first write left in /usr/lib is written again without complaint.
  EXPECT_EQ(both.out, "firefox: wrote " + root.path() + "/" + manifests[5] + "\nfirefox: wrote " +
                          root.path() +
                          "/usr/lib64/mozilla/native-messaging-hosts/com.velmor.bridge.json\n");

  EXPECT_EQ(listManifests(
                requestFor(System::linuxOs, home.path(), Scope::system, {"chromium"}, root.path()))
                .out,
            "chromium  registered  " + root.path() + "/" + manifests[0] + "\n");
  // No browser is named, so this clears what both writes left, the one under /usr/lib64 included.
  // The bridge stays, as it is no manifest.
  CommandOutput removed =
      removeManifests(requestFor(System::linuxOs, home.path(), Scope::system, {}, root.path()));
  ASSERT_EQ(removed.status, done) << removed.err;
  EXPECT_EQ(harness::filesUnder(root.path()), std::vector<std::string>{"usr/bin/velmor-bridge"});
  EXPECT_EQ(onThisMachine(), machineBefore);
}

// What write is asked that cannot be done is refused before anything is written.
TEST(RegisterCommands, ABadBridgeOrMissingExtensionsAreRefusedAndNothingWritten) {
  harness::TempHome home("commands-refused");
  harness::TempHome root("commands-refused-root");
  // A file without the executable bit for one of the cases. It sits in the root's folder and not
  // in the home, so that the home can be expected to stay empty; the root is then expected to hold
  // this file alone.
  const std::string notExecutable = root.path() + "/plain-file";
  std::ofstream(notExecutable) << "not a program\n";
  chmod(notExecutable.c_str(), 0644);
  // The error is kept without the program's name in front and the newline after it, which the loop
  // adds. A filled root also switches the case to the system's folders, where the bridge is looked
  // for under the root: the last case fails although its bridge exists at the very path it names.
  const struct {
    const char* name;
    std::string bridge;
    std::vector<std::string> browsers;
    std::vector<std::string> addonIds;
    std::string root;  // with --system
    std::string error;
  } cases[] = {
      {"relative bridge",
       "velmor-bridge",
       {"chromium"},
       {addonId},
       "",
       "bridge 'velmor-bridge' is not an absolute path"},
      {"missing bridge",
       "/nonexistent/velmor-bridge",
       {"chromium"},
       {addonId},
       "",
       "bridge '/nonexistent/velmor-bridge' does not exist"},
      {"bridge not executable",
       notExecutable,
       {"chromium"},
       {addonId},
       "",
       "bridge '" + notExecutable + "' is not executable"},
      {"a browser named without its extensions",
       harness::bridgePath(),
       {"chromium", "firefox"},
       {},
       "",
       "Firefox needs the extensions allowed to connect: --firefox-extension ID"},
      // Tor Browser's folder is in its bundle, and there is none here.
      {"a browser named with none of its folders here",
       harness::bridgePath(),
       {"chromium", "tor"},
       {addonId},
       "",
       "Tor Browser has none of its folders here (" + home.path() +
           "/.local/share/torbrowser/tbb/*/tor-browser*/Browser/TorBrowser/Data/Browser/.mozilla/"
           "native-messaging-hosts)"},
      {"the bridge not in the root",
       harness::bridgePath(),
       {"chromium"},
       {addonId},
       root.path(),
       "bridge '" + root.path() + harness::bridgePath() + "' does not exist"},
  };
  // Two of the cases name Chromium first, with everything it needs, beside a browser that cannot
  // be served. The request is refused as a whole, and Chromium's manifest must not appear either.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterRequest request =
        requestFor(System::linuxOs, home.path(), c.root.empty() ? Scope::user : Scope::system,
                   c.browsers, c.root);
    request.bridge = c.bridge;
    request.addonIds = c.addonIds;
    CommandOutput refusedOutput = writeManifests(request);
    EXPECT_EQ(refusedOutput.status, refused);
    // Compared whole, so a refused request gives one message and no others after it.
    EXPECT_EQ(refusedOutput.err, "velmor-register: " + c.error + "\n");
    EXPECT_TRUE(harness::filesUnder(home.path()).empty());
    EXPECT_EQ(harness::filesUnder(root.path()), std::vector<std::string>{"plain-file"});
  }
}

// A named pipe with no writer at a manifest's path would keep a blocking reader waiting for ever:
// each command names it instead and goes on, and write writes nothing.
TEST(RegisterCommands, ANamedPipeInAManifestsPlaceIsNamedAndNothingWaitsOnIt) {
  harness::TempHome home("commands-pipe");
  const std::string chromium = chromiumManifestIn(home.path());
  // mkfifo makes the pipe and not the folders above it, so these have to be there first.
  std::filesystem::create_directories(std::filesystem::path(chromium).parent_path());
  ASSERT_EQ(mkfifo(chromium.c_str(), 0644), 0);
  // Firefox's place is free, and its presence in the request shows that one blocked manifest stops
  // the whole write. The list and the removal ask about Chromium alone, to get the pipe's line and
  // nothing else.
  RegisterRequest both =
      requestFor(System::linuxOs, home.path(), Scope::user, {"chromium", "firefox"});
  RegisterRequest one = requestFor(System::linuxOs, home.path(), Scope::user, {"chromium"});

  CommandOutput written = writeManifests(both);
  EXPECT_EQ(written.status, refused);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err, "velmor-register: " + chromium +
                             " is a named pipe, not a file; nothing was written (remove it "
                             "yourself to register here)\n");
  CommandOutput listed = listManifests(one);
  // A broken entry is a finding and not a failure of list, so the status is still done. The
  // removal below, which could not do what it was asked, ends with leftUndone instead.
  EXPECT_EQ(listed.status, done);
  EXPECT_EQ(listed.out, "chromium  broken      " + chromium + " is a named pipe, not a file\n");
  CommandOutput removed = removeManifests(one);
  EXPECT_EQ(removed.status, leftUndone);
  EXPECT_EQ(removed.out, "");
  EXPECT_EQ(removed.err,
            "velmor-register: left " + chromium + ": it is a named pipe, not a file\n");
  // The pipe is still in its place, and there is no manifest for Firefox beside it.
  EXPECT_EQ(
      harness::filesUnder(home.path()),
      std::vector<std::string>{".config/chromium/NativeMessagingHosts/com.velmor.bridge.json"});
}

// Brave reads Google Chrome's folder too: the machine's on both systems, the user's on macOS.
// The file there is one, and it is Chrome's as much as Brave's while Chrome is found here.
TEST(RegisterCommands, AFolderThatAnotherBrowserReadsIsNeverTakenFromItSilently) {
  const struct {
    const char* name;
    System os;
    Scope scope;
    std::string chromeFile;     // under the home or the root
    std::string chromeProgram;  // the same
  } cases[] = {
      {"linux, system", System::linuxOs, Scope::system,
       "/etc/opt/chrome/native-messaging-hosts/com.velmor.bridge.json",
       "/opt/google/chrome/chrome"},
      {"macos, system", System::macOs, Scope::system,
       "/Library/Google/Chrome/NativeMessagingHosts/com.velmor.bridge.json",
       "/Applications/Google Chrome.app"},
      {"macos, user", System::macOs, Scope::user,
       "/Library/Application Support/Google/Chrome/NativeMessagingHosts/com.velmor.bridge.json",
       "/Applications/Google Chrome.app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New folders for each case, since every round depends on Chrome being absent at first and
    // present later.
    harness::TempHome home("commands-home");
    harness::TempHome root("commands-root");
    // A user's case looks under the home and a system case under the root, for the manifest and
    // for the program alike.
    std::string chrome = (c.scope == Scope::user ? home.path() : root.path()) + c.chromeFile;
    std::string chromeProgram =
        (c.scope == Scope::user ? home.path() : root.path()) + c.chromeProgram;
    // A root is for the system's folders alone, as with --system --root.
    std::string under = c.scope == Scope::system ? root.path() : "";
    RegisterRequest both = requestFor(c.os, home.path(), c.scope, {"chrome", "brave"}, under);
    RegisterRequest brave = requestFor(c.os, home.path(), c.scope, {"brave"}, under);
    if (c.scope == Scope::system) {
      std::filesystem::create_directories(root.path() + "/usr/bin");
      std::filesystem::copy_file(harness::bridgePath(), root.path() + "/usr/bin/velmor-bridge");
      both.bridge = brave.bridge = "/usr/bin/velmor-bridge";
    }

    // The last argument gives the browsers taken to be found here, so this part does not depend on
    // the disk. Brave has two targets, its own folder first and Chrome's second. Chromium is
    // passed too but reads neither, and so appears in no alsoReadBy.
    std::vector<RegistrationTarget> targets =
        registrationTargets(brave.browsers, c.os, c.scope, brave.folders,
                            {findBrowser("chrome"), findBrowser("chromium")});
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[1].manifest, chrome);
    EXPECT_EQ(targets[1].alsoReadBy, std::vector<const Browser*>{findBrowser("chrome")});
    EXPECT_TRUE(targets[0].alsoReadBy.empty());

    // Chrome is not here: Brave's removal takes the file.
    CommandOutput alone = writeManifests(brave);
    ASSERT_EQ(alone.status, done) << alone.err;
    EXPECT_FALSE(contains(alone.out, "reads too")) << alone.out;
    CommandOutput removedAlone = removeManifests(brave);
    EXPECT_EQ(removedAlone.status, done) << removedAlone.err;
    EXPECT_FALSE(std::filesystem::exists(chrome)) << removedAlone.out;

    // Something at the program's path is enough for Chrome to count as found. An empty folder
    // does, also in the Linux case, where a real install has a file there.
    std::filesystem::create_directories(chromeProgram);

    CommandOutput first = writeManifests(both);
    ASSERT_EQ(first.status, done) << first.err;
    // The file was just written for both browsers and is now written again for Brave alone. That
    // is allowed, but the line must say whose file it is too.
    CommandOutput written = writeManifests(brave);
    ASSERT_EQ(written.status, done) << written.err;
    EXPECT_TRUE(
        contains(written.out, "brave: wrote " + chrome + ", which Google Chrome reads too\n"))
        << written.out;

    CommandOutput removed = removeManifests(brave);
    // Leaving a shared file is the expected outcome and counts as done, unlike a pipe or someone
    // else's manifest, which end in leftUndone. The message gives the options that would remove
    // it.
    EXPECT_EQ(removed.status, done) << removed.err;
    EXPECT_TRUE(contains(removed.out, "brave: left " + chrome +
                                          ", which Google Chrome reads too (to remove it, name "
                                          "them all: --browser brave --browser chrome)\n"))
        << removed.out;
    EXPECT_TRUE(std::filesystem::exists(chrome));

    // Now each browser that reads the file is named in the request, so nobody loses it unasked,
    // and it goes.
    CommandOutput removedBoth = removeManifests(both);
    EXPECT_EQ(removedBoth.status, done) << removedBoth.err;
    EXPECT_FALSE(std::filesystem::exists(chrome)) << removedBoth.out;
  }
}

// The user's folders are looked at before anything is written there, or said to be missing.
TEST(RegisterCommands, AHomeFolderThatCannotBeUsedIsRefusedAndNothingIsMade) {
  harness::TempHome home("commands-home");
  std::ofstream(home.path() + "/file") << "";
  // The error is only the beginning of the message, as the loop matches it with starts_with: the
  // text for a missing home goes on after the semicolon.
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
    // Replaces the folders requestFor made from an empty home, so each case decides the home and
    // CHROME_CONFIG_HOME by itself. The user data folder is set afterwards, as userFoldersOf does
    // not take it.
    request.folders = userFoldersOf(System::linuxOs, c.home, "", c.chromeConfigHome);
    request.folders.userDataDir = c.userDataDir;
    // list and remove refuse just as write does. Otherwise a mistyped HOME would look like a home
    // with nothing registered in it.
    for (auto command : {writeManifests, listManifests, removeManifests}) {
      CommandOutput output = command(request);
      EXPECT_EQ(output.status, refused);
      EXPECT_EQ(output.out, "");
      EXPECT_TRUE(output.err.starts_with("velmor-register: " + c.error)) << output.err;
    }
    // A write that made its folders without first looking at the home would have created this one.
    EXPECT_EQ(std::filesystem::exists(home.path() + "/nonexistent"), false);
  }
}

// Someone else's manifest in its place: write refuses before anything is written, the other
// browser's manifest included; remove takes its own and leaves that one, and says so.
TEST(RegisterCommands, AManifestItDidNotWriteIsNeverReplacedOrRemoved) {
  harness::TempHome home("commands-foreign");
  const std::string chromium = chromiumManifestIn(home.path());
  const std::string firefox = firefoxManifestIn(home.path());
  // The same text write would produce, with the same bridge and origin and another description.
  // Nothing else differs, so the description alone makes a manifest velmor-register's own or
  // foreign.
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
  // Firefox's place was free, but the foreign file was found before the first write, so there is
  // no half-done registration to clean up.
  EXPECT_FALSE(std::filesystem::exists(firefox));

  // Named alone, Firefox is not held up by the foreign file in Chromium's folder. It also gives
  // the removal below one manifest it may take and one it must leave.
  ASSERT_EQ(
      writeManifests(requestFor(System::linuxOs, home.path(), Scope::user, {"firefox"})).status,
      done);
  EXPECT_EQ(listManifests(requestFor(System::linuxOs, home.path(), Scope::user, {"chromium"})).out,
            "chromium  foreign     " + chromium + "\n");
  CommandOutput removed =
      removeManifests(requestFor(System::linuxOs, home.path(), Scope::user, {}));
  // The removal does what it can and then reports what is left: Firefox's manifest goes and is
  // named on the output, Chromium's stays and is named among the errors, and the status tells of
  // the part not done.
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
  const std::string path = chromiumManifestIn(home.path());
  // This path is never made, and the next is a file without the executable bit. Both lie outside
  // .config, which the loop deletes before each case.
  const std::string gone = home.path() + "/gone/velmor-bridge";
  const std::string plain = home.path() + "/not-a-program";
  std::ofstream(plain) << "text\n";
  chmod(plain.c_str(), 0644);
  // Two values of the text are signals and not contents: an empty string means that no file is
  // made, and "\x01" that an empty file is. The line is what follows the name column, and only its
  // beginning is compared, so the place in the JSON where parsing failed is left open.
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
    // Takes away the manifest of the case before, so that the absent case holds wherever it stands
    // in the list. remove_all does not mind a folder that is not there.
    std::filesystem::remove_all(home.path() + "/.config");
    if (!c.text.empty()) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::ofstream(path) << (c.text == "\x01" ? "" : c.text);
    }
    CommandOutput listed = listManifests(request);
    // The status is done for each of the cases, broken and foreign included: what list finds is in
    // its text.
    EXPECT_EQ(listed.status, done);
    EXPECT_TRUE(listed.out.starts_with("chromium  " + c.line)) << listed.out;
  }
}

// A browser with no place here, as Tor Browser until its bundle is unpacked, is listed all the
// same, saying why, as write says it when it refuses the browser.
TEST(RegisterCommands, ListNamesABrowserThatHasNoPlaceHere) {
  harness::TempHome home("commands-list-none");
  // The stars belong to the message. With no bundle unpacked there is nothing to match them, so
  // the user is shown the pattern itself.
  const std::string bundle = home.path() +
                             "/.local/share/torbrowser/tbb/*/tor-browser*/Browser/TorBrowser/Data/"
                             "Browser/.mozilla/native-messaging-hosts";
  // The two scopes have different reasons: for one user the folder may yet appear, for the whole
  // system there is no such folder at all. No root is given for the system scope, and write
  // refuses there before it touches the machine.
  for (Scope scope : {Scope::user, Scope::system}) {
    RegisterRequest request = requestFor(System::linuxOs, home.path(), scope, {"tor"});
    std::string why = scope == Scope::user ? "none of its folders here (" + bundle + ")"
                                           : "no folder for every user on this system";
    CommandOutput listed = listManifests(request);
    EXPECT_EQ(listed.status, done);
    EXPECT_EQ(listed.out, "tor       absent      " + why + "\n");
    // The same reason, word for word, with the browser's full name in front instead of the short
    // name and the state.
    CommandOutput written = writeManifests(request);
    EXPECT_EQ(written.err, "velmor-register: Tor Browser has " + why + "\n");
  }
}

// An empty manifest is what a write cut short leaves: velmor-register replaces and removes it.
TEST(RegisterCommands, AnEmptyManifestIsReplacedAndRemoved) {
  harness::TempHome home("commands-empty");
  RegisterRequest request = requestFor(System::linuxOs, home.path(), Scope::user, {"chromium"});
  const std::string path = chromiumManifestIn(home.path());
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "";
  CommandOutput removed = removeManifests(request);
  EXPECT_EQ(removed.status, done) << removed.err;
  EXPECT_FALSE(std::filesystem::exists(path));
  // Put back for the other half of the test, as the removal has taken the first one. An empty file
  // has no description to show whose it is, and write must still replace it instead of calling it
  // foreign.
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
  // The space in the name is deliberate work for the path handling: it must come through unquoted
  // in the output and unchanged on the disk.
  request.folders.userDataDir = home.path() + "/automation profile";
  CommandOutput written = writeManifests(request);
  ASSERT_EQ(written.status, done) << written.err;
  // One file serves every browser of the family started with that folder.
  EXPECT_EQ(written.out, "chrome: wrote " + home.path() +
                             "/automation profile/NativeMessagingHosts/com.velmor.bridge.json\n");
  // The same request finds the file again, because the folder is part of the request. One without
  // userDataDir would look in the usual places.
  CommandOutput removed = removeManifests(request);
  EXPECT_EQ(removed.status, done);
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/automation profile/NativeMessagingHosts/"
                                                     "com.velmor.bridge.json"));

  // The same variable is given to both systems. On Linux it takes the place of .config, so
  // Chromium's manifest lands in chrome-config/chromium; on macOS it changes nothing, and the
  // usual Library folder is expected.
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
    // A folder named xdg is passed as well, and neither manifest is expected there. For Chromium
    // on Linux, CHROME_CONFIG_HOME therefore comes before it, and Firefox keeps to .mozilla.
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
// root and home, and what a Flatpak's sandbox holds of velmor-register's.
TEST(RegisterCommands, ListMarksSandboxedInstallsAndWhatTheyReach) {
  harness::TempHome home("list-home");
  harness::TempHome root("list-root");
  // User scope together with a root: the manifests are those under the home, while the root stands
  // for / when looking for the system's Flatpaks and for Snaps.
  RegisterRequest request =
      requestFor(System::linuxOs, home.path(), Scope::user, {"chromium", "firefox"}, root.path());
  // requestFor leaves this unset. The user's own Flatpaks are looked for below it, so without it
  // the first of the two Firefox installs would not be found in this home.
  request.dataHome = home.path() + "/.local/share";
  const std::string userFlatpak = request.dataHome + "/flatpak/app/org.mozilla.firefox";
  const std::string systemFlatpak = root.path() + "/var/lib/flatpak/app/org.mozilla.firefox";
  const std::string snap = root.path() + "/snap/bin/chromium";
  // Empty folders are enough for the two Flatpaks, and an empty file under snap/bin for the Snap.
  // list goes by what exists at these paths and starts none of it.
  std::filesystem::create_directories(userFlatpak);
  std::filesystem::create_directories(systemFlatpak);
  std::filesystem::create_directories(std::filesystem::path(snap).parent_path());
  std::ofstream(snap) << "";

  CommandOutput listed = listManifests(request);
  EXPECT_EQ(listed.status, done) << listed.err;
  // Shared by both Flatpak lines, as the system's install and the user's are described in the same
  // words and differ in their path alone.
  const std::string reaches =
      ": reads the manifest below, in its sandbox, and starts the copy of the bridge there, which "
      "reaches Velmor only while it runs, unless it asks xdg-native-messaging-proxy, which reads "
      "the manifests above (doctor tells which)\n";
  EXPECT_TRUE(contains(listed.out, "chromium  sandboxed   Snap " + snap +
                                       ": cannot start the bridge, as the Chromium family in a "
                                       "Snap starts no program outside it\n"))
      << listed.out;
  EXPECT_TRUE(contains(listed.out, "firefox   sandboxed   Flatpak " + systemFlatpak + reaches))
      << listed.out;
  EXPECT_TRUE(contains(listed.out, "firefox   sandboxed   Flatpak " + userFlatpak + reaches))
      << listed.out;
  // The sandbox's places follow, not yet set up.
  EXPECT_TRUE(contains(listed.out, "firefox   absent      " + home.path() +
                                       "/.var/app/org.mozilla.firefox/data/Velmor/velmor-bridge\n"))
      << listed.out;

  // Without them, nothing more than the manifests.
  std::filesystem::remove_all(userFlatpak);
  std::filesystem::remove_all(systemFlatpak);
  std::filesystem::remove(snap);
  // The spaces on both sides tie the match to the state column, where sandboxed stands between
  // padding, so the word inside a path would not count.
  EXPECT_FALSE(contains(listManifests(request).out, " sandboxed "));
}

}  // namespace
