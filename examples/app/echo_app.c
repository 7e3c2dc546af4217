/* The shortest Velmor app: listens where the bridge looks and sends every message straight back,
 * each bridge served on a thread of its own, until asked to stop (SIGTERM or SIGINT; Ctrl+C on
 * Windows), when it removes its socket. Built against an installed velmor-app:
 *
 *   cc echo_app.c $(pkg-config --cflags --libs velmor-app) -o echo-app
 */
#include <stdio.h>
#include <velmor/app.h>

/* What C leaves to the system: starting a thread, hearing a request to stop, and a pause. */
#ifdef _WIN32
#include <windows.h>

static volatile LONG stop_asked = 0;

static BOOL WINAPI on_control(DWORD type) {
  (void)type;
  InterlockedExchange(&stop_asked, 1);
  return TRUE;
}
static void watch_for_stop(void) {
  SetConsoleCtrlHandler(on_control, TRUE);
}
static int stop_requested(void) {
  return InterlockedCompareExchange(&stop_asked, 0, 0) != 0;
}

static void serve(velmor_connection* connection);
static DWORD WINAPI serve_thread(LPVOID connection) {
  serve(connection);
  return 0;
}
static int start_thread(velmor_connection* connection) {
  HANDLE thread = CreateThread(NULL, 0, serve_thread, connection, 0, NULL);
  if (thread == NULL) return 0;
  CloseHandle(thread);
  return 1;
}
static void pause_a_second(void) {
  Sleep(1000);
}
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

/* The stop signals stay pending, blocked in every thread, until the accept loop looks. */
static sigset_t stop_signals;

static void watch_for_stop(void) {
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, NULL);
}
static int stop_requested(void) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGTERM) || sigismember(&pending, SIGINT);
}

static void serve(velmor_connection* connection);
static void* serve_thread(void* connection) {
  serve(connection);
  return NULL;
}
static int start_thread(velmor_connection* connection) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, serve_thread, connection) != 0) return 0;
  pthread_detach(thread);
  return 1;
}
static void pause_a_second(void) {
  sleep(1);
}
#endif

/* One bridge: every message straight back, until it ends. */
static void serve(velmor_connection* connection) {
  const void* message;
  size_t length;
  velmor_error error;
  velmor_status status;
  while ((status = velmor_read(connection, -1, &message, &length, &error)) == VELMOR_OK &&
         (status = velmor_write(connection, message, length, &error)) == VELMOR_OK) {
  }
  if (status != VELMOR_ENDED) fprintf(stderr, "echo-app: %s\n", error.text);
  velmor_close(connection);
}

int main(void) {
  watch_for_stop();
  velmor_listener* listener;
  velmor_error error;
  if (velmor_listen(NULL, &listener, &error) != VELMOR_OK) {
    fprintf(stderr, "echo-app: %s\n", error.text);
    return 1;
  }
  printf("echo-app: listening on %s\n", velmor_endpoint(listener));
  fflush(stdout);

  /* A short wait per accept, so that a request to stop is seen soon. */
  while (!stop_requested()) {
    velmor_connection* connection;
    velmor_status status = velmor_accept(listener, 200, &connection, &error);
    if (status == VELMOR_OK) {
      if (!start_thread(connection)) velmor_close(connection);
    } else if (status != VELMOR_TIMED_OUT) {
      /* Out of descriptors or memory, say, with a bridge waiting: accepting again at once would
       * fail at once, for as long as that lasts. */
      fprintf(stderr, "echo-app: %s\n", error.text);
      pause_a_second();
    }
  }
  velmor_stop(listener); /* removes the socket, if still its own, then the lock */
  return 0;
}
