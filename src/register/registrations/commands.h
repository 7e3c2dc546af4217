#pragma once

// velmor-register write, list and remove, written once for every system: each takes the request to
// its targets (targets.h), looks at what stands at each (occupants.h), then does what it must
// through the system's disk and, on Windows, its registry, and returns what it prints and its exit
// status.

#include "register/registrations/request.h"
#include "register/system/stores.h"

namespace velmor::registration {

CommandOutput writeRegistrations(const RegisterRequest& request, const SystemStores& stores);
CommandOutput listRegistrations(const RegisterRequest& request, const SystemStores& stores);
CommandOutput removeRegistrations(const RegisterRequest& request, const SystemStores& stores);

}  // namespace velmor::registration
