// The super-resolution model: construction, regressor selection, and the
// upscaling pass against the plain pass that the benchmark also measures.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>

#include "tests/support/baseline_pass.hpp"
#include "images.hpp"
#include "parallel/threads.hpp"
#include "superres/lane_orientation.hpp"
#include "superres_models.hpp"

using velkor::VelkorSuperRes;
using namespace velkor::testing;

namespace {

template <class T>
std::vector<T> contents(const velkor::Buffer<T>& b) {
  return std::vector<T>(b.data(), b.data() + b.size());
}

// The pass as plainly as it can be written, one patch after the other: the
// benchmark's baseline (tests/support/baseline_pass.cpp), on the tables as given
// and, in these tests, on one thread.
std::vector<float> reference(const ModelTables& t, const std::vector<float>& in, std::int64_t m, std::int64_t n) {
  std::vector<float> out(in.size(), -1.0f);
  velkor::support::baselineUpscale(t.inputs(), out.data(), in.data(), m, n);
  return out;
}

// A smooth random image with a flat patch of equal values and a NaN-free
// range, so that every kind of patch occurs.
std::vector<float> testImage(std::int64_t m, std::int64_t n, std::mt19937& rng) {
  std::vector<float> img = randomValues(static_cast<std::size_t>(m * n), rng, 0.0f, 1.0f);
  for (std::int64_t c = 0; c < std::min<std::int64_t>(n, 9); ++c)
    for (std::int64_t r = 0; r < std::min<std::int64_t>(m, 9); ++r) img[r + c * m] = 0.5f;
  return img;
}

std::vector<float> upscale(const VelkorSuperRes& model, const std::vector<float>& in, std::int64_t m, std::int64_t n) {
  std::vector<float> out(in.size(), -1.0f);
  model.upscaleImagePar(out.data(), in.data(), m, n);
  return out;
}

}  // namespace

TEST(SuperResModel, TableSizesFollowTheHashWidth) {
  std::mt19937 rng(1);
  for (std::int32_t bits : {0, 3}) {
    ModelTables t = randomModel(2, 1, 0, bits, rng);
    t.bucketStarts.back() = 12345;  // the last start is held but never used
    const VelkorSuperRes model(t.inputs());
    EXPECT_EQ(model.bucketCount(), std::int64_t{1} << bits);
    EXPECT_EQ(contents(model.bucketCounts()), t.bucketCounts);
    EXPECT_EQ(contents(model.bucketStarts()), t.bucketStarts);
    EXPECT_EQ(model.hashCentres().size(), 4 * bits);
    EXPECT_EQ(model.hashThresholds().size(), bits);
    EXPECT_EQ(model.regressors().size(), 16 * model.anchorCount());
  }
}

TEST(SuperResModel, TablesAreDeepBitExactCopies) {
  std::mt19937 rng(2);
  ModelTables t = randomModel(2, 1, 0, 2, rng);
  t.defaultRegressor[0] = -0.0f;
  t.defaultRegressor[1] = fromBits(0x7fc00abcu);
  t.reserved = -7;
  const ModelTables original = t;
  const VelkorSuperRes model(t.inputs());
  for (auto* v : {&t.anchors, &t.regressors, &t.defaultRegressor, &t.hashCentres, &t.hashThresholds, &t.filters})
    for (float& x : *v) x = 9.0f;
  for (auto* v : {&t.bucketCounts, &t.bucketStarts})
    for (std::int32_t& x : *v) x = 9;
  EXPECT_EQ(bitsOf(contents(model.anchors())), bitsOf(original.anchors));
  EXPECT_EQ(bitsOf(contents(model.regressors())), bitsOf(original.regressors));
  EXPECT_EQ(bitsOf(contents(model.defaultRegressor())), bitsOf(original.defaultRegressor));
  EXPECT_EQ(bitsOf(contents(model.hashCentres())), bitsOf(original.hashCentres));
  EXPECT_EQ(bitsOf(contents(model.hashThresholds())), bitsOf(original.hashThresholds));
  EXPECT_EQ(contents(model.bucketCounts()), original.bucketCounts);
  EXPECT_EQ(bitsOf(std::vector<float>(model.filters(), model.filters() + 12)), bitsOf(original.filters));
  EXPECT_EQ(model.reserved(), -7);
}

TEST(SuperResModel, ImpossibleSizesFailToAllocate) {
  std::mt19937 rng(3);
  const ModelTables base = randomModel(2, 1, 0, 1, rng);
  // The hash tables hold enough values for 31 bits, so that only the bucket
  // tables' size can fail.
  for (auto change : {+[](ModelTables& t) {
                        t.hashBits = 31;
                        t.hashCentres.resize(31 * 4);
                        t.hashThresholds.resize(31);
                      },
                      +[](ModelTables& t) { t.hashBits = -1; }, +[](ModelTables& t) { t.anchorCount = -1; }}) {
    ModelTables t = base;
    change(t);
    EXPECT_THROW(VelkorSuperRes{t.inputs()}, std::bad_alloc);
  }
  EXPECT_EQ(velkor::modelSizes(26754, 2147483647, 0).regressors, -1);  // beyond 64 bits
}

TEST(SuperResSelection, FlatPatchHasNaNUnitValuesAndTakesTheFirstAnchorOfBucketZero) {
  std::mt19937 rng(4);
  ModelTables t = randomModel(2, 1, 0, 2, rng);
  t.bucketCounts = {3, 0, 0, 0};
  t.bucketStarts = {1, 0, 0, 0, 0};
  t.anchorCount = 4;
  t.anchors = randomValues(16, rng);
  t.regressors = randomValues(64, rng);
  const VelkorSuperRes model(t.inputs());
  float patch[4] = {0.25f, 0.25f, 0.25f, 0.25f}, unit[4];
  model.centreAndNormalise(unit, patch);
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(bitsOf(patch[j]), 0u);
    EXPECT_TRUE(std::isnan(unit[j]));
  }
  EXPECT_EQ(model.hashCode(unit), 0);
  EXPECT_EQ(model.selectRegressor(unit), model.regressors().data() + 1 * 16);
}

TEST(SuperResSelection, HashAndScores) {
  ModelTables t;
  t.side = 1;
  t.hashBits = 2;
  // Unit patches of one value are +1 or -1; centre 0 at +1, centre 1 at 0.
  t.hashCentres = {1.0f, 0.0f};
  t.hashThresholds = {0.0f, 1.0f};  // both distances equal their thresholds for +1
  t.bucketCounts = {0, 1, 0, 3};
  t.bucketStarts = {-5, 0, 99, 1, 4};
  t.anchorCount = 4;
  t.anchors = {0.5f, 2.0f, -2.0f, 2.0f};  // bucket 3: equal |scores| with opposite signs
  t.regressors = {10, 11, 12, 13};
  t.defaultRegressor = {7};
  t.filters = {0, 0, 0};
  const VelkorSuperRes model(t.inputs());
  const float plus = 1.0f, minus = -1.0f;
  EXPECT_EQ(model.hashCode(&plus), 3);              // distance 0 <= 0 and 1 <= 1
  EXPECT_EQ(model.hashCode(&minus), 2);             // distance 4 > 0, 1 <= 1
  EXPECT_EQ(*model.selectRegressor(&plus), 11.0f);  // the lower of three equal scores
  EXPECT_EQ(*model.selectRegressor(&minus), 7.0f);  // empty bucket: default, start ignored
  EXPECT_EQ(velkor::absDot(&minus, &t.anchors[1], 1), velkor::absDot(&plus, &t.anchors[1], 1));

  t.hashCentres = {-1.0f, 5.0f};
  const VelkorSuperRes other(t.inputs());
  EXPECT_EQ(other.hashCode(&minus), 1);
  EXPECT_EQ(*other.selectRegressor(&minus), 10.0f);  // one anchor: its regressor
}

// The pass decides the orientation of eight patches at once, with masks;
// every combination of special responses must give decideFlags' answer.
TEST(SuperResLanes, OrientationMatchesTheScalarDecision) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 1e-30f, -1e-30f, inf, -inf, nan, -nan};
  std::vector<std::array<float, 3>> cases;
  for (float a : values)
    for (float b : values)
      for (float c : values) cases.push_back({a, b, c});
  for (std::size_t first = 0; first < cases.size(); first += velkor::lanes::kWidth) {
    velkor::lanes::F r0 = velkor::lanes::zero(), r1 = r0, r2 = r0;
    const std::size_t lanes = std::min<std::size_t>(velkor::lanes::kWidth, cases.size() - first);
    for (std::size_t l = 0; l < lanes; ++l) {
      r0[l] = cases[first + l][0];
      r1[l] = cases[first + l][1];
      r2[l] = cases[first + l][2];
    }
    const velkor::LaneOrientation o = velkor::orientLanes(r0, r1, r2);
    for (std::size_t l = 0; l < lanes; ++l) {
      std::uint8_t f[velkor::kFlagCount];
      velkor::decideFlags(f, r0[l], r1[l], r2[l]);
      const int moves =
          (f[velkor::kTranspose] ? 1 : 0) | (f[velkor::kFlipLeftRight] ? 2 : 0) | (f[velkor::kFlipUpDown] ? 4 : 0);
      SCOPED_TRACE(::testing::Message() << "responses " << r0[l] << " " << r1[l] << " " << r2[l]);
      EXPECT_EQ(o.moves[l], moves);
      EXPECT_EQ(o.negate[l], f[velkor::kNegate] ? 0x80000000u : 0u);
    }
  }
}

TEST(SuperResPass, OneThreadMatchesTheStraightforwardPassBitForBit) {
  struct Case {
    std::int32_t side, stride, margin, bits;
    std::int64_t m, n;
  };
  const std::vector<Case> cases{
      {3, 1, 0, 2, 20, 17},  {3, 2, 1, 3, 23, 19}, {3, 3, 0, 2, 15, 16},  // stride <, =, > side
      {2, 5, 2, 1, 31, 29},  {5, 1, 2, 4, 40, 37}, {7, 2, 1, 3, 30, 33},
      {1, 1, 0, 2, 9, 8},    {4, 1, 3, 0, 18, 25}, {3, 1, 0, 2, 3, 40},  // one row of patches
      {5, 1, 2, 3, 8, 30},   {3, 1, 0, 2, 0, 0},   {3, 1, 0, 2, 5, 0},   // none, empty
      {33, 4, 1, 2, 40, 41},                                             // one patch at a time
  };
  omp_set_num_threads(1);
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "side " << c.side << " stride " << c.stride << " margin " << c.margin
                                      << " bits " << c.bits << " " << c.m << "x" << c.n);
    const ModelTables t = randomModel(c.side, c.stride, c.margin, c.bits, rng);
    const VelkorSuperRes model(t.inputs());
    const auto in = testImage(c.m, c.n, rng);
    const auto expected = reference(t, in, c.m, c.n);
    EXPECT_EQ(bitsOf(upscale(model, in, c.m, c.n)), bitsOf(expected));
  }
  omp_set_num_threads(omp_get_num_procs());
}

TEST(SuperResPass, UncoveredPixelsKeepTheirValues) {
  std::mt19937 rng(6);
  const ModelTables t = randomModel(3, 2, 2, 2, rng);
  const VelkorSuperRes model(t.inputs());
  const std::int64_t m = 14, n = 12;  // row positions 2, 4, 6, 8 (last row covered: 10)
  const auto in = testImage(m, n, rng);
  const auto out = upscale(model, in, m, n);
  for (std::int64_t c = 0; c < n; ++c)
    for (std::int64_t r = 0; r < m; ++r) {
      const bool covered = r >= 2 && r <= 10 && c >= 2 && c <= 8;
      if (!covered) {
        EXPECT_EQ(bitsOf(out[r + c * m]), bitsOf(in[r + c * m])) << r << "," << c;
      }
    }
}

TEST(SuperResPassParallel, ManyThreadsAgreeWithOneThread) {
  VELKOR_SKIP_UNLESS_SEVERAL_THREADS();
  std::mt19937 rng(7);
  // Overlapping patches (threads share pixels) and patches with gaps between
  // them; a wide image, and a tall one whose columns the threads share out
  // in several pieces.
  struct Case {
    int stride, margin;
    std::int64_t m, n;
  };
  for (const Case& c :
       {Case{1, 2, 61, 197}, Case{6, 1, 61, 197}, Case{1, 0, 1300, 23}, Case{2, 1, 1300, 23}, Case{6, 1, 1900, 23}}) {
    SCOPED_TRACE("stride " + std::to_string(c.stride) + ", " + std::to_string(c.m) + " x " + std::to_string(c.n));
    const ModelTables t = randomModel(5, c.stride, c.margin, 4, rng);
    const VelkorSuperRes model(t.inputs());
    const std::int64_t m = c.m, n = c.n;
    const auto in = testImage(m, n, rng);
    omp_set_num_threads(1);
    const auto one = upscale(model, in, m, n);
    omp_set_num_threads(2);
    const auto two = upscale(model, in, m, n);
    for (int threads : {2, 3, 8, 15, 40}) {
      omp_set_num_threads(threads);
      const auto many = upscale(model, in, m, n);
      for (std::size_t i = 0; i < one.size(); ++i) {
        ASSERT_NEAR(many[i], one[i], 1e-5f * (1.0f + std::fabs(one[i]))) << "pixel " << i << " threads " << threads;
        // The order in which a pixel receives its terms does not depend on
        // the thread count or on timing, once there is more than one thread.
        ASSERT_EQ(bitsOf(many[i]), bitsOf(two[i])) << "pixel " << i << " threads " << threads;
      }
    }
  }
  omp_set_num_threads(omp_get_num_procs());
}

// ---------------------------------------------------------------------------
// Bucket layouts: how many anchors a bucket has decides how the pass scores
// them (one run per lane up to eight, runs of several lanes together past
// that), and how the buckets' ranges lie decides how the plan lays out the
// anchors (runs of their own, or one table when ranges overlap).

namespace {

// Buckets one after the other: one, two and three runs of anchors next to
// buckets of 0, 1, 2 and a whole run.
const std::vector<BucketSpan> kMixedCounts = backToBack({17, 0, 9, 1, 16, 2, 8, 0});
// Buckets of one start share the longer one's runs, whichever comes first,
// so the last run the shorter one reads goes on with anchors of the longer
// one (9 of 17, 3 of 5, 2 of 16), which it must not score; a bucket of one
// inside another's range has nothing laid out.
const std::vector<BucketSpan> kSharedStarts{{0, 9}, {0, 17}, {17, 5}, {17, 3}, {22, 2}, {22, 16}, {5, 1}, {-77, 0}};
// Ranges that overlap without a common start: the anchors as one table, in
// which a bucket's runs read on into the anchors that follow it.
const std::vector<BucketSpan> kOverlapping{{0, 5}, {2, 9}, {3, 17}, {20, 2}, {-77, 0}, {21, 1}, {10, 8}, {1, 16}};

struct LayoutCase {
  const char* layoutName;
  const std::vector<BucketSpan>* buckets;
  bool compact;  // whether the plan gives every run its own values
  std::int32_t side, stride, margin;
  std::int64_t m, n;
};

const std::vector<LayoutCase>& layoutCases() {
  static const std::vector<LayoutCase> cases{
      // Reverted by whole columns; at side 8 a column fills a vector.
      {"mixed", &kMixedCounts, true, 2, 1, 0, 40, 37},
      {"shared", &kSharedStarts, true, 3, 2, 1, 41, 33},
      {"overlapping", &kOverlapping, false, 5, 1, 2, 37, 29},
      {"mixed", &kMixedCounts, true, 7, 2, 1, 45, 31},
      {"shared", &kSharedStarts, true, 8, 1, 0, 40, 30},
      {"overlapping", &kOverlapping, false, 8, 2, 1, 47, 35},
      // Reverted value by value.
      {"mixed", &kMixedCounts, true, 9, 1, 0, 30, 24},
      {"shared", &kSharedStarts, true, 11, 2, 1, 35, 33},
      {"overlapping", &kOverlapping, false, 11, 1, 0, 27, 25},
      // One patch at a time, outside the lanes.
      {"mixed", &kMixedCounts, true, 12, 1, 0, 30, 28},
      // Columns of 6 and 3 patches: a batch of lane groups spans many columns.
      {"mixed", &kMixedCounts, true, 3, 1, 0, 8, 300},
      {"overlapping", &kOverlapping, false, 5, 2, 1, 12, 300},
      // Columns of 1099 and 1097 patches: more than one batch per column.
      {"shared", &kSharedStarts, true, 2, 1, 0, 1100, 5},
      {"mixed", &kMixedCounts, true, 7, 2, 0, 2200, 9},
  };
  return cases;
}

::testing::Message describe(const LayoutCase& c) {
  return ::testing::Message() << c.layoutName << " buckets, side " << c.side << " stride " << c.stride << " margin "
                              << c.margin << ", " << c.m << " x " << c.n;
}

// Where the model's own selection sends the patches of an image, visited as
// one thread's pass groups them: each column position's row positions,
// kWidth at a time from the first.
struct Routing {
  // Patches in buckets of more than kWidth anchors whose best anchor is not
  // among the first kWidth.
  std::int64_t pastFirstRun = 0;
  // Lane groups with patches in buckets of more and of at most kWidth anchors.
  std::int64_t mixedGroups = 0;
};

Routing routingOf(const VelkorSuperRes& model, const std::vector<float>& in, std::int64_t m, std::int64_t n) {
  const std::int64_t side = model.side(), dim = model.dim(), stride = model.stride(), margin = model.margin();
  const std::int64_t width = velkor::lanes::kWidth;
  std::vector<float> raw(dim), canonical(dim), unit(dim);
  Routing routing;
  for (std::int64_t c = margin; c <= n - side - margin; c += stride) {
    bool many = false, few = false;
    for (std::int64_t r = margin, position = 0; r <= m - side - margin; r += stride, ++position) {
      for (std::int64_t j = 0; j < side; ++j)
        for (std::int64_t k = 0; k < side; ++k) raw[k + j * side] = in[r + k + (c + j) * m];
      std::uint8_t flags[velkor::kFlagCount];
      model.obtainTransfElement(flags, raw.data());
      model.applyInto(canonical.data(), flags, raw.data());
      model.centreAndNormalise(unit.data(), canonical.data());
      const std::int32_t code = model.hashCode(unit.data());
      const std::int64_t count = model.bucketCounts()[code], start = model.bucketStarts()[code];
      if (count > width) {
        many = true;
        const std::int64_t chosen = (model.selectRegressor(unit.data()) - model.regressors().data()) / (dim * dim);
        if (chosen - start >= width) ++routing.pastFirstRun;
      } else {
        few = true;
      }
      if (position % width == width - 1 || r + stride > m - side - margin) {
        if (many && few) ++routing.mixedGroups;
        many = few = false;
      }
    }
  }
  return routing;
}

}  // namespace

TEST(SuperResPass, BucketLayoutsMatchTheStraightforwardPassBitForBit) {
  omp_set_num_threads(1);
  std::mt19937 rng(8);
  for (const LayoutCase& c : layoutCases()) {
    SCOPED_TRACE(describe(c));
    const ModelTables t = bucketModel(c.side, c.stride, c.margin, *c.buckets, rng);
    const VelkorSuperRes model(t.inputs());
    const auto in = testImage(c.m, c.n, rng);
    // The image must reach the paths the case is about.
    const velkor::PassPlan& plan = model.passPlan();
    const Routing routing = routingOf(model, in, c.m, c.n);
    EXPECT_GT(routing.pastFirstRun, 0);
    if (plan.inLanes) {
      EXPECT_EQ(plan.anchorStride == velkor::lanes::kWidth, c.compact);
      EXPECT_GT(routing.mixedGroups, 0);
    }
    EXPECT_EQ(bitsOf(upscale(model, in, c.m, c.n)), bitsOf(reference(t, in, c.m, c.n)));
  }
  omp_set_num_threads(omp_get_num_procs());
}

// Regressor tables too large for the shared cache are laid out column after
// column, each block one stream, for odd sides with its last row at its end.
TEST(SuperResPass, LargeRegressorTablesMatchTheStraightforwardPassBitForBit) {
  omp_set_num_threads(1);
  std::mt19937 rng(12);
  for (std::int32_t side : {6, 7}) {
    SCOPED_TRACE("side " + std::to_string(side));
    // 2,048 buckets of 0 to 3 anchors: 3,072 regressors, 18 and 30 MB.
    const ModelTables t = randomModel(side, 1, 0, 11, rng);
    const VelkorSuperRes model(t.inputs());
    const velkor::PassPlan& plan = model.passPlan();
    ASSERT_EQ(plan.regressorSteps.vector, velkor::lanes::kWidth) << "not laid out column after column";
    EXPECT_EQ(plan.lastRowsInBlocks, side == 7);
    const std::int64_t m = 41, n = 37;
    const auto in = testImage(m, n, rng);
    EXPECT_EQ(bitsOf(upscale(model, in, m, n)), bitsOf(reference(t, in, m, n)));
  }
  omp_set_num_threads(omp_get_num_procs());
}

TEST(SuperResPassParallel, BucketLayoutsAgreeAcrossThreadCounts) {
  VELKOR_SKIP_UNLESS_SEVERAL_THREADS();
  std::mt19937 rng(9);
  for (const LayoutCase& c : layoutCases()) {
    SCOPED_TRACE(describe(c));
    const ModelTables t = bucketModel(c.side, c.stride, c.margin, *c.buckets, rng);
    const VelkorSuperRes model(t.inputs());
    const auto in = testImage(c.m, c.n, rng);
    omp_set_num_threads(1);
    const auto one = upscale(model, in, c.m, c.n);
    omp_set_num_threads(2);
    const auto two = upscale(model, in, c.m, c.n);
    for (std::size_t i = 0; i < one.size(); ++i)
      ASSERT_NEAR(two[i], one[i], 1e-5f * (1.0f + std::fabs(one[i]))) << "pixel " << i;
    for (int threads : {3, 7}) {
      omp_set_num_threads(threads);
      ASSERT_EQ(bitsOf(upscale(model, in, c.m, c.n)), bitsOf(two)) << threads << " threads";
    }
  }
  omp_set_num_threads(omp_get_num_procs());
}

namespace {
std::atomic<int> gAllocationsAsked{0};
bool countAndRefuse(std::size_t) {
  gAllocationsAsked.fetch_add(1);
  return false;
}
// Refuses every core allocation while it lives, counting the requests.
struct RefusingAllocations {
  RefusingAllocations() {
    gAllocationsAsked.store(0);
    velkor::setAllocationHook(countAndRefuse);
  }
  ~RefusingAllocations() { velkor::setAllocationHook(nullptr); }
  RefusingAllocations(const RefusingAllocations&) = delete;
  RefusingAllocations& operator=(const RefusingAllocations&) = delete;
};
}  // namespace

// An image of no pixels is done before anything is allocated or written,
// however large its other side.
TEST(SuperResPass, ImageOfNoPixelsAllocatesNothing) {
  std::mt19937 rng(10);
  const ModelTables t = bucketModel(3, 1, 0, kMixedCounts, rng);
  const VelkorSuperRes model(t.inputs());
  const std::vector<float> in(4, 0.25f);
  const std::vector<float> untouched{fromBits(0x7fc01234u), -0.0f, 3.5f, -1e30f};
  struct Shape {
    std::int64_t m, n;
  };
  for (const Shape& s : {Shape{std::int64_t{1} << 30, 0}, Shape{0, 5}, Shape{0, std::int64_t{1} << 30}}) {
    SCOPED_TRACE(::testing::Message() << s.m << " x " << s.n);
    std::vector<float> out = untouched;
    const RefusingAllocations refusing;
    EXPECT_NO_THROW(model.upscaleImagePar(out.data(), in.data(), s.m, s.n));
    EXPECT_EQ(gAllocationsAsked.load(), 0);
    EXPECT_EQ(bitsOf(out), bitsOf(untouched));
  }
  // The pass does ask the hook as soon as there is a pixel.
  std::vector<float> out = untouched;
  const RefusingAllocations refusing;
  EXPECT_THROW(model.upscaleImagePar(out.data(), in.data(), 2, 2), std::bad_alloc);
  EXPECT_GT(gAllocationsAsked.load(), 0);
}
