#pragma once

// What doctor looks at of the app on Linux and macOS, built only there (app_check_posix.cc): who
// listens on its socket, where desktop files and D-Bus services are looked for, and whether its
// launch command needs a display. Nothing here starts the app or changes a file.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace velmor::registration {

enum class AppSocketState {
  listening,        // connected, to a process of this user
  otherUser,        // connected, to a process of another user: the bridge refuses it
  busy,             // something listens, but its queue of connections stayed full
  noSocket,         // nothing at the path
  nobodyListening,  // a socket file that no process serves, left behind
  notASocket,       // a file of another kind is in the way
  unreachable,      // the path cannot be connected to at all (see `error`)
};

struct AppSocketProbe {
  AppSocketState state;
  int error = 0;    // errno, for `unreachable`
  uid_t owner = 0;  // the socket file's owner, for `otherUser`
};

// Connects once to the socket at `path`, waiting at most `limit` for the listener to take the
// connection, and closes at once without sending anything.
AppSocketProbe probeAppSocket(const std::string& path, std::chrono::milliseconds limit);

// The folders where desktop files are looked for, in order, as the XDG base directories say:
// `dataHome`/applications, then applications/ in each absolute folder of `dataDirs`
// ($XDG_DATA_DIRS, ':'-separated), or, when it names none, in /usr/local/share and /usr/share
// under `root` (empty for "/").
std::vector<std::string> applicationFolders(std::string_view dataHome, std::string_view dataDirs,
                                            std::string_view root);

// The same folders for `below` ("applications", "dbus-1/services"...) in place of applications.
std::vector<std::string> xdgDataFolders(std::string_view dataHome, std::string_view dataDirs,
                                        std::string_view root, std::string_view below);

// True when the launch command `command` (a program and its arguments) of `os` opens the app on a
// display, and so fails where neither DISPLAY nor WAYLAND_DISPLAY is set: gtk-launch on Linux,
// which opens one before it looks for the app.
bool launchNeedsDisplay(platform::System os, const std::vector<std::string>& command);

// The D-Bus name of xdg-native-messaging-proxy, which starts native-messaging hosts for a
// sandboxed browser (Firefox 157 and later) from the manifests in the host's usual folders.
inline constexpr std::string_view nativeMessagingProxyName = "org.freedesktop.NativeMessagingProxy";

// The proxy's D-Bus service file in the session bus's service folders (dbus-1/services of the
// folders above), through which the bus starts it; empty when none is installed.
std::string nativeMessagingProxyService(std::string_view dataHome, std::string_view dataDirs,
                                        std::string_view root);

}  // namespace velmor::registration
