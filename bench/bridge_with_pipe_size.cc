// The bridge as it ships, but for the size its host pipes are widened to: VELMOR_HOST_PIPE_BYTES
// (0 leaves them at the system's 64 KiB), so that the benchmark weighs the shipped size against
// others.

#include "bridge/bridge.h"

int main(int argc, char** argv) {
  velmor::BridgeSettings settings = velmor::builtInBridgeSettings();
  settings.hostPipeBytes = VELMOR_HOST_PIPE_BYTES;
  velmor::runBridge({argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0)}, settings);
}
