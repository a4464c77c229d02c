// The patches of a batch of lane groups, and their grouping by the
// regressor they chose or the bucket they fell in, so that the pass reads
// each regressor or run of anchors once for all the patches that share it.
#pragma once

#include <cstdint>

#include "memory/buffer.hpp"
#include "simd/lane_types.hpp"

namespace velkor {

inline constexpr int kLanes = lanes::kWidth;

// Lanes past the grid repeat the last real patch, so they compute on real
// values; their results are dropped.
struct LaneGroup {
  std::int64_t top;  // lane 0's top-left pixel
  std::int64_t row;  // lane 0's top row
  int lanes;         // real patches
  std::int32_t moves[kLanes];
  bool negate[kLanes];
  std::int32_t code[kLanes];  // the hash codes
  std::int32_t regressor[kLanes];
};

// The patches of a batch grouped by a key (the regressor they chose, or
// their bucket), each group in grid order. Patch p is lane p % kLanes of
// lane group p / kLanes.
class PatchGroups {
 public:
  // Twice as many slots as patches, so that probes stay short; the top
  // bits of a multiplicative hash pick the slot.
  explicit PatchGroups(std::int64_t groups)
      : slotBits_(slotBitsFor(2 * groups * kLanes)),
        slots_(std::uint32_t{1} << slotBits_),
        slotKey_(slots_),
        slotGroup_(slots_),
        key_(groups * kLanes),
        start_(groups * kLanes + 1),
        members_(groups * kLanes),
        groupOf_(groups * kLanes) {}

  // Groups the patches by their value of `key` (LaneGroup::regressor or
  // LaneGroup::code), a value from 0 to 2^31 - 1.
  void build(const LaneGroup* groups, std::int64_t groupCount, const std::int32_t (LaneGroup::*key)[kLanes]);

  std::int64_t count() const noexcept { return count_; }
  std::int32_t key(std::int64_t group) const noexcept { return key_[group]; }
  const std::int32_t* begin(std::int64_t group) const noexcept { return members_.data() + start_[group]; }
  const std::int32_t* end(std::int64_t group) const noexcept { return members_.data() + start_[group + 1]; }

 private:
  static int slotBitsFor(std::int64_t least) {
    int bits = 1;
    while ((std::int64_t{1} << bits) < least) ++bits;
    return bits;
  }
  int slotBits_;
  std::uint32_t slots_;
  Buffer<std::int32_t> slotKey_, slotGroup_, key_, start_, members_, groupOf_;
  std::int64_t count_ = 0;
};

}  // namespace velkor
