#!/usr/bin/env bash
# Builds an older commit of this repository on its own, so that today's
# pass can be timed against it side by side:
#
#   bench/build_commit.sh [COMMIT] [DIR] [TARGET ...]
#
# COMMIT (default 684500c, the pass the speed work started from) is taken
# out of git with `git archive` (the tracked files of that commit, without
# data/) into DIR/src, configured as a Release build in DIR/build (no
# tests, Octave modules on) and built for TARGET (default the pass module
# VelkorSuperRes_interface_mex; velkor_bench needs -DVELKOR_BENCH=ON, given
# through VELKOR_CMAKE_ARGS). DIR defaults to build-commit-COMMIT at the top
# of this checkout. A DIR/src that already holds COMMIT is built again
# without a new copy. The last line printed is DIR/build/mex, the folder of
# its MEX modules, for VELKOR_MEX_DIR.
#
# The build uses JOBS parallel jobs (default 6) and the compiler of the
# environment (CC, CXX). Timing both builds in alternating processes:
# bench/README.md, "Against an older commit".
set -euo pipefail
commit=${1:-684500c}
root=$(cd "$(dirname "$0")/.." && pwd)
full=$(git -C "$root" rev-parse --verify "$commit^{commit}")
dir=${2:-$root/build-commit-$commit}
shift $(($# < 2 ? $# : 2))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(VelkorSuperRes_interface_mex)

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ "$(cat "$dir/src/.commit" 2>/dev/null)" != "$full" ]; then
  rm -rf "$dir/src" "$dir/build"
  mkdir -p "$dir/src"
  git -C "$root" archive --format=tar "$full" -- . ':(exclude)data' | tar -x -C "$dir/src"
  echo "$full" > "$dir/src/.commit"
fi
# shellcheck disable=SC2086  # VELKOR_CMAKE_ARGS holds several words
cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF \
  -DVELKOR_OCTAVE=ON -DVELKOR_MATLAB=OFF ${VELKOR_CMAKE_ARGS:-} > "$dir/configure.log" 2>&1 ||
  { tail -n 40 "$dir/configure.log"; exit 1; }
cmake --build "$dir/build" -j "${JOBS:-6}" --target "${targets[@]}" > "$dir/build.log" 2>&1 ||
  { tail -n 40 "$dir/build.log"; exit 1; }
echo "built ${full:0:7} in $dir/build (${targets[*]})"
echo "$dir/build/mex"
