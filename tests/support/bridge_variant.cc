// The bridge as it ships, but for the launch program: VELMOR_VARIANT_LAUNCH_PROGRAM replaces the
// program of the build's launch command, and is given the app id as its one argument, so that a
// test can watch the launch (the fake launcher) or make it fail (a program that is missing or
// not executable). The rest is the shipped bridge's own compiled code and settings.

#include "bridge/bridge.h"

int main(int argc, char** argv) {
  velmor::BridgeSettings settings = velmor::builtInBridgeSettings();
  settings.connect.launchCommand = {VELMOR_VARIANT_LAUNCH_PROGRAM, settings.appId};
  velmor::runBridge({argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0)}, settings);
}
