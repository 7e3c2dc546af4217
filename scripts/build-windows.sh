#!/usr/bin/env bash
# Builds the Windows programs on Linux, checks what came out, and tests them under Wine:
#   scripts/build-windows.sh [--no-tests]
# velmor-bridge.exe, velmor-register.exe, velmor-companion.exe and velmor-frame.exe are
# cross-built with mingw-w64 (cmake/windows-toolchain.cmake) into build/windows, statically and
# with warnings as errors, with the test doubles that the tests start (in build/windows/tests),
# and the installer velmor-bridge.msi made there (scripts/build-msi.sh) for the extensions in
# VELMOR_CHROME_EXTENSION_IDS and VELMOR_FIREFOX_EXTENSION_IDS.
# Each must be a 64-bit x86-64 Windows program that imports only DLLs every Windows has. The
# library velmor-app comes with them: velmor-app.dll, its import library libvelmor-app.dll.a and
# the static libvelmor-app.a, all three in build/windows; the DLL must import only what every
# Windows has and export velmor_* alone. Then the
# bridge's black-box tests (tests/windows/) drive those programs under Wine: the tests are a
# Linux build of their own in build/windows-test, and run with a Wine prefix in
# build/windows/wine-prefix and one wineserver kept for the run. Needs what
# `scripts/install-deps.sh windows` installs. Ends with status 1 when a build, check or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

programs=(velmor-bridge velmor-register velmor-companion velmor-frame)
build=build/windows
test_build=build/windows-test
jobs=${JOBS:-$(nproc)}
# What every Windows since 7 has in System32; a program importing anything else would need it
# shipped beside it. Matched without regard to case, as Windows does.
system_dlls="kernel32.dll advapi32.dll msvcrt.dll user32.dll shell32.dll ole32.dll ws2_32.dll"
started=$SECONDS

elapsed() { echo "$((SECONDS - started)) s"; }

echo "== Building for Windows ($build)"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/windows-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
  "-DVELMOR_CHROME_EXTENSION_IDS=${VELMOR_CHROME_EXTENSION_IDS:-}" \
  "-DVELMOR_FIREFOX_EXTENSION_IDS=${VELMOR_FIREFOX_EXTENSION_IDS:-}"
# With the test doubles that the tests under Wine start (in $build/tests), and velmor-app: the
# DLL, the static library, and its portable tests and the C echo app of examples/app against the
# DLL (in $build/tests too).
cmake --build "$build" -j "$jobs" --target "${programs[@]}" velmor-fake-launcher velmor-foreign-pipe \
  velmor-bridge-launch-command velmor-app velmor-app-static velmor-app-portable-tests velmor-echo-app
# The libraries that an app links, beside the DLL.
cp "$build/src/app/libvelmor-app.dll.a" "$build/src/app/libvelmor-app.a" "$build/"
# The per-user installer of the bridge and velmor-register.exe, for the build's extensions.
scripts/build-msi.sh "$build" "$build/velmor-bridge.msi" "${VELMOR_CHROME_EXTENSION_IDS:-}" \
  "${VELMOR_FIREFOX_EXTENSION_IDS:-}"

echo "== Windows programs in $build, checked"
objdump=x86_64-w64-mingw32-objdump
failures=0
problem() {
  echo "  !! $1: $2"
  failures=$((failures + 1))
}
for program in "${programs[@]}"; do
  file=$build/$program.exe
  headers=$("$objdump" -p "$file")
  "$objdump" -f "$file" | grep -q "file format pei-x86-64" ||
    problem "$program" "is not a 64-bit x86-64 Windows program"
  grep -Eq "^Subsystem[[:space:]]+0+3[[:space:]]" <<<"$headers" ||
    problem "$program" "is not a console program"
  dlls=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$headers" | sort -u)
  while read -r dll; do
    case " $system_dlls " in
      *" $dll "*) ;;
      *) problem "$program" "imports $dll, which not every Windows has" ;;
    esac
  done <<<"$dlls"
  echo "$program.exe: $(stat -c %s "$file") bytes; imports $(xargs <<<"$dlls")"
done

# velmor-app.dll: a 64-bit DLL that an app can ship alone beside itself, stripped as the programs
# are, exporting the C interface and nothing else.
dll=$build/velmor-app.dll
headers=$("$objdump" -p "$dll")
"$objdump" -f "$dll" | grep -q "file format pei-x86-64" || problem velmor-app.dll "is not a 64-bit x86-64 DLL"
grep -Eq "^[[:space:]]+DLL$" <<<"$headers" || problem velmor-app.dll "is not marked a DLL"
sections=$("$objdump" -h "$dll")
! grep -q '\.debug' <<<"$sections" || problem velmor-app.dll "carries debugging sections (not stripped)"
dlls=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$headers" | sort -u)
while read -r imported; do
  case " $system_dlls " in
    *" $imported "*) ;;
    *) problem velmor-app.dll "imports $imported, which not every Windows has" ;;
  esac
done <<<"$dlls"
# The export table's names: the lines after "[Ordinal/Name Pointer] Table" up to a blank line.
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ { inside = 1; next } inside && NF == 0 { inside = 0 }
               inside { print $NF }' <<<"$headers")
[ -n "$exports" ] || problem velmor-app.dll "exports nothing"
others=$(grep -v '^velmor_' <<<"$exports" || true)
[ -z "$others" ] || problem velmor-app.dll "exports more than velmor_*: $(head -3 <<<"$others" | xargs)"
for library in libvelmor-app.dll.a libvelmor-app.a; do
  # Read whole first: grep -q would stop reading early, and pipefail take nm's SIGPIPE for failure.
  defined=$(x86_64-w64-mingw32-nm --defined-only "$build/$library")
  grep -q ' velmor_listen$' <<<"$defined" || problem "$library" "does not define velmor_listen"
done
# The static library's names: velmor_* and velmor:: alone, so that none clashes with an app's.
scripts/check-library-names.sh x86_64-w64-mingw32-nm "$build/libvelmor-app.a" ||
  problem libvelmor-app.a "defines names outside velmor_* and velmor::"
echo "velmor-app.dll: $(stat -c %s "$dll") bytes; imports $(xargs <<<"$dlls"); exports $(wc -l <<<"$exports") functions, all velmor_*"
echo "libvelmor-app.dll.a, libvelmor-app.a: velmor_listen defined in each"

if [ "$failures" -gt 0 ]; then
  echo "build-windows: $failures check(s) failed after $(elapsed)" >&2
  exit 1
fi
echo "-- built and checked after $(elapsed)"
[ "${1:-}" = --no-tests ] && exit 0

echo "== The bridge's tests under Wine ($test_build)"
cmake -S . -B "$test_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DVELMOR_WINDOWS_PROGRAMS="$PWD/$build"
cmake --build "$test_build" -j "$jobs" --target velmor_windows_tests
# The tests share one wineserver, which the last of them stops; stopped here too should the run
# be cut short.
trap 'WINEPREFIX="$PWD/$build/wine-prefix" wineserver -k 2>/dev/null || true' EXIT
(cd "$test_build" && ctest --output-on-failure -L windows)
echo "== Windows programs built, checked and tested in $(elapsed)"
