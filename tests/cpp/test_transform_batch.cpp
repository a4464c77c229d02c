// The batch transform against a sequential loop of single-patch operations.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "bits.hpp"
#include "images.hpp"
#include "transform/batch.hpp"

using namespace velkor::testing;

TEST(BatchParallel, EqualsSequentialLoopForAnyThreadCount) {
  VELKOR_SKIP_UNLESS_SEVERAL_THREADS();
  std::mt19937 rng(11);
  const int side = 5, dim = side * side;
  const auto filters = randomValues(3 * dim, rng);
  const velkor::Velkor v(side, filters.data());
  // The counts cover the empty batch, fewer columns than threads, and 4099, which none of 3, 8 and
  // 15 divides, so the work cannot split evenly.
  for (std::int64_t n : {0, 1, 2, 7, 1000, 4099}) {
    auto in = randomValues(static_cast<std::size_t>(dim * n), rng);
    // Columns 2 and 3 both exist only from n = 4 on. With dim 25 the single NaN is element 54 and
    // the column of NaNs starts at 75.
    if (n > 3) {
      in[dim * 2 + 4] = std::numeric_limits<float>::quiet_NaN();              // one NaN in column 2
      for (int j = 0; j < dim; ++j) in[dim * 3 + j] = fromBits(0xffc00001u);  // all NaN
    }
    std::vector<float> expected(in.size());
    std::vector<std::uint8_t> expectedFlags(4 * n);
    for (std::int64_t c = 0; c < n; ++c) {
      v.obtainTransfElement(&expectedFlags[4 * c], &in[dim * c]);
      v.applyTransfElement(&expected[dim * c], &expectedFlags[4 * c], &in[dim * c]);
    }
    for (int threads : {1, 3, 8, 15}) {
      const Threads scoped(threads);
      std::vector<float> out(in.size(), 42.0f);
      std::vector<std::uint8_t> flags(4 * n, 0xAB);  // garbage that must be overwritten
      velkor::applyTransfPar(v, out.data(), flags.data(), in.data(), n);
      // A NaN is unequal to itself, so the patches are compared as bits, which also tells 0 from
      // -0.
      EXPECT_EQ(bitsOf(out), bitsOf(expected)) << "n " << n << " threads " << threads;
      EXPECT_EQ(flags, expectedFlags) << "n " << n << " threads " << threads;
    }
  }
}
