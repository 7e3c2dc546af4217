// Start-up of the real velmor-bridge: finding the app, starting it, and the reply when it
// cannot be reached. The bridge is built with velmor-fake-launcher as its launch command,
// which logs how it was started and can run a script in the app's place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/bridge_harness.h"

namespace {

using namespace harness;

const std::string refusedPeerLine = "[VelmorBridge] Refusing bridge socket served by another user\n";
const std::string expectedLaunch = "args=com.velmor.app stdin=null stdout=null session=own";

class BridgeStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fakeLauncherPath().empty()) {
      GTEST_SKIP() << "this build's launch command is not velmor-fake-launcher "
                      "(configure with -DVELMOR_FAKE_LAUNCHER=ON)";
    }
  }

  std::vector<std::string> launcherEnvironment(const std::string& script = "") const {
    std::vector<std::string> environment = {"VELMOR_FAKE_LAUNCH_LOG=" + launchLog()};
    if (!script.empty()) environment.push_back("VELMOR_FAKE_LAUNCH_RUN=" + script);
    return environment;
  }
  std::string launchLog() const { return home.path() + "/launch.log"; }
  // The launcher's log lines, without their pid field.
  std::vector<std::string> launches() const {
    std::vector<std::string> lines;
    std::string text = readFile(launchLog());
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      lines.push_back(line.substr(0, line.find(" pid=")));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  TempHome home{"startup"};
};

TEST_F(BridgeStartup, UnreachableAppGetsOneErrorFrameAfterThreeSeconds) {
  auto started = Clock::now();
  BridgeProcess bridge = BridgeProcess::start(home.path(), launcherEnvironment());
  // A request already waiting must be left unread, and nothing of it echoed.
  const std::string request = frame("{\"id\":42}");
  ASSERT_TRUE(writeBytes(bridge.input(), request));

  EXPECT_EQ(readToEnd(bridge.output()), unavailableReply);
  std::optional<int> status = bridge.waitForExit();
  double elapsed = secondsSince(started);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(bridge.errorText(), launchedLine + unreachableLine);
  EXPECT_GE(elapsed, 2.9) << "12 pauses of 250 ms";
  EXPECT_LT(elapsed, 8.0);
  int unread = 0;
  ASSERT_EQ(ioctl(bridge.input(), FIONREAD, &unread), 0);
  EXPECT_EQ(unread, static_cast<int>(request.size())) << "the waiting request was read";
  EXPECT_EQ(launches(), std::vector<std::string>{expectedLaunch});
}

TEST_F(BridgeStartup, AppThatStartsDuringTheAttemptsIsReached) {
  // The launcher itself brings the app up, a little after it was asked to.
  std::string script = "sleep 0.4; exec '" + std::string(VELMOR_COMPANION_PATH) +
                       "' --connections 1";
  BridgeProcess bridge = BridgeProcess::start(home.path(), launcherEnvironment(script));
  const std::string request = frame("{\"hello\":\"app\"}");
  ASSERT_TRUE(writeBytes(bridge.input(), request));
  EXPECT_EQ(readBytes(bridge.output(), request.size()), request) << "the companion echoes";
  bridge.closeInput();
  std::optional<int> status = bridge.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(bridge.errorText(3000ms), launchedLine);
  EXPECT_EQ(launches(), std::vector<std::string>{expectedLaunch});
}

TEST_F(BridgeStartup, AppListeningAtOnceIsNotLaunched) {
  AppListener app(home.socketPath());
  BridgeProcess bridge = BridgeProcess::start(home.path(), launcherEnvironment());
  int appFd = app.accept();
  ASSERT_GE(appFd, 0);
  close(appFd);
  ASSERT_EQ(bridge.waitForExit(), std::optional<int>(0));
  EXPECT_EQ(bridge.errorText(), "");
  EXPECT_TRUE(launches().empty());
}

// The socket address holds 103 path bytes and a 0 byte; a longer path is given up at once.
TEST_F(BridgeStartup, SocketPathOf103BytesConnectsAnd104IsGivenUpAtOnce) {
  const std::string tail = "/Velmor/bridge.sock";
  for (size_t length : {103u, 104u}) {
    SCOPED_TRACE(length);
    std::string dataHome = home.path() + "/";
    dataHome += std::string(length - dataHome.size() - tail.size(), 'd');
    std::string socketPath = dataHome + tail;
    ASSERT_EQ(socketPath.size(), length);
    std::vector<std::string> environment = launcherEnvironment();
    environment.push_back("XDG_DATA_HOME=" + dataHome);

    std::optional<AppListener> app;
    if (length == 103) app.emplace(socketPath);
    auto started = Clock::now();
    BridgeProcess bridge = BridgeProcess::start(home.path(), environment);
    if (length == 103) {
      int appFd = app->accept();
      ASSERT_GE(appFd, 0) << "no connection on a 103-byte path";
      bridge.closeInput();
      EXPECT_EQ(bridge.waitForExit(), std::optional<int>(0));
      close(appFd);
      EXPECT_EQ(bridge.errorText(), "");
    } else {
      EXPECT_EQ(readToEnd(bridge.output()), unavailableReply);
      EXPECT_EQ(bridge.waitForExit(), std::optional<int>(1));
      EXPECT_LT(secondsSince(started), 2.0) << "no pauses for a path that cannot fit";
      EXPECT_EQ(bridge.errorText(), unreachableLine) << "no launch";
    }
  }
  EXPECT_TRUE(launches().empty());
}

TEST_F(BridgeStartup, NonAsciiFolderNameIsUsedByteForByte) {
  std::string dataHome = home.path() + "/D\xC3\xB6n\xC3\xBC\xC5\x9F \xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF";
  AppListener app(dataHome + "/Velmor/bridge.sock");
  std::vector<std::string> environment = {"XDG_DATA_HOME=" + dataHome};
  BridgeProcess bridge = BridgeProcess::start(home.path(), environment);
  int appFd = app.accept();
  ASSERT_GE(appFd, 0);
  const std::string message = frame("{\"text\":\"\xC3\xA9t\xC3\xA9\"}");
  ASSERT_TRUE(writeBytes(bridge.input(), message));
  EXPECT_EQ(readBytes(appFd, message.size()), message);
  close(appFd);
  EXPECT_EQ(bridge.waitForExit(), std::optional<int>(0));
}

// The host's frames must only reach a process of the bridge's own user: anyone able to write
// to the folder could otherwise serve the socket.
TEST_F(BridgeStartup, SocketServedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve the socket as another user";
  const uid_t nobody = 65534;
  std::string folder = home.path() + "/.local/share/Velmor";
  makeFolders(folder);
  for (std::string path = folder; path.size() >= home.path().size();
       path = path.substr(0, path.rfind('/'))) {
    chmod(path.c_str(), 0777);
  }
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  pid_t server = fork();
  if (server == 0) {
    // Another user's process listens where the app should.
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = home.socketPath();
    std::memcpy(address.sun_path, path.data(), path.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 64) != 0) {
      _exit(4);
    }
    [[maybe_unused]] ssize_t ignored = write(ready[1], "r", 1);
    for (;;) {
      int client = accept(fd, nullptr, nullptr);
      if (client >= 0) close(client);
    }
  }
  close(ready[1]);
  ASSERT_EQ(readBytes(ready[0], 1, 5000ms), "r") << "the other user's server did not start";
  close(ready[0]);

  BridgeProcess bridge = BridgeProcess::start(home.path(), launcherEnvironment());
  EXPECT_EQ(readToEnd(bridge.output()), unavailableReply);
  EXPECT_EQ(bridge.waitForExit(), std::optional<int>(1));
  EXPECT_EQ(bridge.errorText(), refusedPeerLine + launchedLine + unreachableLine);
  EXPECT_EQ(launches(), std::vector<std::string>{expectedLaunch});
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

// The launched program gets /dev/null for standard input and output, so a launcher that
// lingers cannot hold the host's pipes open after the bridge has gone.
TEST_F(BridgeStartup, LingeringLauncherDoesNotHoldTheHostsPipes) {
  BridgeProcess bridge = BridgeProcess::start(home.path(), launcherEnvironment("sleep 30"));
  bool timedOut = false;
  EXPECT_EQ(readToEnd(bridge.output(), 10000ms, &timedOut), unavailableReply);
  EXPECT_FALSE(timedOut) << "standard output stayed open after the bridge ended";
  EXPECT_EQ(bridge.waitForExit(), std::optional<int>(1));

  std::string log = readFile(launchLog());
  size_t pidAt = log.find(" pid=");
  ASSERT_NE(pidAt, std::string::npos);
  EXPECT_EQ(log.substr(0, pidAt), expectedLaunch);
  pid_t launcher = std::stoi(log.substr(pidAt + 5));
  EXPECT_EQ(kill(launcher, 0), 0) << "the launched program was stopped with the bridge";
  kill(launcher, SIGKILL);
}

}  // namespace
