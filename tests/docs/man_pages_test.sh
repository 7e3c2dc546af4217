#!/usr/bin/env bash
# Checks the manual pages of the programs that ship against the programs themselves, and the
# library's against its header:
#   tests/docs/man_pages_test.sh SOURCE_DIR BUILD_DIR VERSION
# Each page in SOURCE_DIR/docs/man renders with `man -l` without a warning and passes mandoc's
# checker, carries VERSION, and names every option that its program's --help prints; velmor-app(3)
# names every function and status of velmor/app.h. Status 0 when all holds, 1 otherwise (a
# missing man, groff or mandoc, which the project installs, among them).
set -uo pipefail
source_dir=$1
build_dir=$2
version=$3

# What renders and checks the pages; scripts/install-deps.sh test installs them.
for tool in man:man-db groff:groff-base mandoc:mandoc; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "FAIL: ${tool%%:*} is not installed (Debian: ${tool#*:}; scripts/install-deps.sh test)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Renders `page` into $work/<name>.txt, failing on any warning.
render() {
  local page=$1 name=$2
  # Wide enough that no option is broken across lines; ASCII, so that a hyphen is a hyphen.
  if ! MANWIDTH=1000 LC_ALL=C.UTF-8 man --warnings -E ascii -l "$page" \
      >"$work/$name.txt" 2>"$work/$name.warnings"; then
    fail "man could not render $page"
  fi
  if [ -s "$work/$name.warnings" ]; then
    fail "man warns about $page:"
    cat "$work/$name.warnings"
  fi
  # macOS renders manual pages with mandoc, whose checker is stricter than groff's.
  mandoc -T lint -W warning "$page" >"$work/$name.lint" 2>&1 || {
    fail "mandoc warns about $page:"
    cat "$work/$name.lint"
  }
  grep -qx "\.Os Velmor $version" "$page" || fail "$page does not say '.Os Velmor $version'"
}

for program in velmor-bridge velmor-register velmor-frame; do
  page="$source_dir/docs/man/$program.1"
  echo "== $page"
  render "$page" "$program"

  # A home with no socket in it, and no terminal on standard input: a program that does not know
  # --help must not find an app here or wait on the terminal.
  mkdir -p "$work/home"
  HOME="$work/home" XDG_DATA_HOME="" timeout 20 "$build_dir/$program" --help \
    </dev/null >"$work/$program.help" 2>/dev/null
  options=$(grep -ao -- '--[a-z][a-z-]*[a-z]' "$work/$program.help" | sort -u)
  [ -n "$options" ] || echo "note: $program --help printed no option"
  for option in $options; do
    grep -q -- "$option" "$work/$program.txt" || fail "$page does not name $option, which $program --help prints"
  done
  echo "options of --help, all in the page: $(echo $options)"
done

page="$source_dir/docs/man/velmor-app.3"
echo "== $page"
render "$page" velmor-app
names=$(grep -o 'velmor_[a-z_]*[a-z] *(\|VELMOR_[A-Z_]*[A-Z]' "$source_dir/include/velmor/app.h" |
  tr -d ' (' | grep -v '^VELMOR_APP_\|^VELMOR_API$\|^VELMOR_APP_H$' | sort -u)
for name in $names; do
  grep -q -- "$name" "$work/velmor-app.txt" || fail "$page does not name $name, which velmor/app.h declares"
done
echo "functions and statuses of velmor/app.h, all in the page: $(echo $names)"

[ "$failures" -eq 0 ] || exit 1
echo "all pages render and name their programs' options and the library's functions"
