#pragma once

#include <string>

#include "applink/socket_endpoint.h"

namespace velmor {

// Everything about the bridge that a build chooses. The shipped program runs with the values
// the build set (builtInBridgeSettings) and reads none at run time; test and benchmark variants
// are small programs that pass other values to the same compiled code.
struct BridgeSettings {
  // The app's id: its bundle id on macOS, its desktop-file id on Linux, its App Paths name
  // (Velmor.exe) on Windows.
  std::string appId;
  ConnectSettings connect;
  // What the host's pipes are widened to when smaller; 0 leaves them as they are.
  int hostPipeBytes = 0;
};

// What the host's pipes are widened to. Through the default 64 KiB, a 1 MiB frame takes sixteen
// turns of the writer and the reader; at 256 KiB it takes four, for most of what a whole
// frame's room would give. Pipe room counts against a per-user allowance shared by every
// program of the user, so a bridge takes no more than that (docs/benchmarks.md has the figures).
inline constexpr int defaultHostPipeBytes = 262144;

// The settings this build was configured with: VELMOR_APP_ID, and VELMOR_LAUNCH_COMMAND or,
// when that is empty, the system's own command for the app id.
BridgeSettings builtInBridgeSettings();

}  // namespace velmor
