// velmor-register run as a user runs it, against a temporary home.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "register/host_manifest.h"
#include "support/bridge_harness.h"
#include "support/tool_process.h"

namespace {

using tools_test::runTool;
using tools_test::ToolRun;
using namespace std::chrono_literals;

const std::string chromeId = "abcdefghijklmnopabcdefghijklmnop";
const std::string chromeOrigin = "chrome-extension://" + chromeId + "/";
const std::string addonId = "bridge-test@velmor.example";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every file under `folder`, as paths relative to it.
std::vector<std::string> filesUnder(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(std::filesystem::relative(entry.path(), folder));
  }
  std::sort(files.begin(), files.end());
  return files;
}

class RegisterTool : public ::testing::Test {
 protected:
  ToolRun run(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    environment.push_back("HOME=" + home.path());
    environment.push_back("PATH=/usr/bin:/bin");
    return runTool(VELMOR_REGISTER_PATH, arguments, {}, environment);
  }
  std::string chromiumManifest() const {
    return home.path() + "/.config/chromium/NativeMessagingHosts/com.velmor.bridge.json";
  }
  std::string firefoxManifest() const {
    return home.path() + "/.mozilla/native-messaging-hosts/com.velmor.bridge.json";
  }
  std::vector<std::string> writeBoth() const {
    return {"write",    "--browser",           "chromium",       "--browser", "firefox",
            "--bridge", harness::bridgePath(), "--extension-id", chromeId,    "--firefox-extension",
            addonId};
  }

  harness::TempHome home{"register-home"};
};

TEST_F(RegisterTool, WritesListsAndRemovesEachBrowsersManifest) {
  ToolRun written = run(writeBoth());
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "chromium: wrote " + chromiumManifest() + "\nfirefox: wrote " +
                             firefoxManifest() + "\n");
  EXPECT_EQ(harness::readFile(chromiumManifest()),
            manifestText(Family::chromium, harness::bridgePath(), {chromeOrigin}));
  EXPECT_EQ(harness::readFile(firefoxManifest()),
            manifestText(Family::firefox, harness::bridgePath(), {addonId}));
  struct stat info {};
  ASSERT_EQ(stat(chromiumManifest().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // Writing again replaces its own manifest, here with an origin given as such.
  ToolRun again = run({"write", "--browser", "chromium", "--bridge", harness::bridgePath(),
                       "--origin", "chrome-extension://pppppppppppppppppppppppppppppppp/"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(harness::readFile(chromiumManifest()), "pppppppppppppppppppppppppppppppp"));

  ToolRun listed = run({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(contains(listed.out, "chromium  registered  " + chromiumManifest() + "\n"))
      << listed.out;
  EXPECT_TRUE(contains(listed.out, "firefox   registered  " + firefoxManifest() + "\n"))
      << listed.out;
  EXPECT_TRUE(contains(listed.out, "vivaldi   absent      " + home.path() + "/.config/vivaldi/"))
      << listed.out;

  ToolRun removed = run({"remove"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "chromium: removed " + chromiumManifest() + "\nfirefox: removed " +
                             firefoxManifest() + "\n");
  EXPECT_TRUE(filesUnder(home.path()).empty());
  EXPECT_EQ(run({"remove"}).out, "no manifests to remove\n");
}

TEST_F(RegisterTool, DryRunShowsWhatItWouldDoAndChangesNothing) {
  std::vector<std::string> arguments = writeBoth();
  arguments.push_back("--dry-run");
  ToolRun shown = run(arguments);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, "chromium: would write " + chromiumManifest() + "\n" +
                           manifestText(Family::chromium, harness::bridgePath(), {chromeOrigin}) +
                           "firefox: would write " + firefoxManifest() + "\n" +
                           manifestText(Family::firefox, harness::bridgePath(), {addonId}));
  EXPECT_TRUE(filesUnder(home.path()).empty());

  // The system folders too, which this user may well be able to write.
  ToolRun system = run({"write", "--system", "--browser", "chromium", "--bridge",
                        harness::bridgePath(), "--extension-id", chromeId, "--dry-run"});
  ASSERT_EQ(system.status, 0) << system.err;
  EXPECT_TRUE(contains(
      system.out,
      "chromium: would write /etc/chromium/native-messaging-hosts/com.velmor.bridge.json\n"));

  ASSERT_EQ(run(writeBoth()).status, 0);
  ToolRun removal = run({"remove", "--dry-run", "--browser", "firefox"});
  ASSERT_EQ(removal.status, 0) << removal.err;
  EXPECT_EQ(removal.out, "firefox: would remove " + firefoxManifest() + "\n");
  EXPECT_EQ(filesUnder(home.path()).size(), 2u);
}

TEST_F(RegisterTool, BadInputIsRefusedWithAClearErrorAndNothingWritten) {
  std::string bridge = harness::bridgePath();
  std::string notExecutable = home.path() + "-plain-file";
  std::ofstream(notExecutable) << "not a program\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {"short id",
       {"write", "--browser", "chromium", "--bridge", bridge, "--extension-id", "abcdefghijklmnop"},
       "'abcdefghijklmnop' is not a Chromium extension id (32 letters from a to p)"},
      {"id with letters past p",
       {"write", "--browser", "chromium", "--bridge", bridge, "--extension-id",
        "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
       "is not a Chromium extension id"},
      {"origin without its slash",
       {"write", "--browser", "chromium", "--bridge", bridge, "--origin",
        "chrome-extension://" + chromeId},
       "is not an extension origin (chrome-extension://ID/"},
      {"wildcard origin",
       {"write", "--browser", "chromium", "--bridge", bridge, "--origin", "chrome-extension://*/"},
       "is not an extension origin"},
      {"bad add-on id",
       {"write", "--browser", "firefox", "--bridge", bridge, "--firefox-extension", "no at sign"},
       "'no at sign' is not a Firefox add-on id"},
      {"relative bridge",
       {"write", "--browser", "chromium", "--bridge", "velmor-bridge", "--extension-id", chromeId},
       "bridge 'velmor-bridge' is not an absolute path"},
      {"missing bridge",
       {"write", "--browser", "chromium", "--bridge", "/nonexistent/velmor-bridge",
        "--extension-id", chromeId},
       "bridge '/nonexistent/velmor-bridge' does not exist"},
      {"bridge not executable",
       {"write", "--browser", "chromium", "--bridge", notExecutable, "--extension-id", chromeId},
       "is not executable"},
      {"unknown browser",
       {"write", "--browser", "safari", "--bridge", bridge, "--extension-id", chromeId},
       "unknown browser 'safari' (known: chrome, chromium, edge, brave, vivaldi, firefox)"},
      {"named browser without its extensions",
       {"write", "--browser", "chromium", "--browser", "firefox", "--bridge", bridge,
        "--extension-id", chromeId},
       "Firefox needs the extensions allowed to connect: --firefox-extension ID"},
      {"unknown command", {"register"}, "unknown command 'register'"},
      {"no command", {}, "no command given"},
      {"missing value", {"write", "--bridge"}, "--bridge needs a value"},
      {"option of another command", {"list", "--bridge", bridge}, "--bridge is only for write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun refused = run(c.arguments);
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(contains(refused.err, c.error)) << refused.err;
    EXPECT_TRUE(filesUnder(home.path()).empty());
  }
  std::filesystem::remove(notExecutable);
}

TEST_F(RegisterTool, AManifestItDidNotWriteIsNeverReplacedOrRemoved) {
  const std::string foreign = R"({"name": "com.velmor.bridge", "description": "hand-made"})";
  std::filesystem::create_directories(home.path() + "/.config/chromium/NativeMessagingHosts");
  std::ofstream(chromiumManifest()) << foreign;

  // Refused before anything is written, Firefox's manifest included.
  ToolRun written = run(writeBoth());
  EXPECT_EQ(written.status, 2);
  EXPECT_TRUE(contains(written.err, chromiumManifest() + " was not written by velmor-register"))
      << written.err;
  EXPECT_EQ(harness::readFile(chromiumManifest()), foreign);
  EXPECT_FALSE(std::filesystem::exists(firefoxManifest()));

  ToolRun firefoxOnly = run({"write", "--browser", "firefox", "--bridge", harness::bridgePath(),
                             "--firefox-extension", addonId});
  ASSERT_EQ(firefoxOnly.status, 0) << firefoxOnly.err;
  EXPECT_TRUE(contains(run({"list", "--browser", "chromium"}).out,
                       "chromium  foreign     " + chromiumManifest()));

  // Its own manifest goes; the other stays, and the status says one was left.
  ToolRun removed = run({"remove"});
  EXPECT_EQ(removed.status, 1);
  EXPECT_TRUE(
      contains(removed.err, "left " + chromiumManifest() + ": velmor-register did not write it"));
  EXPECT_EQ(removed.out, "firefox: removed " + firefoxManifest() + "\n");
  EXPECT_EQ(harness::readFile(chromiumManifest()), foreign);
}

TEST_F(RegisterTool, DefaultsToTheBridgeBesideItAndToTheBrowsersFound) {
  // A browser counts as found once it has a profile folder, as after its first run.
  std::filesystem::create_directories(home.path() + "/.config/vivaldi");
  ToolRun written = run({"write", "--extension-id", chromeId, "--firefox-extension", addonId});
  ASSERT_EQ(written.status, 0) << written.err;
  std::string vivaldiManifest =
      home.path() + "/.config/vivaldi/NativeMessagingHosts/com.velmor.bridge.json";
  std::string beside =
      std::filesystem::canonical(VELMOR_REGISTER_PATH).parent_path() / "velmor-bridge";
  EXPECT_EQ(harness::readFile(vivaldiManifest),
            manifestText(Family::chromium, beside, {chromeOrigin}));
  EXPECT_TRUE(contains(written.out, "vivaldi: wrote " + vivaldiManifest + "\n")) << written.out;
}

TEST_F(RegisterTool, ChromiumFamilyFollowsXdgConfigHome) {
  std::string config = home.path() + "/xdg-config";
  ToolRun written = run(
      {"write", "--browser", "edge", "--bridge", harness::bridgePath(), "--extension-id", chromeId},
      {"XDG_CONFIG_HOME=" + config});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(filesUnder(home.path()),
            std::vector<std::string>{
                "xdg-config/microsoft-edge/NativeMessagingHosts/com.velmor.bridge.json"});
}

TEST(RegisterInstall, InstallPutsTheBridgeBesideVelmorRegister) {
  harness::TempHome prefix("register-prefix");
  ToolRun installed =
      runTool(VELMOR_CMAKE_COMMAND, {"--install", VELMOR_BUILD_DIR, "--prefix", prefix.path()}, {},
              {"PATH=/usr/bin:/bin"}, 60000ms);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  std::string bin = prefix.path() + "/bin";
  ASSERT_TRUE(std::filesystem::exists(bin + "/velmor-bridge"));

  harness::TempHome home("register-installed-home");
  ToolRun shown =
      runTool(bin + "/velmor-register",
              {"write", "--browser", "chromium", "--extension-id", chromeId, "--dry-run"}, {},
              {"HOME=" + home.path(), "PATH=/usr/bin:/bin"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_TRUE(contains(shown.out, "  \"path\": \"" + bin + "/velmor-bridge\",\n")) << shown.out;

  // Found through PATH, as a user who has installed it types it.
  ToolRun byName = runTool(
      "/bin/sh",
      {"-c", "velmor-register write --browser chromium --extension-id " + chromeId + " --dry-run"},
      {}, {"HOME=" + home.path(), "PATH=/usr/bin:/bin:" + bin});
  ASSERT_EQ(byName.status, 0) << byName.err;
  EXPECT_TRUE(contains(byName.out, "  \"path\": \"" + bin + "/velmor-bridge\",\n")) << byName.out;
}

}  // namespace
