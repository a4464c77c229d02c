#!/usr/bin/env bash
# Runs velkor_bench N times and prints, per case and thread count, the
# median and the range (lowest..highest) over the runs of production's
# speed, the baseline's speed, their ratio, production's parallel efficiency
# and its nominal GFLOP/s (and of compute's efficiency and GFLOP/s), as a
# Markdown table. Each run keeps velkor_bench's own default minimum time.
#
#   bench/repeat.sh N [velkor_bench arguments...]
#   bench/repeat.sh 5 --inputs=build-bench/inputs
#
# The binary is build-bench/bench/velkor_bench, or $VELKOR_BENCH. Every
# run's whole output is kept in a folder named at the end. A run that
# fails (a mismatch in its bit checks, for one) stops the script with its
# status.
set -euo pipefail

if [[ $# -lt 1 || ! $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 N [velkor_bench arguments...]" >&2
  exit 2
fi
runs=$1
shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=${VELKOR_BENCH:-$root/build-bench/bench/velkor_bench}
if [[ ! -x $bench ]]; then
  echo "$bench is not built: run make bench, or set VELKOR_BENCH to the binary" >&2
  exit 2
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/velkor-repeat.XXXXXX")
for ((i = 1; i <= runs; i++)); do
  echo "run $i of $runs: $bench $*" >&2
  status=0
  "$bench" --benchmark_color=false "$@" >"$logs/run-$i.txt" 2>&1 || status=$?
  if ((status != 0)); then
    grep -E '^(MISMATCH|  )' "$logs/run-$i.txt" | head -n 40 >&2 || true
    echo "run $i failed with status $status; its output is in $logs/run-$i.txt" >&2
    exit "$status"
  fi
done

cat "$logs"/run-*.txt | grep '^RESULT ' | awk -v runs="$runs" '
  # The median and range of the values of one metric, "-" when none.
  function summary(key, metric, format, suffix,    n, i, j, v, t, median, text) {
    n = count[key, metric]
    if (n == 0) return "-"
    for (i = 1; i <= n; ++i) v[i] = value[key, metric, i]
    for (i = 2; i <= n; ++i)
      for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    median = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    text = sprintf(format suffix, median)
    if (n > 1) text = text sprintf(" (" format ".." format suffix ")", v[1], v[n])
    return text
  }
  {
    name = ""; threads = ""
    for (f = 2; f <= NF; ++f) {
      split($f, kv, "=")
      if (kv[1] == "case") name = kv[2]
      else if (kv[1] == "threads") threads = kv[2]
      else field[kv[1]] = kv[2]
    }
    if (name == "memory_read") { delete field; next }
    if (name == "load") {
      loads = loads sprintf("%s%s..%s", loads == "" ? "" : ", ", field["before"], field["after"])
      delete field
      next
    }
    key = name " " threads
    if (!(key in seen)) { seen[key] = 1; order[++keys] = key; caseOf[key] = name; threadsOf[key] = threads }
    for (metric in field)
      if (field[metric] != "-") value[key, metric, ++count[key, metric]] = field[metric]
    delete field
  }
  END {
    printf "Over %d runs: median (lowest..highest)\n\n", runs
    print "| case | threads | production MP/s | baseline MP/s | production / baseline | efficiency | GFLOP/s |"
    print "|---|---:|---:|---:|---:|---:|---:|"
    for (k = 1; k <= keys; ++k) {
      key = order[k]
      printf "| %s | %s | %s | %s | %s | %s | %s |\n", caseOf[key], threadsOf[key],
             summary(key, "mps", "%.2f", ""), summary(key, "baseline_mps", "%.2f", ""),
             summary(key, "ratio_baseline", "%.2f", "x"), summary(key, "efficiency", "%.1f", " %%"),
             summary(key, "gflops", "%.1f", "")
    }
    printf "\nLoad average (1 minute) before..after each run: %s\n", loads
  }'
echo "Every run's output: $logs" >&2
