// The whole-image path without a host: the bicubic enlargement against a
// double-precision evaluation written here from its sampling rule, the
// colour conversions, the value survey of floating-point images, the job
// of ImageUpscaler put together from its stages by hand, and interrupts of
// the pass and of the job on one thread and on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "bits.hpp"
#include "images.hpp"
#include "parallel/threads.hpp"
#include "pipeline/back_projection.hpp"
#include "pipeline/colour.hpp"
#include "pipeline/image_upscaler.hpp"
#include "pipeline/resize.hpp"
#include "superres_models.hpp"

using namespace velkor::testing;
using velkor::Interrupt;
using velkor::Interrupted;
using velkor::VelkorSuperRes;
using velkor::pipeline::Enlarger;
using velkor::pipeline::ImageShape;
using velkor::pipeline::ImageUpscaler;
using velkor::pipeline::PixelClass;
namespace colour = velkor::pipeline::colour;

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

double keysKernel(double x) {
  const double a = -0.5, t = std::fabs(x);
  if (t <= 1.0) return (a + 2.0) * t * t * t - (a + 3.0) * t * t + 1.0;
  if (t < 2.0) return a * t * t * t - 5.0 * a * t * t + 8.0 * a * t - 4.0 * a;
  return 0.0;
}

// The 0-based input pixel of 1-based position p on an axis of length L,
// the axis mirrored about both edges: 0 -> 1, -1 -> 2, L + 1 -> L, with
// period 2 L.
std::int64_t mirrorIndex(std::int64_t p, std::int64_t length) {
  std::int64_t q = (p - 1) % (2 * length);
  if (q < 0) q += 2 * length;
  return q < length ? q : 2 * length - 1 - q;
}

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

// ---------------------------------------------------------------------------
// Colour.

struct YccD {
  double y, cb, cr;
};
// BT.601 with luma over 219/255 and chroma over 224/255, in double.
YccD referenceYcc(double r, double g, double b) {
  const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
  return {16.0 / 255.0 + 219.0 / 255.0 * luma, 128.0 / 255.0 + 224.0 / 255.0 * (b - luma) / 1.772,
          128.0 / 255.0 + 224.0 / 255.0 * (r - luma) / 1.402};
}

TEST(Colour, ConversionsFollowBt601AndInvertEachOther) {
  constexpr int kSteps = 17;
  double worstForward = 0, worstBack = 0;
  for (int i = 0; i < kSteps; ++i)
    for (int j = 0; j < kSteps; ++j)
      for (int k = 0; k < kSteps; ++k) {
        const float r = static_cast<float>(i) / (kSteps - 1), g = static_cast<float>(j) / (kSteps - 1),
                    b = static_cast<float>(k) / (kSteps - 1);
        const colour::Ycc v = colour::fromRgb(r, g, b);
        const YccD want = referenceYcc(r, g, b);
        worstForward =
            std::max({worstForward, std::fabs(v.y - want.y), std::fabs(v.cb - want.cb), std::fabs(v.cr - want.cr)});
        const colour::Rgb back = colour::toRgb(v.y, v.cb, v.cr);
        worstBack = std::max(
            {worstBack, std::fabs(double(back.r) - r), std::fabs(double(back.g) - g), std::fabs(double(back.b) - b)});
      }
  EXPECT_LE(worstForward, 1e-6);
  EXPECT_LE(worstBack, 1e-6);

  const colour::Ycc black = colour::fromRgb(0, 0, 0);
  EXPECT_EQ(black.y, static_cast<float>(16.0 / 255.0));
  EXPECT_EQ(black.cb, static_cast<float>(128.0 / 255.0));
  EXPECT_EQ(black.cr, static_cast<float>(128.0 / 255.0));
  const colour::Ycc white = colour::fromRgb(1, 1, 1);
  EXPECT_NEAR(white.y, 235.0 / 255.0, 1e-6);
  EXPECT_NEAR(white.cb, 128.0 / 255.0, 1e-6);
  EXPECT_NEAR(white.cr, 128.0 / 255.0, 1e-6);
  // The extremes of the chroma: pure blue and pure red.
  EXPECT_NEAR(colour::fromRgb(0, 0, 1).cb, 240.0 / 255.0, 1e-6);
  EXPECT_NEAR(colour::fromRgb(1, 0, 0).cr, 240.0 / 255.0, 1e-6);
  const colour::Rgb grey = colour::toRgb(static_cast<float>(16.0 / 255.0), static_cast<float>(128.0 / 255.0),
                                         static_cast<float>(128.0 / 255.0));
  EXPECT_EQ(grey.r, 0.0f);
  EXPECT_EQ(grey.g, 0.0f);
  EXPECT_EQ(grey.b, 0.0f);
}

TEST(Colour, ClampUnit) {
  const float below1 = std::nextafter(1.0f, 0.0f), above1 = std::nextafter(1.0f, 2.0f);
  const struct {
    float in, out;
  } cases[] = {{kNaN, 0.0f},     {-kNaN, 0.0f}, {kInf, 1.0f},     {-kInf, 0.0f},  {0.0f, 0.0f},
               {-0.0f, 0.0f},    {1.0f, 1.0f},  {below1, below1}, {above1, 1.0f}, {-1e-42f, 0.0f},
               {1e-42f, 1e-42f}, {0.5f, 0.5f},  {-3.0f, 0.0f},    {1e30f, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(colour::clampUnit(c.in), c.out);
  }
}

// ---------------------------------------------------------------------------
// examine().

TEST(Examine, FlagsOfFloatingPointValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<double> values;
    bool anyNaN, below, above, allNaN;
  };
  const std::vector<Case> cases = {
      {"in range", {0.0, 0.25, 1.0, -0.0}, false, false, false, false},
      {"one NaN", {0.5, nan, 0.5}, true, false, false, false},
      {"all NaN", {nan, nan, nan}, true, false, false, true},
      {"+inf", {0.5, inf}, false, false, true, false},
      {"-inf", {-inf, 0.5}, false, true, false, false},
      {"NaN and both ends", {nan, -inf, inf}, true, true, true, false},
      {"just below 0", {-1e-30, 0.5}, false, true, false, false},
      {"just above 1", {0.5, 1.0000001}, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> singles;
    for (double v : c.values) singles.push_back(static_cast<float>(v));
    const velkor::pipeline::ValueRange rs = examine(singles.data(), PixelClass::kSingle, std::int64_t(singles.size()));
    const velkor::pipeline::ValueRange rd =
        examine(c.values.data(), PixelClass::kDouble, std::int64_t(c.values.size()));
    for (const auto& r : {rs, rd}) {
      EXPECT_EQ(r.anyNaN, c.anyNaN);
      EXPECT_EQ(r.anyBelowZero, c.below);
      EXPECT_EQ(r.anyAboveOne, c.above);
      EXPECT_EQ(r.allNaN, c.allNaN);
      EXPECT_EQ(r.withinUnit(), !c.anyNaN && !c.below && !c.above);
      EXPECT_EQ(r.rgbAcceptable(), !c.allNaN && !c.below && !c.above);
    }
  }
  // Integer images are always within 0..1, whatever their bytes.
  const std::uint8_t bytes[] = {0, 255, 17};
  for (PixelClass cls : {PixelClass::kUint8, PixelClass::kUint16}) {
    const velkor::pipeline::ValueRange r = examine(bytes, cls, 1);
    EXPECT_TRUE(r.withinUnit());
    EXPECT_TRUE(r.rgbAcceptable());
  }
}

// Across a long array on many threads: one odd value anywhere is seen, and
// "all NaN" needs every value.
TEST(PipelineParallel, ExamineSeesEveryValue) {
  VELKOR_SKIP_UNLESS_SEVERAL_THREADS();
  Threads t(5);
  constexpr std::size_t kCount = 100003;
  for (std::size_t at : {std::size_t{0}, kCount / 2, kCount - 1}) {
    SCOPED_TRACE(at);
    std::vector<float> v(kCount, 0.5f);
    v[at] = kNaN;
    auto r = examine(v.data(), PixelClass::kSingle, kCount);
    EXPECT_TRUE(r.anyNaN);
    EXPECT_FALSE(r.allNaN);
    v[at] = -1.0f;
    EXPECT_TRUE(examine(v.data(), PixelClass::kSingle, kCount).anyBelowZero);
    std::vector<float> nans(kCount, kNaN);
    nans[at] = 2.0f;
    r = examine(nans.data(), PixelClass::kSingle, kCount);
    EXPECT_FALSE(r.allNaN);
    EXPECT_TRUE(r.anyAboveOne);
    nans[at] = kNaN;
    EXPECT_TRUE(examine(nans.data(), PixelClass::kSingle, kCount).allNaN);
  }
}

// ---------------------------------------------------------------------------
// ImageUpscaler, checked against its stages put together by hand.

// A valid model whose regressors are all zero: every prediction is zero,
// so the pass adds exactly zero to every pixel.
ModelTables zeroModel(std::mt19937& rng) {
  ModelTables t = randomModel(3, 1, 1, 2, rng);
  for (float& x : t.regressors) x = 0.0f;
  for (float& x : t.defaultRegressor) x = 0.0f;
  return t;
}

template <class T>
float unitOf(T v) {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return static_cast<float>(v) / 255.0f;
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return static_cast<float>(v) / 65535.0f;
  else
    return static_cast<float>(v);
}

// Integers round half away from zero and saturate; NaN gives 0.
template <class T>
T ofUnit(float v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    const double top = std::is_same_v<T, std::uint8_t> ? 255.0 : 65535.0;
    const double x = static_cast<double>(v * static_cast<float>(top));
    if (!(x > 0.0)) return 0;
    if (x >= top) return static_cast<T>(top);
    double whole = std::floor(x);
    if (x - whole >= 0.5) whole += 1.0;
    return static_cast<T>(whole);
  }
}

// The job stage by stage: to 0..1, YCbCr, enlarge every plane, the pass on
// the luma (unless `pass` is null), clamp the YCbCr, back to RGB, limit,
// convert. `overshoot` tells whether some value left 0..1 before the
// last limit, i.e. whether limiting changed anything.
template <class T>
std::vector<T> stagesByHand(const VelkorSuperRes* pass, std::int64_t s, const std::vector<T>& in,
                            const ImageShape& shape, bool limit, bool* overshoot = nullptr,
                            const VelkorSuperRes* second = nullptr, const velkor::pipeline::BackProjection& rounds = {},
                            const velkor::pipeline::BackProjection& firstRounds = {}) {
  const std::int64_t low = shape.pixels(), m = shape.rows, n = shape.cols;
  const bool rgb = shape.channels == 3;
  std::vector<float> y(low), cb(low), cr(low);
  for (std::int64_t i = 0; i < low; ++i) {
    if (rgb) {
      const colour::Ycc v = colour::fromRgb(unitOf(in[i]), unitOf(in[i + low]), unitOf(in[i + 2 * low]));
      y[i] = v.y, cb[i] = v.cb, cr[i] = v.cr;
    } else {
      y[i] = unitOf(in[i]);
    }
  }
  std::vector<float> Y = enlarge(y, m, n, s);
  bool outside = false;
  const auto note = [&outside](float v) { outside = outside || !(v >= 0.0f && v <= 1.0f); };
  const std::int64_t high = std::int64_t(Y.size());
  if (pass != nullptr) pass->upscaleImagePar(Y.data(), Y.data(), m * s, n * s);
  velkor::pipeline::backProject(Y.data(), y.data(), m, n, s, firstRounds.iterations, firstRounds.step);
  if (second != nullptr) second->upscaleImagePar(Y.data(), Y.data(), m * s, n * s);
  velkor::pipeline::backProject(Y.data(), y.data(), m, n, s, rounds.iterations, rounds.step);
  std::vector<T> out(static_cast<std::size_t>(high * shape.channels));
  if (!rgb) {
    for (std::int64_t i = 0; i < high; ++i) {
      note(Y[i]);
      out[i] = ofUnit<T>(limit ? colour::clampUnit(Y[i]) : Y[i]);
    }
    if (overshoot != nullptr) *overshoot = outside;
    return out;
  }
  const std::vector<float> CB = enlarge(cb, m, n, s), CR = enlarge(cr, m, n, s);
  for (std::int64_t i = 0; i < high; ++i) {
    colour::Rgb v = colour::toRgb(colour::clampUnit(Y[i]), colour::clampUnit(CB[i]), colour::clampUnit(CR[i]));
    note(v.r), note(v.g), note(v.b);
    if (limit) v = {colour::clampUnit(v.r), colour::clampUnit(v.g), colour::clampUnit(v.b)};
    out[i] = ofUnit<T>(v.r);
    out[i + high] = ofUnit<T>(v.g);
    out[i + 2 * high] = ofUnit<T>(v.b);
  }
  if (overshoot != nullptr) *overshoot = outside;
  return out;
}

template <class T>
std::vector<T> runUpscaler(const ImageUpscaler& u, const std::vector<T>& in, const ImageShape& shape, bool limit,
                           const Interrupt& interrupt = {}) {
  const std::int64_t s = u.scale();
  std::vector<T> out(static_cast<std::size_t>(shape.pixels() * s * s * shape.channels));
  u.upscale(out.data(), in.data(), pixelClassOf<T>(), shape, limit, interrupt);
  return out;
}

// Random values of the class, the left third of every channel a hard step
// between its lowest and highest values, so that the enlargement overshoots.
template <class T>
std::vector<T> testImage(const ImageShape& shape, std::mt19937& rng) {
  const std::int64_t low = shape.pixels();
  std::vector<T> v(static_cast<std::size_t>(low * shape.channels));
  constexpr double top = std::is_floating_point_v<T> ? 1.0 : double(std::numeric_limits<T>::max());
  std::uniform_real_distribution<double> d(0.0, top);
  for (int ch = 0; ch < shape.channels; ++ch)
    for (std::int64_t c = 0; c < shape.cols; ++c)
      for (std::int64_t r = 0; r < shape.rows; ++r) {
        double x = d(rng);
        if (3 * c < shape.cols) x = ((r / 2 + c + ch) % 2 == 0) ? 0.0 : top;
        if constexpr (std::is_floating_point_v<T>)
          v[r + c * shape.rows + ch * low] = static_cast<T>(x);
        else
          v[r + c * shape.rows + ch * low] = static_cast<T>(std::lround(x));
      }
  return v;
}

template <class T>
void expectSame(const std::vector<T>& got, const std::vector<T>& want) {
  ASSERT_EQ(got.size(), want.size());
  std::size_t mismatches = 0, first = got.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    const bool same = std::is_floating_point_v<T> ? std::memcmp(&got[i], &want[i], sizeof(T)) == 0 : got[i] == want[i];
    if (!same && mismatches++ == 0) first = i;
  }
  EXPECT_EQ(mismatches, 0u) << "first at " << first << ": " << double(got[first < got.size() ? first : 0])
                            << " instead of " << double(want[first < got.size() ? first : 0]);
}

struct JobCase {
  PixelClass cls;
  int channels;
  std::int32_t scale;
  bool limit;
};

const char* className(PixelClass c) {
  switch (c) {
    case PixelClass::kUint8:
      return "uint8";
    case PixelClass::kUint16:
      return "uint16";
    case PixelClass::kSingle:
      return "single";
    default:
      return "double";
  }
}

std::string describe(const JobCase& c) {
  return std::string(className(c.cls)) + (c.channels == 3 ? " RGB" : " grey") + ", scale " + std::to_string(c.scale) +
         (c.limit ? ", limited" : ", not limited");
}

// Calls `check` with a value of the element type of `cls`.
template <class F>
void forClass(PixelClass cls, F&& check) {
  switch (cls) {
    case PixelClass::kUint8:
      return check(std::uint8_t{});
    case PixelClass::kUint16:
      return check(std::uint16_t{});
    case PixelClass::kSingle:
      return check(float{});
    case PixelClass::kDouble:
      return check(double{});
  }
}

const std::vector<JobCase> kJobCases = [] {
  std::vector<JobCase> cases;
  for (PixelClass cls : {PixelClass::kUint8, PixelClass::kUint16, PixelClass::kSingle, PixelClass::kDouble})
    for (int channels : {1, 3})
      for (std::int32_t scale : {1, 2, 3})
        for (bool limit : {true, false}) cases.push_back({cls, channels, scale, limit});
  return cases;
}();

// With the pass adding zero, the job is the enlargement with its colour
// handling and conversions around it, bit for bit.
TEST(ImageUpscaler, ZeroModelGivesTheEnlargedImage) {
  Threads threads(kFewThreads);
  std::mt19937 rng(31);
  const ModelTables t = zeroModel(rng);
  const VelkorSuperRes model(t.inputs());
  for (const JobCase& c : kJobCases) {
    const ImageUpscaler u(t.inputs(), c.scale);
    // Also images smaller than a patch, which the pass leaves alone.
    for (const ImageShape shape :
         {ImageShape{11, 9, c.channels}, ImageShape{1, 1, c.channels}, ImageShape{2, 7, c.channels}}) {
      SCOPED_TRACE(describe(c) + ", " + std::to_string(shape.rows) + " x " + std::to_string(shape.cols));
      forClass(c.cls, [&](auto zero) {
        using T = decltype(zero);
        const std::vector<T> in = testImage<T>(shape, rng);
        bool overshoot = false;
        const std::vector<T> want = stagesByHand<T>(nullptr, c.scale, in, shape, c.limit, &overshoot);
        // The steps make limiting matter wherever the image is enlarged.
        if (c.scale > 1 && shape.cols > 1) {
          EXPECT_TRUE(overshoot);
        }
        expectSame(runUpscaler(u, in, shape, c.limit), want);
        // And the pass indeed adds nothing: the same with it.
        expectSame(stagesByHand<T>(&model, c.scale, in, shape, c.limit), want);
      });
    }
  }
}

// At scale 1 the integer classes come back unchanged: the colour round
// trip errs far less than half a step; steps that the enlargement pushes
// past the ends saturate.
TEST(ImageUpscaler, IntegerClassesRoundAndSaturate) {
  Threads threads(kFewThreads);
  std::mt19937 rng(32);
  const ModelTables t = zeroModel(rng);
  const ImageUpscaler one(t.inputs(), 1), three(t.inputs(), 3);
  for (int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    const ImageShape shape{8, 7, channels};
    const std::vector<std::uint8_t> bytes = testImage<std::uint8_t>(shape, rng);
    const std::vector<std::uint16_t> words = testImage<std::uint16_t>(shape, rng);
    EXPECT_EQ(runUpscaler(one, bytes, shape, true), bytes);
    EXPECT_EQ(runUpscaler(one, words, shape, true), words);

    // Columns alternately 0 and 255 in every channel: the enlargement
    // overshoots on both sides, and the values there saturate to the
    // class's ends whether limited or not.
    std::vector<std::uint8_t> step(static_cast<std::size_t>(shape.pixels() * channels));
    for (std::size_t i = 0; i < step.size(); ++i) step[i] = ((i / shape.rows) % 2 == 0) ? 0 : 255;
    const auto limited = runUpscaler(three, step, shape, true);
    EXPECT_EQ(runUpscaler(three, step, shape, false), limited);
    expectSame(limited, stagesByHand<std::uint8_t>(nullptr, 3, step, shape, true));
    bool zeros = false, tops = false;
    for (std::uint8_t v : limited) zeros = zeros || v == 0, tops = tops || v == 255;
    EXPECT_TRUE(zeros && tops);
  }
}

// With a trained-like model, the job on one thread is its stages in a row,
// whether run whole or in its two halves.
TEST(ImageUpscaler, RandomModelIsItsStagesInARow) {
  Threads threads(1);
  std::mt19937 rng(33);
  const ModelTables t = randomModel(3, 1, 1, 3, rng);
  const VelkorSuperRes model(t.inputs());
  for (const JobCase& c : kJobCases) {
    if (c.scale == 1 && c.cls != PixelClass::kSingle) continue;
    SCOPED_TRACE(describe(c));
    const ImageUpscaler u(t.inputs(), c.scale);
    const ImageShape shape{10, 13, c.channels};
    forClass(c.cls, [&](auto zero) {
      using T = decltype(zero);
      const std::vector<T> in = testImage<T>(shape, rng);
      const std::vector<T> want = stagesByHand<T>(&model, c.scale, in, shape, c.limit);
      expectSame(runUpscaler(u, in, shape, c.limit), want);
      // The same job in its two halves.
      velkor::pipeline::RefinedImage refined = u.refine(in.data(), pixelClassOf<T>(), shape);
      EXPECT_EQ(refined.outRows(), shape.rows * c.scale);
      EXPECT_EQ(refined.outCols(), shape.cols * c.scale);
      std::vector<T> halves(want.size());
      u.finish(halves.data(), pixelClassOf<T>(), refined, c.limit);
      expectSame(halves, want);
    });
  }
}

// A cascade runs its stages' passes in order, each followed by its rounds
// of back-projection, all on the luma.
TEST(ImageUpscaler, CascadeIsItsStagesInARow) {
  Threads threads(1);
  std::mt19937 rng(35);
  const ModelTables first = randomModel(3, 1, 1, 3, rng), second = randomModel(5, 1, 0, 2, rng);
  const VelkorSuperRes a(first.inputs()), b(second.inputs());
  for (const JobCase& c : kJobCases) {
    if (c.scale == 1 || c.limit == false) continue;
    SCOPED_TRACE(describe(c));
    ImageUpscaler u(first.inputs(), c.scale);
    u.addStage(second.inputs());
    ASSERT_EQ(u.stageCount(), 2u);
    const ImageShape shape{9, 14, c.channels};
    forClass(c.cls, [&](auto zero) {
      using T = decltype(zero);
      const std::vector<T> in = testImage<T>(shape, rng);
      const std::vector<T> twoPasses = stagesByHand<T>(&a, c.scale, in, shape, c.limit, nullptr, &b);
      expectSame(runUpscaler(u, in, shape, c.limit), twoPasses);
      u.setBackProjection({2, 0.75f});
      const std::vector<T> projected =
          stagesByHand<T>(&a, c.scale, in, shape, c.limit, nullptr, &b, u.backProjection(1));
      expectSame(runUpscaler(u, in, shape, c.limit), projected);
      EXPECT_NE(projected, twoPasses);
      // Rounds after the first stage as well.
      ImageUpscaler v(first.inputs(), c.scale);
      v.setBackProjection({1, 1.0f});
      v.addStage(second.inputs());
      v.setBackProjection({2, 0.75f});
      const std::vector<T> between =
          stagesByHand<T>(&a, c.scale, in, shape, c.limit, nullptr, &b, {2, 0.75f}, {1, 1.0f});
      expectSame(runUpscaler(v, in, shape, c.limit), between);
      EXPECT_NE(between, projected);
    });
  }
}

// The thread count changes only what the pass changes: nothing with the
// zero model; with a random model, nothing among counts above one, and
// only rounding against one thread. The larger image is large enough for
// every step to run on all threads.
TEST(PipelineParallel, ImageUpscalerThreadCounts) {
  VELKOR_SKIP_UNLESS_SEVERAL_THREADS();
  std::mt19937 rng(34);
  const ModelTables zero = zeroModel(rng), random = randomModel(3, 1, 1, 3, rng);
  for (const auto& [rows, cols, scale] : {std::tuple{270, 250, 2}, std::tuple{40, 37, 3}}) {
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols) + ", scale " + std::to_string(scale));
    const ImageShape grey{rows, cols, 1}, rgb{rows, cols, 3};
    const std::vector<float> greyIn = testImage<float>(grey, rng);
    const std::vector<std::uint8_t> rgbIn = testImage<std::uint8_t>(rgb, rng);
    const ImageUpscaler z(zero.inputs(), scale), r(random.inputs(), scale);
    std::vector<float> zGrey, rGrey, rGreyMany;
    std::vector<std::uint8_t> zRgb, rRgbMany;
    {
      Threads t(1);
      zGrey = runUpscaler(z, greyIn, grey, true);
      zRgb = runUpscaler(z, rgbIn, rgb, true);
      rGrey = runUpscaler(r, greyIn, grey, false);
    }
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      Threads t(threads);
      expectSame(runUpscaler(z, greyIn, grey, true), zGrey);
      expectSame(runUpscaler(z, rgbIn, rgb, true), zRgb);
      const auto g = runUpscaler(r, greyIn, grey, false);
      const auto c = runUpscaler(r, rgbIn, rgb, true);
      if (rGreyMany.empty()) {
        rGreyMany = g;
        rRgbMany = c;
      } else {
        expectSame(g, rGreyMany);
        expectSame(c, rRgbMany);
      }
      // The pass, and so the job, are their stages in a row at this count too.
      const VelkorSuperRes model(random.inputs());
      expectSame(g, stagesByHand<float>(&model, scale, greyIn, grey, false));
      ASSERT_EQ(g.size(), rGrey.size());
      for (std::size_t i = 0; i < g.size(); ++i) ASSERT_NEAR(g[i], rGrey[i], 1e-5f * (1 + std::fabs(rGrey[i])));
    }
  }
}

// ---------------------------------------------------------------------------
// Interrupts. `pending` is a plain function, so the script it follows and
// what it saw live here: it answers no for the first `gFireAfter` polls and
// yes after (never when negative), and notes any poll made on a thread
// other than the one that started the call.

std::atomic<long> gFireAfter{-1};
std::atomic<long> gPolls{0};
std::atomic<bool> gPolledElsewhere{false};
std::thread::id gCaller;

bool scriptedPending() {
  if (std::this_thread::get_id() != gCaller) gPolledElsewhere = true;
  const long n = ++gPolls, after = gFireAfter;
  return after >= 0 && n > after;
}

// One call's script: set up before the call, read after it.
struct Script {
  explicit Script(long fireAfter) {
    gCaller = std::this_thread::get_id();
    gPolls = 0;
    gPolledElsewhere = false;
    gFireAfter = fireAfter;
  }
  ~Script() { gFireAfter = -1; }
  Interrupt interrupt() const { return Interrupt{scriptedPending}; }
  long polls() const { return gPolls; }
  bool fired() const { return gFireAfter >= 0 && gPolls > gFireAfter; }
  bool polledElsewhere() const { return gPolledElsewhere; }
};

struct Outcome {
  bool interrupted = false, fired = false, polledElsewhere = false;
  long polls = 0;
  std::vector<float> out;
};

// The pass on a copy of `in`, or the job on a grey single image, asking the
// scripted `pending` (a negative `fireAfter` never fires); without
// `withInterrupt` the call gets no `pending` at all.
Outcome runPass(const VelkorSuperRes& model, const std::vector<float>& in, std::int64_t m, std::int64_t n,
                long fireAfter, bool withInterrupt = true) {
  Outcome o;
  o.out = in;
  Script script(fireAfter);
  try {
    model.upscaleImagePar(o.out.data(), o.out.data(), m, n, withInterrupt ? script.interrupt() : Interrupt{});
  } catch (const Interrupted&) {
    o.interrupted = true;
  }
  o.fired = script.fired();
  o.polls = script.polls();
  o.polledElsewhere = script.polledElsewhere();
  return o;
}

Outcome runJob(const ImageUpscaler& u, const std::vector<float>& in, const ImageShape& shape, long fireAfter,
               bool withInterrupt = true) {
  Outcome o;
  Script script(fireAfter);
  try {
    o.out = runUpscaler(u, in, shape, false, withInterrupt ? script.interrupt() : Interrupt{});
  } catch (const Interrupted&) {
    o.interrupted = true;
  }
  o.fired = script.fired();
  o.polls = script.polls();
  o.polledElsewhere = script.polledElsewhere();
  return o;
}

// On one thread the polls are the same every time, so every k below their
// number stops the call at exactly poll k + 1, and k equal to it lets the
// call finish with the bits of a call that cannot be interrupted.
TEST(Interrupt, OneThreadStopsAtEveryPoll) {
  Threads threads(1);
  std::mt19937 rng(41);
  for (std::int32_t side : {3, 12}) {  // in vector lanes, and one patch at a time
    SCOPED_TRACE(side);
    const ModelTables t = randomModel(side, 2, 1, 2, rng);
    const VelkorSuperRes model(t.inputs());
    const ImageUpscaler u(t.inputs(), 2);
    const std::int64_t m = 30, n = 27;
    const std::vector<float> plane = randomValues(m * n, rng, 0, 1);
    const ImageShape shape{15, 14, 1};
    const std::vector<float> image = randomValues(15 * 14, rng, 0, 1);

    const Outcome passPlain = runPass(model, plane, m, n, -1, false);
    const Outcome passNever = runPass(model, plane, m, n, -1);
    const Outcome jobPlain = runJob(u, image, shape, -1, false);
    const Outcome jobNever = runJob(u, image, shape, -1);
    EXPECT_EQ(bitsOf(passNever.out), bitsOf(passPlain.out));
    EXPECT_EQ(bitsOf(jobNever.out), bitsOf(jobPlain.out));
    EXPECT_EQ(passPlain.polls, 0);
    // The job asks between its stages as well as during the pass.
    ASSERT_GT(passNever.polls, 1);
    ASSERT_GT(jobNever.polls, 2);

    const auto check = [](const Outcome& never, auto run) {
      const long total = never.polls;
      for (long k : {0L, 1L, 2L, 3L, total / 2, total - 2, total - 1, total}) {
        if (k < 0 || k > total) continue;
        SCOPED_TRACE("interrupt after " + std::to_string(k) + " of " + std::to_string(total) + " polls");
        const Outcome o = run(k);
        EXPECT_FALSE(o.polledElsewhere);
        if (k < total) {
          EXPECT_TRUE(o.interrupted);
          EXPECT_EQ(o.polls, k + 1);  // stopped at the first yes, and asked no more
        } else {
          EXPECT_FALSE(o.interrupted);
          EXPECT_EQ(bitsOf(o.out), bitsOf(never.out));
        }
      }
    };
    {
      SCOPED_TRACE("pass");
      check(passNever, [&](long k) { return runPass(model, plane, m, n, k); });
    }
    {
      SCOPED_TRACE("job");
      check(jobNever, [&](long k) { return runJob(u, image, shape, k); });
    }
  }
}

// On several threads only the calling thread asks; a yes stops the call
// with Interrupted, and a call that never heard yes finishes with the bits
// of an uninterruptible one. Which poll comes when depends on timing, but
// the job's first two polls come between its stages, before the pass.
TEST(PipelineParallel, InterruptOnSeveralThreads) {
  VELKOR_SKIP_UNLESS_SEVERAL_THREADS();
  std::mt19937 rng(42);
  const ModelTables t = randomModel(3, 1, 1, 2, rng);
  const VelkorSuperRes model(t.inputs());
  const ImageUpscaler u(t.inputs(), 2);
  const std::int64_t m = 120, n = 130;
  const std::vector<float> plane = randomValues(m * n, rng, 0, 1);
  const ImageShape shape{60, 65, 1};
  const std::vector<float> image = randomValues(60 * 65, rng, 0, 1);
  for (int threads : kThreadCounts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Threads th(threads);
    const Outcome passPlain = runPass(model, plane, m, n, -1, false);
    const Outcome jobPlain = runJob(u, image, shape, -1, false);
    for (long k : {-1L, 0L, 1L, 2L, 5L, 50L, 500L}) {
      SCOPED_TRACE("interrupt after " + std::to_string(k) + " polls");
      const Outcome pass = runPass(model, plane, m, n, k);
      const Outcome job = runJob(u, image, shape, k);
      for (const Outcome* o : {&pass, &job}) {
        EXPECT_FALSE(o->polledElsewhere);
        EXPECT_EQ(o->interrupted, o->fired);
        if (o->fired) {
          EXPECT_EQ(o->polls, k + 1);
        }
      }
      if (!pass.interrupted) {
        EXPECT_EQ(bitsOf(pass.out), bitsOf(passPlain.out));
      }
      if (!job.interrupted) {
        EXPECT_EQ(bitsOf(job.out), bitsOf(jobPlain.out));
      }
      if (k == 0) {
        EXPECT_TRUE(pass.interrupted);  // the caller works on tiles of its own
      }
      if (k >= 0 && k <= 1) {
        EXPECT_TRUE(job.interrupted);
      }
      if (k < 0) {
        EXPECT_GT(pass.polls, 0);
      }
    }
  }
}

}  // namespace
