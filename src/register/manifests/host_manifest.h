#pragma once

// The native-messaging host manifest that tells a browser how to start the bridge, in the two
// families of browsers that read one.

#include <string>
#include <string_view>
#include <vector>

namespace velmor::registration {

// Which manifest a browser reads: `allowed_origins` (Chromium family) or `allowed_extensions`
// (Firefox).
enum class Family { chromium, firefox };

inline constexpr std::string_view hostName = "com.velmor.bridge";

// The manifest's file name: the host name and ".json".
std::string manifestFileName();

// What velmor-register writes as the description; it is how it knows its own manifests.
inline constexpr std::string_view manifestDescription =
    "Velmor bridge (written by velmor-register)";

// The manifest as pretty-printed UTF-8 JSON. `allowed` holds origins
// ("chrome-extension://<id>/") for the Chromium family and add-on ids for Firefox.
std::string manifestText(Family family, std::string_view bridgePath,
                         const std::vector<std::string>& allowed);

// True when `text` is a manifest that velmor-register wrote: it names this host and carries
// velmor-register's description, as manifestText lays them out.
bool isOwnManifest(std::string_view text);

}  // namespace velmor::registration
