#!/usr/bin/env bash
# tools/run_steps.sh, the runner of "make test", against a stand-in make
# whose targets pass or fail as the case says: every step runs even after
# one fails, each is reported with its outcome, the summary names the
# failures, and the exit status is non-zero exactly when a step failed.
#
#   test_run_steps.sh <repository root>
set -uo pipefail
root=${1:?usage: test_run_steps.sh <repository root>}
runner=$root/tools/run_steps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in make: logs its arguments, then exits with the status that
# FAKE_STATUS gives its target ("target=status ..."), 0 for any other.
cat > "$work/make" <<'EOF'
#!/usr/bin/env bash
echo "$*" >> "$FAKE_LOG"
target=${!#}
for pair in $FAKE_STATUS; do
  [ "${pair%%=*}" = "$target" ] && exit "${pair#*=}"
done
exit 0
EOF
chmod +x "$work/make"

table='one    t-one    the first step
two    t-two    the second step, with a longer reason
three  t-three  the third step'

failures=0
fail() {
  echo "FAIL: $case_name: $*"
  failures=$((failures + 1))
}

# case <name> <statuses> <expected exit> <expected targets made> <expected
# summary verdict> [step...]
case_() {
  case_name=$1
  local statuses=$2 want_exit=$3 want_made=$4 want_verdict=$5
  shift 5
  : > "$work/log"
  FAKE_LOG=$work/log FAKE_STATUS=$statuses MAKE=$work/make JOBS=3 TEST_STEPS=$table \
    "$runner" "$@" > "$work/out" 2> "$work/err"
  local got_exit=$?
  [ "$got_exit" = "$want_exit" ] || fail "exit status $got_exit, expected $want_exit"
  local made
  made=$(awk '{ print $NF }' "$work/log" | paste -sd ' ')
  [ "$made" = "$want_made" ] || fail "made '$made', expected '$want_made'"
  if [ -n "$want_made" ]; then
    grep -qvx -- '--no-print-directory JOBS=3 t-[a-z]*' "$work/log" && fail "make arguments: $(cat "$work/log")"
    grep -qE "^total +[0-9]+ s  $want_verdict \\([0-9]+ min [0-9]+ s\\)\$" "$work/out" ||
      fail "no total line '$want_verdict' in: $(cat "$work/out")"
    # One line after each step, and one summary row each, with its outcome.
    for target in $want_made; do
      local step=${target#t-} status=0 outcome=pass
      for pair in $statuses; do
        [ "${pair%%=*}" = "$target" ] && status=${pair#*=}
      done
      [ "$status" != 0 ] && outcome="FAIL (exit $status)"
      grep -qE "^== $step: [0-9]+ s, ${outcome/(/\\(}\$" "$work/out" || fail "no step line for $step ($outcome)"
      grep -qE "^$step +$target +[0-9]+ s  ${outcome/(/\\(}\$" "$work/out" || fail "no summary row for $step ($outcome)"
    done
  else
    [ -s "$work/out" ] && fail "output although no step ran: $(cat "$work/out")"
    grep -q "no test step named 'four'; the steps are: one two three\\." "$work/err" ||
      fail "message: $(cat "$work/err")"
  fi
}

case_ "every step passes" "" 0 "t-one t-two t-three" "all 3 steps passed"
case_ "a failure in the middle" "t-two=3" 1 "t-one t-two t-three" "1 of 3 steps failed: two"
case_ "the first and the last fail" "t-one=2 t-three=1" 1 "t-one t-two t-three" "2 of 3 steps failed: one three"
case_ "steps by name, in the order given" "t-one=2" 1 "t-three t-one" "1 of 2 steps failed: one" three one
case_ "a name not in the table" "" 2 "" "" one four

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "run_steps.sh: every case as expected"
