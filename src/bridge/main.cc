#include "bridge/bridge.h"

int main() { runBridge(); }
