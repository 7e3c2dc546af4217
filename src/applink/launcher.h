#pragma once

#include <span>

// The command that starts the app, fixed when the bridge is built: an absolute program path,
// then its arguments.
std::span<const char* const> launchCommand();

// Starts the launch command without waiting for it, then logs that it did, whether or not the
// start succeeded. Reports nothing.
void launchApp();
