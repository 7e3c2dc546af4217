// <windows.h> first: the other Windows headers rely on what it defines.
#include <windows.h>

#include <cstdlib>

#include "companion_stop.h"

namespace velmor {

namespace {

BOOL WINAPI stopOnControl(DWORD) {
  _exit(0);
}

}  // namespace

void watchForStopRequests(CompanionEnd&) {
  SetConsoleCtrlHandler(stopOnControl, TRUE);
}

}  // namespace velmor
