#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_stream.h"
#include "common/result.h"

// The few services of the operating system that differ between the systems, or that the rest of
// the bridge should not spell out itself. platform_posix.cc holds what Linux and macOS share,
// and system_choices.cc every choice between the systems that needs no call into one (which
// folder, which command, which words): those take the system as a value, so that one test on
// any system covers all of them. The per-system files hold only what calls a system's own
// functions.
namespace velmor::platform {

enum class System { linuxOs, macOs, windows };

// The system this program was built for.
System currentSystem();

// --- Standard streams ----------------------------------------------------------------------

// Makes the standard streams fit for frames before anything else is opened: each of 0, 1 and 2
// that is closed is opened on /dev/null (for reading on 0, for writing on 1 and 2), so that no
// descriptor opened later takes a standard stream's number (a socket on 1 would have the app's
// frames written back into the app). Ok when they are fit; otherwise the problem, its words a
// line for the log, and the caller must open nothing more. On Windows a missing standard handle
// is set to NUL; a handle is no numbered slot that a later one could take, so one left missing
// (NUL could not be opened or set) is still fit: it reads as ended and its writes fail.
Result<> prepareStandardStreams();

// Standard input and output as streams. They do not close the descriptors or handles they wrap.
std::unique_ptr<ByteStream> standardInput();
std::unique_ptr<ByteStream> standardOutput();

// True when standard input is a terminal: a person, not a browser, started the program.
bool standardInputIsTerminal();

// Asks the system to let the pipes on standard input and output hold at least `bytes` each,
// never shrinking them. Does nothing for a stream that is not a pipe, when the user's pipe
// allowance is spent, or where the system has no such call.
void widenStandardPipes(int bytes);

// --- Folders and paths ---------------------------------------------------------------------

// The user's folder for application data: "<home>/Library/Application Support" on macOS;
// "<home>\AppData\Local" on Windows; on Linux `xdgDataHome` when it is an absolute path, else
// "<home>/.local/share". Empty when it needs the home folder and `home` is empty.
std::string applicationDataFolder(System system, std::string_view home,
                                  std::string_view xdgDataHome);

// The same for this process: its system, homeFolder() and $XDG_DATA_HOME.
std::string applicationDataFolder();

// The user's home folder: $HOME, or the password database's entry when HOME is unset or empty;
// %USERPROFILE% on Windows.
std::string homeFolder();

// `folder` + "/" + `component`, with exactly one slash between them.
std::string appendPathComponent(std::string_view folder, std::string_view component);

// What a path names, looked at without following a link there: a link is `other`, whatever it
// points to.
enum class FileKind { none, regularFile, folder, other };

// What is at `path`: FileKind::none when nothing is (no such file, or a part of the path is no
// folder); the problem when it cannot be looked at (a folder on the way that this user may not
// search).
Result<FileKind> fileKindAt(const std::string& path);

// The names in `folder`, "." and ".." left out, in no particular order; Condition::absent when
// there is no such folder, or another problem when it cannot be read.
Result<std::vector<std::string>> folderEntries(const std::string& folder);

// --- Starting the app ----------------------------------------------------------------------

// The command that starts the app known to the system as `appId` (its bundle id on macOS, its
// desktop-file id on Linux, its App Paths name on Windows) in the background: an absolute
// program path and its arguments; on Windows the App Paths name alone (isAppPathsName).
std::vector<std::string> defaultLaunchCommand(System system, std::string_view appId);

// True when `program` is to be found through its App Paths entry, as Windows' shell finds a
// program named without a folder ("Velmor.exe"): only on Windows, and only for a bare file name.
bool isAppPathsName(System system, std::string_view program);

// The registry key, under HKEY_CURRENT_USER and then HKEY_LOCAL_MACHINE, whose default value is
// the path of the program `name`: "Software\Microsoft\Windows\CurrentVersion\App Paths\<name>".
std::string appPathsKey(std::string_view name);

// The program path in an App Paths value, which may be quoted: the quotes taken off.
std::string programPathFromAppPaths(std::string_view value);

// The App Paths entry through which the bridge starts the program `name` on Windows, as Windows'
// shell finds it: the per-user entry, then the machine's; the first whose default value (a
// REG_SZ, or a REG_EXPAND_SZ with its variables expanded) names a program, its quotes taken off.
struct AppPathsEntry {
  std::string key;      // "HKCU\Software\...\App Paths\<name>", or HKLM's; empty when none
  std::string program;  // the program it names, whether or not it exists
};
// Only on Windows, where the bridge starts the app through this same lookup.
AppPathsEntry findAppPathsEntry(std::string_view name);

// The command line that hands `command` to a Windows program: each argument quoted where it has
// to be, so that the C runtime (CommandLineToArgvW) splits it back into the same arguments.
std::string windowsCommandLine(std::span<const std::string> command);

// The name by which the launch line calls what was asked to start the app: "launchd" on macOS,
// where `open` hands the request to it; elsewhere the launch program's file name.
std::string launcherName(System system, std::span<const std::string> command);

// Starts command[0] (an absolute path) with command as its arguments and the caller's
// environment, in a session of its own, with /dev/null as standard input and output; standard
// error stays the caller's. Returns once it has been started: the program is never waited for
// or stopped, and it is not a child of this process, so it never lingers as a defunct one.
// Ok when it was started; otherwise the problem, its words why it was not, with the system's
// code where it gave one (nothing was started then). Call it only while this process has a
// single thread.
//
// On Windows the program inherits none of the caller's handles and no console, and outlives
// the browser's job when the job lets it; an App Paths name is first looked up (per user, then
// per machine) and the program it names started with no arguments.
Result<> startDetachedProgram(std::span<const std::string> command);

// --- Users ---------------------------------------------------------------------------------

// The string form of this process's user's security identifier ("S-1-5-21-…") on Windows.
// Empty on the other systems, where users have none, and when the system cannot say.
std::string currentUserSid();

// The string form of the SID of the user that process `processId` runs as, on Windows; empty when
// it cannot be read (as for a process of another user, which this user may not look into), and
// on the other systems.
std::string processUserSid(int64_t processId);

// Whether the app serves a client of its pipe: one that runs as the app's own user `ownSid`, or
// one whose user could not be read (`clientSid` empty) because it had ended already
// (`clientEnded`), which only the pipe's descriptor, admitting the app's user alone, can have let
// in. A client of another user, or one whose user cannot be read while it runs, is refused.
bool servesPipeClient(std::string_view clientSid, bool clientEnded, std::string_view ownSid);

// The security descriptor, in the system's descriptor language (SDDL), of a pipe that only the
// user `sid` may open: owned by that user, with a protected list that grants that user alone
// full access, and nothing inherited.
std::string userOnlySecurityDescriptor(std::string_view sid);

// Why this process has no endpoint at which to reach the app: what is missing (the home folder on
// Linux and macOS, the user's SID on Windows), as one line for the log.
std::string missingEndpointProblem();

// --- Reaching the app ----------------------------------------------------------------------

// Whose the pipe that the bridge opened on Windows is, by its owner: true when it is owned by the
// bridge's own user `ownSid`; false when by another (the administrators' group included), or
// when its owner could not be read (`ownerSid` empty), since any process can make a pipe of any
// name before the app does.
bool isOwnPipe(std::string_view ownerSid, std::string_view ownSid);

// One attempt to connect to the app's local endpoint `address` (a socket path on Linux and
// macOS, a pipe name on Windows), waiting at most `limit` for the app to take the connection in.
// Linux makes a connect wait while the listener's queue of connections not yet taken is full,
// which for an app that is frozen is for ever; macOS refuses at once; on Windows a pipe whose
// instances are all taken is waited for. Either way a connection not taken in time is absent.
// Only a server running as this process's own user is connected to; the connection is blocking
// with no time-out, and is closed when its stream goes. The problem, when there is no
// connection, tells what another attempt can do:
//   Condition::absent     nobody took the connection in time; another attempt may succeed
//   Condition::otherUser  served by a process of another user, or one whose user cannot be told
//   any other code        no attempt can ever succeed; its words say why, as a line for the log
Result<std::unique_ptr<ByteStream>> reachEndpoint(const std::string& address,
                                                  std::chrono::microseconds limit);

}  // namespace velmor::platform
