// The Debian packages as they ship: their fields and files as dpkg reads them, then the bridge's
// programs unpacked (not installed) and run for real in a temporary home, and the example echo
// app built against the unpacked velmor-app packages and reached through the unpacked bridge.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "register/manifests/extension_ids.h"
#include "register/manifests/host_manifest.h"
#include "support/bridge_harness.h"
#include "support/tool_process.h"
#include "velmor_version.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

using namespace harness;
using tools_test::runTool;
using tools_test::ToolRun;

const std::string packageFile = VELMOR_PACKAGE_FILE;
const std::string runtimePackage = VELMOR_LIBRARY_RUNTIME_PACKAGE;
const std::string devPackage = VELMOR_LIBRARY_DEV_PACKAGE;
const std::string libraryFolder = std::string("./usr/lib/") + VELMOR_PACKAGE_MULTIARCH;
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

std::map<std::string, std::string> controlFields(const std::string& file = packageFile) {
  std::map<std::string, std::string> fields;
  std::istringstream text(dpkgDeb({"-f", file}));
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
  std::vector<std::pair<std::string, std::string>> expected = {
      {"." + chromiumSystemManifest, "-rw-r--r--"},
      {"./usr/bin/velmor-bridge", "-rwxr-xr-x"},
      {"./usr/bin/velmor-register", "-rwxr-xr-x"},
      {"." + firefoxSystemManifest, "-rw-r--r--"},
      {"./usr/share/doc/velmor-bridge/README.md", "-rw-r--r--"},
      {"./usr/share/doc/velmor-bridge/changelog.gz", "-rw-r--r--"},
      {"./usr/share/doc/velmor-bridge/copyright", "-rw-r--r--"},
      {"./usr/share/man/man1/velmor-bridge.1.gz", "-rw-r--r--"},
      {"./usr/share/man/man1/velmor-register.1.gz", "-rw-r--r--"},
  };
  // The README's links lead into docs/, which comes along whole.
  for (const auto& page : std::filesystem::directory_iterator(VELMOR_SOURCE_DIR "/docs")) {
    if (page.path().extension() == ".md") {
      expected.emplace_back("./usr/share/doc/velmor-bridge/docs/" + page.path().filename().string(),
                            "-rw-r--r--");
    }
  }
  std::sort(expected.begin(), expected.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, expected);
  // Only what is under /etc is a conffile.
  EXPECT_EQ(dpkgDeb({"-I", packageFile, "conffiles"}), chromiumSystemManifest + "\n");
}

// Each entry of `file` but folders: its path, and its mode, or "-> target" for a link.
std::vector<std::pair<std::string, std::string>> packagedFiles(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> files;
  std::istringstream listing(dpkgDeb({"-c", file}));
  for (std::string line; std::getline(listing, line);) {
    std::istringstream words(line);
    std::string mode, owner, size, date, time, path, arrow, target;
    words >> mode >> owner >> size >> date >> time >> path >> arrow >> target;
    SCOPED_TRACE(line);
    EXPECT_EQ(owner, "root/root");
    if (mode.starts_with('d')) {
      EXPECT_EQ(mode, "drwxr-xr-x");
    } else {
      files.emplace_back(path, mode.starts_with('l') ? "-> " + target : mode);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// velmor-app split as Debian ships a library: the shared library alone in libvelmor-app1, which
// tells dpkg-shlibdeps what an app linked against it needs and has ldconfig run by trigger;
// everything for building apps in libvelmor-app-dev, tied to that very version, velmor-frame
// among it (a program of one architecture, so that package is not Multi-Arch: same).
TEST(LibraryPackages, SplitIntoTheSharedLibraryAndItsDevelopmentFiles) {
  const std::string version = velmorVersion;
  // VERSION 1.<minor>.<patch> for soname 1.
  const std::string realName = "libvelmor-app.so.1" + version.substr(version.find('.'));
  const std::string lib = libraryFolder + "/";
  const std::string file = "-rw-r--r--";
  struct Case {
    std::string package;
    std::string path;
    std::string section;
    std::string multiArch;
    std::vector<std::pair<std::string, std::string>> files;
  };
  const Case cases[] = {
      {"libvelmor-app1",
       runtimePackage,
       "libs",
       "same",
       {{lib + "libvelmor-app.so.1", "-> " + realName},
        {lib + realName, file},
        {"./usr/share/doc/libvelmor-app1/changelog.gz", file},
        {"./usr/share/doc/libvelmor-app1/copyright", file}}},
      {"libvelmor-app-dev",
       devPackage,
       "libdevel",
       "",
       {{"./usr/bin/velmor-frame", "-rwxr-xr-x"},
        {"./usr/include/velmor/app.h", file},
        {lib + "cmake/VelmorApp/VelmorAppConfig.cmake", file},
        {lib + "cmake/VelmorApp/VelmorAppConfigVersion.cmake", file},
        {lib + "cmake/VelmorApp/VelmorAppTargets-release.cmake", file},
        {lib + "cmake/VelmorApp/VelmorAppTargets.cmake", file},
        {lib + "libvelmor-app.a", file},
        {lib + "libvelmor-app.so", "-> libvelmor-app.so.1"},
        {lib + "pkgconfig/velmor-app.pc", file},
        {"./usr/share/doc/libvelmor-app-dev/changelog.gz", file},
        {"./usr/share/doc/libvelmor-app-dev/copyright", file},
        {"./usr/share/man/man1/velmor-frame.1.gz", file},
        {"./usr/share/man/man3/velmor-app.3.gz", file}}},
  };
  ToolRun architecture = runTool("/usr/bin/dpkg", {"--print-architecture"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    std::map<std::string, std::string> fields = controlFields(c.path);
    EXPECT_EQ(fields["Package"], c.package);
    EXPECT_EQ(fields["Source"], "velmor-bridge");
    EXPECT_EQ(fields["Version"], version);
    EXPECT_EQ(fields["Architecture"] + "\n", architecture.out);
    EXPECT_EQ(fields["Multi-Arch"], c.multiArch);
    EXPECT_EQ(fields["Section"], c.section);
    EXPECT_EQ(std::filesystem::path(c.path).filename().string(),
              c.package + "_" + version + "_" + fields["Architecture"] + ".deb");
    std::vector<std::pair<std::string, std::string>> expected = c.files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(packagedFiles(c.path), expected);
    // The ldconfig trigger in place of maintainer scripts.
    ToolRun scripts =
        runTool("/usr/bin/dpkg-deb", {"--ctrl-tarfile", c.path}, {}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(scripts.out.find("postinst"), std::string::npos);
    EXPECT_EQ(scripts.out.find("postrm"), std::string::npos);
  }

  std::map<std::string, std::string> runtime = controlFields(runtimePackage);
  EXPECT_TRUE(runtime["Depends"].starts_with("libc6 (>= ")) << runtime["Depends"];
  EXPECT_NE(runtime["Depends"].find("libstdc++6"), std::string::npos) << runtime["Depends"];
  std::string devDepends = controlFields(devPackage)["Depends"];
  EXPECT_TRUE(devDepends.starts_with("libvelmor-app1 (= " + version + "), libc6 (>= "))
      << devDepends;
  EXPECT_EQ(dpkgDeb({"-I", runtimePackage, "shlibs"}),
            "libvelmor-app 1 libvelmor-app1 (>= " + version + ")\n");
  EXPECT_EQ(dpkgDeb({"-I", runtimePackage, "triggers"}), "activate-noawait ldconfig\n");
  // Every symbol the library exports, each one of the C interface's.
  std::istringstream symbols(dpkgDeb({"-I", runtimePackage, "symbols"}));
  std::string line;
  std::getline(symbols, line);
  EXPECT_EQ(line, "libvelmor-app.so.1 libvelmor-app1 #MINVER#");
  std::vector<std::string> exported;
  while (std::getline(symbols, line)) {
    if (line.starts_with(" ")) exported.push_back(line);
  }
  for (const char* name :
       {"velmor_listen", "velmor_accept", "velmor_read", "velmor_write", "velmor_close",
        "velmor_stop", "velmor_endpoint", "velmor_status_name"}) {
    EXPECT_NE(
        std::find(exported.begin(), exported.end(), " " + std::string(name) + "@Base " + version),
        exported.end())
        << name;
  }
  for (const std::string& symbol : exported) EXPECT_TRUE(symbol.starts_with(" velmor_")) << symbol;
}

class UnpackedPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& file : {packageFile, runtimePackage, devPackage}) {
      dpkgDeb({"-x", file, tree.path()});
    }
  }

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
  EXPECT_EQ(bridgeLines, "[VelmorBridge] Velmor was not running; asked gtk-launch to start it\n" +
                             unreachableLine);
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

// The README's shortest app, examples/app/echo_app.c, built as its comment says against the
// unpacked development package through pkg-config, run with the unpacked shared library, and
// answering through the unpacked bridge.
TEST_F(UnpackedPackage, EchoAppBuiltAgainstTheLibraryAnswersThroughTheBridge) {
  const std::string echoApp = tree.path() + "/echo-app";
  const std::string libraries = tree.path() + libraryFolder.substr(1);
  ToolRun built =
      runTool("/bin/sh",
              {"-c", "cc \"$0\" $(pkg-config --cflags --libs velmor-app) -lpthread -o \"$1\"",
               VELMOR_SOURCE_DIR "/examples/app/echo_app.c", echoApp},
              {}, {"PATH=/usr/bin:/bin", "PKG_CONFIG_PATH=" + libraries + "/pkgconfig"}, 60000ms);
  ASSERT_EQ(built.status, 0) << built.out << built.err;

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t app = spawnProgram({echoApp}, {"HOME=" + home.path(), "LD_LIBRARY_PATH=" + libraries}, -1,
                           out[1], STDERR_FILENO);
  close(out[1]);
  std::string line;
  for (std::string byte; (byte = readBytes(out[0], 1, 20000ms)) != "" && byte != "\n";) {
    line += byte;
  }
  EXPECT_EQ(line, "echo-app: listening on " + home.socketPath());

  BridgeProcess bridge = BridgeProcess::start(home.path(), {.program = program("velmor-bridge")});
  const std::string request = frame(patternPayload(70000));
  ASSERT_TRUE(writeBytes(bridge.input(), request));
  EXPECT_TRUE(readBytes(bridge.output(), request.size()) == request) << "the echo differs";
  bridge.closeInput();
  EXPECT_EQ(bridge.waitForExit(), 0);
  EXPECT_EQ(bridge.errorText(), "");

  kill(app, SIGTERM);
  EXPECT_EQ(waitForExitOf(app, 20000ms), 0);
  EXPECT_FALSE(std::filesystem::exists(home.socketPath())) << "the app left its socket";
  close(out[0]);
}

}  // namespace
