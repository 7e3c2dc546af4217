// An app of a few lines on velmor-app.dll, for the tests under Wine: listens where the bridge
// looks, prints "echo-app: listening on <pipe>", and sends every message straight back, one
// bridge after another, until it is killed. Only the library's C interface is used, as an app in
// any language would use it; examples/app/echo_app.c is the same app for Linux and macOS.

#include <velmor/app.h>

#include <cstdio>

int main() {
  velmor_listener* listener = nullptr;
  velmor_error error;
  if (velmor_listen(nullptr, &listener, &error) != VELMOR_OK) {
    std::fprintf(stderr, "echo-app: %s\n", error.text);
    return 1;
  }
  std::printf("echo-app: listening on %s\n", velmor_endpoint(listener));
  std::fflush(stdout);
  for (;;) {
    velmor_connection* connection = nullptr;
    if (velmor_accept(listener, -1, &connection, &error) != VELMOR_OK) {
      std::fprintf(stderr, "echo-app: %s\n", error.text);
      continue;
    }
    const void* message = nullptr;
    size_t length = 0;
    velmor_status status;
    while ((status = velmor_read(connection, -1, &message, &length, &error)) == VELMOR_OK &&
           (status = velmor_write(connection, message, length, &error)) == VELMOR_OK) {
    }
    if (status != VELMOR_ENDED) std::fprintf(stderr, "echo-app: %s\n", error.text);
    velmor_close(connection);
  }
}
