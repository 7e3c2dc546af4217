#!/usr/bin/env bash
# Runs the README's runnable command blocks against a build, as a reader would paste them into one
# terminal, and checks that they print what the README says they print:
#   tests/docs/readme_blocks_test.sh [--with-browsers] SOURCE_DIR BUILD_DIR
#
# A runnable block is a fenced block right after the line "<!-- runnable -->", or
# "<!-- runnable needs=PROGRAM,... -->" when it needs programs that not every machine has (a
# browser). Without --with-browsers, blocks that need something are left out; with it, all run.
# A program they need that is missing, which `make test` installs, fails the test; it is skipped
# (77) only when Chromium, run by a normal user, can start no sandbox here (no user namespaces and
# no chromium-sandbox).
#
# The blocks run one after another in one bash, in a fresh home and temporary folders, from a
# copy of the checkout's layout: SOURCE_DIR's examples, and BUILD_DIR's programs in build/release
# as `make build` leaves them. The programs that ship are installed with `cmake --install` into a
# temporary prefix at the front of PATH, standing in for `sudo cmake --install build/release`.
# Run by root, everything runs a second time as another user (nobody), from a copy of its own.
#
# Lines "#> TEXT" in a block are what it prints (standard output and error together): each run of
# such lines must appear as consecutive lines of that block's output, the runs in order, where
# "…" stands for any text. A block that does not finish within the time allowed fails the test.
set -uo pipefail

with_browsers=false
if [ "${1:-}" = --with-browsers ]; then
  with_browsers=true
  shift
fi
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
readme="$source_dir/README.md"
other_user=65534

work=$(mktemp -d /tmp/velmor-readme.XXXXXX)
chmod 755 "$work"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# --- The blocks ---------------------------------------------------------------------------------
# Writes block N's text to $work/blocks/N.sh and what it needs to $work/blocks/N.needs.
mkdir "$work/blocks"
awk -v out="$work/blocks" '
  /^<!-- runnable( needs=[^ ]+)? -->$/ { marked = 1; needs = $0
    gsub(/^<!-- runnable|-->$|needs=/, "", needs); gsub(/,/, " ", needs); next }
  marked && /^```/ && !inside { inside = 1; count++; printf "%s", needs > (out "/" count ".needs"); next }
  inside && /^```/ { inside = 0; marked = 0; close(out "/" count ".sh"); next }
  inside { print > (out "/" count ".sh"); next }
  { marked = 0 }
  END { print count + 0 > (out "/count") }
' "$readme"
count=$(cat "$work/blocks/count")
if [ "$count" -eq 0 ]; then
  echo "FAIL: no runnable block in $readme"
  exit 1
fi

missing=()
chosen=()
for ((n = 1; n <= count; n++)); do
  needs=$(cat "$work/blocks/$n.needs")
  if [ -n "${needs// /}" ] && ! $with_browsers; then continue; fi
  for program in $needs; do
    case " ${missing[*]} " in *" $program "*) continue ;; esac
    command -v "$program" >/dev/null || missing+=("$program")
  done
  chosen+=("$n")
done
if [ ${#missing[@]} -gt 0 ]; then
  packages=$(for program in "${missing[@]}"; do
    case $program in gtk-launch) echo libgtk-3-bin ;; *) echo "$program" ;; esac
  done | sort -u | tr '\n' ' ')
  echo "FAIL: not installed: ${missing[*]} (Debian: ${packages% }; scripts/install-deps.sh browser installs them)"
  exit 1
fi
echo "README: $count runnable blocks; running ${chosen[*]}"

# One script of the chosen blocks, each announced by a line the checker finds it by.
{
  echo "cd \"\$VELMOR_README_CHECKOUT\""
  for n in "${chosen[@]}"; do
    echo "echo '@@ block $n'"
    cat "$work/blocks/$n.sh"
    echo
  done
  echo "echo '@@ end'"
  # A block may leave a program running in the background, as a reader's terminal would.
  echo 'kill $(jobs -p) 2>/dev/null; wait'
} >"$work/blocks/all.sh"

# --- The world they run in -----------------------------------------------------------------------
# Makes, under $1, a checkout's layout, a prefix with the installed programs, a home and a
# temporary folder, all owned by user $2.
make_world() {
  local root=$1 owner=$2
  mkdir -p "$root/checkout/build/release" "$root/home" "$root/tmp"
  cp -r "$source_dir/examples" "$root/checkout/"
  for program in velmor-bridge velmor-register velmor-companion velmor-frame; do
    cp "$build_dir/$program" "$root/checkout/build/release/"
  done
  cmake --install "$build_dir" --prefix "$root/prefix" >"$root/install.log" 2>&1 || {
    cat "$root/install.log"
    return 1
  }
  chmod -R a+rX "$root"
  chown -R "$owner" "$root"
}

# Runs the script as user $2 in the world under $1; its output goes to $1/output.
run_blocks() {
  local root=$1 user=$2
  local as_user=()
  [ "$user" = "$(id -u)" ] || as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups --)
  # In a session of its own, so that whatever the blocks leave behind can be stopped as a group
  # (timeout --foreground keeps them in that group).
  setsid "${as_user[@]}" env -i \
    PATH="$root/prefix/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
    HOME="$root/home" TMPDIR="$root/tmp" LANG=C.UTF-8 USER="$(id -nu "$user")" \
    VELMOR_README_CHECKOUT="$root/checkout" \
    timeout --foreground -k 5 240 bash "$work/blocks/all.sh" >"$root/output" 2>&1 &
  local session=$!
  wait "$session"
  kill -- "-$session" 2>/dev/null
  return 0
}

# --- The check ------------------------------------------------------------------------------------
# True when output line $1 matches expected line $2, "…" matching any text.
matches() {
  local line=$1 expected=$2 pattern="" rest=$2 piece
  while [[ "$rest" == *…* ]]; do
    piece=${rest%%…*}
    pattern+=$(printf '%q' "$piece")'*'
    rest=${rest#*…}
  done
  [ -n "$rest" ] && pattern+=$(printf '%q' "$rest")
  [ -z "$pattern" ] && pattern="''"
  eval "[[ \"\$line\" == $pattern ]]"
}

# Checks the output under $1 against every chosen block; prints what differs.
check_output() {
  local root=$1 failures=0
  local -a output
  mapfile -t output <"$root/output"
  for n in "${chosen[@]}"; do
    # This block's lines of output.
    local start=-1 end=${#output[@]} i
    for ((i = 0; i < ${#output[@]}; i++)); do
      if [ "${output[i]}" = "@@ block $n" ]; then
        start=$((i + 1))
      elif [ "$start" -ge 0 ] && [[ "${output[i]}" == "@@ "* ]]; then
        end=$i
        break
      fi
    done
    if [ "$start" -lt 0 ]; then
      echo "FAIL: block $n never ran"
      failures=$((failures + 1))
      continue
    fi
    # Its runs of expected lines.
    local -a runs=() run=()
    local line
    while IFS= read -r line; do
      if [[ "$line" == "#>"* ]]; then
        line=${line#\#>}
        run+=("${line# }")
      elif [ ${#run[@]} -gt 0 ]; then
        runs+=("$(printf '%s\n' "${run[@]}")")
        run=()
      fi
    done <"$work/blocks/$n.sh"
    [ ${#run[@]} -gt 0 ] && runs+=("$(printf '%s\n' "${run[@]}")")

    local cursor=$start expected_run
    for expected_run in "${runs[@]}"; do
      local -a want
      mapfile -t want <<<"$expected_run"
      local found=-1 at k
      for ((at = cursor; at + ${#want[@]} <= end && found < 0; at++)); do
        for ((k = 0; k < ${#want[@]}; k++)); do
          matches "${output[at + k]}" "${want[k]}" || break
        done
        [ "$k" -eq ${#want[@]} ] && found=$at
      done
      if [ "$found" -lt 0 ]; then
        echo "FAIL: block $n did not print, as consecutive lines:"
        printf '    %s\n' "${want[@]}"
        failures=$((failures + 1))
      else
        cursor=$((found + ${#want[@]}))
      fi
    done
  done
  if ! grep -qx '@@ end' "$root/output"; then
    echo "FAIL: the blocks did not finish within 240 seconds"
    failures=$((failures + 1))
  fi
  echo "--- what the blocks printed:"
  cat "$root/output"
  echo "---"
  return "$failures"
}

status=0
skipped=false
users=("$(id -u)")
[ "$(id -u)" -eq 0 ] && users+=("$other_user")
for user in "${users[@]}"; do
  root="$work/as-$user"
  echo "== as $(id -nu "$user") (uid $user), in $root"
  make_world "$root" "$user:$(id -g "$user")" || { status=1; continue; }
  run_blocks "$root" "$user"
  # Chromium run by a normal user needs a sandbox: user namespaces, or the setuid helper of the
  # chromium-sandbox package. Without either it stops at once, and what it says is the reason.
  no_sandbox=$(grep -m1 -E 'No usable sandbox|SUID sandbox helper binary' "$root/output")
  if [ -n "$no_sandbox" ]; then
    echo "Chromium, run by $(id -nu "$user"), has no sandbox here: skipping this run. It says:"
    echo "    $no_sandbox"
    skipped=true
    continue
  fi
  if check_output "$root"; then
    echo "every block printed what the README says"
  else
    status=1
  fi
done
[ "$status" -eq 0 ] && $skipped && exit 77
exit "$status"
