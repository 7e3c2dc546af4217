#include "platform/platform.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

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

TEST(ApplicationDataFolder, FollowsXdgDataHomeThenHomeThenThePasswordDatabase) {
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
      {"home with a trailing slash", "/home/ann/", std::nullopt, "/home/ann/.local/share"},
      {"absolute XDG_DATA_HOME wins", "/home/ann", "/data/ann", "/data/ann"},
      {"relative XDG_DATA_HOME is ignored", "/home/ann", "data", "/home/ann/.local/share"},
      {"empty XDG_DATA_HOME is ignored", "/home/ann", "", "/home/ann/.local/share"},
      {"unset HOME", std::nullopt, std::nullopt, platform::appendPathComponent(databaseHome, ".local/share")},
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
