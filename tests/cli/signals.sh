#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGUSR1 (one of the signals whose default would end
# the program at once) during a long job of the command-line program: it must
# end within 3 s of the signal with the status 128 + the signal, and leave
# neither the output nor its partial file behind.
#
#   signals.sh <velkor program> <source tree>
set -euo pipefail
cli=${1:?usage: signals.sh <velkor program> <source tree>}
root=${2:?usage: signals.sh <velkor program> <source tree>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# About 5 s on one thread: the sample photograph by 4 with the 'best' model.
for signal in TERM INT USR1; do
  out="$work/out_$signal.png"
  "$cli" upscale "$root/data/sample/honey-bee.png" "$out" --scale 4 --model best --threads 1 --quiet &
  pid=$!
  sleep 1.5
  kill -s "$signal" "$pid"
  sent=$(date +%s%N)
  status=0
  wait "$pid" || status=$?
  took=$((($(date +%s%N) - sent) / 1000000))   # ms
  number=$(kill -l "$signal")
  echo "SIG$signal: exit status $status after $took ms"
  if [ "$status" -ne $((128 + number)) ]; then
    echo "signals.sh: SIG$signal gave exit status $status, not $((128 + number))" >&2
    exit 1
  fi
  if [ "$took" -ge 3000 ]; then
    echo "signals.sh: SIG$signal took $took ms to end the program" >&2
    exit 1
  fi
  if [ -n "$(ls -A "$work")" ]; then
    echo "signals.sh: SIG$signal left files behind: $(ls -A "$work")" >&2
    exit 1
  fi
done
