#include "platform/platform.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "applink/app_endpoint.h"
#include "applink/launcher.h"
#include "applink/socket_endpoint.h"
#include "bridge/bridge_settings.h"
#include "common/text/duration_text.h"
#include "support/bridge_harness.h"

using namespace velmor;

namespace {

// Sets or unsets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedVariable() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

using platform::System;

// Every choice that differs between the systems and needs no call into one, for both systems.
TEST(SystemChoices, ApplicationDataFolderFromTheHomeFolderAndXdgDataHome) {
  struct Case {
    const char* name;
    System system;
    std::string home;
    std::string xdgDataHome;
    std::string expected;
  };
  const Case cases[] = {
      {"linux: home", System::linuxOs, "/home/ann", "", "/home/ann/.local/share"},
      {"linux: home with a trailing slash", System::linuxOs, "/home/ann/", "",
       "/home/ann/.local/share"},
      {"linux: absolute XDG_DATA_HOME wins", System::linuxOs, "/home/ann", "/data/ann",
       "/data/ann"},
      {"linux: absolute XDG_DATA_HOME needs no home", System::linuxOs, "", "/data/ann",
       "/data/ann"},
      {"linux: relative XDG_DATA_HOME is ignored", System::linuxOs, "/home/ann", "data",
       "/home/ann/.local/share"},
      {"linux: no home", System::linuxOs, "", "", ""},
      {"macos: home", System::macOs, "/Users/ann", "", "/Users/ann/Library/Application Support"},
      {"macos: home with a trailing slash", System::macOs, "/Users/ann/", "",
       "/Users/ann/Library/Application Support"},
      {"macos: XDG_DATA_HOME is not looked at", System::macOs, "/Users/ann", "/data/ann",
       "/Users/ann/Library/Application Support"},
      {"macos: no home", System::macOs, "", "/data/ann", ""},
      {"windows: home", System::windows, "C:\\Users\\ann", "", "C:\\Users\\ann\\AppData\\Local"},
      {"windows: home with a trailing backslash", System::windows, "C:\\Users\\ann\\", "/data/ann",
       "C:\\Users\\ann\\AppData\\Local"},
      {"windows: no home", System::windows, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::applicationDataFolder(c.system, c.home, c.xdgDataHome), c.expected);
  }
}

// Where each system's app listens, how the bridge starts it and what it says of either, in one
// table. Not /usr/bin/open on Linux: on Debian that program opens a virtual console.
TEST(SystemChoices, EndpointLaunchCommandAndLauncherOfEachSystem) {
  const std::string sid = "S-1-5-21-1004336348-1177238915-682003330-1001";
  struct Case {
    const char* name;
    System system;
    std::string dataFolder;
    std::string userSid;
    std::string endpoint;
    std::string appId;
    std::vector<std::string> launchCommand;
    std::string launcher;
    std::string otherUserLine;
  };
  const Case cases[] = {
      {"linux", System::linuxOs, "/home/ann/.local/share", "",
       "/home/ann/.local/share/Velmor/bridge.sock", "com.velmor.app",
       {"/usr/bin/gtk-launch", "com.velmor.app"}, "gtk-launch",
       "Refusing bridge socket served by another user"},
      {"linux: no data folder", System::linuxOs, "", sid, "", "com.velmor.app",
       {"/usr/bin/gtk-launch", "com.velmor.app"}, "gtk-launch",
       "Refusing bridge socket served by another user"},
      {"macos", System::macOs, "/Users/ann/Library/Application Support", sid,
       "/Users/ann/Library/Application Support/Velmor/bridge.sock", "com.velmor.app",
       {"/usr/bin/open", "-g", "-b", "com.velmor.app"}, "launchd",
       "Refusing bridge socket served by another user"},
      {"windows: the per-user pipe", System::windows, "C:\\Users\\ann\\AppData\\Local", sid,
       "\\\\.\\pipe\\Velmor.bridge." + sid, "Velmor.exe", {"Velmor.exe"}, "Velmor.exe",
       "Refusing bridge pipe served by another user"},
      {"windows: no SID", System::windows, "C:\\Users\\ann\\AppData\\Local", "", "", "Velmor.exe",
       {"Velmor.exe"}, "Velmor.exe", "Refusing bridge pipe served by another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bridgeEndpoint(c.system, c.dataFolder, c.userSid), c.endpoint);
    EXPECT_EQ(platform::defaultLaunchCommand(c.system, c.appId), c.launchCommand);
    EXPECT_EQ(platform::launcherName(c.system, c.launchCommand), c.launcher);
    EXPECT_EQ(otherUserLine(c.system), c.otherUserLine);
  }
}

// The name the launch line gives what was asked to start the app, on each system.
TEST(SystemChoices, LauncherNameIsLaunchdOnMacosAndTheProgramElsewhere) {
  struct Case {
    const char* name;
    System system;
    std::vector<std::string> command;
    std::string expected;
  };
  const Case cases[] = {
      {"linux default", System::linuxOs, {"/usr/bin/gtk-launch", "com.velmor.app"}, "gtk-launch"},
      {"linux, a build's own command", System::linuxOs, {"/opt/velmor/bin/start-velmor"},
       "start-velmor"},
      {"macos default", System::macOs, {"/usr/bin/open", "-g", "-b", "com.velmor.app"}, "launchd"},
      {"macos, a build's own command", System::macOs, {"/opt/bin/start"}, "launchd"},
      {"windows", System::windows, {"C:\\Program Files\\Velmor\\Velmor.exe"}, "Velmor.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::launcherName(c.system, c.command), c.expected);
  }
}

// A program named without a folder is found where Windows' shell finds it, in App Paths; the
// entry's value may be quoted.
TEST(SystemChoices, AppPathsNamesAndValues) {
  struct Case {
    const char* name;
    System system;
    std::string program;
    bool appPathsName;
  };
  const Case cases[] = {
      {"windows: a bare name", System::windows, "Velmor.exe", true},
      {"windows: a full path", System::windows, "C:\\Program Files\\Velmor\\Velmor.exe", false},
      {"windows: a relative path", System::windows, "bin/Velmor.exe", false},
      {"windows: a drive-relative path", System::windows, "C:Velmor.exe", false},
      {"windows: nothing", System::windows, "", false},
      {"linux: a bare name", System::linuxOs, "Velmor.exe", false},
      {"macos: a bare name", System::macOs, "Velmor.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::isAppPathsName(c.system, c.program), c.appPathsName);
  }
  EXPECT_EQ(platform::appPathsKey("Velmor.exe"),
            "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Velmor.exe");
  EXPECT_EQ(platform::programPathFromAppPaths("\"C:\\Program Files\\Velmor\\Velmor.exe\""),
            "C:\\Program Files\\Velmor\\Velmor.exe");
  EXPECT_EQ(platform::programPathFromAppPaths("C:\\Velmor\\Velmor.exe "), "C:\\Velmor\\Velmor.exe");
}

// Each argument comes back out of CommandLineToArgvW as it went in.
TEST(SystemChoices, WindowsCommandLineQuotesWhatTheRuntimeWouldSplit) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::string line;
  };
  const Case cases[] = {
      {"plain", {"C:\\Velmor\\Velmor.exe", "--background"}, "C:\\Velmor\\Velmor.exe --background"},
      {"blanks in the program", {"C:\\Program Files\\Velmor.exe"}, "\"C:\\Program Files\\Velmor.exe\""},
      {"blanks in an argument", {"a.exe", "two words"}, "a.exe \"two words\""},
      {"an empty argument", {"a.exe", ""}, "a.exe \"\""},
      {"a quote", {"a.exe", "say \"hi\""}, "a.exe \"say \\\"hi\\\"\""},
      {"backslashes before a quote", {"a.exe", "a\\\"b"}, "a.exe \"a\\\\\\\"b\""},
      {"a trailing backslash", {"a.exe", "C:\\my dir\\"}, "a.exe \"C:\\my dir\\\\\""},
      {"backslashes elsewhere", {"a.exe", "C:\\dir\\file"}, "a.exe C:\\dir\\file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::windowsCommandLine(c.command), c.line);
  }
}

// On Windows each end of the user's pipe decides whom it trusts at the other end by a SID read of
// it. The bridge hands the host's frames only to a pipe owned by its own user, and refuses one
// whose owner cannot be read; the app serves a client that runs as its own user, and one whose
// user cannot be read only when that client has ended, which its pipe's descriptor let in.
TEST(SystemChoices, EachEndOfThePipeTrustsOnlyAPeerOfItsOwnUser) {
  const std::string own = "S-1-5-21-1004336348-1177238915-682003330-1001";
  const std::string other = "S-1-5-21-1004336348-1177238915-682003330-1002";
  struct Case {
    const char* name;
    std::string peer;  // the pipe's owner, for the bridge; the client's user, for the app; empty
                       // when unreadable
    std::string self;
    bool peerEnded;
    bool bridgeConnects;  // to a pipe of such an owner
    bool appServes;       // such a client
  };
  const Case cases[] = {
      {"the same user", own, own, false, true, true},
      {"the same user, ended since", own, own, true, true, true},
      {"another user", other, own, false, false, false},
      {"another user, ended since", other, own, true, false, false},
      {"a SID that is a prefix of the user's", own.substr(0, own.size() - 1), own, false, false,
       false},
      {"the system account", "S-1-5-18", own, false, false, false},
      {"the administrators' group, which owns what an elevated process makes by default",
       "S-1-5-32-544", own, false, false, false},
      {"a peer whose user cannot be read while it runs", "", own, false, false, false},
      {"a peer whose user cannot be read as it has ended", "", own, true, false, true},
      {"own user unknown", own, "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::isOwnPipe(c.peer, c.self), c.bridgeConnects);
    EXPECT_EQ(platform::servesPipeClient(c.peer, c.peerEnded, c.self), c.appServes);
  }
}

TEST(LaunchLine, NamesTheLauncherOfThisSystem) {
  const std::vector<std::string> command = {"/usr/bin/gtk-launch", "com.velmor.app"};
  EXPECT_EQ(launchLine(command), "Velmor was not running; asked gtk-launch to start it");
}

// From inside a Flatpak sandbox the app cannot be started: the bridge tries once, with no launch
// and no pause, and reaches an app that runs all the same. The pause here is long enough that a
// call that paused once would time the test out.
TEST(ConnectToApp, FromInsideASandboxTriesOnceWithNoLaunchAndNoPause) {
  harness::TempHome home("connect");
  ScopedVariable homeVariable("HOME", home.path());
  ScopedVariable xdg("XDG_DATA_HOME", std::nullopt);
  const std::string launched = "[VelmorBridge] Velmor was not running; asked true to start it\n";
  const struct {
    const char* name;
    BridgeSite site;
    bool appListens;
    bool connects;
    std::string lines;
  } cases[] = {
      {"sandbox, no app", BridgeSite::flatpakSandbox, false, false, ""},
      {"sandbox, the app listening", BridgeSite::flatpakSandbox, true, true, ""},
      {"host, no app", BridgeSite::host, false, false, launched},
      {"host, the app listening", BridgeSite::host, true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectSettings settings;
    settings.launchCommand = {"/bin/true"};
    // The host's attempts are kept to one, as the sandbox's are, for the test to end.
    settings.attempts = c.site == BridgeSite::host ? 1 : 12;
    settings.pause =
        c.site == BridgeSite::host ? std::chrono::microseconds(1000) : std::chrono::minutes(10);
    std::optional<harness::AppListener> app;
    if (c.appListens) app.emplace(home.socketPath());
    ::testing::internal::CaptureStderr();
    std::unique_ptr<ByteStream> connection = connectToApp(settings, c.site);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.lines);
    EXPECT_EQ(connection != nullptr, c.connects);
  }
}

TEST(BuiltInSettings, LaunchTheAppByItsIdWithTheSystemsCommandUnlessTheBuildNamesOne) {
  BridgeSettings settings = builtInBridgeSettings();
  EXPECT_EQ(settings.connect.attempts, 12);
  EXPECT_EQ(settings.connect.pause, std::chrono::milliseconds(250));
  EXPECT_EQ(unreachableLine(settings.connect, BridgeSite::host),
            "Could not reach Velmor after 3 seconds");
  EXPECT_EQ(unreachableLine(settings.connect, BridgeSite::flatpakSandbox),
            "Could not reach Velmor, which cannot be started from inside a Flatpak sandbox: it "
            "must be running");
  if (settings.connect.launchCommand.back() != settings.appId) {
    GTEST_SKIP() << "this build names its own launch command (VELMOR_LAUNCH_COMMAND)";
  }
  EXPECT_EQ(settings.connect.launchCommand,
            platform::defaultLaunchCommand(System::linuxOs, settings.appId));
}

TEST(DurationText, SaysTimesAsPeopleWriteThem) {
  using std::chrono::microseconds;
  EXPECT_EQ(durationText(microseconds(3000000)), "3 seconds");
  EXPECT_EQ(durationText(microseconds(1000000)), "1 second");
  EXPECT_EQ(durationText(microseconds(250000)), "250 ms");
  EXPECT_EQ(durationText(microseconds(1500000)), "1.5 seconds");
}

// What this process reads for those choices: its own system, HOME, XDG_DATA_HOME and the
// password database.
TEST(ApplicationDataFolder, ReadsTheEnvironmentThenThePasswordDatabase) {
  ASSERT_EQ(platform::currentSystem(), System::linuxOs);
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  const std::string databaseHome = entry->pw_dir;
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> xdgDataHome;
    std::string expected;
  };
  const Case cases[] = {
      {"home only", "/home/ann", std::nullopt, "/home/ann/.local/share"},
      {"absolute XDG_DATA_HOME", "/home/ann", "/data/ann", "/data/ann"},
      {"empty XDG_DATA_HOME", "/home/ann", "", "/home/ann/.local/share"},
      {"unset HOME", std::nullopt, std::nullopt,
       platform::appendPathComponent(databaseHome, ".local/share")},
      {"empty HOME", "", std::nullopt, platform::appendPathComponent(databaseHome, ".local/share")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable home("HOME", c.home);
    ScopedVariable xdg("XDG_DATA_HOME", c.xdgDataHome);
    EXPECT_EQ(platform::applicationDataFolder(), c.expected);
  }
}

TEST(AppendPathComponent, PutsExactlyOneSlashBetween) {
  EXPECT_EQ(platform::appendPathComponent("/a", "b/c"), "/a/b/c");
  EXPECT_EQ(platform::appendPathComponent("/a//", "b"), "/a/b");
  EXPECT_EQ(platform::appendPathComponent("/", "b"), "/b");
}

// What a path names is looked at without following a link, and a missing path is no failure.
TEST(FileKindAt, TellsFilesFoldersAndLinksWithoutFollowingThem) {
  harness::TempHome folder("kinds");
  const std::string root = folder.path();
  std::ofstream(root + "/file") << "x";
  ASSERT_EQ(mkdir((root + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink("file", (root + "/link-to-file").c_str()), 0);
  ASSERT_EQ(symlink("folder", (root + "/link-to-folder").c_str()), 0);
  ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    platform::FileKind kind;
  } cases[] = {
      {"file", platform::FileKind::regularFile},
      {"folder", platform::FileKind::folder},
      {"link-to-file", platform::FileKind::other},
      {"link-to-folder", platform::FileKind::other},
      {"pipe", platform::FileKind::other},
      {"nothing", platform::FileKind::none},
      {"file/under-a-file", platform::FileKind::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<platform::FileKind> kind = platform::fileKindAt(root + "/" + c.name);
    ASSERT_TRUE(kind) << kind.words();
    EXPECT_EQ(*kind, c.kind);
  }
}

TEST(FolderEntries, GivesTheNamesInAFolderOrWhyNot) {
  harness::TempHome folder("entries");
  const std::string root = folder.path();
  std::ofstream(root + "/a") << "x";
  ASSERT_EQ(mkdir((root + "/b").c_str(), 0700), 0);
  Result<std::vector<std::string>> names = platform::folderEntries(root);
  ASSERT_TRUE(names) << names.words();
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));

  Result<std::vector<std::string>> none = platform::folderEntries(root + "/missing");
  EXPECT_TRUE(none.is(Condition::absent)) << none.words();
  Result<std::vector<std::string>> file = platform::folderEntries(root + "/a");
  ASSERT_FALSE(file);
  EXPECT_FALSE(file.is(Condition::absent)) << "a file is something in the folder's place";
  EXPECT_EQ(file.words(), "cannot read the folder " + root + "/a: Not a directory");
}

// The places of a Flatpak sandbox that velmor-register, the bridge inside and velmor-app share:
// the bridge finds the app's endpoint from the XDG_DATA_HOME that Flatpak sets, as on the host.
TEST(SandboxLayout, TheBridgeInsideLooksWhereTheAppServesTheSandbox) {
  const std::string home = "/home/ann";
  const std::string id = "org.chromium.Chromium";
  EXPECT_EQ(sandboxFolder(home, id), "/home/ann/.var/app/org.chromium.Chromium");
  EXPECT_EQ(sandboxDataFolder(home, id), "/home/ann/.var/app/org.chromium.Chromium/data");
  EXPECT_EQ(sandboxBridgePath(home, id),
            "/home/ann/.var/app/org.chromium.Chromium/data/Velmor/velmor-bridge");
  EXPECT_EQ(sandboxEndpoint(home, id),
            "/home/ann/.var/app/org.chromium.Chromium/data/Velmor/bridge.sock");
  const std::string inside =
      platform::applicationDataFolder(System::linuxOs, home, sandboxDataFolder(home, id));
  EXPECT_EQ(bridgeEndpoint(System::linuxOs, inside, ""), sandboxEndpoint(home, id));

  for (const char* name :
       {"org.chromium.Chromium", "com.brave.Browser", "io.gitlab.librewolf-community", "x"}) {
    EXPECT_TRUE(isFlatpakAppId(name)) << name;
  }
  const std::vector<std::string> refused = {"",    ".",   "..",          ".hidden",
                                            "a/b", "a b", "caf\xc3\xa9", std::string(256, 'a')};
  for (const std::string& name : refused) {
    EXPECT_FALSE(isFlatpakAppId(name)) << name;
  }
}

// A sandbox is set up exactly when its bridge copy is a regular file; only Linux has them.
TEST(SandboxLayout, TheSetUpSandboxesOfAHomeAreThoseWithABridgeCopy) {
  harness::TempHome folder("sandboxes");
  const std::string home = folder.path();
  Result<std::vector<SandboxEndpoint>> none = setUpSandboxes(System::linuxOs, home);
  ASSERT_TRUE(none) << none.words();
  EXPECT_TRUE(none->empty()) << "no .var/app at all";

  auto dataFolder = [&](const std::string& id) {
    std::string velmor = sandboxDataFolder(home, id) + "/Velmor";
    harness::makeFolders(velmor);
    return velmor;
  };
  std::ofstream(dataFolder("org.b.Set") + "/velmor-bridge") << "bridge";
  std::ofstream(dataFolder("org.a.Set") + "/velmor-bridge") << "bridge";
  dataFolder("org.c.NotYet");
  ASSERT_EQ(mkdir((dataFolder("org.d.Folder") + "/velmor-bridge").c_str(), 0700), 0);
  ASSERT_EQ(symlink("/bin/sh", (dataFolder("org.e.Link") + "/velmor-bridge").c_str()), 0);
  std::ofstream(dataFolder(".hidden") + "/velmor-bridge") << "bridge";
  std::ofstream(home + "/.var/app/org.f.AFile") << "not a folder";

  Result<std::vector<SandboxEndpoint>> found = setUpSandboxes(System::linuxOs, home);
  ASSERT_TRUE(found) << found.words();
  EXPECT_EQ(*found,
            (std::vector<SandboxEndpoint>{{"org.a.Set", sandboxEndpoint(home, "org.a.Set")},
                                          {"org.b.Set", sandboxEndpoint(home, "org.b.Set")}}));
  for (System other : {System::macOs, System::windows}) {
    Result<std::vector<SandboxEndpoint>> elsewhere = setUpSandboxes(other, home);
    ASSERT_TRUE(elsewhere);
    EXPECT_TRUE(elsewhere->empty());
  }
}

TEST(StartDetachedProgram, GivesTheProgramNullStreamsAndASessionOfItsOwn) {
  harness::TempHome folder("spawn");
  std::string log = folder.path() + "/launch.log";
  ScopedVariable logVariable("VELMOR_FAKE_LAUNCH_LOG", log);
  std::string program = harness::fakeLauncherPath();
  const std::string command[] = {program, "first arg", "second"};
  Result<> started = platform::startDetachedProgram(command);
  ASSERT_TRUE(started) << started.words();

  std::string line;
  for (int i = 0; i < 500 && line.empty(); ++i) {
    usleep(10000);
    line = harness::readFile(log);
  }
  EXPECT_EQ(line.substr(0, line.find(" pid=")),
            "args=first arg|second stdin=null stdout=null session=own");
}

TEST(StartDetachedProgram, SaysWhyAProgramCannotStart) {
  harness::TempHome folder("spawn");
  std::string unexecutable = folder.path() + "/not-executable";
  std::ofstream(unexecutable) << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(chmod(unexecutable.c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::string reason;
    std::error_code code;
  };
  const Case cases[] = {
      {"missing",
       {"/nonexistent/velmor-launcher"},
       "No such file or directory",
       std::make_error_code(std::errc::no_such_file_or_directory)},
      {"not executable",
       {unexecutable},
       "Permission denied",
       std::make_error_code(std::errc::permission_denied)},
      {"nothing named", {}, "no program named", Condition::absent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<> started = platform::startDetachedProgram(c.command);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.words(), c.reason);
    EXPECT_EQ(started.problem().code, c.code);
  }
}

}  // namespace
