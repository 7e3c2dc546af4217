/* The shortest Velmor app: listens where the bridge looks and sends every message straight back,
 * each bridge served on a thread of its own, until SIGTERM or SIGINT. Built against an installed
 * velmor-app:
 *
 *   cc echo_app.c $(pkg-config --cflags --libs velmor-app) -lpthread -o echo-app
 */
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <velmor/app.h>

static void* serve(void* argument) {
  velmor_connection* connection = argument;
  const void* message;
  size_t length;
  velmor_error error;
  velmor_status status;
  while ((status = velmor_read(connection, -1, &message, &length, &error)) == VELMOR_OK &&
         (status = velmor_write(connection, message, length, &error)) == VELMOR_OK) {
  }
  if (status != VELMOR_ENDED) fprintf(stderr, "echo-app: %s\n", error.text);
  velmor_close(connection);
  return NULL;
}

int main(void) {
  /* The stop signals wait, blocked in every thread, until the accept loop looks at them: the
   * app then stops the listener, which removes the socket and the lock. */
  sigset_t stop, pending;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, NULL);

  velmor_listener* listener;
  velmor_error error;
  if (velmor_listen(NULL, &listener, &error) != VELMOR_OK) {
    fprintf(stderr, "echo-app: %s\n", error.text);
    return 1;
  }
  printf("echo-app: listening on %s\n", velmor_endpoint(listener));
  fflush(stdout);

  for (;;) {
    velmor_connection* connection;
    velmor_status status = velmor_accept(listener, 200, &connection, &error);
    if (status == VELMOR_OK) {
      pthread_t thread;
      if (pthread_create(&thread, NULL, serve, connection) == 0) {
        pthread_detach(thread);
      } else {
        velmor_close(connection);
      }
    } else if (status != VELMOR_TIMED_OUT) {
      fprintf(stderr, "echo-app: %s\n", error.text);
    }
    sigpending(&pending);
    if (sigismember(&pending, SIGTERM) || sigismember(&pending, SIGINT)) break;
  }
  velmor_stop(listener);
  return 0;
}
