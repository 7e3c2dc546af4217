#pragma once

// The bridge a manifest names, judged before a manifest names it and as a browser would start it.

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

// Whether `path` is a bridge that a browser on `system` can start: an absolute path to a program
// on `disk` that stays where it is. The problem says what is wrong with it, after its path: "is
// not an absolute path", "does not exist"...
Result<> checkBridgePath(platform::System system, const std::string& path, Disk& disk);

}  // namespace velmor::registration
