#!/usr/bin/env bash
# The speed of velkor_upscale(img, 2) on an RGB uint8 image of 1024 x 1024
# (bench/time_velkor_upscale.m) with the modules of each route a user
# builds or installs by, side by side in alternating Octave processes:
#
#   bench/compare_routes.sh [ROUNDS] [REFERENCE_ROOT]
#
#   cmake         build/mex of "make build" (built here when missing)
#   package       "make dist", then "pkg install" into a folder of its own
#   velkor_build  the modules velkor_build compiles inside Octave
#   reference     REFERENCE_ROOT/build/mex with REFERENCE_ROOT/toolbox, when
#                 given: another checkout's build, such as one made with
#                 -march=native, to hold the routes against
#
# Each round runs every route once on one thread and once on all threads,
# the routes in turn, so that all see the machine in the same state; each
# run prints the median of RUNS calls (default 5). The table gives, per
# route and thread count, the median and range of the rounds' medians and
# the ratio of the median to the reference's (or to cmake's). Then the
# whole job with the core alone (bench/job_timer.cpp) on one thread for the
# Windows build under Wine against the Linux build, when build-win holds
# velkor_job_timer.exe (make test-windows with -DVELKOR_BENCH=ON).
set -euo pipefail
rounds=${1:-3}
reference=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
octave() { octave-cli --no-gui --norc --no-history --quiet "$@"; }
cd "$root"

[ -f build/mex/VelkorUpscale_interface_mex.mex ] || make build
tarball=$(package/make_package.sh "$work/dist" | tail -n 1)
# The package's own prefix and lists, the global one the machine's without
# any velkor entry, so that the package route's sessions know of no velkor
# but the one installed here (see package/tests/test_package.sh).
VELKOR_GLOBAL_LIST=$work/global_packages octave package/tests/global_list_without_velkor.m > /dev/null
pkgenv="pkg prefix $work/pkg $work/pkg; pkg local_list $work/octave_packages; pkg global_list $work/global_packages;"
(cd "$work" && octave --eval "$pkgenv pkg install -local '$tarball'") > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
octave --eval "addpath('$root/toolbox'); velkor_build('$work/velkor_build', 'Verbose', false);" > "$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }

routes=(cmake package velkor_build)
[ -n "$reference" ] && routes+=(reference)
# run <route> <threads>: one line of time_velkor_upscale.m
run() {
  local setup
  case $1 in
    cmake) setup="addpath('$root/toolbox'); setenv('VELKOR_MEX_DIR', '$root/build/mex'); velkor_setup;" ;;
    package) setup="$pkgenv pkg load velkor;" ;;
    velkor_build) setup="addpath('$root/toolbox'); setenv('VELKOR_MEX_DIR', '$work/velkor_build'); velkor_setup;" ;;
    reference) setup="addpath('$reference/toolbox'); setenv('VELKOR_MEX_DIR', '$reference/build/mex'); velkor_setup;" ;;
  esac
  (cd "$work" && OMP_NUM_THREADS=$2 octave --eval "$setup source('$root/bench/time_velkor_upscale.m');" 2>&1 |
    grep '^velkor_upscale')
}
all=$(nproc)
for ((r = 1; r <= rounds; ++r)); do
  for threads in 1 "$all"; do
    for route in "${routes[@]}"; do
      line=$(run "$route" "$threads")
      echo "round $r, $route, $threads threads: $line"
      echo "$route $threads $(echo "$line" | sed -n 's/.*median \([0-9.]*\) ms.*/\1/p')" >> "$work/medians"
    done
  done
done

base=${reference:+reference}
base=${base:-cmake}
echo
echo "| route | threads | median of the rounds (ms) | range (ms) | / $base |"
echo "|---|---|---|---|---|"
for threads in 1 "$all"; do
  basemed=$(awk -v r="$base" -v t="$threads" '$1 == r && $2 == t {print $3}' "$work/medians" | sort -n |
    awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
  for route in "${routes[@]}"; do
    awk -v r="$route" -v t="$threads" '$1 == r && $2 == t {print $3}' "$work/medians" | sort -n |
      awk -v r="$route" -v t="$threads" -v b="$basemed" \
        '{v[NR] = $1} END {m = v[int((NR + 1) / 2)]; printf "| %s | %s | %.1f | %.1f .. %.1f | %.2fx |\n", r, t, m, v[1], v[NR], m / b}'
  done
done

# The Windows build under Wine against the Linux build, one thread.
win=$root/build-win/bench/velkor_job_timer.exe
linux=$root/build-bench/bench/velkor_job_timer
if [ -x "$win" ] && [ -x "$linux" ]; then
  wine=$(sed -n 's/^VELKOR_WINE:FILEPATH=//p' "$root/build-win/CMakeCache.txt")
  export WINEPREFIX=$root/build-win/wine WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
  echo
  for ((r = 1; r <= rounds; ++r)); do
    echo "round $r, linux: $("$linux" 5 1 | tail -n 1)"
    echo "round $r, wine:  $("$wine" "$win" 5 1 | tr -d '\r' | tail -n 1)"
  done
else
  echo
  echo "(no Windows comparison: build $win and $linux first)"
fi
