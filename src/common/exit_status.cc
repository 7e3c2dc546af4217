#include "common/exit_status.h"

#include <cstdlib>

namespace velmor {

void endProcess(ExitStatus status) { std::_Exit(static_cast<int>(status)); }

}  // namespace velmor
