#!/usr/bin/env bash
# The C++ tests of a Windows build (cmake/mingw-w64.cmake) under Wine, then
# its fingerprints against those of the Linux build with OpenMP:
#
#   wine_tests.sh <Windows build folder> <reference velkor_fingerprint>
#
# Wine keeps its configuration (the prefix) in the build folder, nothing in
# $HOME. One Wine server runs for the whole script: started here, with Wine's
# own background programs, before ctest, so that ctest does not wait for
# them behind each program that lists its tests; it ends with the script.
set -euo pipefail
build=$(cd "${1:?usage: wine_tests.sh <Windows build folder> <reference velkor_fingerprint>}" && pwd)
reference=${2:?usage: wine_tests.sh <Windows build folder> <reference velkor_fingerprint>}
here=$(cd "$(dirname "$0")" && pwd)

wine=$(sed -n 's/^VELKOR_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
if [ -z "$wine" ] || [ ! -x "$wine" ]; then
  echo "wine_tests.sh: the build found no wine64 (VELKOR_WINE in $build/CMakeCache.txt)" >&2
  exit 1
fi
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

export WINEPREFIX=$build/wine WINEDEBUG=-all
# No desktop menus or file associations (which would go to $HOME), and no
# offer to install Mono or Gecko into a new prefix.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$wineserver" -k || true' EXIT
start=$(date +%s)
"$wine" "$build/tests/velkor_fingerprint.exe" > "$build/wine-start.log" 2>&1 < /dev/null
echo "== Wine started in $(($(date +%s) - start)) s"

(cd "$build" && ctest --output-on-failure -j "${JOBS:-$(nproc)}")

echo "== fingerprints of the Windows build against the Linux build's"
"$here/compare_fingerprints.sh" "$reference" several "$wine" "$build/tests/velkor_fingerprint.exe"
