#!/usr/bin/env bash
# The instruction-set levels of one build against one another:
#
#   level_fingerprints.sh <velkor_fingerprint> [--no-emulation]
#
# Every level this processor runs, forced with VELKOR_ISA, must give the
# fingerprints of the baseline, on one thread and on four; a level it
# lacks, or a name that is no level, must be refused with a warning and
# the best level used. Then, where qemu-x86_64 is installed, the same
# program on emulated older processors: one without AVX (it must choose
# the baseline and run it without an illegal instruction, the portability
# of the whole build) and one with AVX2 but not AVX-512 (it must choose
# AVX2 and refuse a forced AVX-512); both with the same fingerprints.
# --no-emulation leaves those out, for builds that are not meant to run on
# older processors (-march=native) or that qemu cannot run (sanitizers).
set -euo pipefail
program=${1:?usage: level_fingerprints.sh <velkor_fingerprint> [--no-emulation]}
emulate=yes
[ "${2:-}" = --no-emulation ] && emulate=no
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run <label> <VELKOR_ISA> <threads> [emulator...]: the hashes on stdout,
# the level report in $work/<label>.err
run() {
  local label=$1 isa=$2 threads=$3
  shift 3
  VELKOR_ISA=$isa "$@" "$program" "$threads" 2> "$work/$label.err"
}
# expect <label> <what> <pattern>: the report of run <label> must hold it
expect() {
  if grep -qE "$3" "$work/$1.err"; then
    echo "ok        $1: $2"
  else
    echo "WRONG     $1: $2; the program reported:"
    sed 's/^/  /' "$work/$1.err"
    status=1
  fi
}
# same <label> <expected> <got>
same() {
  if [ "$2" = "$3" ]; then
    echo "same      $1"
  else
    echo "DIFFERENT $1"
    diff <(echo "$2") <(echo "$3") | sed 's/^/  /' || true
    status=1
  fi
}

one=$(run baseline-1 baseline 1)
four=$(run baseline-4 baseline 4)
expect baseline-1 "the baseline, as asked" '^level baseline '
best=$(sed -n 's/^level [a-z0-9]* (best \([a-z0-9]*\))$/\1/p' "$work/baseline-1.err")
echo "          this processor's best level: $best"
runs=yes
for level in avx2 avx512; do
  got1=$(run "$level-1" "$level" 1)
  got4=$(run "$level-4" "$level" 4)
  if [ "$runs" = yes ]; then
    expect "$level-1" "$level, as asked" "^level $level "
  else
    expect "$level-1" "$level refused, $best used" "^level $best "
    expect "$level-1" "a warning names $level" "^warning: VELKOR_ISA asks for $level"
  fi
  same "$level on one thread, as the baseline" "$one" "$got1"
  same "$level on four threads, as the baseline" "$four" "$got4"
  [ "$level" = "$best" ] && runs=no
done
got=$(run unknown-1 sse9 1)
expect unknown-1 "an unknown name refused" '^warning: VELKOR_ISA should be baseline, avx2 or avx512'
expect unknown-1 "the best level used" "^level $best "
same "unknown name, as the baseline" "$one" "$got"

qemu=$(command -v qemu-x86_64 || true)
if [ "$emulate" = no ]; then
  echo "the emulated older processors are left out (--no-emulation)"
elif [ -n "$qemu" ]; then
  got=$(run nehalem-avx2 avx2 4 "$qemu" -cpu Nehalem)
  expect nehalem-avx2 "no AVX: avx2 refused" '^warning: VELKOR_ISA asks for avx2'
  expect nehalem-avx2 "no AVX: the baseline used" '^level baseline \(best baseline\)'
  same "emulated processor without AVX, as the baseline" "$four" "$got"
  got=$(run haswell-avx512 avx512 4 "$qemu" -cpu Haswell)
  expect haswell-avx512 "AVX2 only: avx512 refused" '^warning: VELKOR_ISA asks for avx512'
  expect haswell-avx512 "AVX2 only: avx2 used" '^level avx2 \(best avx2\)'
  same "emulated processor with AVX2 only, as the baseline" "$four" "$got"
else
  echo "qemu-x86_64 not found: the emulated older processors are left out"
fi
exit $status
