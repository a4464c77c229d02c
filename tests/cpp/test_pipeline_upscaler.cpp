// The job on a whole image without a host (pipeline/image_upscaler): the
// value survey of floating-point images, and ImageUpscaler put together
// from its stages by hand, on one thread and on several.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "images.hpp"
#include "parallel/threads.hpp"
#include "pipeline/back_projection.hpp"
#include "pipeline/colour.hpp"
#include "pipeline/image_upscaler.hpp"
#include "pipeline/resize.hpp"
#include "superres_models.hpp"
#include "superres/velkor_superres.hpp"

using namespace velkor::testing;
using velkor::Interrupt;
using velkor::VelkorSuperRes;
using velkor::pipeline::ImageShape;
using velkor::pipeline::ImageUpscaler;
using velkor::pipeline::PixelClass;
namespace colour = velkor::pipeline::colour;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kThreadCounts[] = {2, 5};
// The tests that make many small calls run them on a few threads: the
// thread count is the concern of the Parallel tests, and a small team stays
// quick on a busy machine.
constexpr int kFewThreads = 3;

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

}  // namespace
