#!/usr/bin/env bash
# Shows the bridge at work in a throw-away home folder:
#   scripts/demo.sh BUILD_DIR
# Starts velmor-companion (standing in for the app), relays a few messages through the real
# velmor-bridge, then stops the companion and shows what a browser gets when the app is absent.
# Needs only bash, coreutils and the programs in BUILD_DIR. Ends with status 1 when something
# did not go as shown.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/velmor-bridge" ]; then
  echo "usage: scripts/demo.sh BUILD_DIR   (a build folder holding velmor-bridge)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
bridge="$build/velmor-bridge"
companion="$build/velmor-companion"
frame="$build/velmor-frame"

# Right under /tmp, not under $TMPDIR: on macOS that is a long /var/folders/... path, and the
# socket's path in this home would pass the 103 bytes that a socket address holds.
demo_home=$(mktemp -d /tmp/velmor-demo.XXXXXX)
companion_pid=""
bridge_pid=""
decoder_pid=""
cleanup() {
  exec 3>&- 4<&- 5<&-
  for pid in $bridge_pid $decoder_pid $companion_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$demo_home"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$demo_home"
unset XDG_DATA_HOME
failures=0
problem() {
  echo "  !! $*"
  failures=$((failures + 1))
}

show_stderr() {
  if [ -s "$1" ]; then
    while IFS= read -r line; do echo "    | $line"; done <"$1"
  else
    echo "    (nothing)"
  fi
}

echo "== Velmor bridge demo =="
echo "Temporary home: $demo_home (XDG_DATA_HOME unset)"
echo

# --- The app is running ----------------------------------------------------------------------
# Its one line comes through a pipe, read as soon as it is written; the pipe ends at once if the
# companion ends without listening. Held open to the end, so that nothing it writes is lost.
mkfifo "$demo_home/companion.out"
"$companion" >"$demo_home/companion.out" 2>"$demo_home/companion.err" &
companion_pid=$!
exec 4<"$demo_home/companion.out"
ready=""
IFS= read -r ready <&4 || true
if [[ "$ready" != "velmor-companion: listening on "* ]]; then
  echo "velmor-companion did not start:"
  show_stderr "$demo_home/companion.err"
  exit 1
fi
echo "Started the stand-in app: $ready"
echo

# The bridge ends as soon as its input ends, so its input is a pipe held open here until every
# reply is back, as a browser holds it open while the extension talks.
# Each reply is read from the decoder as it comes; the decoder's output ends when the bridge's
# does, so a missing reply shows as that end, never as a wait cut short.
mkfifo "$demo_home/to-bridge" "$demo_home/from-bridge" "$demo_home/replies"
"$frame" decode <"$demo_home/from-bridge" >"$demo_home/replies" &
decoder_pid=$!
"$bridge" <"$demo_home/to-bridge" >"$demo_home/from-bridge" 2>"$demo_home/bridge.err" &
bridge_pid=$!
exec 3>"$demo_home/to-bridge"
exec 5<"$demo_home/replies"

large_text=$(printf '%*s' 100000 '' | tr ' ' 'x')
messages=(
  '{"ping":1}'
  '{"text":"Grüße aus Köln – 東京 ✓"}'
  "{\"blob\":\"$large_text\"}"
)
titles=("a ping" "non-ASCII text" "a larger message")

shorten() {
  if [ ${#1} -gt 72 ]; then
    echo "${1:0:40}…${1: -12} ($(printf '%s' "$1" | wc -c) bytes)"
  else
    echo "$1"
  fi
}

echo "One bridge, as a browser starts it, relays three messages to the app and back:"
for index in "${!messages[@]}"; do
  message=${messages[$index]}
  printf '%s\n' "$message" | "$frame" encode --hold 0 >&3
  count=$((index + 1))
  reply=""
  replied=true
  IFS= read -r reply <&5 || replied=false
  echo "-- $count. ${titles[$index]}"
  echo "   sent:      $(shorten "$message")"
  if ! $replied; then
    problem "no reply: the bridge's output ended"
  else
    echo "   came back: $(shorten "$reply")"
    [ "$reply" == "$message" ] && echo "   identical: yes" || problem "the reply differs"
  fi
done
exec 3>&-
status=0
wait "$bridge_pid" || status=$?
bridge_pid=""
wait "$decoder_pid" || true
decoder_pid=""
exec 5<&-
echo
echo "Its input closed, the bridge ended with status $status (expected 0). Its stderr:"
show_stderr "$demo_home/bridge.err"
[ "$status" -eq 0 ] || problem "unexpected status $status"
echo

# --- The app is not running ------------------------------------------------------------------
socket_path=${ready#velmor-companion: listening on }
kill -TERM "$companion_pid"
wait "$companion_pid" || true
companion_pid=""
exec 4<&-
[ -e "$socket_path" ] && problem "the companion left its socket behind"
echo "Stopped the stand-in app; its socket is gone. Now the bridge cannot reach the app:"
echo "it asks the system to start it, retries for about 3 seconds, then answers with an error."
echo "(waiting about 3 seconds...)"
set +e
printf '{"ping":1}\n' | "$frame" encode | "$bridge" 2>"$demo_home/bridge.err" \
  | "$frame" decode >"$demo_home/error-reply"
status=${PIPESTATUS[2]}
set -e
echo "Reply:"
while IFS= read -r line; do echo "    $line"; done <"$demo_home/error-reply"
echo "Stderr:"
show_stderr "$demo_home/bridge.err"
while IFS= read -r line; do
  if [[ -n "$line" && "$line" != "[VelmorBridge] "* ]]; then
    echo "    (lines without [VelmorBridge] come from the launch command, which writes to the"
    echo "     bridge's standard error; here it could not start the app either)"
    break
  fi
done <"$demo_home/bridge.err"
echo "Status: $status (expected 1)"
[ "$status" -eq 1 ] || problem "unexpected status $status"
error_reply=$(cat "$demo_home/error-reply")
[[ "$error_reply" == *'"app_unavailable"'* ]] || problem "the reply lacks app_unavailable"

echo
if [ "$failures" -gt 0 ]; then
  echo "Demo finished with $failures problem(s)."
  exit 1
fi
echo "Demo finished."
