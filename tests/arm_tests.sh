#!/usr/bin/env bash
# The C++ tests of a 64-bit ARM build (cmake/aarch64-linux-gnu.cmake) under
# qemu-user, then its fingerprints against those of the Linux build with
# OpenMP:
#
#   arm_tests.sh <aarch64 build folder> <reference velkor_fingerprint>
#
# Every C++ test program runs: under qemu on two cores the whole suite
# takes well under a minute, so no selection is needed. ctest runs each
# program through the emulator the build found (CMAKE_CROSSCOMPILING_EMULATOR).
set -euo pipefail
usage="usage: arm_tests.sh <aarch64 build folder> <reference velkor_fingerprint>"
build=$(cd "${1:?$usage}" && pwd)
reference=${2:?$usage}
here=$(cd "$(dirname "$0")" && pwd)

qemu=$(sed -n 's/^VELKOR_QEMU:FILEPATH=//p' "$build/CMakeCache.txt")
if [ -z "$qemu" ] || [ ! -x "$qemu" ]; then
  echo "arm_tests.sh: the build found no qemu-aarch64 (VELKOR_QEMU in $build/CMakeCache.txt)" >&2
  exit 1
fi
# The aarch64 dynamic loader and shared libraries, for qemu's -L.
sysroot=$(sed -n 's/^VELKOR_ARM_SYSROOT:PATH=//p' "$build/CMakeCache.txt")

(cd "$build" && ctest --output-on-failure -j "${JOBS:-$(nproc)}")

echo "== fingerprints of the aarch64 build against the Linux build's"
"$here/compare_fingerprints.sh" "$reference" several "$qemu" -L "$sysroot" "$build/tests/velkor_fingerprint"
