// The plane kernels (pipeline/plane_kernels_body.hpp) built for AVX-512.
#include "simd/level.hpp"

#if defined(VELKOR_SIMD_X86_LEVELS)
#define VELKOR_LEVEL_ID 2
#include "pipeline/plane_kernels_body.hpp"
#endif
