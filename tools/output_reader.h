#pragma once

// How velmor-frame encode learns that the program reading its output has ended. In
// `velmor-frame encode | velmor-bridge | velmor-frame decode` that program is the bridge, which
// ends once the reply it was waiting for has gone out (the app closed its connection, or the
// bridge answered app_unavailable): only then may the encoder close the bridge's input, since the
// bridge drops whatever is still on its way when its input ends.

#include <chrono>
#include <optional>

namespace velmor {

// True when standard output is a pipe or a socket, whose reader can end; false for a file, a
// terminal or /dev/null.
bool outputHasReader();

// Waits until the program reading standard output has closed its end, or until `limit` has
// passed when one is given. Returns at once when outputHasReader() is false.
void waitForOutputReaderToEnd(std::optional<std::chrono::milliseconds> limit);

}  // namespace velmor
