#!/usr/bin/env bash
# Builds the Debian packages from a Release build in BUILD_DIR, with any further CMake options
# (e.g. the extension ids), and prints where they are: velmor-bridge with CPack, then velmor-app's
# libvelmor-app1 and libvelmor-app-dev (scripts/build-library-packages.sh).
#   scripts/build-package.sh BUILD_DIR [-DOPTION=VALUE]...
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
shift
# A make above this one (make test) must not lend its job slots to the build below.
unset MAKEFLAGS MFLAGS MAKELEVEL
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr "$@"
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}"
(cd "$build_dir" && cpack -G DEB)
"$source_dir/scripts/build-library-packages.sh" "$build_dir"
