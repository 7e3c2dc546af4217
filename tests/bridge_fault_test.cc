// Faults around the real velmor-bridge: a peer that goes away or stops reading in the middle of
// a frame, a host whose output has gone, no descriptor to spare at start-up, and a launch
// program that cannot be started. Each case checks the exit status, the lines on standard
// error and what came out on either side.
//
// The app going away is its end of the connection closing: a dying process has its
// descriptors closed by the kernel, and the bridge sees exactly that.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/bridge_fixture.h"
#include "support/bridge_harness.h"

namespace {

using namespace harness;

// How BridgeProcess::waitForExit reports an end by SIGPIPE.
const int killedBySigpipe = 128 + SIGPIPE;

// Compares long byte strings without printing them.
void expectSameBytes(const std::string& actual, const std::string& expected, const char* what) {
  EXPECT_EQ(actual.size(), expected.size()) << what;
  EXPECT_TRUE(actual == expected) << what << ": the bytes differ";
}

// `count` frames of the given payload size, each with its own pattern.
std::string frames(int count, size_t payloadSize, uint8_t firstSeed = 0) {
  std::string stream;
  for (int i = 0; i < count; ++i) stream += frame(patternPayload(payloadSize, firstSeed + i));
  return stream;
}

using BridgeFault = BridgeWithApp;

// The main thread is inside a frame from the host when the app goes; the worker meets the end
// of the socket and ends the process at once.
TEST_F(BridgeFault, AppGoingAwayWhileAHostFrameIsArrivingEndsTheBridgeAtOnce) {
  startBridge();
  const std::string whole = frame(patternPayload(70000, 1));
  const std::string cut = frame(patternPayload(300000, 2)).substr(0, 150000);
  std::thread hostWriter([&] { writeBytes(bridge->input(), whole + cut); });
  expectSameBytes(readBytes(appFd, whole.size()), whole, "the whole frame");
  hostWriter.join();
  EXPECT_EQ(readBytes(appFd, 1, 300ms), "") << "part of a frame not yet whole was forwarded";
  closeApp();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  EXPECT_TRUE(seesEnd(bridge->output()));
  EXPECT_EQ(bridge->errorText(), "");
}

// Both pumps are inside a frame when the host closes its input: the process ends at once with
// status 0, and neither side gets anything of the frames cut short.
TEST_F(BridgeFault, HostClosingItsInputInsideAFrameEndsBothDirectionsCleanly) {
  startBridge();
  const std::string toApp = frame(patternPayload(70000, 1));
  const std::string toHost = frame(patternPayload(50000, 2));
  const std::string cut = frame(patternPayload(300000, 3)).substr(0, 120000);
  std::thread hostWriter([&] { writeBytes(bridge->input(), toApp + cut); });
  std::thread appWriter([&] { writeBytes(appFd, toHost + cut); });
  expectSameBytes(readBytes(appFd, toApp.size()), toApp, "host to app");
  expectSameBytes(readBytes(bridge->output(), toHost.size()), toHost, "app to host");
  hostWriter.join();
  appWriter.join();
  bridge->closeInput();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  EXPECT_TRUE(seesEnd(appFd)) << "part of the host's cut frame reached the app";
  EXPECT_TRUE(seesEnd(bridge->output())) << "part of the app's cut frame reached the host";
  EXPECT_EQ(bridge->errorText(), "");
}

// A write that fails ends the bridge: going on would leave a frame cut short on its channel,
// and the reader would take the next frame's bytes as the rest of it. The reader goes in one
// of three ways; the bridge meets SIGPIPE at its default action, as a browser usually starts
// it, where the signal ends it, or ignored, as a host may leave it, where the write returns an
// error. An app that goes away entirely may also be seen first by the worker, as the end of
// the socket, and then the status is 0 either way.
TEST_F(BridgeFault, FailedWriteEndsTheBridge) {
  enum class Reader { appStopsReading, appGoesAway, hostClosesItsOutput };
  const struct {
    const char* name;
    Reader reader;
    SigpipeDisposition sigpipe;
    std::vector<int> statuses;
  } cases[] = {
      {"app shuts its reading side, SIGPIPE default",
       Reader::appStopsReading,
       SigpipeDisposition::byDefault,
       {killedBySigpipe}},
      {"app shuts its reading side, SIGPIPE ignored",
       Reader::appStopsReading,
       SigpipeDisposition::ignored,
       {0}},
      {"app goes away inside a frame, SIGPIPE default",
       Reader::appGoesAway,
       SigpipeDisposition::byDefault,
       {0, killedBySigpipe}},
      {"app goes away inside a frame, SIGPIPE ignored",
       Reader::appGoesAway,
       SigpipeDisposition::ignored,
       {0}},
      {"host closes its output, SIGPIPE default",
       Reader::hostClosesItsOutput,
       SigpipeDisposition::byDefault,
       {killedBySigpipe}},
      {"host closes its output, SIGPIPE ignored",
       Reader::hostClosesItsOutput,
       SigpipeDisposition::ignored,
       {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startBridge({.sigpipe = c.sigpipe});
    std::thread writer;
    if (c.reader == Reader::hostClosesItsOutput) {
      bridge->closeOutput();
      writer = std::thread([&] { writeBytes(appFd, frames(8, 100000)); });
    } else {
      if (c.reader == Reader::appStopsReading) {
        ASSERT_EQ(shutdown(appFd, SHUT_RD), 0);
      }
      writer =
          std::thread([&] { writeBytes(bridge->input(), frames(2, 1048576) + frame("next")); });
      if (c.reader == Reader::appGoesAway) {
        // The prefix has arrived, and the rest of the frame cannot fit the socket's buffer.
        ASSERT_EQ(readBytes(appFd, 4), lengthPrefix(1048576));
        closeApp();
      }
    }
    std::optional<int> status = bridge->waitForExit();
    if (!status) kill(bridge->pid(), SIGKILL);  // frees the writer
    writer.join();
    ASSERT_TRUE(status.has_value()) << "the bridge went on after a failed write";
    EXPECT_THAT(c.statuses, ::testing::Contains(*status));
    EXPECT_EQ(bridge->errorText(), "");
    if (c.reader == Reader::hostClosesItsOutput) {
      EXPECT_TRUE(seesEnd(appFd)) << "the app's connection outlived the bridge";
    }
    closeApp();
    bridge.reset();
  }
}

// A peer that stops reading holds up only the direction it reads; the other goes on, and once
// the reader reads again every held frame arrives whole and in order.
class BridgeStall : public BridgeFault, public ::testing::WithParamInterface<Direction> {};

TEST_P(BridgeStall, ReaderThatStopsHoldsUpOnlyItsOwnDirection) {
  const Direction held = GetParam();
  const Direction other = held == Direction::hostToApp ? Direction::appToHost : Direction::hostToApp;
  startBridge();
  // Far more than the pipe, the bridge and the socket can hold between them.
  const std::string heldStream = frames(24, 262144);
  std::atomic<bool> heldWriterDone{false};
  std::thread heldWriter([&] {
    writeBytes(writerOf(held), heldStream);
    heldWriterDone = true;
  });

  std::string otherStream;
  for (int i = 0; i < 300; ++i) otherStream += frame(patternPayload(1 + (i * 7919) % 65536, i));
  std::thread otherWriter([&] { writeBytes(writerOf(other), otherStream); });
  expectSameBytes(readBytes(readerOf(other), otherStream.size()), otherStream,
                  "the direction still read");
  otherWriter.join();
  EXPECT_FALSE(heldWriterDone) << "the direction whose reader stopped did not stall";

  expectSameBytes(readBytes(readerOf(held), heldStream.size(), 30000ms), heldStream,
                  "the held direction, once read again");
  heldWriter.join();
  bridge->closeInput();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  EXPECT_EQ(bridge->errorText(), "");
}

INSTANTIATE_TEST_SUITE_P(EitherReader, BridgeStall,
                         ::testing::Values(Direction::hostToApp, Direction::appToHost),
                         [](const auto& info) {
                           return info.param == Direction::hostToApp ? "AppStopsReading"
                                                                     : "HostStopsReading";
                         });

// The app is listening, but the bridge has no descriptor left to make a socket with: it gives
// up at once, with no launch and no pause.
TEST(BridgeFaultStartup, NoDescriptorForTheSocketGivesTheReplyAtOnce) {
  // UndefinedBehaviorSanitizer checks the type of an object behind a virtual call through a pipe
  // of its own, which a process without a spare descriptor cannot make: it would report every
  // such call as one on a broken object.
  if (std::string_view(VELMOR_SANITIZERS).find("undefined") != std::string_view::npos) {
    GTEST_SKIP() << "UndefinedBehaviorSanitizer needs spare descriptors of its own";
  }
  TempHome home("nofd");
  AppListener app(home.socketPath());
  const std::string launchLog = home.path() + "/launch.log";
  std::vector<std::string> environment = {"LD_PRELOAD=" VELMOR_DESCRIPTOR_LIMIT_LIBRARY,
                                          "VELMOR_FAKE_LAUNCH_LOG=" + launchLog};
  // GCC's AddressSanitizer wants its own library first among those loaded, and the preloaded
  // one comes before it: told not to mind, a sanitizer build runs this case too.
  const char* asanOptions = std::getenv("ASAN_OPTIONS");
  environment.push_back(std::string("ASAN_OPTIONS=") + (asanOptions ? asanOptions : "") +
                        ":verify_asan_link_order=0");

  BridgeProcess bridge = BridgeProcess::start(
      home.path(), {.environment = environment, .program = fakeLaunchBridgePath()});
  EXPECT_EQ(readToEnd(bridge.output()), unavailableReply);
  EXPECT_EQ(bridge.waitForExit(), std::optional<int>(1));
  EXPECT_EQ(bridge.errorText(),
            "[VelmorBridge] Cannot make a socket: Too many open files\n" + unreachableLine)
      << "the cause, and no launch line, so no pause either";
  EXPECT_EQ(readFile(launchLog), "") << "nothing was launched";
  EXPECT_EQ(app.accept(0ms), -1) << "the bridge reached the app after all";
}

// A closed standard stream that cannot be opened on /dev/null leaves its number free, and the
// socket made next would take it: the app's frames would go back into the app. The bridge ends
// instead, before it connects, naming the cause. /dev is an empty folder here, in a mount
// namespace of the bridge's own; the host's output is the stream left closed.
TEST(BridgeFaultStartup, AStandardStreamLeftClosedEndsTheBridgeBeforeItConnects) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount over /dev in a namespace";
  // A machine may not make one: a root that is not a mount point (a chroot, some containers)
  // has no propagation to change, and unshare fails before anything is mounted.
  {
    int words[2];
    ASSERT_EQ(pipe2(words, O_CLOEXEC), 0);
    pid_t probe = spawnProgram({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"},
                               {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"}, -1, -1, words[1]);
    close(words[1]);
    std::optional<int> probed = waitForExitOf(probe, 30000ms);
    std::string said = readToEnd(words[0]);
    close(words[0]);
    if (probed != std::optional<int>(0)) {
      GTEST_SKIP() << "cannot make a mount namespace here: " << said;
    }
  }
  TempHome home("nonull");
  AppListener app(home.socketPath());
  int errors[2];
  ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  const std::string mountThenRun =
      "mount -t tmpfs none /dev 2>/dev/null </dev/null || exit 77; exec \"$0\"";
  pid_t pid = spawnProgram({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
                            "-c", mountThenRun, bridgePath()},
                           {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + home.path()}, input[0],
                           -1, errors[1]);
  close(input[0]);
  close(errors[1]);
  std::optional<int> status = waitForExitOf(pid, 30000ms);
  std::string errorText = readToEnd(errors[0]);
  close(errors[0]);
  close(input[1]);
  if (status == 77) GTEST_SKIP() << "cannot mount in a namespace of its own here";
  EXPECT_EQ(status, std::optional<int>(1));
  EXPECT_EQ(errorText,
            "[VelmorBridge] Cannot open /dev/null in place of the closed standard output: No such "
            "file or directory\n");
  EXPECT_EQ(app.accept(0ms), -1) << "the bridge connected to the app with a standard stream free";
}

// The app is reached, but the user's process limit leaves no room for the relay's second
// thread: without it nothing could come back, so the host is told the app cannot be reached.
TEST(BridgeFaultStartup, NoRoomForTheRelayThreadGivesTheReply) {
  TempHome home("nothread");
  AppListener app(home.socketPath());
  const char* asanOptions = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> environment = {"LD_PRELOAD=" VELMOR_NO_THREADS_LIBRARY,
                                          std::string("ASAN_OPTIONS=") +
                                              (asanOptions ? asanOptions : "") +
                                              ":verify_asan_link_order=0"};

  BridgeProcess bridge = BridgeProcess::start(home.path(), {.environment = environment});
  int appFd = app.accept();
  ASSERT_GE(appFd, 0);
  EXPECT_EQ(readToEnd(bridge.output()), unavailableReply);
  EXPECT_EQ(bridge.waitForExit(), std::optional<int>(1));
  EXPECT_EQ(bridge.errorText(),
            "[VelmorBridge] Cannot start the relay's second thread: Resource temporarily "
            "unavailable\n");
  close(appFd);
}

// Builds of the bridge whose launch command names a program that cannot be started.
struct LaunchFailure {
  const char* name;
  const char* bridge;
  const char* launcher;
  const char* reason;
};

void PrintTo(const LaunchFailure& failure, std::ostream* out) {
  *out << failure.name;
}

class BridgeLaunchFailure : public ::testing::TestWithParam<LaunchFailure> {};

// A launch program that cannot be started: the launch line is written all the same, then one
// line naming the program and why, and the attempts go on, so an app that comes up meanwhile is
// still reached.
TEST_P(BridgeLaunchFailure, SaysWhyAndTheAttemptsGoOn) {
  const std::string program = GetParam().launcher;
  const std::string launchLines = "[VelmorBridge] Velmor was not running; asked " +
                                  program.substr(program.rfind('/') + 1) + " to start it\n" +
                                  "[VelmorBridge] Could not start " + program + ": " +
                                  GetParam().reason + "\n";
  {
    SCOPED_TRACE("the app comes up during the attempts");
    TempHome home("nolaunch");
    BridgeProcess bridge = BridgeProcess::start(home.path(), {.program = GetParam().bridge});
    // The first attempt has failed once the launch lines are out; only then does the app listen.
    ASSERT_EQ(readBytes(bridge.errors(), launchLines.size()), launchLines);
    AppListener app(home.socketPath());
    int appFd = app.accept();
    ASSERT_GE(appFd, 0) << "the attempts did not go on";
    const std::string request = frame("{\"after\":\"failed launch\"}");
    ASSERT_TRUE(writeBytes(bridge.input(), request));
    EXPECT_EQ(readBytes(appFd, request.size()), request);
    bridge.closeInput();
    EXPECT_EQ(bridge.waitForExit(), std::optional<int>(0));
    EXPECT_EQ(bridge.errorText(), "");
    close(appFd);
  }
  {
    SCOPED_TRACE("the app never comes");
    TempHome home("nolaunch");
    auto started = Clock::now();
    BridgeProcess bridge = BridgeProcess::start(home.path(), {.program = GetParam().bridge});
    EXPECT_EQ(readToEnd(bridge.output()), unavailableReply);
    EXPECT_EQ(bridge.waitForExit(), std::optional<int>(1));
    EXPECT_GE(secondsSince(started), 2.9) << "12 pauses of 250 ms";
    EXPECT_EQ(bridge.errorText(), launchLines + unreachableLine);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Program, BridgeLaunchFailure,
    ::testing::Values(LaunchFailure{"Missing", VELMOR_BRIDGE_MISSING_LAUNCHER,
                                    VELMOR_MISSING_LAUNCHER, "No such file or directory"},
                      LaunchFailure{"NotExecutable", VELMOR_BRIDGE_UNEXECUTABLE_LAUNCHER,
                                    VELMOR_UNEXECUTABLE_LAUNCHER, "Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
