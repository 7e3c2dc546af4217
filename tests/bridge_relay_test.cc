// The real velmor-bridge, spawned with pipes as a browser spawns it, against an app listening
// on the socket in a temporary home.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_settings.h"
#include "support/bridge_fixture.h"
#include "support/bridge_harness.h"

using namespace velmor;

namespace {

using namespace harness;

class BridgeRelay : public BridgeWithApp {
 protected:
  void SetUp() override { startBridge(); }
};

TEST_F(BridgeRelay, CarriesFramesUnchangedInBothDirections) {
  struct Case {
    const char* name;
    std::vector<size_t> payloadSizes;
    bool byteAtATime;
  };
  const Case cases[] = {
      {"1 byte", {1}, false},
      {"300 bytes", {300}, false},
      {"largest frame, 1048576 bytes", {1048576}, false},
      {"several frames in one chunk", {1, 5, 300, 70000, 2}, false},
      {"one frame a byte at a time", {300}, true},
  };
  for (Direction direction : {Direction::hostToApp, Direction::appToHost}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(nameOf(direction)) + ": " + c.name);
      std::string stream;
      for (size_t i = 0; i < c.payloadSizes.size(); ++i) {
        stream += frame(patternPayload(c.payloadSizes[i], static_cast<uint8_t>(i)));
      }
      std::thread writer([&] {
        if (!c.byteAtATime) {
          writeBytes(writerOf(direction), stream);
          return;
        }
        for (char byte : stream) {
          writeBytes(writerOf(direction), std::string(1, byte));
          usleep(500);
        }
      });
      std::string received = readBytes(readerOf(direction), stream.size());
      writer.join();
      EXPECT_EQ(received.size(), stream.size());
      EXPECT_TRUE(received == stream) << "the relayed bytes differ";
    }
  }
  bridge->closeInput();
  expectOrdinaryEndWithLog("");
}

// A 1 MiB frame through a 64 KiB pipe takes sixteen turns of writer and reader: the bridge
// widens the host's pipes, but no further than its setting, since pipe room counts against an
// allowance shared by all of the user's programs.
TEST_F(BridgeRelay, HostPipesAreWidenedToTheBridgesSetting) {
  const std::string message = frame(patternPayload(1000));
  ASSERT_TRUE(writeBytes(bridge->input(), message));
  ASSERT_EQ(readBytes(appFd, message.size()), message);
  for (int hostEnd : {bridge->input(), bridge->output()}) {
    EXPECT_EQ(fcntl(hostEnd, F_GETPIPE_SZ), defaultHostPipeBytes);
  }
  bridge->closeInput();
  expectOrdinaryEndWithLog("");
}

TEST_F(BridgeRelay, AppClosingWhileTheHostIsSilentEndsTheBridgeAtOnce) {
  closeApp();
  EXPECT_TRUE(seesEnd(bridge->output()));
  expectOrdinaryEndWithLog("");
}

class BridgeRelayEnds : public BridgeRelay, public ::testing::WithParamInterface<Direction> {};

TEST_P(BridgeRelayEnds, RefusedLengthIsLoggedAndNothingForwarded) {
  Direction direction = GetParam();
  const struct {
    uint32_t length;
    const char* log;
  } cases[] = {
      {0, "[VelmorBridge] Rejecting frame of 0 bytes\n"},
      {1048577, "[VelmorBridge] Rejecting frame of 1048577 bytes\n"},
      {4294967295u, "[VelmorBridge] Rejecting frame of 4294967295 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    if (!bridge) startBridge();
    const std::string good = frame("{\"before\":true}");
    // The refused prefix is followed by bytes that would pass for a frame if it were skipped.
    writeBytes(writerOf(direction), good + lengthPrefix(c.length) + frame("after"));
    EXPECT_EQ(readBytes(readerOf(direction), good.size()), good);
    EXPECT_TRUE(seesEnd(readerOf(direction))) << "something followed the refused prefix";
    expectOrdinaryEndWithLog(c.log);
    closeApp();
    bridge.reset();
  }
}

TEST_P(BridgeRelayEnds, EndOfInputAnywhereEndsQuietlyWithNothingOfTheCutFrame) {
  Direction direction = GetParam();
  const struct {
    const char* name;
    size_t wholeBytes;  // payload of the frame sent whole first
    size_t cutBytes;    // payload of the frame cut short
    size_t cut;         // bytes of the second frame sent before the end
  } cases[] = {
      {"between frames", 1000, 1000, 0},
      {"inside the prefix", 1000, 1000, 2},
      {"inside the payload", 1000, 1000, 500},
      {"inside a payload that takes many reads", 70000, 300000, 150000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!bridge) startBridge();
    const std::string whole = frame(patternPayload(c.wholeBytes, 1));
    const std::string cut = frame(patternPayload(c.cutBytes, 2)).substr(0, c.cut);
    std::thread writer([&] { writeBytes(writerOf(direction), whole + cut); });
    EXPECT_TRUE(readBytes(readerOf(direction), whole.size()) == whole) << "the whole frame differs";
    writer.join();
    endWriter(direction);
    EXPECT_TRUE(seesEnd(readerOf(direction))) << "part of the cut frame was forwarded";
    expectOrdinaryEndWithLog("");
    closeApp();
    bridge.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(EitherSide, BridgeRelayEnds,
                         ::testing::Values(Direction::hostToApp, Direction::appToHost), testNameOf);

// A parent may start the bridge with a standard stream closed. Its socket must not take that
// number: the app's frames would go back into the app, diagnostics into the app's stream, or the
// app's frames be read as the host's. Nothing but the host's frames may ever reach the app.
TEST(BridgeClosedStream, NothingButTheHostsFramesReachesTheApp) {
  const std::string hostFrame = frame("{\"from\":\"host\"}");
  const struct {
    const char* name;
    int closed;
    std::string hostSends;
    std::string appGets;
  } cases[] = {
      {"standard input: its end at once", STDIN_FILENO, "", ""},
      {"standard output: the app's frames are discarded", STDOUT_FILENO, hostFrame, hostFrame},
      {"standard error: diagnostics are discarded", STDERR_FILENO, hostFrame + lengthPrefix(0),
       hostFrame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home("closed");
    AppListener app(home.socketPath());
    BridgeProcess bridge = BridgeProcess::start(home.path(), {.closedStream = c.closed});
    int appFd = app.accept();
    ASSERT_GE(appFd, 0);
    writeBytes(appFd, frame("{\"from\":\"app\"}"));
    // Time for a frame sent back into the app to arrive before the host's.
    usleep(50000);
    writeBytes(bridge.input(), c.hostSends);
    bridge.closeInput();
    EXPECT_EQ(readToEnd(appFd), c.appGets);
    EXPECT_EQ(bridge.waitForExit(), std::optional<int>(0));
    EXPECT_EQ(bridge.errorText(), "");
    close(appFd);
  }
}

// Both pumps reaching their end together must still end the process once, with status 0.
TEST(BridgeEnds, BothSidesEndingTogetherEndCleanly) {
  TempHome home("both");
  AppListener app(home.socketPath());
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    BridgeProcess bridge = BridgeProcess::start(home.path());
    int appFd = app.accept();
    ASSERT_GE(appFd, 0);
    close(appFd);
    bridge.closeInput();
    std::optional<int> status = bridge.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(bridge.errorText(), "");
  }
}

}  // namespace
