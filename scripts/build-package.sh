#!/usr/bin/env bash
# Builds the Debian package from a Release build in BUILD_DIR, with any further CMake options
# (e.g. the extension ids), and prints where the package is.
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
cd "$build_dir"
cpack -G DEB
