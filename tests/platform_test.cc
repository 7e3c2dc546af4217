#include "platform/platform.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "applink/launcher.h"
#include "launch_command.h"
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

TEST(LaunchCommand, IsTheSystemsDefaultUnlessTheBuildNamesOne) {
  if (configuredLaunchCommand[0] != nullptr) {
    GTEST_SKIP() << "this build names its own launch command (VELMOR_LAUNCH_COMMAND)";
  }
  EXPECT_EQ(launchCommand(), platform::defaultLaunchCommand(System::linuxOs, appBundleId));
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
  const char* command[] = {program.c_str(), "first arg", "second"};
  ASSERT_TRUE(platform::startDetachedProgram(command));

  std::string line;
  for (int i = 0; i < 500 && line.empty(); ++i) {
    usleep(10000);
    line = harness::readFile(log);
  }
  EXPECT_EQ(line.substr(0, line.find(" pid=")),
            "args=first arg|second stdin=null stdout=null session=own");
}

TEST(StartDetachedProgram, ReportsAProgramThatCannotStart) {
  const char* missing[] = {"/nonexistent/velmor-launcher"};
  EXPECT_FALSE(platform::startDetachedProgram(missing));
  EXPECT_FALSE(platform::startDetachedProgram({}));
}

}  // namespace
