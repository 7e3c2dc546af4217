#pragma once

// Checks of what velmor-register is given, made before anything is written.

#include <optional>
#include <string>
#include <string_view>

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

// What is wrong with `path` as the bridge a browser is to start, e.g. "is not absolute", or
// none when it is an absolute path to an executable regular file.
std::optional<std::string> bridgePathProblem(const std::string& path);
