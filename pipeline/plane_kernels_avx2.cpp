// The plane kernels (pipeline/plane_kernels_body.hpp) built for AVX2.
#include "simd/level.hpp"

#if defined(VELKOR_SIMD_X86_LEVELS)
#define VELKOR_LEVEL_ID 1
#include "pipeline/plane_kernels_body.hpp"
#endif
