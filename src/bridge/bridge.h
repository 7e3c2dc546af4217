#pragma once

#include <span>

#include "bridge/bridge_settings.h"

namespace velmor {

// The whole life of the bridge process with `settings`: connect to the app (starting it if need
// be), then relay frames both ways until either side ends. `arguments` are the program's
// (argv[1] on): a browser passes its own, which are ignored; a person passing --version or
// --help alone is answered. Never returns.
[[noreturn]] void runBridge(std::span<const char* const> arguments, const BridgeSettings& settings);

}  // namespace velmor
