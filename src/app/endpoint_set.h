#pragma once

// What velmor_listen(NULL, ...) serves: the endpoint that the bridge of this system looks at and,
// beside it, the endpoint of every Flatpak sandbox that velmor-register has set up for the user
// (applink/app_endpoint.h), each under the same rules (app_channel.h), served as one endpoint.
// Written once over app_channel.h; only Linux has such sandboxes.

#include <memory>
#include <string>

#include "app/app_channel.h"
#include "common/result.h"

namespace velmor {

// How often the sandboxes are looked for again while an accept waits: one set up meanwhile is
// served within this, and one whose bridge copy has gone is no longer, its socket and lock
// removed.
inline constexpr int sandboxLookIntervalMs = 2000;

// Serves the bridge's own endpoint (serveEndpoint("")) and, where the system has Flatpak
// sandboxes, those of the sandboxes set up for `home` beside it, listed in sideEndpoints(). The
// problem only when the bridge's own endpoint cannot be served: a sandbox's that cannot be is
// listed with why, and tried again at every look. No folder is made in a sandbox, and a sandbox
// is served only through folders of its own: its folder, its data folder and its socket's folder
// must be folders, not links.
Result<std::unique_ptr<Endpoint>> serveBridgeEndpoints(const std::string& home);

}  // namespace velmor
