// Begins the code of one instruction-set level in a source that is built
// once per level: the source defines VELKOR_LEVEL_ID (0 baseline, 1 AVX2,
// 2 AVX-512) and then includes the level's code, which includes this
// header, its own code, and simd/level_end.hpp.
//
// Between the two, every function is built for the level's instruction set
// (a target region of GCC or clang) and belongs to the namespace
// velkor::VELKOR_LEVEL_NS, so that no two levels' copies of a function
// share a name and the linker can never pick one level's copy for
// another's caller. The standard library and the shared code must be
// included before this header: their functions then stay the build's own,
// and templates of theirs that the level's code instantiates (containers,
// algorithms) are built for the baseline and safe for every caller. Only
// the headers of level code (simd/lanes.hpp and those built on it) come
// after it.
//
// No header guard: each source includes it once.
#include "simd/level.hpp"

#if !defined(VELKOR_LEVEL_ID)
#error "define VELKOR_LEVEL_ID before the code of a level"
#elif VELKOR_LEVEL_ID == 0
#define VELKOR_LEVEL_NS level_baseline
#elif VELKOR_LEVEL_ID == 1 && defined(VELKOR_SIMD_X86_LEVELS)
#define VELKOR_LEVEL_NS level_avx2
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#elif VELKOR_LEVEL_ID == 2 && defined(VELKOR_SIMD_X86_LEVELS)
#define VELKOR_LEVEL_NS level_avx512
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl,avx512bw,avx512dq")
#endif
#else
#error "VELKOR_LEVEL_ID names a level that this compiler and processor family do not build"
#endif
