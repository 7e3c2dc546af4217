// The bridge as it ships for Windows, but for its launch command: a build's own command, as
// VELMOR_LAUNCH_COMMAND gives one, in place of the App Paths entry. Its program is the fake
// launcher (VELMOR_VARIANT_LAUNCH_PROGRAM), and its arguments are ones that the command line
// must quote, so that a test sees them arrive as they were given.

#include "bridge/bridge.h"

int main(int argc, char** argv) {
  velmor::BridgeSettings settings = velmor::builtInBridgeSettings();
  settings.connect.launchCommand = {VELMOR_VARIANT_LAUNCH_PROGRAM, "two words", "say \"hi\"",
                                    "C:\\my dir\\", ""};
  velmor::runBridge({argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0)}, settings);
}
