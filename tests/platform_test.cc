#include "platform/platform.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "applink/launcher.h"
#include "bridge/bridge_settings.h"
#include "common/duration_text.h"
#include "support/bridge_harness.h"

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::applicationDataFolder(c.system, c.home, c.xdgDataHome), c.expected);
  }
}

TEST(SystemChoices, DefaultLaunchCommandStartsTheAppByItsId) {
  // Not /usr/bin/open on Linux: on Debian that program opens a virtual console.
  EXPECT_EQ(platform::defaultLaunchCommand(System::linuxOs, "com.velmor.app"),
            (std::vector<std::string>{"/usr/bin/gtk-launch", "com.velmor.app"}));
  EXPECT_EQ(platform::defaultLaunchCommand(System::macOs, "com.velmor.app"),
            (std::vector<std::string>{"/usr/bin/open", "-g", "-b", "com.velmor.app"}));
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

TEST(LaunchLine, NamesTheLauncherOfThisSystem) {
  const std::vector<std::string> command = {"/usr/bin/gtk-launch", "com.velmor.app"};
  EXPECT_EQ(launchLine(command), "Velmor was not running; asked gtk-launch to start it");
}

TEST(BuiltInSettings, LaunchTheAppByItsIdWithTheSystemsCommandUnlessTheBuildNamesOne) {
  BridgeSettings settings = builtInBridgeSettings();
  EXPECT_EQ(settings.connect.attempts, 12);
  EXPECT_EQ(settings.connect.pause, std::chrono::milliseconds(250));
  EXPECT_EQ(unreachableLine(settings.connect), "Could not reach Velmor after 3 seconds");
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

TEST(StartDetachedProgram, GivesTheProgramNullStreamsAndASessionOfItsOwn) {
  harness::TempHome folder("spawn");
  std::string log = folder.path() + "/launch.log";
  ScopedVariable logVariable("VELMOR_FAKE_LAUNCH_LOG", log);
  std::string program = harness::fakeLauncherPath();
  const std::string command[] = {program, "first arg", "second"};
  ASSERT_EQ(platform::startDetachedProgram(command), "");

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
  };
  const Case cases[] = {
      {"missing", {"/nonexistent/velmor-launcher"}, "No such file or directory"},
      {"not executable", {unexecutable}, "Permission denied"},
      {"nothing named", {}, "no program named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::startDetachedProgram(c.command), c.reason);
  }
}

}  // namespace
