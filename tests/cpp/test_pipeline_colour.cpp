// The colour conversions (pipeline/colour.hpp) against BT.601 in double,
// and the limit to 0..1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "pipeline/colour.hpp"

namespace colour = velkor::pipeline::colour;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------
// Colour.

struct YccD {
  // Held in double so that the reference's own rounding stays far below the 1e-6 the
  // single-precision results are allowed.
  double y, cb, cr;
};
// BT.601 with luma over 219/255 and chroma over 224/255, in double.
YccD referenceYcc(double r, double g, double b) {
  const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
  // The divisors are 2 * (1 - 0.114) and 2 * (1 - 0.299), which bring each colour difference to
  // -0.5..0.5. Pure blue has luma 0.114, so cb = 128/255 + 224/255 * 0.886/1.772 = 240/255.
  return {16.0 / 255.0 + 219.0 / 255.0 * luma, 128.0 / 255.0 + 224.0 / 255.0 * (b - luma) / 1.772,
          128.0 / 255.0 + 224.0 / 255.0 * (r - luma) / 1.402};
}

TEST(Colour, ConversionsFollowBt601AndInvertEachOther) {
  // Seventeen steps give multiples of 1/16, ends included. These are exact in float, so both
  // conversions start from identical inputs.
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
        // The inverse takes the rounded output of fromRgb, not the reference, so worstBack holds
        // the error of both directions together.
        const colour::Rgb back = colour::toRgb(v.y, v.cb, v.cr);
        worstBack = std::max(
            {worstBack, std::fabs(double(back.r) - r), std::fabs(double(back.g) - g), std::fabs(double(back.b) - b)});
      }
  EXPECT_LE(worstForward, 1e-6);
  EXPECT_LE(worstBack, 1e-6);

  const colour::Ycc black = colour::fromRgb(0, 0, 0);
  // Black must give exactly the nearest floats to the offsets; white passes through the rounded
  // weights and so gets a tolerance.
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
  // The direct neighbours of 1 pin the upper limit to one ulp: below1 must pass unchanged, above1
  // must become 1.
  const float below1 = std::nextafter(1.0f, 0.0f), above1 = std::nextafter(1.0f, 2.0f);
  const struct {
    float in, out;
  } cases[] = {{kNaN, 0.0f},     {-kNaN, 0.0f}, {kInf, 1.0f},     {-kInf, 0.0f},  {0.0f, 0.0f},
               {-0.0f, 0.0f},    {1.0f, 1.0f},  {below1, below1}, {above1, 1.0f}, {-1e-42f, 0.0f},
               {1e-42f, 1e-42f}, {0.5f, 0.5f},  {-3.0f, 0.0f},    {1e30f, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Equality is by value, so a result of -0.0f would match 0.0f, while a NaN result would match
    // nothing and fail.
    EXPECT_EQ(colour::clampUnit(c.in), c.out);
  }
}

}  // namespace
