// Calling the code of the level in use: a function built once per level
// (simd/level_begin.hpp) is declared for each level with
// VELKOR_DECLARE_LEVELS, and VELKOR_AT_LEVEL(name) is the copy of the level
// that the process chose (simd/level.hpp).
#pragma once

#include "simd/level.hpp"

#if defined(VELKOR_SIMD_X86_LEVELS)
#define VELKOR_DECLARE_LEVELS(declaration) \
  namespace level_baseline {               \
  declaration;                             \
  }                                        \
  namespace level_avx2 {                   \
  declaration;                             \
  }                                        \
  namespace level_avx512 {                 \
  declaration;                             \
  }
#define VELKOR_AT_LEVEL(name)                                \
  (::velkor::simd::atLevel<decltype(&level_baseline::name)>( \
      {&level_baseline::name, &level_avx2::name, &level_avx512::name}))
#else
#define VELKOR_DECLARE_LEVELS(declaration) \
  namespace level_baseline {               \
  declaration;                             \
  }
#define VELKOR_AT_LEVEL(name) \
  (::velkor::simd::atLevel<decltype(&level_baseline::name)>({&level_baseline::name, nullptr, nullptr}))
#endif

namespace velkor::simd {

// The entry of `copies` (one per level, null where a level is not built)
// for the level in use; the process only ever chooses a built level.
template <class Function>
Function atLevel(const Function (&copies)[kLevelCount]) noexcept {
  return copies[static_cast<int>(activeLevel())];
}

}  // namespace velkor::simd
