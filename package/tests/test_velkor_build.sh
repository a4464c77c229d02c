#!/usr/bin/env bash
# The MEX modules built from inside Octave with velkor_build, in a copy of
# the repository's files: velkor_build's own checks (check_velkor_build.m),
# every Octave test script against those modules, and velkor_upscale's
# results, equal bit for bit to those of the modules in the folder given
# (make build's build/mex).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
reference=$(cd "${1:?usage: test_velkor_build.sh <folder of the modules of make build>}" && pwd)
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
elapsed() { local t=$((($(date +%s%N) - $1) / 100000000)); echo "$((t / 10)).$((t % 10))"; }
octave() { octave-cli --no-gui --norc --no-history --quiet --path "$root/tests/octave/lib" "$@"; }

# The files of the repository (tracked, or new and not ignored), no build.
mkdir "$work/copy"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | \
   xargs -0 sh -c 'for f; do [ -e "$f" ] && cp --parents "$f" "$0"; done' "$work/copy")

start=$(date +%s%N)
VELKOR_COPY=$work/copy VELKOR_WORK=$work octave "$root/package/tests/check_velkor_build.m"
echo "== velkor_build and its checks: $(elapsed "$start") s"

start=$(date +%s%N)
mkdir "$work/logs"
ls "$root"/tests/octave/test_*.m | xargs -P "$jobs" -I{} sh -c '
  log="$1/logs/$(basename "$2" .m).log"
  if VELKOR_ROOT="$3" VELKOR_MEX_DIR="$1/copy/mex" octave-cli --no-gui --norc --no-history --quiet \
       --path "$3/tests/octave/lib" "$2" > "$log" 2>&1; then
    echo "ok   $(basename "$2")"
  else
    echo "FAIL $(basename "$2")"; tail -n 30 "$log"; exit 255
  fi' sh "$work" {} "$root"
echo "== the Octave test scripts against velkor_build's modules: $(elapsed "$start") s"

mkdir "$work/cases"
export VELKOR_ROOT=$root VELKOR_CASES=$work/cases
octave "$root/package/tests/write_cases.m"
for build in reference velkor_build; do
  if [ $build = reference ]; then dir=$reference; else dir=$work/copy/mex; fi
  VELKOR_MEX_DIR=$dir VELKOR_RESULTS=$work/$build.mat \
    octave --eval "addpath('$root/toolbox'); velkor_setup; run('$root/package/tests/upscale_results.m')"
done
VELKOR_EXPECTED=$work/reference.mat VELKOR_RESULTS=$work/velkor_build.mat octave "$root/package/tests/compare_results.m"
