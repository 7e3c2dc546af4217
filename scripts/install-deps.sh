#!/usr/bin/env bash
# Installs, from Debian's archive, whatever the named groups need and this machine lacks.
#   scripts/install-deps.sh build test ...
# Groups: build, test, fuzz, memcheck, browser, bench, package. Nothing is downloaded when all is
# present.
set -euo pipefail

packages_for() {
  case "$1" in
    build) echo "cmake g++ make nlohmann-json3-dev" ;;
    test) echo "cmake g++ make nlohmann-json3-dev libgtest-dev libgmock-dev googletest" ;;
    fuzz) echo "clang libclang-rt-dev" ;;
    memcheck) echo "valgrind" ;;
    browser) echo "chromium firefox-esr nodejs" ;;
    bench) echo "socat libbenchmark-dev" ;;
    # With build's: dpkg-shlibdeps (in dpkg-dev) finds the package's dependencies, lintian checks it.
    package) echo "dpkg-dev lintian" ;;
    *) echo "install-deps: unknown group '$1' (build, test, fuzz, memcheck, browser, bench, package)" >&2; exit 2 ;;
  esac
}

missing=()
for group in "$@"; do
  for package in $(packages_for "$group"); do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
