#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# The Windows build (make test-windows) needs MinGW-w64's GCC with the posix
# thread model, GoogleTest's sources to build for Windows, and Wine.
# The aarch64 build (make test-arm) needs Debian's aarch64-linux-gnu GCC,
# which brings the target's C library, libstdc++ and libgomp (the *-arm64-cross
# packages), GoogleTest's sources again, and qemu-user for qemu-aarch64.
set -euo pipefail
packages=(cmake ninja-build g++ clang clang-format libomp-dev libclang-rt-14-dev
          libgtest-dev libbenchmark-dev
          octave liboctave-dev octave-image
          g++-mingw-w64-x86-64-posix googletest wine64
          g++-aarch64-linux-gnu qemu-user)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
