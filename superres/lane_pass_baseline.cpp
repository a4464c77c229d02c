// The pass's tiles (superres/lane_pass_body.hpp) built for the baseline instruction set of the build's architecture.
#include "simd/level.hpp"

#define VELKOR_LEVEL_ID 0
#include "superres/lane_pass_body.hpp"
