#pragma once

// The real bridge between a host, which holds its pipes, and an app, a socket that the test
// accepted in a temporary home: what the relay and fault tests start from.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "support/bridge_harness.h"

namespace harness {

enum class Direction { hostToApp, appToHost };

const char* nameOf(Direction direction);
void PrintTo(Direction direction, std::ostream* out);
// "HostToApp" or "AppToHost", for the names of parameterised tests.
std::string testNameOf(const ::testing::TestParamInfo<Direction>& info);

class BridgeWithApp : public ::testing::Test {
 protected:
  void TearDown() override { closeApp(); }

  // Starts the bridge and takes its connection as the app.
  void startBridge(BridgeOptions options = {});
  void closeApp();

  // Where the sending side of `direction` writes, and where its receiving side reads.
  int writerOf(Direction direction) const;
  int readerOf(Direction direction) const;
  // Ends the side that sends in `direction`.
  void endWriter(Direction direction);

  // The bridge ends with status 0, having written exactly `expectedLog` to standard error.
  void expectOrdinaryEndWithLog(const std::string& expectedLog);

  TempHome home{"bridge"};
  AppListener app{home.socketPath()};
  std::optional<BridgeProcess> bridge;
  int appFd = -1;
};

}  // namespace harness
