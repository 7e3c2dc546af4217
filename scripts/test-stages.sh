#!/usr/bin/env bash
# Runs the stages of `make test` one after another, each whatever became of those before, and
# says where each stands: a line when it ends, the state of all of them when one fails and at the
# end (passed, failed and skipped tests, where the stage runs ctest, and its time), then the
# closing lines "stages: N passed, N failed" and "tests: N passed, N failed, N skipped".
#   scripts/test-stages.sh 'NAME=COMMAND' ...
# Each stage's output goes to the terminal and to build/test-stages/<number>-<name>.log. Status 0
# when every stage passed, 1 otherwise (130 when interrupted).
set -uo pipefail
log_dir=build/test-stages
rm -rf "$log_dir"
mkdir -p "$log_dir"

names=()
commands=()
for stage in "$@"; do
  names+=("${stage%%=*}")
  commands+=("${stage#*=}")
done
outcomes=()  # per stage: "passed", "FAILED" or "" while not run
details=()
total_passed=0 total_failed=0 total_skipped=0

duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# What ctest said in `log`: "TESTS FAILED SKIPPED", summed over its runs there, or nothing.
ctest_counts() {
  local log=$1
  grep -Eq '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$' "$log" || return 0
  local skipped
  skipped=$(grep -Ec '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log")
  awk -v skipped="$skipped" '/^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$/ {
    failed += $4; total += $NF } END { print total, failed, skipped }' "$log"
}

summary() {
  local heading=$1 i
  echo
  echo "== make test: $heading"
  for i in "${!names[@]}"; do
    printf '   %-20s %-8s %s\n' "${names[$i]}" "${outcomes[$i]:-not run}" "${details[$i]:-}"
  done
}

trap 'summary "interrupted"; exit 130' INT TERM

for i in "${!names[@]}"; do
  log="$log_dir/$((i + 1))-$(echo "${names[$i]}" | tr -c 'A-Za-z0-9+\n' '-').log"
  echo "== make test: stage $((i + 1)) of ${#names[@]}, ${names[$i]}: ${commands[$i]}"
  started=$(date +%s)
  bash -c "${commands[$i]}" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  seconds=$(($(date +%s) - started))
  read -r total failed skipped <<<"$(ctest_counts "$log")"
  if [ -n "${total:-}" ]; then
    passed=$((total - failed - skipped))
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    total_skipped=$((total_skipped + skipped))
    counts="$passed passed, $failed failed, $skipped skipped"
  else
    counts="no ctest run"
  fi
  if [ "$status" -eq 0 ]; then
    outcomes[$i]=passed
    details[$i]="$counts; $(duration "$seconds")"
  else
    outcomes[$i]=FAILED
    details[$i]="$counts; $(duration "$seconds"); status $status, $log"
  fi
  echo "== make test: ${names[$i]} ${outcomes[$i]}: ${details[$i]}"
  [ "$status" -eq 0 ] || summary "where each stage stands, ${names[$i]} having failed"
done

summary "where each stage stands"
stages_failed=0
for outcome in "${outcomes[@]}"; do
  [ "$outcome" = passed ] || stages_failed=$((stages_failed + 1))
done
echo "stages: $((${#names[@]} - stages_failed)) passed, $stages_failed failed"
echo "tests: $total_passed passed, $total_failed failed, $total_skipped skipped"
[ "$stages_failed" -eq 0 ]
