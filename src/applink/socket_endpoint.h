#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The path of the app's socket: "Velmor/bridge.sock" under the user's application data folder,
// worked out anew on every call.
std::string bridgeSocketPath();

// Connects to the app's socket, trying `attempts` times with a pause of `delayMicros` after
// every failed attempt, and starting the app (launchApp) once, after the first failure. A
// socket served by a process of another user counts as a failed attempt. Gives a connected
// descriptor that the caller owns, or none; every socket given up on is closed here. Gives
// none at once, without launching or pausing, when no socket can be made or the path does
// not fit the socket address.
std::optional<int> connectToApp(int64_t attempts, uint32_t delayMicros);
