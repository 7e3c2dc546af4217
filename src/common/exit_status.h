#pragma once

// Every way the bridge process ends.
enum class ExitStatus : int {
  ordinary = 0,        // either side ended or failed, or a frame was refused
  appUnavailable = 1,  // the app could not be reached at start-up
};

// Ends the process at once. Both relay threads may end at the same moment, and `exit` run twice
// would run static destructors twice; `_exit` from either thread is harmless, and nothing in
// the bridge is buffered, so nothing is lost by skipping them.
[[noreturn]] void endProcess(ExitStatus status);
