#pragma once

// The whole life of the bridge process: connect to the app (starting it if need be), then
// relay frames both ways until either side ends. Never returns.
[[noreturn]] void runBridge();
