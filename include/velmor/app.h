/* velmor-app: the app's side of the Velmor bridge, for apps in any language that can call C.
 *
 * An app listens where the browser's velmor-bridge looks for it (a socket of this user on Linux
 * and macOS, the user's named pipe on Windows), accepts one connection per bridge, and reads
 * and writes whole messages (the 4-byte length prefix is the library's business). Every rule of
 * docs/app-protocol.md is kept here: the endpoint worked out as the bridge works it out, private
 * folder and socket, the lock that tells a live app from a socket left behind, only clients of
 * this user, lengths 1 to VELMOR_MAX_MESSAGE, whole frames from several threads.
 *
 * The library keeps no global state and installs no signal handler; a bridge that goes away is
 * VELMOR_ENDED, never SIGPIPE. No C++ exception leaves a call: running out of memory is
 * VELMOR_SYSTEM_ERROR. Each call that can fail fills the caller's velmor_error, if one is given,
 * with a line saying what failed and why.
 *
 * Threads: a listener is used by one thread at a time. On a connection, velmor_write may be
 * called from any number of threads at once, also while one thread is in velmor_read; velmor_read
 * is called by one thread at a time; velmor_close only once no other call on that connection
 * runs. */
#ifndef VELMOR_APP_H
#define VELMOR_APP_H

#include <stddef.h>

#if defined(_WIN32)
#if defined(VELMOR_APP_BUILDING)
#define VELMOR_API __declspec(dllexport)
#elif defined(VELMOR_APP_STATIC)
#define VELMOR_API
#else
#define VELMOR_API __declspec(dllimport)
#endif
#else
#define VELMOR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The largest message, in bytes, in either direction; the smallest is 1. */
#define VELMOR_MAX_MESSAGE 1048576

typedef enum velmor_status {
  VELMOR_OK = 0,
  VELMOR_ENDED,           /* the bridge ended the connection */
  VELMOR_TIMED_OUT,       /* nothing within timeout_ms; the connection or listener stays usable */
  VELMOR_BAD_LENGTH,      /* a length of 0 or above VELMOR_MAX_MESSAGE: read (connection unusable
                             after) or given to velmor_write (nothing sent) */
  VELMOR_ALREADY_RUNNING, /* another process of this user serves the endpoint */
  VELMOR_SYSTEM_ERROR     /* a call to the system failed, memory ran out ("out of memory ..."),
                             or the endpoint cannot be used; error->text says which and why.
                             From velmor_read, the connection is unusable after it, as after
                             VELMOR_BAD_LENGTH: every later read gives it again */
} velmor_status;

/* What went wrong, as one line of UTF-8. May be NULL wherever it is taken. */
typedef struct velmor_error {
  char text[256];
} velmor_error;

typedef struct velmor_listener velmor_listener;
typedef struct velmor_connection velmor_connection;

/* Starts serving `endpoint`: a socket path on Linux and macOS, a pipe name on Windows; NULL for
 * the one the bridge of this system looks at, worked out from this process's environment as the
 * bridge works it out (HOME, XDG_DATA_HOME; the user's SID on Windows), and on Linux, beside it,
 * the endpoint of every Flatpak sandbox that velmor-register has set up for this user, each under
 * the same rules (velmor_sandbox_count; a sandbox that cannot be served never fails the call).
 * Missing folders are made with mode 0700 (never in a sandbox); the socket is for this user
 * alone. On success *listener is set, to be ended with velmor_stop. VELMOR_ALREADY_RUNNING when
 * another process serves the endpoint; a file there that is not a socket is left alone
 * (VELMOR_SYSTEM_ERROR, naming it). */
VELMOR_API velmor_status velmor_listen(const char* endpoint, velmor_listener** listener,
                                       velmor_error* error);

/* The endpoint served: a socket path or a pipe name, valid until velmor_stop. For a listener
 * started with NULL, the host's endpoint, which the bridge outside any sandbox looks at. */
VELMOR_API const char* velmor_endpoint(const velmor_listener* listener);

/* The endpoints of browsers' sandboxes that a listener started with NULL serves beside the
 * host's, and those it cannot serve: on Linux one for every Flatpak sandbox that velmor-register
 * has set up for this user (~/.var/app/<id>/data/Velmor/bridge.sock), looked for when listening
 * and again every 2 seconds while velmor_accept waits; none on macOS and Windows, and none for a
 * listener given an endpoint. How many there are as of the last look, in the order of the
 * sandboxes' app ids. */
VELMOR_API size_t velmor_sandbox_count(const velmor_listener* listener);

/* The sandbox endpoint `index` (0 to velmor_sandbox_count - 1): its socket path in *endpoint, valid
 * until the next velmor_accept or velmor_stop; VELMOR_OK when it is served, otherwise the status
 * that keeps it from being served (VELMOR_ALREADY_RUNNING when another process serves it,
 * VELMOR_SYSTEM_ERROR), error->text saying why. A sandbox that cannot be served keeps neither the
 * host's endpoint nor another sandbox's from being served, and is tried again at every look. When
 * ~/.var/app itself cannot be read, the last index names that folder and why, and the sandboxes
 * served before stay served. An index out of range is VELMOR_SYSTEM_ERROR, *endpoint "". */
VELMOR_API velmor_status velmor_sandbox_endpoint(const velmor_listener* listener, size_t index,
                                                 const char** endpoint, velmor_error* error);

/* Waits for the next bridge, at any endpoint the listener serves: timeout_ms < 0 waits for ever,
 * 0 only looks. On success *connection is set, to be ended with velmor_close. A client of another
 * user is closed and never returned. VELMOR_SYSTEM_ERROR comes back at once for as long as its
 * cause lasts (the process out of descriptors or memory, with a bridge waiting): pause before
 * accepting again, for instance until a connection has ended, rather than call it in a tight loop.
 */
VELMOR_API velmor_status velmor_accept(velmor_listener* listener, int timeout_ms,
                                       velmor_connection** connection, velmor_error* error);

/* Reads one whole message, waiting at most timeout_ms for all of it (< 0: for ever). On success
 * *message and *length give it; *message stays valid until the next velmor_read or velmor_close
 * on that connection. After VELMOR_TIMED_OUT the part that arrived is kept for the next call;
 * after VELMOR_BAD_LENGTH or VELMOR_SYSTEM_ERROR the connection can no longer be read (every
 * later call gives the same), and is left to velmor_close. */
VELMOR_API velmor_status velmor_read(velmor_connection* connection, int timeout_ms,
                                     const void** message, size_t* length, velmor_error* error);

/* Writes one message as one whole frame, waiting as long as the bridge takes to make room. Safe
 * from several threads at once on one connection: frames never interleave. */
VELMOR_API velmor_status velmor_write(velmor_connection* connection, const void* message,
                                      size_t length, velmor_error* error);

/* The process id of the bridge at the other end, as the system gave it on accept; -1 when the
 * system does not say. For the app's log: the bridge's user has been checked already. */
VELMOR_API long long velmor_peer_process_id(const velmor_connection* connection);

/* Ends the connection and frees it, without waiting for the bridge: what was written stays for
 * the bridge to read, then it reads the end. NULL is ignored. */
VELMOR_API void velmor_close(velmor_connection* connection);

/* Stops serving and frees the listener: removes each socket it serves only if it is still the
 * one this listener made, then its lock; what others serve is left. Open connections stay open.
 * NULL is ignored. */
VELMOR_API void velmor_stop(velmor_listener* listener);

/* The status's name, "VELMOR_OK" and so on; "VELMOR_UNKNOWN" for a value that is none. */
VELMOR_API const char* velmor_status_name(velmor_status status);

#ifdef __cplusplus
}
#endif

#endif /* VELMOR_APP_H */
