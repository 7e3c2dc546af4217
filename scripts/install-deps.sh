#!/usr/bin/env bash
# Installs, from Debian's archive, whatever the named groups need and this machine lacks.
#   scripts/install-deps.sh build test ...
# Groups: build, test, fuzz, memcheck, browser, bench, package, macos, windows, fresh-machine.
# Nothing is downloaded when all is present; otherwise it says what it installs, and apt-get shows
# its progress.
set -euo pipefail

packages_for() {
  case "$1" in
    build) echo "cmake g++ make nlohmann-json3-dev" ;;
    # man-db and groff-base: man renders the manual pages for their test; mandoc checks them as
    # macOS's man reads them. pkg-config builds the example app as the docs do, python3 runs the
    # Python one (ctypes).
    test) echo "cmake g++ make nlohmann-json3-dev libgtest-dev libgmock-dev googletest man-db groff-base mandoc pkg-config python3" ;;
    fuzz) echo "clang libclang-rt-dev" ;;
    memcheck) echo "valgrind" ;;
    # libgtk-3-bin: gtk-launch, the launch command that the README's walk-through installs.
    # chromium-sandbox: the setuid helper with which Chromium runs sandboxed as a normal user
    # where user namespaces are off (some distributions, containers).
    browser) echo "chromium chromium-sandbox firefox-esr libgtk-3-bin nodejs bubblewrap" ;;
    bench) echo "socat libbenchmark-dev" ;;
    # With build's: dpkg-shlibdeps (in dpkg-dev) finds the package's dependencies, lintian checks it;
    # the example app is built against the unpacked library with pkg-config.
    package) echo "dpkg-dev lintian pkg-config" ;;
    # The cross build: zig comes from npm; llvm has llvm-objdump, and brings the llvm-lipo-14
    # of the LLVM it depends on; lld's ld64.lld links velmor-app's dylib with its list of exports.
    # Debian's npm only where there is no npm at all: a Node.js of another origin often brings
    # its own and refuses Debian's.
    macos) echo "cmake make nlohmann-json3-dev llvm lld python3 $(command -v npm >/dev/null || echo npm)" ;;
    # The cross build with mingw-w64 (GCC with POSIX threads; binutils for objdump), and Wine to
    # run its programs: wine64 runs them, wine brings wineboot and wineserver. wine64 only
    # suggests wine64-preloader, which keeps the addresses that Windows programs need free before
    # Linux maps anything: without it a program's heap lands now and then where the page shared
    # with every process goes (0x7ffe0000), and the program ends at its start with status 1,
    # saying nothing ("failed to map the shared user data" is a message that WINEDEBUG hides).
    # The tests that drive them under Wine are a Linux build of their own, with test's packages.
    # wixl builds the installer.
    windows) echo "cmake g++ make nlohmann-json3-dev libgtest-dev libgmock-dev googletest g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine64-preloader wine wixl" ;;
    # scripts/fresh-machine.sh: a minimal Debian made with debootstrap.
    fresh-machine) echo "debootstrap" ;;
    *) echo "install-deps: unknown group '$1' (build, test, fuzz, memcheck, browser, bench, package, macos, windows, fresh-machine)" >&2; exit 2 ;;
  esac
}

# Written for the bash 3.2 that macOS has, where a Mac user may well try a make target first.
if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  wanted=""
  for group in "$@"; do
    for package in $(packages_for "$group"); do
      case " $wanted " in *" $package "*) ;; *) wanted="${wanted:+$wanted }$package" ;; esac
    done
  done
  {
    echo "install-deps: no apt-get here. The make targets install what they need from Debian's"
    echo "archive, so they are for Debian and its derivatives; here they need: $wanted."
    echo "Elsewhere, install the like of those yourself and run the target's cmake commands from"
    echo "the Makefile. On macOS the Xcode command line tools and CMake build everything"
    echo "(the first configure downloads nlohmann's JSON library unless it is installed):"
    echo "  cmake -S . -B build && cmake --build build"
  } >&2
  exit 1
fi

missing=()
for group in "$@"; do
  for package in $(packages_for "$group"); do
    case " ${missing[*]} " in *" $package "*) continue ;; esac
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "install-deps: for $*, installing with ${sudo_cmd[*]:+sudo }apt-get: ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
echo "install-deps: installed ${missing[*]}" >&2
