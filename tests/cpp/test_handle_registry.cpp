// The registry of live records behind handle values, on its own: no host,
// no host array. (The handles as the host sees them are in the gateway
// tests.)
#include "handle/instance_handle.hpp"

// The handle layer is host-free: it must not bring in any host's mex.h.
#if defined(VELKOR_STANDIN_MEX_H) || defined(octave_mex_h)
#error "handle/instance_handle.hpp must not include a host header"
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>

namespace {

int gAlive = 0;

struct Counted {
  explicit Counted(int v) : value(v) { ++gAlive; }
  ~Counted() { --gAlive; }
  int value;
};

struct Other {
  int value = 0;
};

using velkor::HandleRegistry;

TEST(HandleRegistry, AddFindRetire) {
  auto& registry = HandleRegistry<Counted>::get();
  const std::size_t before = registry.liveCount();
  const int alive = gAlive;

  const std::uint64_t a = registry.add(std::make_unique<Counted>(1));
  const std::uint64_t b = registry.add(std::make_unique<Counted>(2));
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(registry.liveCount(), before + 2);
  EXPECT_EQ(gAlive, alive + 2);

  ASSERT_NE(registry.find(a), nullptr);
  ASSERT_NE(registry.find(b), nullptr);
  EXPECT_EQ(registry.find(a)->instance()->value, 1);
  EXPECT_EQ(registry.find(b)->instance()->value, 2);

  // Values that name no live record are refused without being read.
  EXPECT_EQ(registry.find(0), nullptr);
  EXPECT_EQ(registry.find(a + 1), nullptr);
  EXPECT_EQ(registry.find(~std::uint64_t{0}), nullptr);

  registry.retire(registry.find(a));
  EXPECT_EQ(registry.find(a), nullptr);  // stale
  EXPECT_NE(registry.find(b), nullptr);
  EXPECT_EQ(registry.liveCount(), before + 1);
  EXPECT_EQ(gAlive, alive + 1);

  registry.retire(registry.find(b));
  EXPECT_EQ(registry.liveCount(), before);
  EXPECT_EQ(gAlive, alive);
}

TEST(HandleRegistry, ValuesOfAnotherClassAreNotFound) {
  const std::uint64_t mine = HandleRegistry<Counted>::get().add(std::make_unique<Counted>(3));
  const std::uint64_t theirs = HandleRegistry<Other>::get().add(std::make_unique<Other>());
  EXPECT_EQ(HandleRegistry<Other>::get().find(mine), nullptr);
  EXPECT_EQ(HandleRegistry<Counted>::get().find(theirs), nullptr);
  HandleRegistry<Counted>::get().retire(HandleRegistry<Counted>::get().find(mine));
  HandleRegistry<Other>::get().retire(HandleRegistry<Other>::get().find(theirs));
}

// A retired record's memory is kept, so no later record takes its value and
// brings a stale copy of it back to life.
TEST(HandleRegistry, RetiredValuesAreNeverHandedOutAgain) {
  auto& registry = HandleRegistry<Counted>::get();
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t v = registry.add(std::make_unique<Counted>(i));
    EXPECT_TRUE(seen.insert(v).second) << "value handed out twice";
    registry.retire(registry.find(v));
  }
  for (std::uint64_t v : seen) EXPECT_EQ(registry.find(v), nullptr);
}

}  // namespace
