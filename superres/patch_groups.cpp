/*
 * Groups patches by key with a hash table and a counting sort. The first pass numbers the distinct
 * keys in order of appearance and counts their patches; the second writes each patch number into
 * its group's range.
 */
#include "superres/patch_groups.hpp"

namespace velkor {

void PatchGroups::build(const LaneGroup* groups, std::int64_t groupCount,
                        const std::int32_t (LaneGroup::*key)[kLanes]) {
  slotKey_.fill(-1);
  count_ = 0;
  for (std::int64_t g = 0; g < groupCount; ++g)
    for (int l = 0; l < groups[g].lanes; ++l) {
      const std::int32_t r = (groups[g].*key)[l];
      std::uint32_t slot = (static_cast<std::uint32_t>(r) * 2654435761u) >> (32 - slotBits_);
      while (slotKey_[slot] != -1 && slotKey_[slot] != r) slot = (slot + 1) & (slots_ - 1);
      if (slotKey_[slot] == -1) {
        slotKey_[slot] = r;
        slotGroup_[slot] = static_cast<std::int32_t>(count_);
        key_[count_] = r;
        start_[count_ + 1] = 0;
        ++count_;
      }
      const std::int32_t group = slotGroup_[slot];
      groupOf_[g * kLanes + l] = group;
      ++start_[group + 1];
    }
  start_[0] = 0;
  for (std::int64_t i = 0; i < count_; ++i) start_[i + 1] += start_[i];
  // Each group's members in grid order, placed from its start on.
  for (std::int64_t g = 0; g < groupCount; ++g)
    for (int l = 0; l < groups[g].lanes; ++l) {
      const std::int32_t group = groupOf_[g * kLanes + l];
      members_[start_[group]++] = static_cast<std::int32_t>(g * kLanes + l);
    }
  // Placing moved each start on to its group's end, so shifting by one restores them. With groups
  // of 2 and 3 patches, starts 0, 2, 5 became 2, 5, 5 and return to 0, 2, 5.
  for (std::int64_t i = count_; i > 0; --i) start_[i] = start_[i - 1];
  start_[0] = 0;
}

}  // namespace velkor
