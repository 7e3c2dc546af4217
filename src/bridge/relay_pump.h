#pragma once

#include <cstdint>

// Why a relay stopped.
enum class RelayEnd {
  inputEnded,      // end of input or a failed read, also inside a frame
  lengthRefused,   // a length prefix of 0 or above maxFrameBytes; its line has been logged
  outputFailed,    // a write returned 0 or less, leaving a frame cut short on the output
};

// Carries frames from `source` to `destination` one at a time, each passed on whole as soon as
// its last byte has arrived, until the source ends, sends a refused length or the destination
// fails. Nothing of a refused or cut frame is written. Neither descriptor is closed.
RelayEnd relayFrames(int source, int destination);

// The host's standard input and output, fixed at start-up before the worker thread exists and
// only read afterwards.
extern int stdinFd;
extern int stdoutFd;

// Standard input to the app's socket, on the main thread. Closes the socket, then ends the
// process with status 0.
[[noreturn]] void pumpHostToApp(int socketFd);

// The app's socket to standard output, on the worker thread. Ends the process with status 0
// and leaves the socket to the process's end.
[[noreturn]] void pumpAppToHost(int socketFd);
