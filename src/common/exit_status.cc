#include "common/exit_status.h"

#include <cstdlib>

void endProcess(ExitStatus status) { std::_Exit(static_cast<int>(status)); }
