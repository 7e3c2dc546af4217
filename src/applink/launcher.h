#pragma once

#include <string>
#include <vector>

// The command that starts the app: the one the build was configured with, else the system's
// default for the app's id (platform::defaultLaunchCommand). An absolute program path, then its
// arguments.
std::vector<std::string> launchCommand();

// Starts the launch command without waiting for it, then logs that it did, whether or not the
// start succeeded. Reports nothing.
void launchApp();
