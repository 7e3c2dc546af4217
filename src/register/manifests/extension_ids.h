#pragma once

// Checks of what velmor-register is given, made before anything is written.

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "register/disk.h"

// 32 letters from a to p: how Chromium spells an extension id.
bool isChromiumExtensionId(std::string_view id);

// "chrome-extension://<id>/"
std::string originOfExtension(std::string_view id);

// True for "chrome-extension://<id>/" with a Chromium extension id, and nothing else: no
// wildcard, no path, no missing slash.
bool isExtensionOrigin(std::string_view origin);

// A Firefox add-on id as Firefox accepts it: "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in
// hexadecimal, or an e-mail-like "name@domain" of letters, digits, '-', '.' and '_'.
bool isFirefoxAddonId(std::string_view id);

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
