// The orientation decision of the transform, for kLanes patches at once and
// without branches: the filter responses decide it, and they differ from
// patch to patch in ways no branch predictor can follow.
//
// Level code (simd/level_begin.hpp), in the level's namespace; included
// outside a level (the benchmarks' yardsticks), in velkor's.
#pragma once

#include "simd/lanes.hpp"

#if defined(VELKOR_LEVEL_NS)
namespace velkor::VELKOR_LEVEL_NS {
#else
namespace velkor {
#endif

struct LaneOrientation {
  // Per lane: 1 if transposed, + 2 if mirrored left-right, + 4 if mirrored
  // up-down.
  lanes::I moves;
  // Per lane: 0x80000000 if negated, else 0.
  lanes::U negate;
};

// The same decisions as decideFlags, lane by lane: transpose when |r1| >
// |r0|, then negate when r2 < 0; of the two responses, in the order the
// transpose leaves them and with the sign the negation gives them, a
// negative second mirrors left-right and a negative first mirrors up-down.
// A negated value is negative exactly when it was positive, so the mirrors
// compare the unnegated values against zero the other way round; NaN and
// zeros mirror nothing either way.
inline LaneOrientation orientLanes(const lanes::F& r0, const lanes::F& r1, const lanes::F& r2) {
  using lanes::I;
  const lanes::F z = lanes::zero();
  const I transpose = lanes::magnitude(r0) < lanes::magnitude(r1);
  const lanes::F a = lanes::select(transpose, r1, r0), b = lanes::select(transpose, r0, r1);
  const I negate = r2 < z;
  const I leftRight = (negate & (z < b)) | (~negate & (b < z));
  const I upDown = (negate & (z < a)) | (~negate & (a < z));
  LaneOrientation o;
  o.moves =
      (transpose & lanes::broadcastInt(1)) | (leftRight & lanes::broadcastInt(2)) | (upDown & lanes::broadcastInt(4));
  const I sign = negate & lanes::broadcastInt(static_cast<std::int32_t>(0x80000000u));
  std::memcpy(&o.negate, &sign, sizeof sign);
  return o;
}

}  // namespace velkor (of the level)
