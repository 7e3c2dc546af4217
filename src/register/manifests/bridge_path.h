#pragma once

// The bridge a manifest names, judged before a manifest names it and as a browser would start it.

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "register/system/disk.h"

namespace velmor::registration {

// True when `path` lies where macOS runs a quarantined app that has not been moved since it was
// downloaded: App Translocation's read-only copy under /private/var/folders/.../AppTranslocation/
// (or the same through /var), which goes away when the app quits or the Mac restarts. Never on
// Linux, nor for a folder of that name anywhere else.
bool isAppTranslocationPath(platform::System system, std::string_view path);

// What is wrong with `path` as the bridge a browser is to start on `system`, e.g. "is not an
// absolute path", or none when it is an absolute path to a program on `disk` that stays where it
// is.
std::optional<std::string> bridgePathProblem(platform::System system, const std::string& path,
                                             Disk& disk);

}  // namespace velmor::registration
