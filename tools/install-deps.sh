#!/usr/bin/env bash
# Installs the Debian packages a group of make targets needs, when missing.
#
#   install-deps.sh build   make build, make demo, make dist (the default)
#   install-deps.sh bench   make bench: the build's packages and Google Benchmark
#   install-deps.sh test    make test and the targets under it: all of the above
#                           and the test tools
#
# Each package is listed once, in the group that first needs it; a group
# installs its own list and those of the groups before it.
#
# build: CMake and Ninja; GCC, whose OpenMP runtime (libgomp) and omp.h come
# with it; Octave, its development files (mkoctfile, mex.h, liboctinterp)
# and the image package (imresize, rgb2ycbcr, which the toolbox and the demo
# call); for the command-line program (cli/), pkgconf, which finds
# libturbojpeg and libmatio, and the development files of libpng,
# libjpeg-turbo's TurboJPEG and libjpeg interfaces, libtiff, libwebp,
# libmatio and CLI11.
# bench: Google Benchmark, for the benchmarks (bench/); the no-OpenMP test
# build makes them too.
# test: clang-format (the layout check); clang with LLVM's OpenMP runtime
# and the sanitizer and libFuzzer runtimes (the ThreadSanitizer, fuzz and
# no-OpenMP builds); GoogleTest, the library for the native builds and its
# sources for the cross builds; MinGW-w64's GCC with the posix thread model
# and Wine (make test-windows); Debian's aarch64-linux-gnu GCC, which brings
# the target's C library, libstdc++ and libgomp (the *-arm64-cross packages),
# and qemu-user for qemu-aarch64 (make test-arm) and qemu-x86_64 (the
# instruction-set levels on emulated older processors); python3, which
# reads the JSON of velkor info --json in tests/cli/streams.sh; exiftool and
# vipsheader, which read back the metadata of the files the tests write.
set -euo pipefail

build_packages=(cmake ninja-build g++ octave octave-dev octave-image
                pkgconf libpng-dev libturbojpeg0-dev libjpeg62-turbo-dev libtiff-dev libwebp-dev
                libmatio-dev libcli11-dev)
bench_packages=(libbenchmark-dev)
test_packages=(clang clang-format libomp-dev libclang-rt-14-dev
               libgtest-dev googletest
               g++-mingw-w64-x86-64-posix wine64
               g++-aarch64-linux-gnu qemu-user
               python3 libimage-exiftool-perl libvips-tools)

group=${1:-build}
case "$group" in
  build) packages=("${build_packages[@]}") ;;
  bench) packages=("${build_packages[@]}" "${bench_packages[@]}") ;;
  test)  packages=("${build_packages[@]}" "${bench_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: install-deps.sh [build|bench|test]" >&2
    exit 2
    ;;
esac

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
