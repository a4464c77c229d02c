# Compile flags of the project, on interface targets. Every target links
# velkor_flags, which brings the three below:
#
#   velkor_arithmetic  what fixes the arithmetic bit for bit: no contraction
#                      into fused multiply-adds, no fast-math reassociation.
#                      The same in every configuration and for every target;
#                      nothing may add -ffast-math.
#   velkor_tuning      optimisation and instruction set, by configuration:
#                      -O3 (and -march=native with VELKOR_NATIVE) in Release
#                      and RelWithDebInfo; Debug keeps CMake's -g at -O0.
#                      Results do not depend on these.
#   velkor_checks      warnings, the sanitizers of VELKOR_SANITIZE and, with
#                      VELKOR_FUZZ, libFuzzer's coverage instrumentation.
add_library(velkor_arithmetic INTERFACE)
target_compile_options(velkor_arithmetic INTERFACE -ffp-contract=off -fno-fast-math)

set(velkor_optimised $<CONFIG:Release,RelWithDebInfo>)
add_library(velkor_tuning INTERFACE)
target_compile_options(velkor_tuning INTERFACE $<${velkor_optimised}:-O3>)
# The default build runs on every processor of its architecture: the code
# where the time goes is built for each instruction-set level in the same
# binary (simd/level.hpp), and the level is chosen when it runs.
# VELKOR_NATIVE builds everything for the building machine alone; a cross
# build makes code for another machine than the building one.
if(VELKOR_NATIVE AND NOT CMAKE_CROSSCOMPILING)
  target_compile_options(velkor_tuning INTERFACE $<${velkor_optimised}:-march=native>)
endif()
# 64-bit Windows keeps the stack aligned to 16 bytes only, and GCC may
# spill a 32- or 64-byte vector of the AVX levels with an aligned move; the
# assembler turns every aligned vector move into an unaligned one, which is
# as fast on aligned data and cannot fault.
if(MINGW)
  target_compile_options(velkor_tuning INTERFACE -Wa,-muse-unaligned-vector-move)
endif()

add_library(velkor_checks INTERFACE)
# -Wno-psabi: GCC notes that the 8-lane vectors of simd/lanes.hpp are
# passed differently by the baseline's code than by the AVX levels'; no
# such vector crosses from one level to another.
target_compile_options(velkor_checks INTERFACE -Wall -Wextra -Wpedantic -Wno-psabi)
# Without OpenMP the compiler skips the OpenMP pragmas, and says so for
# each one; that is what such a build is for, so those notes alone are off.
if(NOT VELKOR_OPENMP)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(velkor_checks INTERFACE -Wno-source-uses-openmp)
  else()
    target_compile_options(velkor_checks INTERFACE -Wno-unknown-pragmas)
  endif()
endif()
if(VELKOR_SANITIZE)
  target_compile_options(velkor_checks INTERFACE -fsanitize=${VELKOR_SANITIZE} -fno-omit-frame-pointer -g)
  target_link_options(velkor_checks INTERFACE -fsanitize=${VELKOR_SANITIZE})
  if(VELKOR_SANITIZE MATCHES "undefined")
    target_compile_options(velkor_checks INTERFACE -fno-sanitize-recover=undefined)
  endif()
endif()
# The fuzz targets get coverage feedback from everything they reach: the
# gateways, the host layer, the handles and the core.
if(VELKOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELKOR_FUZZ needs clang (CC=clang CXX=clang++), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(NOT VELKOR_SANITIZE MATCHES "address" OR NOT VELKOR_SANITIZE MATCHES "undefined")
    message(FATAL_ERROR "VELKOR_FUZZ needs -DVELKOR_SANITIZE=address,undefined")
  endif()
  target_compile_options(velkor_checks INTERFACE -fsanitize=fuzzer-no-link)
endif()

add_library(velkor_flags INTERFACE)
target_link_libraries(velkor_flags INTERFACE velkor_arithmetic velkor_tuning velkor_checks)
