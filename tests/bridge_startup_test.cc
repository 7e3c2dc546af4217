// Start-up of the real velmor-bridge: finding the app, starting it, and the reply when it
// cannot be reached. The bridge is built with velmor-fake-launcher as its launch command,
// which logs how it was started and can run a script in the app's place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "platform/local_socket.h"
#include "support/bridge_harness.h"
#include "velmor_version.h"

using namespace velmor;

namespace {

using namespace harness;

const std::string refusedPeerLine = "[VelmorBridge] Refusing bridge socket served by another user\n";
const std::string expectedLaunch = "args=com.velmor.app stdin=null stdout=null session=own";

// The fields of /proc/PID/stat after the command name, which may itself hold spaces.
std::string statFieldsOf(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  return end == std::string::npos ? "" : stat.substr(end + 2);
}

// True once `pid` has exited, collected or not, within 10 s.
bool hasEnded(pid_t pid) {
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline; usleep(10000)) {
    std::string fields = statFieldsOf(pid);
    if (fields.empty() || fields[0] == 'Z') return true;
  }
  return false;
}

// The children of `parent` that have exited and were never collected.
std::vector<pid_t> defunctChildrenOf(pid_t parent) {
  std::vector<pid_t> defunct;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream fields(statFieldsOf(std::stoi(name)));
    char state = 0;
    pid_t parentOfEntry = 0;
    if (fields >> state >> parentOfEntry && parentOfEntry == parent && state == 'Z') {
      defunct.push_back(std::stoi(name));
    }
  }
  return defunct;
}

// Start-up with the bridge built to launch velmor-fake-launcher, whose log tells how often and
// how it was started.
class BridgeStartup : public ::testing::Test {
 protected:
  // Options that start that bridge; the launcher runs `script` in the app's place, if given.
  BridgeOptions withFakeLauncher(const std::string& script = "") const {
    BridgeOptions options{.environment = {"VELMOR_FAKE_LAUNCH_LOG=" + launchLog()},
                          .program = fakeLaunchBridgePath()};
    if (!script.empty()) options.environment.push_back("VELMOR_FAKE_LAUNCH_RUN=" + script);
    return options;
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
  // A request already waiting must be left unread, and nothing of it echoed.
  const std::string request = frame("{\"id\":42}");
  BridgeOptions options = withFakeLauncher();
  options.waitingInput = request;
  auto started = Clock::now();
  BridgeProcess bridge = BridgeProcess::start(home.path(), options);

  EXPECT_EQ(readToEnd(bridge.output()), unavailableReply);
  std::optional<int> status = bridge.waitForExit();
  double elapsed = secondsSince(started);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(bridge.errorText(), launchedLine + unreachableLine);
  EXPECT_GE(elapsed, 2.9) << "12 pauses of 250 ms";
  EXPECT_LT(elapsed, 15.0);
  int unread = 0;
  ASSERT_EQ(ioctl(bridge.input(), FIONREAD, &unread), 0);
  EXPECT_EQ(unread, static_cast<int>(request.size())) << "the waiting request was read";
  EXPECT_EQ(launches(), std::vector<std::string>{expectedLaunch});
}

// The launcher starts the app in the background a little after it was asked to, and exits, as
// gtk-launch and open do. The bridge reaches the app, and the launcher, never waited for, does
// not stay behind as a defunct child of the bridge while it relays.
TEST_F(BridgeStartup, AppStartedByTheLauncherIsReachedAndTheLauncherLeavesNoDefunctChild) {
  const std::string appPidFile = home.path() + "/app.pid";
  std::string script = "sleep 0.4; '" + companionPath() +
                       "' --connections 1 >/dev/null 2>&1 & echo $! >'" + appPidFile + "'";
  BridgeProcess bridge = BridgeProcess::start(home.path(), withFakeLauncher(script));
  const std::string request = frame("{\"hello\":\"app\"}");
  ASSERT_TRUE(writeBytes(bridge.input(), request));
  EXPECT_EQ(readBytes(bridge.output(), request.size()), request) << "the companion echoes";

  EXPECT_EQ(launches(), std::vector<std::string>{expectedLaunch});
  std::string log = readFile(launchLog());
  pid_t launcher = std::stoi(log.substr(log.find(" pid=") + 5));
  ASSERT_TRUE(hasEnded(launcher)) << "the launcher did not exit";
  EXPECT_EQ(defunctChildrenOf(bridge.pid()), std::vector<pid_t>{});

  bridge.closeInput();
  EXPECT_EQ(bridge.waitForExit(), std::optional<int>(0));
  EXPECT_EQ(bridge.errorText(), launchedLine);
  std::string appPid = readFile(appPidFile);
  if (!appPid.empty()) kill(std::stoi(appPid), SIGKILL);
}

TEST_F(BridgeStartup, AppListeningAtOnceIsNotLaunched) {
  AppListener app(home.socketPath());
  BridgeProcess bridge = BridgeProcess::start(home.path(), withFakeLauncher());
  int appFd = app.accept();
  ASSERT_GE(appFd, 0);
  close(appFd);
  ASSERT_EQ(bridge.waitForExit(), std::optional<int>(0));
  EXPECT_EQ(bridge.errorText(), "");
  EXPECT_TRUE(launches().empty());
}

// The socket address holds the system's longest path (103 bytes on macOS, 107 on Linux) and a 0
// byte; a longer path is given up at once.
TEST_F(BridgeStartup, LongestSocketPathConnectsAndOneByteMoreIsGivenUpAtOnce) {
  const std::string tail = "/Velmor/bridge.sock";
  const size_t longest = platform::maxSocketPathBytes;
  for (size_t length : {longest, longest + 1}) {
    SCOPED_TRACE(length);
    std::string dataHome = home.path() + "/";
    dataHome += std::string(length - dataHome.size() - tail.size(), 'd');
    std::string socketPath = dataHome + tail;
    ASSERT_EQ(socketPath.size(), length);
    BridgeOptions options = withFakeLauncher();
    options.environment.push_back("XDG_DATA_HOME=" + dataHome);

    std::optional<AppListener> app;
    if (length == longest) app.emplace(socketPath);
    BridgeProcess bridge = BridgeProcess::start(home.path(), options);
    if (length == longest) {
      int appFd = app->accept();
      ASSERT_GE(appFd, 0) << "no connection on the longest path";
      bridge.closeInput();
      EXPECT_EQ(bridge.waitForExit(), std::optional<int>(0));
      close(appFd);
      EXPECT_EQ(bridge.errorText(), "");
    } else {
      EXPECT_EQ(readToEnd(bridge.output()), unavailableReply);
      EXPECT_EQ(bridge.waitForExit(), std::optional<int>(1));
      EXPECT_EQ(bridge.errorText(),
                "[VelmorBridge] Socket path is " + std::to_string(length) + " bytes, more than the " +
                    std::to_string(longest) + " the system allows: " + socketPath + "\n" +
                    unreachableLine)
          << "the cause, and no launch";
    }
  }
  EXPECT_TRUE(launches().empty());
}

TEST_F(BridgeStartup, NonAsciiFolderNameIsUsedByteForByte) {
  std::string dataHome = home.path() + "/D\xC3\xB6n\xC3\xBC\xC5\x9F \xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF";
  AppListener app(dataHome + "/Velmor/bridge.sock");
  std::vector<std::string> environment = {"XDG_DATA_HOME=" + dataHome};
  BridgeProcess bridge = BridgeProcess::start(home.path(), {.environment = environment});
  int appFd = app.accept();
  ASSERT_GE(appFd, 0);
  const std::string message = frame("{\"text\":\"\xC3\xA9t\xC3\xA9\"}");
  ASSERT_TRUE(writeBytes(bridge.input(), message));
  EXPECT_EQ(readBytes(appFd, message.size()), message);
  close(appFd);
  EXPECT_EQ(bridge.waitForExit(), std::optional<int>(0));
}

// An app that runs but never accepts (its event loop stuck) lets its queue fill, and on Linux a
// connect would then wait for room for ever, leaving the host without an answer. Each attempt
// waits at most one pause, so start-up ends as for an absent app.
TEST_F(BridgeStartup, FrozenAppWithAFullQueueGetsTheReplyInAboutThreeSeconds) {
  AppListener app(home.socketPath(), 0);
  std::vector<int> queued;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socketAddress(home.socketPath());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ASSERT_EQ(errno, EAGAIN) << "the queue should be full, not " << std::strerror(errno);
      close(fd);
      break;
    }
    queued.push_back(fd);
    ASSERT_LT(queued.size(), 10u) << "the queue does not fill";
  }

  // A bridge with no app at all, started at the same moment, pauses its 12 times 250 ms: the
  // frozen app's bridge must take about as long. A wait that did not count toward its pause
  // would double its time (6 s against 3). Side by side, a loaded machine slows both alike.
  TempHome absentHome("absent");
  BridgeOptions options = withFakeLauncher();
  options.waitingInput = frame("{\"id\":1}");
  auto started = Clock::now();
  BridgeProcess bridge = BridgeProcess::start(home.path(), options);
  BridgeProcess beside = BridgeProcess::start(absentHome.path(), withFakeLauncher());
  double besideElapsed = 0;
  std::thread besideWaiter([&] {
    EXPECT_EQ(readToEnd(beside.output(), 15000ms), unavailableReply);
    besideElapsed = secondsSince(started);
  });
  EXPECT_EQ(readToEnd(bridge.output(), 15000ms), unavailableReply);
  double elapsed = secondsSince(started);
  besideWaiter.join();
  EXPECT_EQ(bridge.waitForExit(), std::optional<int>(1));
  EXPECT_GE(elapsed, 2.9);
  EXPECT_LT(elapsed, besideElapsed + 1.5) << "each attempt's wait must count toward its pause";
  EXPECT_EQ(bridge.errorText(), launchedLine + unreachableLine);
  EXPECT_EQ(launches(), (std::vector<std::string>{expectedLaunch, expectedLaunch}));
  for (int fd : queued) close(fd);
}

// A busy app is not an absent one: bridges that find its queue full wait their turn, and each
// is taken in within a pause, relays, and never has the app launched.
TEST_F(BridgeStartup, BurstOfBridgesAgainstASlowlyAcceptingAppAllRelay) {
  constexpr int bridgeCount = 50;
  AppListener app(home.socketPath(), 1);
  // One thread plays the app, and does little, so that it is busy rather than absent even on a
  // loaded machine: it takes every connection in, then echoes each one's frame, then waits for
  // each to end.
  std::thread appThread([&] {
    std::vector<int> connections;
    for (int i = 0; i < bridgeCount; ++i) {
      int fd = app.accept(30000ms);
      if (fd < 0) break;
      connections.push_back(fd);
      // The queue fills while the first connection is held up; then it drains as fast as this
      // thread is given the processor.
      if (i == 0) std::this_thread::sleep_for(40ms);
    }
    for (int fd : connections) {
      std::string prefix = readBytes(fd, 4, 30000ms);
      if (prefix.size() != 4) continue;
      uint32_t length = 0;
      std::memcpy(&length, prefix.data(), 4);
      writeBytes(fd, prefix + readBytes(fd, length, 30000ms));
    }
    for (int fd : connections) {
      readToEnd(fd, 30000ms);
      close(fd);
    }
  });

  std::vector<BridgeProcess> bridges;
  for (int i = 0; i < bridgeCount; ++i) {
    bridges.push_back(BridgeProcess::start(home.path(), withFakeLauncher()));
    writeBytes(bridges.back().input(), frame("{\"bridge\":" + std::to_string(i) + "}"));
  }
  for (int i = 0; i < bridgeCount; ++i) {
    SCOPED_TRACE("bridge " + std::to_string(i));
    const std::string expected = frame("{\"bridge\":" + std::to_string(i) + "}");
    EXPECT_EQ(readBytes(bridges[i].output(), expected.size(), 20000ms), expected);
    bridges[i].closeInput();
    EXPECT_EQ(bridges[i].waitForExit(), std::optional<int>(0));
    EXPECT_EQ(bridges[i].errorText(), "") << "a busy app was taken for an absent one";
  }
  appThread.join();
  EXPECT_TRUE(launches().empty());
}

// Without a home folder there is nowhere for the socket to be: the bridge gives up at once, as
// for a path that does not fit, and says why before its usual line.
TEST(BridgeWithoutHome, GivesUpAtOnceNamingTheCause) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run the bridge as a user with no password entry";
  const uid_t unknownUser = 54321;
  ASSERT_EQ(getpwuid(unknownUser), nullptr)
      << "uid " << unknownUser << " has a password entry here";
  const std::string noHomeLine =
      "[VelmorBridge] Cannot find the user's home folder: HOME is unset or empty and the password "
      "database has no entry for uid 54321\n";
  const struct {
    const char* name;
    std::vector<std::string> environment;
  } cases[] = {
      {"HOME unset", {}},
      {"HOME empty", {"HOME="}},
      {"HOME unset and XDG_DATA_HOME relative", {"XDG_DATA_HOME=data"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Already waiting when it starts: the bridge gives up at once, maybe before a write could
    // reach it, and what it must leave unread is then known to be there.
    const std::string request = frame("{\"id\":7}");
    BridgeProcess bridge = BridgeProcess::start("", {.environment = c.environment,
                                                     .program = fakeLaunchBridgePath(),
                                                     .user = unknownUser,
                                                     .waitingInput = request});
    EXPECT_EQ(readToEnd(bridge.output()), unavailableReply);
    EXPECT_EQ(bridge.waitForExit(), std::optional<int>(1));
    EXPECT_EQ(bridge.errorText(), noHomeLine + unreachableLine) << "no launch, so no pause";
    int unread = 0;
    ASSERT_EQ(ioctl(bridge.input(), FIONREAD, &unread), 0);
    EXPECT_EQ(unread, static_cast<int>(request.size())) << "standard input was read";
  }
}

// The host's frames must only reach a process of the bridge's own user: anyone able to write
// to the folder could otherwise serve the socket.
TEST_F(BridgeStartup, SocketServedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve the socket as another user";
  ListenerOfAnotherUser intruder(home.socketPath(), home.path());
  ASSERT_TRUE(intruder.listening());

  BridgeProcess bridge = BridgeProcess::start(home.path(), withFakeLauncher());
  EXPECT_EQ(readToEnd(bridge.output()), unavailableReply);
  EXPECT_EQ(bridge.waitForExit(), std::optional<int>(1));
  EXPECT_EQ(bridge.errorText(), refusedPeerLine + launchedLine + unreachableLine);
  EXPECT_EQ(launches(), std::vector<std::string>{expectedLaunch});
}

// The launched program gets /dev/null for standard input and output, so a launcher that
// lingers cannot hold the host's pipes open after the bridge has gone.
TEST_F(BridgeStartup, LingeringLauncherDoesNotHoldTheHostsPipes) {
  BridgeProcess bridge = BridgeProcess::start(home.path(), withFakeLauncher("sleep 30"));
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

namespace {

// How it was started tells a person from a browser. A person asking for --version or --help, or
// typing at a terminal, is answered at once, with no frame and no wait; a browser passes its own
// arguments (an origin; a manifest path and an add-on id; on Windows a parent window too), which
// change nothing.
TEST_F(BridgeStartup, PeopleAreAnsweredAndBrowsersArgumentsAreIgnored) {
  const std::string byHand =
      "velmor-bridge is started by browsers to reach the Velmor app, not by hand. To check that "
      "they can start it, run: velmor-register doctor";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool terminalInput;
    int status;
    std::string output;  // for the relaying cases: nothing, as no app answers
    std::string errors;
  };
  const Case cases[] = {
      {"--version", {"--version"}, false, 0, "velmor-bridge " + std::string(velmorVersion) + "\n", ""},
      {"--help", {"--help"}, false, 0, byHand + "\nusage: velmor-bridge [--version | --help]\n", ""},
      {"--version at a terminal", {"--version"}, true, 0,
       "velmor-bridge " + std::string(velmorVersion) + "\n", ""},
      {"a terminal", {}, true, 2, "", "[VelmorBridge] " + byHand + "\n"},
      {"Chromium's origin", {"chrome-extension://ldfideoggalmmmcjfbmgpnpggbpinoae/"}, false, 0, "", ""},
      {"Firefox's manifest and add-on", {"/usr/lib/mozilla/native-messaging-hosts/x.json", "a@b"},
       false, 0, "", ""},
      {"Windows' parent window", {"chrome-extension://ldfideoggalmmmcjfbmgpnpggbpinoae/",
       "--parent-window=0"}, false, 0, "", ""},
      {"--version among other arguments", {"--version", "a@b"}, false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool relays = c.errors.empty() && c.output.empty();
    std::optional<AppListener> app;
    if (relays) app.emplace(home.socketPath());
    BridgeOptions options = withFakeLauncher();
    options.arguments = c.arguments;
    options.terminalInput = c.terminalInput;
    BridgeProcess bridge = BridgeProcess::start(home.path(), options);
    if (relays) {
      int appFd = app->accept();
      ASSERT_GE(appFd, 0) << "the bridge did not reach the app";
      const std::string request = frame("{\"from\":\"a browser\"}");
      ASSERT_TRUE(writeBytes(bridge.input(), request));
      EXPECT_EQ(readBytes(appFd, request.size()), request);
      bridge.closeInput();
      close(appFd);
    }
    EXPECT_EQ(readToEnd(bridge.output()), c.output);
    EXPECT_EQ(bridge.waitForExit(), std::optional<int>(c.status));
    EXPECT_EQ(bridge.errorText(), c.errors);
  }
  EXPECT_TRUE(launches().empty()) << "nothing was started";
}

}  // namespace
