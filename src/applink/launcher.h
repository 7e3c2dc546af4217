#pragma once

#include <span>
#include <string>

namespace velmor {

// Starts `command` (an absolute program path, then its arguments) in the background without
// waiting for it, then logs that it did: "Velmor was not running; asked <launcher> to start it",
// whether or not the start succeeded, and, when it did not, one more line naming the program
// and the reason. Reports nothing to the caller.
void launchApp(std::span<const std::string> command);

// The launch line for this system and command.
std::string launchLine(std::span<const std::string> command);

}  // namespace velmor
