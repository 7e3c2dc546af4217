// Preloaded into velmor-bridge by the fault tests (LD_PRELOAD): every new thread is refused as
// the system refuses one when the user's process limit is reached (EAGAIN), so the bridge meets
// that limit right after it has connected.

#include <pthread.h>

#include <cerrno>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  return EAGAIN;
}
