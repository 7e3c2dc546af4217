// The Debian package as it ships: its fields and files as dpkg reads them, then its programs
// unpacked (not installed) and run for real in a temporary home.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "register/host_manifest.h"
#include "register/registration_input.h"
#include "support/bridge_harness.h"
#include "support/tool_process.h"
#include "velmor_version.h"

namespace {

using namespace harness;
using tools_test::runTool;
using tools_test::ToolRun;

const std::string packageFile = VELMOR_PACKAGE_FILE;
const std::string installedBridge = "/usr/bin/velmor-bridge";
const std::string chromeOrigin = originOfExtension(VELMOR_PACKAGE_CHROME_ID);
const std::string firefoxAddon = VELMOR_PACKAGE_FIREFOX_ID;
const std::string chromiumSystemManifest =
    "/etc/chromium/native-messaging-hosts/com.velmor.bridge.json";
const std::string firefoxSystemManifest =
    "/usr/lib/mozilla/native-messaging-hosts/com.velmor.bridge.json";

// What dpkg-deb prints for `arguments`; fails the test when it fails.
std::string dpkgDeb(const std::vector<std::string>& arguments) {
  ToolRun run = runTool("/usr/bin/dpkg-deb", arguments, {}, {"PATH=/usr/bin:/bin"}, 30000ms);
  EXPECT_EQ(run.status, 0) << "dpkg-deb " << arguments.front() << ": " << run.err;
  return run.out;
}

std::map<std::string, std::string> controlFields() {
  std::map<std::string, std::string> fields;
  std::istringstream text(dpkgDeb({"-f", packageFile}));
  std::string last;
  for (std::string line; std::getline(text, line);) {
    size_t colon = line.find(": ");
    if (line.starts_with(" ") || colon == std::string::npos) {
      fields[last] += "\n" + line;  // a continuation line of the field before
    } else {
      last = line.substr(0, colon);
      fields[last] = line.substr(colon + 2);
    }
  }
  return fields;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

TEST(Package, FieldsFilesAndOwnersAreWhatDebianExpects) {
  std::map<std::string, std::string> fields = controlFields();
  ToolRun architecture = runTool("/usr/bin/dpkg", {"--print-architecture"});
  EXPECT_EQ(fields["Package"], "velmor-bridge");
  EXPECT_EQ(fields["Version"], velmorVersion);
  EXPECT_EQ(fields["Architecture"] + "\n", architecture.out);
  EXPECT_TRUE(fields["Depends"].starts_with("libc6 (>= ")) << "no shlibdeps: " << fields["Depends"];
  for (const char* name : {"Maintainer", "Section", "Priority", "Description"}) {
    EXPECT_FALSE(fields[name].empty()) << name;
  }
  EXPECT_EQ(std::filesystem::path(packageFile).filename().string(),
            "velmor-bridge_" + fields["Version"] + "_" + fields["Architecture"] + ".deb");

  // Each entry: "drwxr-xr-x root/root 0 2026-12-16 20:41 ./etc/", every one owned by root.
  std::vector<std::pair<std::string, std::string>> files;
  std::istringstream listing(dpkgDeb({"-c", packageFile}));
  for (std::string line; std::getline(listing, line);) {
    std::istringstream words(line);
    std::string mode, owner, size, date, time, path;
    words >> mode >> owner >> size >> date >> time >> path;
    SCOPED_TRACE(line);
    EXPECT_EQ(owner, "root/root");
    if (mode.starts_with('d')) {
      EXPECT_EQ(mode, "drwxr-xr-x");
    } else {
      files.emplace_back(path, mode);
    }
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"." + chromiumSystemManifest, "-rw-r--r--"},
      {"./usr/bin/velmor-bridge", "-rwxr-xr-x"},
      {"./usr/bin/velmor-register", "-rwxr-xr-x"},
      {"." + firefoxSystemManifest, "-rw-r--r--"},
      {"./usr/share/doc/velmor-bridge/README.md", "-rw-r--r--"},
      {"./usr/share/doc/velmor-bridge/changelog.gz", "-rw-r--r--"},
      {"./usr/share/doc/velmor-bridge/copyright", "-rw-r--r--"},
  };
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, expected);
  // Only what is under /etc is a conffile.
  EXPECT_EQ(dpkgDeb({"-I", packageFile, "conffiles"}), chromiumSystemManifest + "\n");
}

class UnpackedPackage : public ::testing::Test {
 protected:
  void SetUp() override { dpkgDeb({"-x", packageFile, tree.path()}); }

  std::string program(const std::string& name) const { return tree.path() + "/usr/bin/" + name; }

  TempHome tree{"package-tree"};
  TempHome home{"package-home"};
};

TEST_F(UnpackedPackage, BridgeRelaysAFrameEachWay) {
  AppListener app(home.socketPath());
  BridgeProcess bridge = BridgeProcess::start(home.path(), {.program = program("velmor-bridge")});
  const std::string request = frame(R"({"text":"from the package"})");
  ASSERT_TRUE(writeBytes(bridge.input(), request));
  int appFd = app.accept();
  ASSERT_GE(appFd, 0) << "the bridge did not connect";
  EXPECT_EQ(readBytes(appFd, request.size()), request);
  const std::string answer = frame(patternPayload(70000));
  ASSERT_TRUE(writeBytes(appFd, answer));
  EXPECT_TRUE(readBytes(bridge.output(), answer.size()) == answer) << "the answer differs";
  bridge.closeInput();
  EXPECT_EQ(bridge.waitForExit(), 0);
  EXPECT_EQ(bridge.errorText(), "");
  close(appFd);
}

TEST_F(UnpackedPackage, BridgeWithoutTheAppAnswersUnavailable) {
  BridgeProcess bridge = BridgeProcess::start(home.path(), {.program = program("velmor-bridge")});
  EXPECT_EQ(readToEnd(bridge.output()), unavailableReply);
  EXPECT_EQ(bridge.waitForExit(), 1);
  // The packaged bridge launches the real /usr/bin/gtk-launch, which, where it is installed,
  // adds a line of its own about the app it cannot find.
  std::string bridgeLines;
  for (const std::string& line : linesStartingWith(bridge.errorText(), "[VelmorBridge]")) {
    bridgeLines += line + "\n";
  }
  EXPECT_EQ(bridgeLines,
            "[VelmorBridge] Velmor was not running; asked gtk-launch to start it\n" + unreachableLine);
}

TEST_F(UnpackedPackage, ShipsSystemManifestsForTheInstalledBridge) {
  EXPECT_EQ(readFile(tree.path() + chromiumSystemManifest),
            manifestText(Family::chromium, installedBridge, {chromeOrigin}));
  EXPECT_EQ(readFile(tree.path() + firefoxSystemManifest),
            manifestText(Family::firefox, installedBridge, {firefoxAddon}));
  // The packaged velmor-register counts them as its own, so that it can replace or remove them.
  ToolRun listed = runTool(
      program("velmor-register"),
      {"list", "--system", "--root", tree.path(), "--browser", "chromium", "--browser", "firefox"});
  EXPECT_EQ(listed.out, "chromium  registered  " + tree.path() + chromiumSystemManifest +
                            "\nfirefox   registered  " + tree.path() + firefoxSystemManifest +
                            "\n");
}

TEST_F(UnpackedPackage, RegisterWritesListsAndRemovesAUsersManifests) {
  ToolRun version = runTool(program("velmor-register"), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "velmor-register " + controlFields()["Version"] + "\n");

  const std::vector<std::string> environment = {"HOME=" + home.path(), "PATH=/usr/bin:/bin"};
  const std::string chromium =
      home.path() + "/.config/chromium/NativeMessagingHosts/com.velmor.bridge.json";
  const std::string firefox =
      home.path() + "/.mozilla/native-messaging-hosts/com.velmor.bridge.json";
  // No ids named: those the package was built with. No bridge named: the one beside it.
  ToolRun written =
      runTool(program("velmor-register"),
              {"write", "--browser", "chromium", "--browser", "firefox"}, {}, environment);
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "chromium: wrote " + chromium + "\nfirefox: wrote " + firefox + "\n");
  const std::string beside = std::filesystem::canonical(program("velmor-bridge"));
  EXPECT_EQ(readFile(chromium), manifestText(Family::chromium, beside, {chromeOrigin}));
  EXPECT_EQ(readFile(firefox), manifestText(Family::firefox, beside, {firefoxAddon}));

  ToolRun listed =
      runTool(program("velmor-register"), {"list", "--browser", "chromium", "--browser", "firefox"},
              {}, environment);
  EXPECT_EQ(listed.out,
            "chromium  registered  " + chromium + "\nfirefox   registered  " + firefox + "\n");
  ToolRun removed = runTool(program("velmor-register"), {"remove"}, {}, environment);
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "chromium: removed " + chromium + "\nfirefox: removed " + firefox + "\n");
  EXPECT_FALSE(std::filesystem::exists(chromium));
  EXPECT_FALSE(std::filesystem::exists(firefox));
}

}  // namespace
