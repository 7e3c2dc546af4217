// velmor-register run as a user runs it, against a temporary home.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "applink/launcher.h"
#include "bridge/bridge_settings.h"
#include "register/manifests/host_manifest.h"
#include "register/program/command_line.h"
#include "support/bridge_harness.h"
#include "support/doctor_machine.h"
#include "support/hand_made_manifest.h"
#include "support/tool_process.h"
#include "velmor_version.h"

using namespace velmor;
using namespace velmor::registration;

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

class RegisterTool : public ::testing::Test {
 protected:
  ToolRun run(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    if (std::none_of(environment.begin(), environment.end(),
                     [](const std::string& entry) { return entry.starts_with("HOME="); })) {
      environment.push_back("HOME=" + home.path());
    }
    environment.push_back("PATH=/usr/bin:/bin");
    return runTool(VELMOR_REGISTER_PATH, arguments, {}, environment);
  }
  std::string chromiumManifest() const {
    return home.path() + "/.config/chromium/NativeMessagingHosts/com.velmor.bridge.json";
  }
  std::string firefoxManifest() const {
    return home.path() + "/.mozilla/native-messaging-hosts/com.velmor.bridge.json";
  }

  harness::TempHome home{"register-home"};
};

TEST_F(RegisterTool, VersionIsPrintedAloneWithStatus0) {
  const std::string expected = std::string("velmor-register ") + velmorVersion + "\n";
  EXPECT_TRUE(std::regex_match(expected, std::regex("velmor-register [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << expected;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--version"}, {"list", "--version"}, {"write", "--version"}}) {
    SCOPED_TRACE(arguments.back() + " after " + arguments.front());
    ToolRun shown = run(arguments);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, expected);
    EXPECT_EQ(shown.err, "");
  }
  EXPECT_TRUE(harness::filesUnder(home.path()).empty());
}

// A folder named relative to a working folder that has been removed has no full path: said, and
// refused as bad input, not an abort.
TEST_F(RegisterTool, ARelativeFolderInARemovedWorkingFolderIsRefused) {
  ToolRun refused =
      runTool("/bin/sh",
              {"-c",
               "cd \"$HOME\" && mkdir gone && cd gone && rmdir ../gone && exec \"$0\" list "
               "--browser chromium --user-data-dir profile",
               VELMOR_REGISTER_PATH},
              {}, {"HOME=" + home.path(), "PATH=/usr/bin:/bin"});
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_TRUE(contains(refused.err,
                       "velmor-register: --user-data-dir: cannot tell the full path "
                       "of 'profile' (the current folder: "))
      << refused.err;
}

// A relative --root is a folder of the current one, as a package's build names its tree: the
// manifests go under it, and the bridge named by its installed path is looked for there.
TEST_F(RegisterTool, ARelativeRootIsTakenFromTheCurrentFolder) {
  std::filesystem::create_directories(home.path() + "/tree/usr/bin");
  std::filesystem::copy_file(harness::bridgePath(), home.path() + "/tree/usr/bin/velmor-bridge");
  ToolRun written = runTool("/bin/sh",
                            {"-c",
                             "cd \"$HOME\" && exec \"$0\" write --system --root tree --bridge "
                             "/usr/bin/velmor-bridge --browser chromium --extension-id " +
                                 chromeId,
                             VELMOR_REGISTER_PATH},
                            {}, {"HOME=" + home.path(), "PATH=/usr/bin:/bin"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "chromium: wrote " + home.path() +
                             "/tree/etc/chromium/native-messaging-hosts/com.velmor.bridge.json\n");
}

// --help names the browsers as --browser takes them, the forks that users run among them; their
// manifests go where each reads them, LibreWolf's and Waterfox's in folders named after them.
TEST_F(RegisterTool, HelpNamesEveryBrowserAndEachForkGetsItsOwnFolder) {
  ToolRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* name :
       {"chrome", "firefox", "librewolf", "waterfox", "zen", "floorp", "thunderbird", "opera"}) {
    EXPECT_TRUE(contains(help.out, std::string(" ") + name)) << name << "\n" << help.out;
  }
  ToolRun dry = run({"write", "--browser", "librewolf", "--browser", "waterfox", "--bridge",
                     harness::bridgePath(), "--firefox-extension", addonId, "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  const std::string hosts = "/native-messaging-hosts/com.velmor.bridge.json\n";
  EXPECT_TRUE(contains(dry.out, "librewolf: would write " + home.path() + "/.librewolf" + hosts))
      << dry.out;
  EXPECT_TRUE(contains(dry.out, "waterfox: would write " + home.path() + "/.waterfox" + hosts))
      << dry.out;
  EXPECT_TRUE(harness::filesUnder(home.path()).empty());
}

// What list, write and remove print of a file's contents or a path never reaches the terminal as
// control characters, which could move its cursor or retitle it (a browser may write the manifest
// in its sandbox): they are shown escaped, as doctor shows them.
TEST_F(RegisterTool, ControlCharactersInWhatItPrintsAreEscaped) {
  std::filesystem::create_directories(std::filesystem::path(chromiumManifest()).parent_path());
  std::ofstream(chromiumManifest())
      << handMadeManifest("/opt/\\u001b]0;title\\u0007\\u001b[2J", chromeOrigin, {});
  ToolRun listed = run({"list", "--browser", "chromium"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(contains(listed.out,
                       " names the bridge /opt/\\x1b]0;title\\x07\\x1b[2J, which does "
                       "not exist\n"))
      << listed.out;
  std::filesystem::remove(chromiumManifest());
  const std::string folder = home.path() + "/a\x1b[31mred";
  std::filesystem::create_directories(folder);
  ToolRun written = run({"write", "--browser", "chromium", "--bridge", harness::bridgePath(),
                         "--extension-id", chromeId},
                        {"HOME=" + folder});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "chromium: wrote " + home.path() +
                             "/a\\x1b[31mred/.config/chromium/NativeMessagingHosts/"
                             "com.velmor.bridge.json\n");
  for (const ToolRun* ran : {&listed, &written}) {
    EXPECT_EQ((ran->out + ran->err).find('\x1b'), std::string::npos);
  }
}

// Run as root with another user's HOME, as `sudo -E` leaves it, write would make root's folders
// and files there, which that user could neither change nor remove, and a Flatpak's sandbox whose
// Velmor folder the user's app could not serve: it refuses before anything is made, and doctor
// says so before advising any write. A dry run changes nothing, and remove may take away what
// such a run left.
TEST_F(RegisterTool, WriteRefusesAHomeThatAnotherUserOwns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run in a home that another user owns";
  std::filesystem::create_directories(home.path() +
                                      "/.local/share/flatpak/app/org.chromium.Chromium");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chown(home.path().c_str(), 65534, 65534), 0);
  const std::vector<std::string> write = {"write",    "--browser",           "chromium",
                                          "--bridge", harness::bridgePath(), "--extension-id",
                                          chromeId};
  ToolRun written = run(write);
  EXPECT_EQ(written.status, 2);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err, "velmor-register: the home folder " + home.path() +
                             " belongs to uid 65534, not to this user (uid 0), who would own "
                             "what write made there: run velmor-register as the user whose "
                             "home it is, or with --system for every user; nothing was written\n");
  EXPECT_EQ(harness::filesUnder(home.path()), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.var"));
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.config"));

  ToolRun looked = run({"doctor", "--browser", "chromium"});
  EXPECT_TRUE(looked.out.starts_with(
      "home      problem  the home folder " + home.path() +
      " belongs to uid 65534, not to this user (uid 0), who would own what write made there\n"
      "home      fix      run velmor-register as the user whose home it is, or with --system for "
      "every user, then look again with doctor\n"))
      << looked.out;

  std::vector<std::string> dry = write;
  dry.push_back("--dry-run");
  EXPECT_EQ(run(dry).status, 0);
  EXPECT_EQ(run({"remove", "--browser", "chromium"}).status, 0);
}

// A browser named twice is one browser: write sets up its Flatpak's sandbox once, and list shows
// it once.
TEST_F(RegisterTool, ABrowserNamedTwiceIsTakenOnce) {
  std::filesystem::create_directories(home.path() +
                                      "/.local/share/flatpak/app/org.chromium.Chromium");
  const std::vector<std::string> twice = {"--browser", "chromium", "--browser", "chromium"};
  auto count = [](const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++found;
    }
    return found;
  };
  std::vector<std::string> write = {"write", "--bridge", harness::bridgePath(), "--extension-id",
                                    chromeId};
  write.insert(write.end(), twice.begin(), twice.end());
  ToolRun written = run(write);
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(count(written.out, "chromium: copied "), 1u) << written.out;
  std::vector<std::string> list = {"list"};
  list.insert(list.end(), twice.begin(), twice.end());
  ToolRun listed = run(list);
  EXPECT_EQ(count(listed.out, "sandboxed   Flatpak "), 1u) << listed.out;
  EXPECT_EQ(count(listed.out, "/data/Velmor/velmor-bridge\n"), 1u) << listed.out;
}

// Each system's --help names only the options it takes: Windows has no folders to name.
TEST(RegisterUsage, NamesOnlyTheOptionsOfItsSystem) {
  for (const char* folderOption : {"--root", "--user-data-dir"}) {
    SCOPED_TRACE(folderOption);
    EXPECT_TRUE(contains(registerUsage(platform::System::linuxOs), folderOption));
    EXPECT_FALSE(contains(registerUsage(platform::System::windows), folderOption));
  }
  for (const char* option : {"--browser", "--system", "--bridge", "--extension-id", "--origin",
                             "--firefox-extension", "--dry-run", "--version"}) {
    SCOPED_TRACE(option);
    EXPECT_TRUE(contains(registerUsage(platform::System::windows), option));
  }
}

// What the program adds to the commands, which registrations_*_test.cc call as functions:
// the folders it takes from the environment and its options, the bridge beside itself, what it
// reads from its arguments, and its statuses and the lines of a refusal.
TEST_F(RegisterTool, TheEnvironmentAndOptionsBecomeTheRequestAndItsOutcomeTheStatusAndLines) {
  const std::string bridge = harness::bridgePath();
  const std::string beside =
      std::filesystem::canonical(VELMOR_REGISTER_PATH).parent_path() / "velmor-bridge";
  const std::string missing = home.path() + "/nonexistent";
  const std::string profile = home.path() + "/profile";
  const std::string root = home.path() + "/root";
  const std::string hosts = "/NativeMessagingHosts/com.velmor.bridge.json";
  const std::string otherOrigin = "chrome-extension://pppppppppppppppppppppppppppppppp/";
  const std::string usage = registerUsage(platform::currentSystem());
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::optional<int> status;  // none where it depends on the browsers of this machine
    std::string out;            // what standard output holds; nothing at all for status 2
    std::string err;
    std::vector<std::string> files;  // under the home afterwards
  };
  auto nothing = [] {};
  auto writeInProfile = [&] {
    ASSERT_EQ(run({"write", "--browser", "chromium", "--bridge", bridge, "--extension-id", chromeId,
                   "--user-data-dir", profile})
                  .status,
              0);
  };
  auto bridgeInRoot = [&] {
    std::filesystem::create_directories(root + "/usr/bin");
    std::filesystem::copy_file(bridge, root + "/usr/bin/velmor-bridge");
  };
  auto handMadeInChromium = [&] {
    std::filesystem::create_directories(std::filesystem::path(chromiumManifest()).parent_path());
    std::ofstream(chromiumManifest()) << handMadeManifest(bridge, chromeOrigin, {});
  };
  // A mistake in the arguments: its line, then the usage.
  auto misused = [&](const std::string& problem) {
    return "velmor-register: " + problem + "\n" + usage;
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME moves the Chromium family's folder",
       nothing,
       {"write", "--browser", "edge", "--bridge", bridge, "--extension-id", chromeId},
       {"XDG_CONFIG_HOME=" + home.path() + "/xdg-config"},
       0,
       "edge: wrote " + home.path() + "/xdg-config/microsoft-edge" + hosts + "\n",
       "",
       {"xdg-config/microsoft-edge" + hosts}},
      {"CHROME_CONFIG_HOME comes before it",
       nothing,
       {"write", "--browser", "edge", "--bridge", bridge, "--extension-id", chromeId},
       {"CHROME_CONFIG_HOME=" + home.path() + "/chrome-config",
        "XDG_CONFIG_HOME=" + home.path() + "/xdg"},
       0,
       "edge: wrote " + home.path() + "/chrome-config/microsoft-edge" + hosts + "\n",
       "",
       {"chrome-config/microsoft-edge" + hosts}},
      {"--user-data-dir is one profile's folder, for write",
       nothing,
       {"write", "--browser", "chromium", "--bridge", bridge, "--extension-id", chromeId,
        "--user-data-dir", profile},
       {},
       0,
       "chromium: wrote " + profile + hosts + "\n",
       "",
       {"profile" + hosts}},
      {"... for list",
       writeInProfile,
       {"list", "--browser", "chromium", "--user-data-dir", profile},
       {},
       0,
       "chromium  registered  " + profile + hosts + "\n",
       "",
       {"profile" + hosts}},
      {"... and for doctor",
       writeInProfile,
       {"doctor", "--browser", "chromium", "--user-data-dir", profile},
       {},
       std::nullopt,
       "",
       "",
       {"profile" + hosts}},
      {"--system and --root: the system's folders under the root",
       bridgeInRoot,
       {"write", "--system", "--root", root, "--bridge", "/usr/bin/velmor-bridge", "--browser",
        "chromium", "--extension-id", chromeId},
       {},
       0,
       "chromium: wrote " + root + "/etc/chromium/native-messaging-hosts/com.velmor.bridge.json\n",
       "",
       {"root/etc/chromium/native-messaging-hosts/com.velmor.bridge.json",
        "root/usr/bin/velmor-bridge"}},
      {"the extensions named, as ids and as origins, each once; --dry-run",
       nothing,
       {"write", "--browser", "chromium", "--browser", "firefox", "--bridge", bridge,
        "--extension-id", chromeId, "--origin", chromeOrigin, "--origin", otherOrigin,
        "--firefox-extension", addonId, "--dry-run"},
       {},
       0,
       "chromium: would write " + chromiumManifest() + "\n" +
           manifestText(Family::chromium, bridge, {chromeOrigin, otherOrigin}) +
           "firefox: would write " + firefoxManifest() + "\n" +
           manifestText(Family::firefox, bridge, {addonId}),
       "",
       {}},
      {"the bridge beside it, for the browsers found here",
       [&] { std::filesystem::create_directories(home.path() + "/.config/vivaldi"); },
       {"write", "--extension-id", chromeId, "--firefox-extension", addonId, "--dry-run"},
       {},
       0,
       "vivaldi: would write " + home.path() + "/.config/vivaldi" + hosts + "\n" +
           manifestText(Family::chromium, beside, {chromeOrigin}),
       "",
       {}},
      {"a manifest left undone: status 1",
       handMadeInChromium,
       {"remove", "--browser", "chromium"},
       {},
       1,
       "",
       "velmor-register: left " + chromiumManifest() + ": velmor-register did not write it\n",
       {".config/chromium" + hosts}},
      {"a HOME that does not exist, for write",
       nothing,
       {"write", "--browser", "chromium", "--bridge", bridge, "--extension-id", chromeId},
       {"HOME=" + missing},
       2,
       "",
       "velmor-register: the home folder " + missing +
           " does not exist: set HOME to your home folder; nothing was written\n",
       {}},
      {"... and for doctor",
       nothing,
       {"doctor", "--browser", "chromium"},
       {"HOME=" + missing},
       1,
       "home      problem  the home folder " + missing +
           " does not exist\nhome      fix      set HOME to your home folder, then look again "
           "with doctor\n",
       "",
       {}},
      {"--help", nothing, {"--help"}, {}, 0, usage, "", {}},
      {"no command", nothing, {}, {}, 2, "", misused("no command given"), {}},
      {"unknown command",
       nothing,
       {"register"},
       {},
       2,
       "",
       misused("unknown command 'register'"),
       {}},
      {"unknown option",
       nothing,
       {"doctor", "--frobnicate"},
       {},
       2,
       "",
       misused("unknown option '--frobnicate'"),
       {}},
      {"missing value",
       nothing,
       {"write", "--bridge"},
       {},
       2,
       "",
       misused("--bridge needs a value"),
       {}},
      {"option of another command",
       nothing,
       {"list", "--bridge", bridge},
       {},
       2,
       "",
       misused("--bridge is only for write"),
       {}},
      {"doctor: one scope",
       nothing,
       {"doctor", "--system"},
       {},
       2,
       "",
       misused("doctor looks at both scopes: no --system"),
       {}},
      {"root of the user's folders",
       nothing,
       {"write", "--root", home.path(), "--bridge", "/usr/bin/velmor-bridge", "--extension-id",
        chromeId},
       {},
       2,
       "",
       misused("--root is only for doctor, or with --system"),
       {}},
      {"root without the bridge's installed path",
       nothing,
       {"write", "--system", "--root", home.path(), "--extension-id", chromeId},
       {},
       2,
       "",
       misused("--root needs --bridge PATH, the bridge's path on the system it is made for"),
       {}},
      {"root that is no folder",
       nothing,
       {"doctor", "--root", missing},
       {},
       2,
       "",
       "velmor-register: --root: '" + missing + "' is not a folder\n",
       {}},
      {"an empty bridge, which is no path",
       nothing,
       {"write", "--browser", "chromium", "--bridge", "", "--extension-id", chromeId},
       {},
       2,
       "",
       "velmor-register: bridge '' is not an absolute path\n",
       {}},
      {"short extension id",
       nothing,
       {"write", "--browser", "chromium", "--bridge", bridge, "--extension-id", "abcdefghijklmnop"},
       {},
       2,
       "",
       "velmor-register: 'abcdefghijklmnop' is not a Chromium extension id (32 letters from a to "
       "p)\n",
       {}},
      {"origin without its slash",
       nothing,
       {"write", "--browser", "chromium", "--bridge", bridge, "--origin",
        "chrome-extension://" + chromeId},
       {},
       2,
       "",
       "velmor-register: 'chrome-extension://" + chromeId +
           "' is not an extension origin (chrome-extension://ID/, ID being 32 letters from a to "
           "p)\n",
       {}},
      {"bad add-on id",
       nothing,
       {"write", "--browser", "firefox", "--bridge", bridge, "--firefox-extension", "no at sign"},
       {},
       2,
       "",
       "velmor-register: 'no at sign' is not a Firefox add-on id (name@domain or {GUID})\n",
       {}},
      {"unknown browser",
       nothing,
       {"doctor", "--browser", "safari"},
       {},
       2,
       "",
       "velmor-register: unknown browser 'safari' (known: " +
           browserNames(platform::currentSystem()) + ")\n",
       {}},
      {"a browser not offered on this system",
       nothing,
       {"doctor", "--browser", "arc"},
       {},
       2,
       "",
       "velmor-register: Arc is not offered on this system: where it reads manifests here is not "
       "known (known: " +
           browserNames(platform::currentSystem()) + ")\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.path());
    std::filesystem::create_directories(home.path());
    c.prepare();
    ToolRun ran = run(c.arguments, c.environment);
    if (c.status) {
      EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
    }
    if (c.status == 2) {
      EXPECT_EQ(ran.out, "");
    } else {
      EXPECT_TRUE(contains(ran.out, c.out)) << ran.out;
    }
    EXPECT_EQ(ran.err, c.err);
    EXPECT_EQ(harness::filesUnder(home.path()), c.files);
  }
  // doctor read the profile's manifest, not the user's folder.
  writeInProfile();
  EXPECT_TRUE(contains(run({"doctor", "--browser", "chromium", "--user-data-dir", profile}).out,
                       "chromium  ok       manifest read first: " + profile + hosts + "\n"));
}

// Started by a name that PATH does not lead to, as a shell function or a launcher may do, it
// still finds the bridge beside itself.
TEST_F(RegisterTool, FindsItselfWhateverNameItWasStartedBy) {
  ToolRun shown = runTool("/bin/bash",
                          {"-c",
                           "exec -a velmor-register \"$0\" write --browser chromium "
                           "--extension-id " +
                               chromeId + " --dry-run",
                           VELMOR_REGISTER_PATH},
                          {}, {"HOME=" + home.path(), "PATH=/usr/bin:/bin"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  std::string beside =
      std::filesystem::canonical(VELMOR_REGISTER_PATH).parent_path() / "velmor-bridge";
  EXPECT_TRUE(contains(shown.out, "  \"path\": \"" + beside + "\",\n")) << shown.out;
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

// --- velmor-register doctor ---------------------------------------------------------------------

// The doctor machine, for `doctor --root ROOT`, with the bridge registered by velmor-register
// itself and the app's launcher the one this build starts.
class DoctorSetUp : public harness::DoctorMachine {
 public:
  DoctorSetUp()
      : DoctorMachine(builtInBridgeSettings().connect.launchCommand.front(),
                      builtInBridgeSettings().appId) {
    ToolRun written = run({"write", "--browser", "chromium", "--extension-id", chromeId});
    EXPECT_EQ(written.status, 0) << written.err;
  }

  ToolRun run(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    environment.push_back("HOME=" + home.path());
    environment.push_back("PATH=/usr/bin:/bin");
    return runTool(VELMOR_REGISTER_PATH, arguments, {}, environment);
  }
  ToolRun doctor(std::vector<std::string> arguments = {"--browser", "chromium"},
                 std::vector<std::string> environment = {}) {
    arguments.insert(arguments.begin(), {"doctor", "--root", root.path()});
    // gtk-launch, the launch command, needs a display: a desktop's, as the browser's bridge has.
    environment.push_back("DISPLAY=:0");
    return run(arguments, environment);
  }
  static std::string handMade(const std::string& bridge,
                              const std::vector<std::pair<std::string, std::string>>& changes) {
    return handMadeManifest(bridge, chromeOrigin, changes);
  }
};

// The line of `output` that starts with `start`, and the line after it.
std::pair<std::string, std::string> lineAndNext(const std::string& output,
                                                const std::string& start) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(start)) continue;
    std::string next;
    std::getline(lines, next);
    // A command under the words is part of them.
    std::string command;
    if (lines.peek() == ' ' && std::getline(lines, command)) next += "\n" + command;
    return {line, next};
  }
  return {};
}

// Every entry under `folder`: its path, kind, mode, size and time of change.
std::vector<std::string> stateOf(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat info {};
    lstat(entry.path().c_str(), &info);
    entries.push_back(entry.path().string() + " " + std::to_string(info.st_mode) + " " +
                      std::to_string(info.st_size) + " " + std::to_string(info.st_ctim.tv_sec) +
                      "." + std::to_string(info.st_ctim.tv_nsec));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(RegisterDoctor, AHealthySetUpIsAllWellAndNothingIsChanged) {
  DoctorSetUp machine;
  std::vector<std::string> before = stateOf(machine.home.path());
  std::vector<std::string> rootBefore = stateOf(machine.root.path());

  ToolRun looked = machine.doctor();
  EXPECT_EQ(looked.status, 0) << looked.out << looked.err;
  EXPECT_EQ(looked.err, "");
  EXPECT_EQ(looked.out.substr(looked.out.rfind('\n', looked.out.size() - 2) + 1),
            "all is well: Chromium can start the bridge, and the bridge can reach the app\n")
      << looked.out;
  EXPECT_FALSE(contains(looked.out, " problem ") || contains(looked.out, " note ")) << looked.out;
  EXPECT_EQ(lineAndNext(looked.out, "chromium  ok       manifest read first: ").first,
            "chromium  ok       manifest read first: " + machine.userManifest());

  // It connected to the app once and sent nothing.
  int connection = machine.app->accept(2000ms);
  ASSERT_GE(connection, 0);
  EXPECT_TRUE(harness::seesEnd(connection, 2000ms));
  close(connection);

  // Every browser, when none is named; those not installed change nothing of the verdict. The
  // names stand in one column as wide as the longest.
  ToolRun all = machine.doctor({});
  EXPECT_EQ(all.status, 0) << all.out;
  EXPECT_TRUE(all.out.starts_with("chrome      note     not installed\n")) << all.out;
  EXPECT_TRUE(contains(all.out, "\nthunderbird note     not installed\n")) << all.out;
  EXPECT_TRUE(contains(all.out, "\napp         ok       launch command: ")) << all.out;

  EXPECT_EQ(stateOf(machine.home.path()), before);
  EXPECT_EQ(stateOf(machine.root.path()), rootBefore);
}

// A socket that another user serves cannot be the app's: the bridge refuses it, and starting
// the app would not help while it is in the way.
TEST(RegisterDoctor, ASocketServedByAnotherUserIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve the socket as another user";
  DoctorSetUp machine;
  machine.app.reset();
  harness::ListenerOfAnotherUser intruder(machine.home.socketPath(), machine.home.path());
  ASSERT_TRUE(intruder.listening());

  ToolRun looked = machine.doctor();
  EXPECT_EQ(looked.status, 1) << looked.out;
  auto [line, next] = lineAndNext(looked.out, "app       problem  ");
  EXPECT_EQ(line, "app       problem  " + machine.home.socketPath() +
                      " is served by a process of another user (the socket belongs to uid 65534); "
                      "the bridge refuses it");
  EXPECT_EQ(next, "app       fix      stop that process, remove " + machine.home.socketPath() +
                      ", and start Velmor as yourself");
  EXPECT_TRUE(
      contains(looked.out, "\nnot usable: the bridge can neither reach nor start the app\n"))
      << looked.out;
}

// What the user may not read, the browser may not either; doctor says so and goes on.
TEST(RegisterDoctor, WhatTheUserMayNotReadIsNamed) {
  DoctorSetUp machine;
  // As root, doctor runs as another user, who owns the home, as its user would.
  std::vector<std::string> asUser;
  if (geteuid() == 0) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/setpriv"))
        << "setpriv is not installed (Debian: util-linux)";
    asUser = {"--reuid=65534", "--regid=65534", "--clear-groups", VELMOR_REGISTER_PATH};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(machine.home.path())) {
      lchown(entry.path().c_str(), 65534, 65534);
    }
    chown(machine.home.path().c_str(), 65534, 65534);
    chmod(machine.root.path().c_str(), 0755);
  }
  auto doctor = [&] {
    std::vector<std::string> arguments = asUser;
    for (std::string word :
         {"doctor", "--browser", "chromium", "--root", machine.root.path().c_str()}) {
      arguments.push_back(word);
    }
    return runTool(asUser.empty() ? VELMOR_REGISTER_PATH : "/usr/bin/setpriv", arguments, {},
                   {"HOME=" + machine.home.path(), "PATH=/usr/bin:/bin"});
  };

  chmod(machine.userManifest().c_str(), 0);
  ToolRun unreadable = doctor();
  auto [line, next] = lineAndNext(unreadable.out, "chromium  problem  ");
  EXPECT_EQ(line,
            "chromium  problem  " + machine.userManifest() + " cannot be read (Permission denied)")
      << unreadable.out << unreadable.err;
  const std::string under(19, ' ');
  EXPECT_EQ(next, "chromium  fix      make it readable:\n" + under + "chmod a+r " +
                      machine.userManifest());

  std::string folder = std::filesystem::path(machine.userManifest()).parent_path();
  chmod(folder.c_str(), 0);
  ToolRun unsearchable = doctor();
  std::tie(line, next) = lineAndNext(unsearchable.out, "chromium  note     cannot look for ");
  EXPECT_EQ(line, "chromium  note     cannot look for " + machine.userManifest() +
                      " (Permission denied), nor can Chromium")
      << unsearchable.out << unsearchable.err;
  EXPECT_EQ(next, "chromium  hint     let yourself search " + folder + ":\n" + under +
                      "chmod u+x " + folder);
  EXPECT_TRUE(contains(unsearchable.out, "chromium  problem  no manifest: ")) << unsearchable.out;
  chmod(folder.c_str(), 0755);
}
