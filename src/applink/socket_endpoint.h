#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The path of the app's socket: "Velmor/bridge.sock" under the user's application data folder,
// worked out anew on every call. Empty when the user has no home folder to put it in.
std::string bridgeSocketPath();

// Connects to the app's socket, trying `attempts` times with a pause of `delayMicros` after
// every failed attempt, and starting the app (launchApp) once, after the first failure. An
// attempt waits at most one pause for the app to take the connection; one not taken by then,
// or a socket served by a process of another user, counts as a failed attempt. Gives a connected
// descriptor that the caller owns, or none; every socket given up on is closed here. Gives
// none at once, without launching or pausing, when no socket can be made, or when there is no
// path or it does not fit the socket address (with a line saying which).
std::optional<int> connectToApp(int64_t attempts, uint32_t delayMicros);
