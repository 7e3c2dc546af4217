#pragma once

// The extensions a manifest may allow, as velmor-register takes them from its options and finds
// them in a manifest: Chromium-family extension ids and origins, and Firefox add-on ids.

#include <string>
#include <string_view>

namespace velmor::registration {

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

}  // namespace velmor::registration
