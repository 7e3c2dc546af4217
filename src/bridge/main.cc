#include "bridge/bridge.h"

int main(int argc, char** argv) {
  velmor::runBridge({argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0)},
                    velmor::builtInBridgeSettings());
}
