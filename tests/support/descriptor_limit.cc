// Preloaded into velmor-bridge by the fault tests (LD_PRELOAD). Once every library has been
// loaded, it lowers the process's descriptor limit to 3, so the bridge runs with its three
// standard streams and no room for anything else: the socket it makes first cannot be made.
// A limit set before the program starts would not do: the dynamic loader itself needs a free
// descriptor to open each library, and the bridge would never reach main.

#include <sys/resource.h>

namespace {

__attribute__((constructor)) void leaveNoSpareDescriptor() {
  rlimit limit{3, 3};
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
