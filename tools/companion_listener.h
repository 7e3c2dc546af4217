#pragma once

// What velmor-companion does differently on each system: the endpoint it serves (a socket on
// Linux and macOS, the per-user pipe on Windows) and how it takes connections in and stops.

#include <string>

#include "companion_serving.h"

// The option that names another endpoint, and what the usage text says of it.
struct EndpointOption {
  const char* name;       // "socket" or "pipe"
  const char* synopsis;   // "--socket PATH"
  const char* where;      // where the companion listens by default
  const char* help;       // the option's line in the list of options
  const char* valueKind;  // "path" or "name"
};
extern const EndpointOption endpointOption;

// The endpoint served when none is named: the bridge's own. Ends the process with status 1 when
// this user has none.
std::string defaultCompanionEndpoint();

// Serves `options.endpoint`, each connection on a thread of its own with `server`. Prints
// "velmor-companion: listening on <endpoint>" on standard output once connections can come.
// Never returns: the process ends with status 0 once `options.connections` connections have
// ended, or when it is asked to stop; with 1 when it cannot listen.
[[noreturn]] void listenAndServe(const CompanionOptions& options, FrameServer& server);
