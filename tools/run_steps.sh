#!/usr/bin/env bash
# Runs test steps one after another and reports on each:
#
#   run_steps.sh [STEP...]
#
# The steps come from TEST_STEPS (the Makefile's table, exported to this
# script): one step a line, its name, the make target that runs it and
# the fault it catches. Without arguments every step of the table runs, in
# its order; with names, those steps in the order given. Each step is
# "$MAKE <target>" (make when MAKE is unset) with JOBS passed on when set;
# its output goes through unchanged and is followed by
# "== <step>: N s, pass" or "== <step>: N s, FAIL (exit S)". A failing step
# does not stop the run, so that one run shows every failure; an interrupt
# does. At the end, a summary of every step's target, time and outcome,
# and the total; the exit status is 1 if any step failed, 2 for a name
# that is not in the table (before any step runs).
set -uo pipefail

make_cmd=${MAKE:-make}
if [ -z "${TEST_STEPS:-}" ]; then
  echo "run_steps.sh: TEST_STEPS is empty: run it from make (make test, make test-quick)." >&2
  exit 2
fi

declare -A target_of
table=()
while read -r name target _; do
  [ -n "$name" ] || continue
  target_of[$name]=$target
  table+=("$name")
done <<< "$TEST_STEPS"

if [ $# -gt 0 ]; then
  steps=("$@")
else
  steps=("${table[@]}")
fi
for name in "${steps[@]}"; do
  if [ -z "${target_of[$name]+set}" ]; then
    echo "run_steps.sh: there is no test step named '$name'; the steps are: ${table[*]}." >&2
    exit 2
  fi
done

make_args=(--no-print-directory)
[ -n "${JOBS:-}" ] && make_args+=("JOBS=$JOBS")

# An interrupt ends the run here, after the step it stopped.
trap 'echo "== interrupted"; exit 130' INT TERM

run_start=$(date +%s)
seconds=()
outcomes=()
failed=()
for name in "${steps[@]}"; do
  target=${target_of[$name]}
  echo "== $name: make $target"
  start=$(date +%s)
  $make_cmd "${make_args[@]}" "$target"
  status=$?
  took=$(($(date +%s) - start))
  if [ "$status" -eq 0 ]; then
    outcome=pass
  else
    outcome="FAIL (exit $status)"
    failed+=("$name")
  fi
  seconds+=("$took")
  outcomes+=("$outcome")
  echo "== $name: $took s, $outcome"
done
total=$(($(date +%s) - run_start))

width=4
for name in "${steps[@]}" "${target_of[@]}"; do
  [ ${#name} -gt "$width" ] && width=${#name}
done
echo
echo "== summary"
printf '%-*s  %-*s  %6s  %s\n' "$width" step "$width" target time outcome
for i in "${!steps[@]}"; do
  printf '%-*s  %-*s  %4d s  %s\n' "$width" "${steps[$i]}" "$width" "${target_of[${steps[$i]}]}" \
    "${seconds[$i]}" "${outcomes[$i]}"
done
if [ ${#failed[@]} -eq 0 ]; then
  verdict="all ${#steps[@]} steps passed"
else
  verdict="${#failed[@]} of ${#steps[@]} steps failed: ${failed[*]}"
fi
printf '%-*s  %-*s  %4d s  %s (%d min %d s)\n' "$width" total "$width" "" "$total" "$verdict" \
  $((total / 60)) $((total % 60))
[ ${#failed[@]} -eq 0 ]
