// The plane kernels (pipeline/plane_kernels_body.hpp) built for the baseline instruction set of the build's
// architecture.
#include "simd/level.hpp"

#define VELKOR_LEVEL_ID 0
#include "pipeline/plane_kernels_body.hpp"
