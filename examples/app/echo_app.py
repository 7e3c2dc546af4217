#!/usr/bin/env python3
"""The shortest Velmor app in Python: velmor-app through ctypes, nothing beyond the standard
library. Listens where the bridge looks and sends every message straight back, each bridge
served on a thread of its own, until SIGTERM or SIGINT.

    python3 echo_app.py                 (finds libvelmor-app.so.1 where the system's loader does)
    VELMOR_APP_LIBRARY=/opt/velmor/lib/libvelmor-app.so.1 python3 echo_app.py
"""
import ctypes
import ctypes.util
import os
import signal
import sys
import threading

VELMOR_OK, VELMOR_ENDED, VELMOR_TIMED_OUT = 0, 1, 2


class Error(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char * 256)]


def load():
    path = os.environ.get("VELMOR_APP_LIBRARY") or ctypes.util.find_library("velmor-app")
    if not path:
        sys.exit("echo_app.py: libvelmor-app not found; set VELMOR_APP_LIBRARY to its path")
    lib = ctypes.CDLL(path)
    handle, handle_p, error_p = ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(Error)
    lib.velmor_listen.argtypes = [ctypes.c_char_p, handle_p, error_p]
    lib.velmor_endpoint.argtypes = [handle]
    lib.velmor_endpoint.restype = ctypes.c_char_p
    lib.velmor_accept.argtypes = [handle, ctypes.c_int, handle_p, error_p]
    lib.velmor_read.argtypes = [handle, ctypes.c_int, handle_p, ctypes.POINTER(ctypes.c_size_t), error_p]
    lib.velmor_write.argtypes = [handle, ctypes.c_void_p, ctypes.c_size_t, error_p]
    lib.velmor_close.argtypes = [handle]
    lib.velmor_stop.argtypes = [handle]
    return lib


def serve(lib, connection):
    message, length, error = ctypes.c_void_p(), ctypes.c_size_t(), Error()
    while True:
        # ctypes lets go of the interpreter's lock during each call, so connections run side by side.
        status = lib.velmor_read(connection, -1, ctypes.byref(message), ctypes.byref(length), ctypes.byref(error))
        if status == VELMOR_OK:
            # The message lives in the library's buffer until the next read: copied before use.
            data = ctypes.string_at(message, length.value)
            status = lib.velmor_write(connection, data, len(data), ctypes.byref(error))
        if status != VELMOR_OK:
            if status != VELMOR_ENDED:
                print("echo_app.py:", error.text.decode(errors="replace"), file=sys.stderr)
            lib.velmor_close(connection)
            return


def main():
    lib = load()
    stopping = threading.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stopping.set())
    listener, error = ctypes.c_void_p(), Error()
    if lib.velmor_listen(None, ctypes.byref(listener), ctypes.byref(error)) != VELMOR_OK:
        sys.exit("echo_app.py: " + error.text.decode(errors="replace"))
    print("echo_app.py: listening on", lib.velmor_endpoint(listener).decode(), flush=True)
    # A short wait per accept, so that a stop signal is seen soon (Python runs its handlers
    # between calls, never inside one).
    while not stopping.is_set():
        connection = ctypes.c_void_p()
        status = lib.velmor_accept(listener, 200, ctypes.byref(connection), ctypes.byref(error))
        if status == VELMOR_OK:
            threading.Thread(target=serve, args=(lib, connection), daemon=True).start()
        elif status != VELMOR_TIMED_OUT:
            # Out of descriptors or memory, say, with a bridge waiting: accepting again at once
            # would fail at once, for as long as that lasts.
            print("echo_app.py:", error.text.decode(errors="replace"), file=sys.stderr)
            stopping.wait(1)
    lib.velmor_stop(listener)   # removes the socket, if still its own, then the lock


if __name__ == "__main__":
    main()
