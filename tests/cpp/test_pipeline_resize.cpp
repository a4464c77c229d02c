// The bicubic enlargement (pipeline/resize; the shrink is tested with back-projection) against a double-precision
// evaluation written here from its sampling rule, on one thread and on
// several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bits.hpp"
#include "images.hpp"
#include "parallel/threads.hpp"
#include "pipeline/resize.hpp"
#include "tests/support/reference_bicubic.hpp"

using namespace velkor::testing;
using velkor::pipeline::Enlarger;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kThreadCounts[] = {2, 5};
// The tests that make many small calls run them on a few threads: the
// thread count is the concern of the Parallel tests, and a small team stays
// quick on a busy machine.
constexpr int kFewThreads = 3;

// ---------------------------------------------------------------------------
// The enlargement as its rule states it, in double: each output pixel
// weighs the 4 x 4 input pixels around its sampling point directly.

using velkor::support::keysKernel;
using velkor::support::mirrorIndex;

struct ReferenceTaps {
  std::int64_t index[4];
  double weight[4];
};

ReferenceTaps referenceTaps(std::int64_t o, std::int64_t length, std::int64_t factor) {
  const double s = static_cast<double>(factor);
  const double position = 0.5 + 1.0 / (2.0 * s) + static_cast<double>(o) / s;
  const double base = std::floor(position), fraction = position - base;
  ReferenceTaps t{};
  for (int k = 0; k < 4; ++k) {
    const int shift = k - 1;
    t.index[k] = mirrorIndex(static_cast<std::int64_t>(base) + shift, length);
    t.weight[k] = keysKernel(shift - fraction);
  }
  return t;
}

std::vector<double> referenceEnlarge(const std::vector<float>& in, std::int64_t m, std::int64_t n, std::int64_t s) {
  const std::int64_t outM = m * s, outN = n * s;
  std::vector<double> out(static_cast<std::size_t>(outM * outN));
  for (std::int64_t c = 0; c < outN; ++c) {
    const ReferenceTaps tc = referenceTaps(c, n, s);
    for (std::int64_t r = 0; r < outM; ++r) {
      const ReferenceTaps tr = referenceTaps(r, m, s);
      double v = 0.0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
          v += tr.weight[i] * tc.weight[j] * static_cast<double>(in[tr.index[i] + tc.index[j] * m]);
      out[r + c * outM] = v;
    }
  }
  return out;
}

struct PlaneSize {
  std::int64_t m, n;
};
// The last is large enough that every step runs on all threads (see
// kParallelWork).
constexpr PlaneSize kPlaneSizes[] = {{1, 1}, {1, 6}, {7, 1}, {2, 2}, {2, 5}, {5, 3}, {9, 4}, {64, 48}, {260, 270}};
constexpr std::int64_t kFactors[] = {1, 2, 3, 4};

TEST(Enlarge, MatchesTheSamplingRuleEvaluatedInDouble) {
  Threads threads(kFewThreads);
  std::mt19937 rng(11);
  for (const PlaneSize& size : kPlaneSizes) {
    const std::vector<float> in = randomValues(static_cast<std::size_t>(size.m * size.n), rng, 0.0f, 1.0f);
    for (std::int64_t s : kFactors) {
      SCOPED_TRACE(std::to_string(size.m) + " x " + std::to_string(size.n) + ", factor " + std::to_string(s));
      const Enlarger e(size.m, size.n, s);
      ASSERT_EQ(e.outRows(), size.m * s);
      ASSERT_EQ(e.outCols(), size.n * s);
      const std::vector<float> got = enlarge(in, size.m, size.n, s);
      const std::vector<double> want = referenceEnlarge(in, size.m, size.n, s);
      ASSERT_EQ(got.size(), want.size());
      double worst = 0.0;
      for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
      EXPECT_LE(worst, 1e-5);
      if (s == 1) {
        EXPECT_EQ(bitsOf(got), bitsOf(in));
      }
    }
  }
}

// Factor 1 copies the plane: values that arithmetic would change (a NaN
// that zero weights would spread, a negative zero that a sum from +0
// would lose) come back bit for bit.
TEST(Enlarge, FactorOneCopiesEveryBit) {
  const std::vector<float> in = {0.25f, kNaN, -0.0f, kInf, -kInf, 1e-42f, -3.5f, 7.0f, 0.0f, 1.0f, -1.0f, 2.0f};
  for (const PlaneSize size : {PlaneSize{3, 4}, PlaneSize{12, 1}, PlaneSize{1, 12}}) {
    SCOPED_TRACE(size.m);
    EXPECT_EQ(bitsOf(enlarge(in, size.m, size.n, 1)), bitsOf(in));
  }
}

// The four weights of every output sum to one, so a constant plane stays
// what it was, up to rounding: the weights are rounded to single, so their
// sum is one only to about an ulp, and each of the two passes rounds its
// sum three times. That comes to at most 2 ulps for these factors; zero
// stays exactly zero.
TEST(Enlarge, ConstantPlaneStaysConstant) {
  Threads threads(kFewThreads);
  for (const float c : {0.0f, 1.0f, 0.37f, 0.9999f, 235.0f / 255.0f, 16.0f / 255.0f}) {
    for (const PlaneSize& size : kPlaneSizes) {
      for (std::int64_t s : kFactors) {
        SCOPED_TRACE(std::to_string(c) + ", " + std::to_string(size.m) + " x " + std::to_string(size.n) + ", factor " +
                     std::to_string(s));
        const std::vector<float> in(static_cast<std::size_t>(size.m * size.n), c);
        std::uint32_t worst = 0;
        for (const float v : enlarge(in, size.m, size.n, s)) {
          ASSERT_GE(v, 0.0f);
          const std::uint32_t a = bitsOf(v), b = bitsOf(c);  // non-negative: bits order like values
          worst = std::max(worst, a > b ? a - b : b - a);
        }
        EXPECT_LE(worst, c == 0.0f ? 0u : 2u);
      }
    }
  }
}

TEST(PipelineParallel, EnlargementDoesNotDependOnTheThreadCount) {
  VELKOR_SKIP_UNLESS_SEVERAL_THREADS();
  std::mt19937 rng(12);
  // Planes on both sides of the size from which the steps use all threads.
  for (const PlaneSize size : {PlaneSize{260, 270}, PlaneSize{3, 9000}, PlaneSize{9000, 2}, PlaneSize{64, 48}}) {
    const std::vector<float> in = randomValues(static_cast<std::size_t>(size.m * size.n), rng, 0.0f, 1.0f);
    for (std::int64_t s : {2, 3}) {
      std::vector<float> one;
      {
        Threads t(1);
        one = enlarge(in, size.m, size.n, s);
      }
      for (int threads : kThreadCounts) {
        SCOPED_TRACE(threads);
        Threads t(threads);
        EXPECT_EQ(bitsOf(enlarge(in, size.m, size.n, s)), bitsOf(one));
      }
    }
  }
}

}  // namespace
