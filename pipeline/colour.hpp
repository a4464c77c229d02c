// RGB <-> YCbCr of ITU-R BT.601 on values in 0..1, luma in 16/255..235/255
// and chroma in 16/255..240/255, as the models were trained with. The
// coefficients are exact in double and rounded once to single; each value
// sums its terms in the order written.
#pragma once

namespace velkor::pipeline::colour {

namespace detail {
constexpr double kR = 0.299, kB = 0.114, kG = 1.0 - kR - kB;
constexpr double kLumaSpan = 219.0 / 255.0, kChromaSpan = 224.0 / 255.0;
}  // namespace detail

constexpr float kLumaOffset = static_cast<float>(16.0 / 255.0);
constexpr float kChromaOffset = static_cast<float>(128.0 / 255.0);

struct Ycc {
  float y, cb, cr;
};
struct Rgb {
  float r, g, b;
};

inline Ycc fromRgb(float r, float g, float b) noexcept {
  using namespace detail;
  constexpr float yr = static_cast<float>(kR * kLumaSpan), yg = static_cast<float>(kG * kLumaSpan),
                  yb = static_cast<float>(kB * kLumaSpan);
  constexpr float br = static_cast<float>(-kR / (2.0 - 2.0 * kB) * kChromaSpan),
                  bg = static_cast<float>(-kG / (2.0 - 2.0 * kB) * kChromaSpan),
                  bb = static_cast<float>(0.5 * kChromaSpan);
  constexpr float rr = static_cast<float>(0.5 * kChromaSpan),
                  rg = static_cast<float>(-kG / (2.0 - 2.0 * kR) * kChromaSpan),
                  rb = static_cast<float>(-kB / (2.0 - 2.0 * kR) * kChromaSpan);
  return {yr * r + yg * g + yb * b + kLumaOffset, br * r + bg * g + bb * b + kChromaOffset,
          rr * r + rg * g + rb * b + kChromaOffset};
}

inline Rgb toRgb(float y, float cb, float cr) noexcept {
  using namespace detail;
  constexpr float ky = static_cast<float>(1.0 / kLumaSpan);
  constexpr float rCr = static_cast<float>(2.0 * (1.0 - kR) / kChromaSpan);
  constexpr float gCb = static_cast<float>(-2.0 * kB * (1.0 - kB) / kG / kChromaSpan);
  constexpr float gCr = static_cast<float>(-2.0 * kR * (1.0 - kR) / kG / kChromaSpan);
  constexpr float bCb = static_cast<float>(2.0 * (1.0 - kB) / kChromaSpan);
  const float dy = ky * (y - kLumaOffset), dcb = cb - kChromaOffset, dcr = cr - kChromaOffset;
  return {dy + rCr * dcr, dy + gCb * dcb + gCr * dcr, dy + bCb * dcb};
}

// v limited to 0..1; NaN and -0 become +0. (Written as the two selects
// that vector max and min instructions make.)
inline float clampUnit(float v) noexcept {
  const float low = 0.0f < v ? v : 0.0f;
  return low < 1.0f ? low : 1.0f;
}

}  // namespace velkor::pipeline::colour
