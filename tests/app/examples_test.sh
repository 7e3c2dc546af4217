#!/usr/bin/env bash
# velmor-app as an app developer meets it: installed by `cmake --install` into a temporary prefix
# (standing in for the `sudo cmake --install` of docs/app-protocol.md), its shared library
# exporting only velmor_*, then the page's own blocks, as they stand there:
#   the C echo app built with pkg-config, against the shared library and the static one,
#   the page's C project built with CMake through find_package(VelmorApp), shared and static,
#   each of the four tried through the installed bridge with the installed velmor-frame;
# then the Python echo app of examples/app through ctypes against the installed bridge, and the C
# app out of descriptors, with bridges waiting: it pauses between the accepts that fail rather
# than spin.
#   tests/app/examples_test.sh SOURCE_DIR BUILD_DIR
# Status 0 when all holds, 1 otherwise (a missing cc, pkg-config, nm, python3 or prlimit, which
# the project installs, among them).
set -uo pipefail
source_dir=$1
build_dir=$2

for tool in cc:gcc pkg-config:pkg-config nm:binutils python3:python3 prlimit:util-linux; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "FAIL: ${tool%%:*} is not installed (Debian: ${tool#*:}; scripts/install-deps.sh test)"; exit 1; }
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
  "$libdir/cmake/VelmorApp/VelmorAppConfigVersion.cmake" "$prefix/bin/velmor-bridge" \
  "$prefix/bin/velmor-frame" "$prefix/share/man/man1/velmor-frame.1.gz"; do
  [ -e "$file" ] || fail "$file is not installed"
done
"$prefix/bin/velmor-frame" --help | grep -q "try an app through the real bridge" ||
  fail "velmor-frame --help does not say that it tries an app through the bridge"
soname=$(objdump -p "$libdir/libvelmor-app.so.1" 2>/dev/null | awk '/SONAME/ { print $2 }')
[ "$soname" = libvelmor-app.so.1 ] || fail "the soname is '$soname', not libvelmor-app.so.1"

echo "== exported symbols"
exported=$(nm -D --defined-only "$libdir/libvelmor-app.so.1" | awk '{ print $3 }' | sort)
echo "$exported" | sed 's/^/  /'
others=$(echo "$exported" | grep -v '^velmor_')
[ -z "$others" ] || fail "symbols other than velmor_* are exported: $(echo $others)"
for function in velmor_listen velmor_endpoint velmor_sandbox_count velmor_sandbox_endpoint \
  velmor_accept velmor_read velmor_write velmor_peer_process_id velmor_close velmor_stop \
  velmor_status_name; do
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
  env -i PATH=/usr/bin:/bin HOME="$home" "$prefix/bin/velmor-bridge" <"$work/$name.to-bridge" |
    "$prefix/bin/velmor-frame" decode >"$work/$name.from-bridge" &
  local relay=$!
  exec {to_bridge}>"$work/$name.to-bridge" {from_bridge}<"$work/$name.from-bridge"
  printf '{"ping":1}\n{"text":"%s"}\n' "$long_text" | "$prefix/bin/velmor-frame" encode --hold 0 >&"$to_bridge"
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

# --- The page's own blocks ----------------------------------------------------------------------
# The runnable blocks of docs/app-protocol.md, in order: the builds with pkg-config (sh), the C
# project (cmake), the try through the bridge (sh).
page=$source_dir/docs/app-protocol.md
mkdir "$work/page"
awk -v out="$work/page" '
  /^<!-- runnable -->$/ { marked = 1; next }
  marked && /^```/ && !inside { inside = 1; count++; printf "%s", substr($0, 4) > (out "/" count ".language"); next }
  inside && /^```/ { inside = 0; marked = 0; close(out "/" count ".block"); next }
  inside { print > (out "/" count ".block"); next }
  { marked = 0 }
  END { print count + 0 > (out "/count") }
' "$page"
languages=$(for ((n = 1; n <= $(cat "$work/page/count"); n++)); do cat "$work/page/$n.language"; echo; done | tr '\n' ' ')
if [ "$languages" != "sh cmake sh " ]; then
  echo "FAIL: $page: the runnable blocks are '$languages', not the builds (sh), the C project (cmake) and the try (sh)"
  exit 1
fi
build_block=$work/page/1.block
project_block=$work/page/2.block
try_block=$work/page/3.block

# Runs a block of the page in folder `folder`, as its reader has things after the page's install
# block: the installed programs first on PATH, the library where pkg-config, CMake and the loader
# look (the last standing in for ldconfig), a home of its own. Output in `folder`.out.
run_page_block() {
  local block=$1 folder=$2
  mkdir -p "$folder.home"
  (cd "$folder" && env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$folder.home" \
    PKG_CONFIG_PATH="$libdir/pkgconfig" CMAKE_PREFIX_PATH="$prefix" LD_LIBRARY_PATH="$libdir" \
    timeout 120 bash -e "$block") >"$folder.out" 2>&1
}

# Whether each "#> TEXT" line of `block` is a line of `output`, in order ("…" stands for any text).
prints_as_shown() {
  local block=$1 output=$2 expected pattern at=0
  local -a lines
  mapfile -t lines <"$output"
  while IFS= read -r expected; do
    pattern=$(printf '%s' "$expected" | sed 's/[][*?\\]/\\&/g; s/…/*/g')
    while [ "$at" -lt ${#lines[@]} ]; do
      at=$((at + 1))
      # shellcheck disable=SC2053
      [[ ${lines[at - 1]} == $pattern ]] && continue 2
    done
    echo "not printed: $expected"
    return 1
  done < <(sed -n 's/^ *#> //p' "$block")
}

# The libraries that `program` names for the loader.
needed() { objdump -p "$1" | awk '$1 == "NEEDED" { print $2 }' | tr '\n' ' '; }

echo "== the page's builds with pkg-config"
mkdir -p "$work/tree"
cp -R "$source_dir/examples" "$work/tree/"
cc -Wall -Werror -fsyntax-only "$source_dir/examples/app/echo_app.c" $(pkg-config --cflags velmor-app) ||
  fail "the C echo app warns"
if run_page_block "$build_block" "$work/tree" && [ ! -s "$work/tree.out" ]; then
  echo "echo-app needs: $(needed "$work/tree/echo-app")"
  echo "echo-app-static needs: $(needed "$work/tree/echo-app-static")"
  case " $(needed "$work/tree/echo-app") " in
    *" libvelmor-app.so.1 "*) ;;
    *) fail "echo-app, built with pkg-config, does not link libvelmor-app.so.1" ;;
  esac
  case " $(needed "$work/tree/echo-app-static") " in
    *" libvelmor-app.so.1 "* | *" libstdc++.so.6 "*)
      fail "echo-app-static links libraries that it should hold: $(needed "$work/tree/echo-app-static")" ;;
  esac
else
  cat "$work/tree.out"
  fail "the page's builds with pkg-config failed or printed something"
fi

echo "== the page's C project with CMake, shared and static"
for kind in shared static; do
  mkdir -p "$work/project-$kind"
  cp "$source_dir/examples/app/echo_app.c" "$work/project-$kind/"
  if [ $kind = shared ]; then
    cp "$project_block" "$work/project-$kind/CMakeLists.txt"
  else
    sed 's/VelmorApp::velmor-app)/VelmorApp::velmor-app-static)/' "$project_block" \
      >"$work/project-$kind/CMakeLists.txt"
    cmp -s "$project_block" "$work/project-$kind/CMakeLists.txt" &&
      fail "the page's C project links no VelmorApp::velmor-app to swap for the static target"
  fi
  printf 'cmake -S . -B build\ncmake --build build\n' >"$work/project-$kind.sh"
  if run_page_block "$work/project-$kind.sh" "$work/project-$kind" &&
    ! grep -i 'warning' "$work/project-$kind.out"; then
    echo "echo-app ($kind) needs: $(needed "$work/project-$kind/build/echo-app")"
    case "$kind $(needed "$work/project-$kind/build/echo-app")" in
      "shared "*libvelmor-app.so.1*) ;;
      shared*) fail "the page's C project does not link libvelmor-app.so.1" ;;
      "static "*libvelmor-app.so.1*) fail "the page's C project, static, links libvelmor-app.so.1" ;;
    esac
  else
    cat "$work/project-$kind.out"
    fail "the page's C project does not build ($kind) without a warning"
  fi
done

echo "== the page's try through the installed bridge, with the installed velmor-frame"
for app in "$work/tree/echo-app" "$work/tree/echo-app-static" "$work/project-shared/build/echo-app" \
  "$work/project-static/build/echo-app"; do
  [ -x "$app" ] || continue
  try=$work/try-$(echo "${app#"$work"/}" | tr / -)
  mkdir -p "$try"
  cp "$app" "$try/echo-app"
  if run_page_block "$try_block" "$try" && prints_as_shown "$try_block" "$try.out"; then
    [ ! -e "$try.home/.local/share/Velmor/bridge.sock" ] || fail "${app#"$work"/}: left its socket"
    echo "${app#"$work"/}: answered through the bridge"
  else
    cat "$try.out"
    fail "${app#"$work"/}: the page's try did not print what the page shows"
  fi
done

echo "== the C echo app, through the bridge with frames of 3000 bytes"
if [ -x "$work/tree/echo-app" ]; then
  start_app c "$work/tree/echo-app"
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
[ -x "$work/tree/echo-app" ] && check_out_of_descriptors c-no-descriptors "$work/tree/echo-app"

echo "== the Python echo app, through ctypes"
start_app python python3 "$source_dir/examples/app/echo_app.py"
check_app python

[ "$failures" -eq 0 ] || exit 1
echo "velmor-app installs, exports only velmor_*, and its examples echo through the bridge"
