/*
 * Puts the test at both ends of a running bridge, so that one test body can serve either
 * direction. startBridge must come first, as it fills the bridge and appFd from which the other
 * methods pick a descriptor or an end to close.
 */
#include "support/bridge_fixture.h"

#include <unistd.h>

namespace harness {

const char* nameOf(Direction direction) {
  return direction == Direction::hostToApp ? "host to app" : "app to host";
}

void PrintTo(Direction direction, std::ostream* out) { *out << nameOf(direction); }

std::string testNameOf(const ::testing::TestParamInfo<Direction>& info) {
  return info.param == Direction::hostToApp ? "HostToApp" : "AppToHost";
}

void BridgeWithApp::startBridge(BridgeOptions options) {
  bridge.emplace(BridgeProcess::start(home.path(), std::move(options)));
  appFd = app.accept();
  ASSERT_GE(appFd, 0) << "the bridge did not connect";
}

void BridgeWithApp::closeApp() {
  if (appFd >= 0) close(appFd);
  appFd = -1;
}

int BridgeWithApp::writerOf(Direction direction) const {
  return direction == Direction::hostToApp ? bridge->input() : appFd;
}

int BridgeWithApp::readerOf(Direction direction) const {
  return direction == Direction::hostToApp ? appFd : bridge->output();
}

void BridgeWithApp::endWriter(Direction direction) {
  if (direction == Direction::hostToApp) {
    bridge->closeInput();
  } else {
    closeApp();
  }
}

void BridgeWithApp::expectOrdinaryEndWithLog(const std::string& expectedLog) {
  // The exit is awaited before standard error is read, so the expected log must be short enough to
  // wait in the pipe.
  std::optional<int> status = bridge->waitForExit();
  ASSERT_TRUE(status.has_value()) << "the bridge did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(bridge->errorText(), expectedLog);
}

}  // namespace harness
