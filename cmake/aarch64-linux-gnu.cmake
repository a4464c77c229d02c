# Cross-compiles for 64-bit ARM Linux (aarch64) with Debian's
# g++-aarch64-linux-gnu, and runs the programs it builds under qemu-user:
#
#   cmake -S . -B build-arm -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake \
#         -DVELKOR_OCTAVE=OFF -DVELKOR_MATLAB=OFF
#
# The compiler targets ARMv8-A, where NEON (Advanced SIMD) is always
# present: the 8-lane vectors of simd/lanes.hpp become pairs of 128-bit
# NEON registers. OpenMP is the cross toolchain's libgomp
# (libgomp1-arm64-cross), found by FindOpenMP like the build machine's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VELKOR_ARM_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VELKOR_ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELKOR_ARM_TRIPLE}-g++)

# Libraries and headers of the target only; programs of the build machine.
# Debian's cross packages keep the target's C library, libstdc++ and
# libgomp under /usr/aarch64-linux-gnu (kept in the cache, where
# tests/arm_tests.sh reads it to run qemu as ctest does).
set(VELKOR_ARM_SYSROOT /usr/${VELKOR_ARM_TRIPLE} CACHE PATH "The aarch64 system's libraries and headers")
set(CMAKE_FIND_ROOT_PATH ${VELKOR_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and test discovery run the programs through qemu's user-mode
# emulator (qemu-user; qemu-user-static names it qemu-aarch64-static),
# which takes the dynamic loader and the shared libraries from the
# target's folder (-L).
find_program(VELKOR_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(VELKOR_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKOR_QEMU} -L ${VELKOR_ARM_SYSROOT})
endif()
