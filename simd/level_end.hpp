// Ends the code of one instruction-set level (simd/level_begin.hpp).
#if !defined(VELKOR_LEVEL_NS)
#error "simd/level_end.hpp without simd/level_begin.hpp"
#endif
#if VELKOR_LEVEL_ID != 0
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
