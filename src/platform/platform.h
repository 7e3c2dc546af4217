#pragma once

#include <sys/un.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The few services of the operating system that differ between macOS and Linux, or that the
// rest of the bridge should not spell out itself. platform_posix.cc holds what both share, and
// every choice between the systems that needs no call into one (which folder, which command):
// those take the system as a value, so that one test on either system covers both.
// platform_linux.cc and platform_macos.cc hold only what calls one system's own functions.
namespace platform {

enum class System { linuxOs, macOs };

// The system this program was built for.
System currentSystem();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (for reading on 0, for
// writing on 1 and 2). Run first, so that no descriptor opened later takes a standard stream's
// number: a socket on 1 would have the app's frames written back into the app.
void openClosedStandardStreams();

int standardInputDescriptor();
int standardOutputDescriptor();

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

// The command that starts the app known to the system as `appId` (its bundle id on macOS, its
// desktop-file id on Linux) in the background, as an absolute program path and its arguments.
std::vector<std::string> defaultLaunchCommand(System system, std::string_view appId);

// Starts command[0] (an absolute path) with command as its arguments and the bridge's
// environment, in a session of its own, with /dev/null as standard input and output; standard
// error stays the bridge's. Returns once it has been started: the program is never waited for
// or stopped, and it is not a child of this process, so it never lingers as a defunct one.
// False when it could not be started. Call it only while this process has a single thread.
bool startDetachedProgram(std::span<const char* const> command);

// Connects the local stream socket `fd` to `address`, waiting at most `limit` for the listener
// to take the connection in. Linux makes a connect wait while the listener's queue of
// connections not yet accepted is full, which for an app that is frozen is for ever; macOS
// refuses at once. Either way a connection not taken in time is a failure. Once connected,
// `fd` is left as it came: blocking, with no time-out.
bool connectWithin(int fd, const sockaddr_un& address, std::chrono::microseconds limit);

// True when the process serving the connected local socket `fd` runs as this process's own
// effective user; false when it does not or when the system cannot say.
bool peerIsCurrentUser(int fd);

// Asks the system to let the pipe `fd` hold at least `bytes`, never shrinking it. Does nothing
// when `fd` is not a pipe, the user's pipe allowance is spent, or the system has no such call.
void widenPipe(int fd, int bytes);

}  // namespace platform
