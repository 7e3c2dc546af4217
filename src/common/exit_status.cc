#include "common/exit_status.h"

#include <unistd.h>

void endProcess(ExitStatus status) { _exit(static_cast<int>(status)); }
