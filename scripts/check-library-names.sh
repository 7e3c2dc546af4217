#!/usr/bin/env bash
# Checks the global names that a library of velmor-app defines: only its C interface (velmor_*)
# and the project's namespace (velmor::), besides what any C++ library compiled from the standard
# headers holds, the instantiations of the standard library's templates (std::, emitted weak, one
# copy kept of each in a program) and the compiler's helpers (GCC's references to its runtime,
# DW.ref.*; clang's __clang_call_terminate, hidden, one kept of each in a program). An
# app linking the static library must meet no name of ours that could clash with one of its own.
#   scripts/check-library-names.sh NM LIBRARY [NM-OPTION...]
# NM is nm, llvm-nm or mingw's nm; the options go to it (--arch=arm64 for one half of a universal
# library). Prints every other name, and ends with status 1 when there is one.
set -euo pipefail
nm=$1
library=$2
shift 2

# Mangled names, one leading underscore more on Mach-O: _velmor_listen, __ZN6velmor...; mingw's
# pointers to the runtime's data (.refptr.NAME) are looked at by the name they point to.
names=$("$nm" "$@" --defined-only --extern-only "$library" | awk 'NF >= 3 { print $3 }' |
  sed 's/^\.refptr\.//' | sort -u)
[ -n "$names" ] || { echo "$library: no global names at all" >&2; exit 1; }
# A C++ name's prefix: nested (N, NK), local to a function (Z), vtable, typeinfo and its name
# (TV, TI, TS), guard variable (GV), before the first component: 6velmor, or St for std::.
prefix='^_?_Z(TV|TI|TS|GV|Z|NK|N)*'
helpers='^_?DW\.ref\.|^_?__clang_call_terminate$'
others=$(grep -Ev "^_?velmor_|${prefix}6velmor|${prefix}St|$helpers" <<<"$names" || true)
if [ -n "$others" ]; then
  echo "$library defines names outside velmor_* and velmor::" >&2
  demangle=$(command -v c++filt || command -v llvm-cxxfilt || echo cat)
  "$demangle" <<<"$others" | sed 's/^/  /' >&2
  exit 1
fi
echo "$library: $(grep -c '^_\?velmor_' <<<"$names") velmor_* functions, the rest in velmor:: or the standard library's templates"
