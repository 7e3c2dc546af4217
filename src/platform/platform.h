#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_stream.h"

// The few services of the operating system that differ between the systems, or that the rest of
// the bridge should not spell out itself. platform_posix.cc holds what Linux and macOS share,
// and system_choices.cc every choice between the systems that needs no call into one (which
// folder, which command, which words): those take the system as a value, so that one test on
// any system covers all of them. The per-system files hold only what calls a system's own
// functions.
namespace platform {

enum class System { linuxOs, macOs, windows };

// The system this program was built for.
System currentSystem();

// --- Standard streams ----------------------------------------------------------------------

// Makes the standard streams fit for frames before anything else is opened: each of 0, 1 and 2
// that is closed is opened on /dev/null (for reading on 0, for writing on 1 and 2), so that no
// descriptor opened later takes a standard stream's number (a socket on 1 would have the app's
// frames written back into the app).
void prepareStandardStreams();

// Standard input and output as streams. They do not close the descriptors they wrap.
std::unique_ptr<ByteStream> standardInput();
std::unique_ptr<ByteStream> standardOutput();

// True when standard input is a terminal: a person, not a browser, started the program.
bool standardInputIsTerminal();

// Asks the system to let the pipes on standard input and output hold at least `bytes` each,
// never shrinking them. Does nothing for a stream that is not a pipe, when the user's pipe
// allowance is spent, or where the system has no such call.
void widenStandardPipes(int bytes);

// --- Folders and paths ---------------------------------------------------------------------

// The user's folder for application data: "<home>/Library/Application Support" on macOS; on
// Linux `xdgDataHome` when it is an absolute path, else "<home>/.local/share". Empty when it
// needs the home folder and `home` is empty.
std::string applicationDataFolder(System system, std::string_view home,
                                  std::string_view xdgDataHome);

// The same for this process: its system, homeFolder() and $XDG_DATA_HOME.
std::string applicationDataFolder();

// The user's home folder: $HOME, or the password database's entry when HOME is unset or empty.
std::string homeFolder();

// `folder` + "/" + `component`, with exactly one slash between them.
std::string appendPathComponent(std::string_view folder, std::string_view component);

// --- Starting the app ----------------------------------------------------------------------

// The command that starts the app known to the system as `appId` (its bundle id on macOS, its
// desktop-file id on Linux) in the background, as an absolute program path and its arguments.
std::vector<std::string> defaultLaunchCommand(System system, std::string_view appId);

// The name by which the launch line calls what was asked to start the app: "launchd" on macOS,
// where `open` hands the request to it; elsewhere the launch program's file name.
std::string launcherName(System system, std::span<const std::string> command);

// Starts command[0] (an absolute path) with command as its arguments and the caller's
// environment, in a session of its own, with /dev/null as standard input and output; standard
// error stays the caller's. Returns once it has been started: the program is never waited for
// or stopped, and it is not a child of this process, so it never lingers as a defunct one.
// Empty when it was started; otherwise why it was not (nothing was started then). Call it only
// while this process has a single thread.
std::string startDetachedProgram(std::span<const std::string> command);

// --- Reaching the app ----------------------------------------------------------------------

enum class ConnectOutcome {
  connected,        // `stream` is the connection
  absent,           // nobody took the connection in time; another attempt may succeed
  otherUser,        // served by a process of another user, or one whose user cannot be told
  cannotTry,        // no attempt can ever succeed (`problem` says why)
};

struct Connection {
  ConnectOutcome outcome = ConnectOutcome::absent;
  std::unique_ptr<ByteStream> stream;
  std::string problem;
};

// One attempt to connect to the app's local endpoint `address` (a socket path on Linux and
// macOS), waiting at most `limit` for the app to take the connection in. Linux makes a connect
// wait while the listener's queue of connections not yet taken is full, which for an app that
// is frozen is for ever; macOS refuses at once. Either way a connection not taken in time is
// absent. Only a server running as this process's own user is connected to; the connection is
// blocking with no time-out, and is closed when its stream goes.
Connection connectToEndpoint(const std::string& address, std::chrono::microseconds limit);

}  // namespace platform
