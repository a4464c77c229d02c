#!/usr/bin/env bash
# All threads against one, on a quiet machine and on a busy one: the load
# is started here, LOAD processes that spin (default: one for each core).
#
#   bench/busy_machine.sh [VARIANT ...]
#
# A VARIANT is LABEL=BUILD[,NAME=VALUE...]: the program BUILD/velkor and
# the modules BUILD/mex, run with the environment variables given (for
# example main=build-main/build,OMP_WAIT_POLICY=passive); the default is
# this=build. Each of ROUNDS rounds (default 5) measures quiet, then busy,
# and in each state every variant in turn:
#   - the program, "velkor upscale" of the 480 x 600 sample photograph x2
#     to JPEG, the whole process, on all threads and with --threads 1,
#     one after the other;
#   - velkor_upscale of the same photograph in octave-cli (busy_machine.m):
#     CALLS calls (default 3) on all threads and on one, alternating in
#     one process; the process's median of each counts.
# It prints every measurement as it goes, then per variant and state the
# median and range over the rounds of the times and of the paired ratio
# one thread / all threads (above 1: the threads help), and the load
# averages seen. Nothing is timed against a limit: it reports, it does
# not judge.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rounds=${ROUNDS:-5}
load=${LOAD:-$(nproc)}
calls=${CALLS:-3}
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(this=build)
photo=data/sample/honey-bee.png
work=$(mktemp -d)
spinners=()

stop_load() {
  local pid
  for pid in "${spinners[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${spinners[@]}"; do wait "$pid" 2> /dev/null || true; done
  spinners=()
}
trap 'stop_load; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

start_load() {
  local i
  for ((i = 0; i < load; ++i)); do
    sh -c 'while :; do :; done' &
    spinners+=($!)
  done
  sleep 1
}

# Sorts a[1..n] in place (POSIX awk has no sort of its own).
sort_awk='function sort(a, n,   i, j, x) { for (i = 2; i <= n; ++i) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; --j) a[j + 1] = a[j]; a[j + 1] = x } }'

now_ms() { echo $(($(date +%s%N) / 1000000)); }
loadavg() { cut -d ' ' -f 1 /proc/loadavg; }

# The build folder and the environment of a variant.
build_of() { local v=${1#*=}; echo "${v%%,*}"; }
env_of() {
  local v=${1#*=}
  [ "$v" = "${v#*,}" ] || echo "${v#*,}" | tr ',' ' '
}

for v in "${variants[@]}"; do
  b=$(build_of "$v")
  [ -x "$b/velkor" ] && [ -d "$b/mex" ] || { echo "no $b/velkor or $b/mex" >&2; exit 2; }
done
command -v octave-cli > /dev/null || { echo "octave-cli is not installed" >&2; exit 2; }

# One measurement: prints "LABEL STATE prog_all prog_one oct_all oct_one load".
measure() {
  local v=$1 state=$2 label=${1%%=*} b e t0 t1 t2 line all one
  b=$(build_of "$v")
  read -r -a e <<< "$(env_of "$v")"
  t0=$(now_ms)
  env "${e[@]}" "$b/velkor" upscale "$photo" "$work/all.jpg" --force --quiet
  t1=$(now_ms)
  env "${e[@]}" "$b/velkor" upscale "$photo" "$work/one.jpg" --force --quiet --threads 1
  t2=$(now_ms)
  line=$(env "${e[@]}" CALLS="$calls" VELKOR_MEX_DIR="$b/mex" octave-cli --no-gui --norc --no-history --quiet \
    --eval "addpath('toolbox'); velkor_setup; source('bench/busy_machine.m')" | tail -n 1)
  all=$(echo "$line" | awk "$sort_awk"' { n = 0; for (i = 3; $i != "one"; ++i) v[++n] = $i; sort(v, n); print v[int((n + 1) / 2)] }')
  one=$(echo "$line" | awk "$sort_awk"' { n = 0; for (i = 1; $i != "one"; ++i); for (++i; i <= NF; ++i) v[++n] = $i; sort(v, n); print v[int((n + 1) / 2)] }')
  echo "$label $state $((t1 - t0)) $((t2 - t1)) $all $one $(loadavg)"
}

echo "# $(nproc) cores, load of $load spinners when busy, $rounds rounds, $calls calls a state in Octave"
echo "# label state program_all_ms program_one_ms octave_all_ms octave_one_ms loadavg"
results=$work/results
for ((r = 1; r <= rounds; ++r)); do
  for state in quiet busy; do
    [ "$state" = busy ] && start_load
    for v in "${variants[@]}"; do measure "$v" "$state" | tee -a "$results"; done
    [ "$state" = busy ] && stop_load
  done
done

echo
echo "| variant | state | program all ms | program one ms | program one/all | octave all ms | octave one ms | octave one/all | load average |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
awk "$sort_awk"'
  function stat(a, n) {
    sort(a, n)
    return sprintf("%s (%s .. %s)", fmt(a[int((n + 1) / 2)]), fmt(a[1]), fmt(a[n]))
  }
  function fmt(x) { return x >= 10 ? sprintf("%.0f", x) : sprintf("%.2f", x) }
  {
    k = $1 SUBSEP $2
    if (!(k in n)) { order[++keys] = k; label[k] = $1; st[k] = $2 }
    i = ++n[k]
    pa[k, i] = $3; po[k, i] = $4; pr[k, i] = $4 / $3
    oa[k, i] = $5; oo[k, i] = $6; orr[k, i] = $6 / $5; la[k, i] = $7
  }
  END {
    for (j = 1; j <= keys; ++j) {
      k = order[j]
      split("", a1); split("", a2); split("", a3); split("", a4); split("", a5); split("", a6); split("", a7)
      for (i = 1; i <= n[k]; ++i) {
        a1[i] = pa[k, i]; a2[i] = po[k, i]; a3[i] = pr[k, i]
        a4[i] = oa[k, i]; a5[i] = oo[k, i]; a6[i] = orr[k, i]; a7[i] = la[k, i]
      }
      m = n[k]
      printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", label[k], st[k], stat(a1, m), stat(a2, m),
        stat(a3, m), stat(a4, m), stat(a5, m), stat(a6, m), stat(a7, m)
    }
  }' "$results"
