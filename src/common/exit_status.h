#pragma once

namespace velmor {

// Every way the bridge process ends.
enum class ExitStatus : int {
  ordinary = 0,        // either side ended or failed, or a frame was refused; or --version, --help
  appUnavailable = 1,  // the app could not be reached at start-up
  notFromBrowser = 2,  // started by hand from a terminal, where no browser speaks frames
};

// Ends the process at once. Both relay threads may end at the same moment, and `exit` run twice
// would run static destructors twice while the other thread still uses what they destroy;
// `_Exit` from either thread is harmless, and nothing in the bridge is buffered, so nothing is
// lost by skipping them. Descriptors, the app's socket among them, are closed by the system.
[[noreturn]] void endProcess(ExitStatus status);

}  // namespace velmor
