#!/usr/bin/env bash
# velmor-app as an app developer meets it: installed by `cmake --install` into a temporary prefix,
# its shared library exporting only velmor_*, then the examples of examples/app run against the
# real bridge of this build, each listening with velmor_listen(NULL, ...) in a temporary home:
#   the C echo app built with cc and `pkg-config --cflags --libs velmor-app`,
#   the same app built by CMake through find_package(VelmorApp) with the static library,
#   the Python echo app through ctypes.
#   tests/app/examples_test.sh SOURCE_DIR BUILD_DIR
# The C app is also run out of descriptors, with bridges waiting: it pauses between the accepts
# that fail rather than spin.
# Status 0 when all holds, 1 otherwise, 77 (skipped) where cc, pkg-config, nm, python3 or prlimit
# is missing.
set -uo pipefail
source_dir=$1
build_dir=$2

for tool in cc pkg-config nm python3 prlimit; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipping"; exit 77; }
done

work=$(mktemp -d)
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

echo "== cmake --install into $work/prefix"
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
}
pc_file=$(find "$prefix" -name velmor-app.pc)
[ -n "$pc_file" ] || { echo "FAIL: no velmor-app.pc installed"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc_file")
libdir=$(pkg-config --variable=libdir velmor-app)
for file in "$prefix/include/velmor/app.h" "$libdir/libvelmor-app.so.1" "$libdir/libvelmor-app.so" \
  "$libdir/libvelmor-app.a" "$libdir/cmake/VelmorApp/VelmorAppConfig.cmake" \
  "$libdir/cmake/VelmorApp/VelmorAppConfigVersion.cmake"; do
  [ -e "$file" ] || fail "$file is not installed"
done
soname=$(objdump -p "$libdir/libvelmor-app.so.1" 2>/dev/null | awk '/SONAME/ { print $2 }')
[ "$soname" = libvelmor-app.so.1 ] || fail "the soname is '$soname', not libvelmor-app.so.1"

echo "== exported symbols"
exported=$(nm -D --defined-only "$libdir/libvelmor-app.so.1" | awk '{ print $3 }' | sort)
echo "$exported" | sed 's/^/  /'
others=$(echo "$exported" | grep -v '^velmor_')
[ -z "$others" ] || fail "symbols other than velmor_* are exported: $(echo $others)"
for function in velmor_listen velmor_endpoint velmor_accept velmor_read velmor_write \
  velmor_peer_process_id velmor_close velmor_stop velmor_status_name; do
  echo "$exported" | grep -qx "$function" || fail "$function is not exported"
done

# Starts the app command given, in a fresh home, and waits for its listening line, which comes
# through a FIFO: read as it comes, or the end if the app gives up first.
start_app() {
  local name=$1
  shift
  home=$work/home-$name
  mkdir -p "$home"
  mkfifo "$work/$name.fifo"
  env -i PATH=/usr/bin:/bin HOME="$home" LD_LIBRARY_PATH="$libdir" VELMOR_APP_LIBRARY="$libdir/libvelmor-app.so.1" \
    "$@" >"$work/$name.fifo" 2>"$work/$name.err" &
  app=$!
  local line=""
  exec {out}<"$work/$name.fifo"
  IFS= read -r -t 60 -u "$out" line
  exec {out}<&-
  [ "$line" = "echo-app: listening on $home/.local/share/Velmor/bridge.sock" ] ||
  [ "$line" = "echo_app.py: listening on $home/.local/share/Velmor/bridge.sock" ] ||
    fail "$name: no listening line on the bridge's socket: '$line' $(cat "$work/$name.err")"
}

# Sends frames through the real bridge, as a browser would: its input stays open until both
# answers are back (the echo apps keep a connection, so the bridge ends only when its input does);
# then stops the app and checks that it removed its socket and lock.
check_app() {
  local name=$1
  local long_text first="" second=""
  long_text=$(head -c 3000 /dev/zero | tr '\0' x)
  mkfifo "$work/$name.to-bridge" "$work/$name.from-bridge"
  env -i PATH=/usr/bin:/bin HOME="$home" "$build_dir/velmor-bridge" <"$work/$name.to-bridge" |
    "$build_dir/velmor-frame" decode >"$work/$name.from-bridge" &
  local relay=$!
  exec {to_bridge}>"$work/$name.to-bridge" {from_bridge}<"$work/$name.from-bridge"
  printf '{"ping":1}\n{"text":"%s"}\n' "$long_text" | "$build_dir/velmor-frame" encode --hold 0 >&"$to_bridge"
  IFS= read -r -t 60 -u "$from_bridge" first
  IFS= read -r -t 60 -u "$from_bridge" second
  exec {to_bridge}>&-
  exec {from_bridge}<&-
  wait "$relay"
  [ "$first" = '{"ping":1}' ] && [ "$second" = "{\"text\":\"$long_text\"}" ] ||
    fail "$name: the bridge brought back '${first:0:100}' and '${second:0:100}'"
  kill -TERM "$app"
  wait "$app"
  local status=$?
  app=""
  [ "$status" -eq 0 ] || fail "$name: ended with status $status after SIGTERM: $(cat "$work/$name.err")"
  [ ! -e "$home/.local/share/Velmor/bridge.sock" ] || fail "$name: left its socket"
  [ ! -e "$home/.local/share/Velmor/bridge.sock.lock" ] || fail "$name: left its lock"
  echo "$name: echoed through the bridge, stopped, left nothing"
}

echo "== the C echo app, built with pkg-config"
# shellcheck disable=SC2046
cc -Wall -Werror -o "$work/echo-app" "$source_dir/examples/app/echo_app.c" $(pkg-config --cflags --libs velmor-app) ||
  fail "the C echo app does not build with pkg-config"
if [ -x "$work/echo-app" ]; then
  start_app c "$work/echo-app"
  check_app c
fi

# An app out of descriptors with bridges still waiting: every accept fails at once for as long as
# that lasts, and the app must pause between them rather than spin. Its error lines come through
# a FIFO as they are written; the second may not follow the first at once.
check_out_of_descriptors() {
  local name=$1
  shift
  home=$work/home-$name
  mkdir -p "$home"
  mkfifo "$work/$name.out" "$work/$name.errors"
  env -i PATH=/usr/bin:/bin HOME="$home" LD_LIBRARY_PATH="$libdir" \
    prlimit --nofile=12:12 "$@" >"$work/$name.out" 2>"$work/$name.errors" &
  app=$!
  local out errors line first="" second="" started
  exec {out}<"$work/$name.out" {errors}<"$work/$name.errors"
  IFS= read -r -t 60 -u "$out" line
  # More clients than the app has descriptors left, held open until told to go.
  mkfifo "$work/$name.hold"
  python3 -c 'import socket, sys
clients = [socket.socket(socket.AF_UNIX) for _ in range(16)]
for client in clients:
    client.connect(sys.argv[1])
open(sys.argv[2]).read()' "$home/.local/share/Velmor/bridge.sock" "$work/$name.hold" &
  local clients=$!
  exec {hold}>"$work/$name.hold"
  IFS= read -r -t 60 -u "$errors" first
  started=$(date +%s%N)
  IFS= read -r -t 60 -u "$errors" second
  local gap_ms=$((($(date +%s%N) - started) / 1000000))
  exec {hold}>&-
  wait "$clients"
  # No longer read: an app that spins would otherwise wait for ever to write its next line.
  exec {out}<&- {errors}<&-
  kill -KILL "$app"
  wait "$app" 2>/dev/null
  app=""
  case $first in
    *"Too many open files"*) ;;
    *) fail "$name: out of descriptors, its line was '$first'" ;;
  esac
  [ "$gap_ms" -ge 500 ] ||
    fail "$name: accepted again $gap_ms ms after a failed accept, spinning ('$second')"
  echo "$name: out of descriptors, waited $gap_ms ms between failed accepts"
}

echo "== the C echo app, out of descriptors"
[ -x "$work/echo-app" ] && check_out_of_descriptors c-no-descriptors "$work/echo-app"

echo "== the C echo app, built with CMake's find_package(VelmorApp), static"
if cmake -S "$source_dir/examples/app" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/cmake.log" 2>&1 && cmake --build "$work/cmake-build" >>"$work/cmake.log" 2>&1; then
  ldd "$work/cmake-build/echo-app" | grep -q velmor-app && fail "the static build links libvelmor-app.so"
  start_app cmake "$work/cmake-build/echo-app"
  check_app cmake
else
  cat "$work/cmake.log"
  fail "the C echo app does not build with find_package(VelmorApp)"
fi

echo "== the Python echo app, through ctypes"
start_app python python3 "$source_dir/examples/app/echo_app.py"
check_app python

[ "$failures" -eq 0 ] || exit 1
echo "velmor-app installs, exports only velmor_*, and its examples echo through the bridge"
