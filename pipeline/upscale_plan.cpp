/*
 * Turns a request and an image's shape into a plan using arithmetic alone, touching no pixel. The
 * request is first checked, then ownScale decides whether a model reaches the result by itself; if
 * not, a target size is worked out in doubles. Both paths meet at the limits on values and memory,
 * and only then are sizes converted to integers and, for a target size, a model chosen. A single
 * plan is filled along the way, so an early return carries whatever was set before it.
 */
#include "pipeline/upscale_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "limits/limits.hpp"

namespace velkor::pipeline {

namespace {

// Fifteen significant digits print whole numbers below 10^15 in full, without an exponent.
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

std::string pixels(double rows, double cols, SizeNotation notation) {
  return notation == SizeNotation::kBrackets ? number(rows) + " x " + number(cols) + " pixels"
                                             : number(cols) + "x" + number(rows) + " pixels";
}

std::string scaleText(const UpscaleRequest& request) {
  if (!request.scaleText.empty()) return request.scaleText;
  char text[32];
  std::snprintf(text, sizeof text, "%g", request.scale);
  return text;
}

// The scale of the shipped model for a target `ratio` times the image's
// size (the larger of the two ratios): the nearest of 2, 3 and 4.
int routeScale(double ratio) { return static_cast<int>(std::min(std::max(std::round(ratio), 2.0), 4.0)); }

// Infinity equals its own floor, so the finiteness test is what rejects it.
bool wholePositive(double v) { return std::isfinite(v) && v >= 1 && v == std::floor(v); }

}  // namespace

int pixelBytes(PixelClass cls) noexcept {
  switch (cls) {
    case PixelClass::kUint8:
      return 1;
    case PixelClass::kUint16:
      return 2;
    case PixelClass::kSingle:
      return 4;
    default:
      return 8;
  }
}

// The order of the tests matters: `alone` wins over a size, and scale 1 is answered before the
// models are searched. Scales are compared exactly, so 2.001 matches no x2 model and is planned as
// a target size.
int ownScale(const UpscaleRequest& request, const ModelScales& models) noexcept {
  if (request.alone) return models.scales.empty() ? 0 : models.scales.front();
  if (request.bySize) return 0;
  if (request.scale == 1) return 1;
  for (const int s : models.scales)
    if (request.scale == s) return s;
  return 0;
}

UpscalePlan planUpscale(const UpscaleRequest& request, const ModelScales& models, const ImageDims& image,
                        double available) {
  UpscalePlan plan;
  plan.channels = image.channels == 2 ? 4 : image.channels;
  const auto M = static_cast<double>(image.rows), N = static_cast<double>(image.cols);
  const auto refuse = [&](UpscalePlan::Refusal why, std::string sentence) {
    plan.refusal = why;
    plan.why = std::move(sentence);
    return plan;
  };
  // Has to precede ownScale, whose 0 for an empty list would otherwise read as a request for a
  // target size.
  if (request.alone && models.scales.empty())
    return refuse(UpscalePlan::Refusal::kBadRequest, "the model alone needs a model.");
  if (!request.alone && !request.bySize && !(std::isfinite(request.scale) && request.scale > 0))
    return refuse(UpscalePlan::Refusal::kBadRequest, "the scale must be a positive finite number.");

  // The result's size, and the words that name it.
  double rows = 0, cols = 0;
  std::string subject;
  const int own = ownScale(request, models);
  // Leaves modelScale at 0 and resize false, which is what copies() tests; a lone model of scale 1
  // still has to run.
  if (own == 1 && !request.alone) {
    plan.rows = image.rows;
    plan.cols = image.cols;
    return plan;
  }
  if (own != 0) {
    plan.modelScale = own;
    rows = M * own;
    cols = N * own;
    if (image.frames > 1)
      subject = "the result of the stack (" + pixels(rows, cols, SizeNotation::kBrackets) + " for each of its " +
                number(static_cast<double>(image.frames)) + " frames)";
    else
      subject = "the result of scale " + (request.alone ? number(own) : scaleText(request)) + " (" +
                pixels(rows, cols, request.notation) + ")";
  } else {
    if (request.bySize) {
      const bool rowsNaN = std::isnan(request.rows), colsNaN = std::isnan(request.cols);
      if ((rowsNaN && colsNaN) || (!rowsNaN && !wholePositive(request.rows)) ||
          (!colsNaN && !wholePositive(request.cols)))
        return refuse(UpscalePlan::Refusal::kBadRequest,
                      "the target size [ROWS COLS] must hold two positive whole numbers (one of them may be NaN).");
      if (request.fit && (rowsNaN || colsNaN))
        return refuse(UpscalePlan::Refusal::kBadRequest, "the box to fit within must hold two positive whole numbers.");
      if (request.fit) {
        // The binding side, given; the other as for a NaN side, within the box.
        if (request.cols / N < request.rows / M) {
          // For a 100 x 200 image and a box of 300 x 400, the ratios are 3 for rows and 2 for
          // columns, so columns bind and the result is 200 x 400. The min keeps floating-point
          // rounding before the ceil from passing the box.
          cols = request.cols;
          rows = std::min(std::ceil(M * (request.cols / N)), request.rows);
        } else {
          rows = request.rows;
          cols = std::min(std::ceil(N * (request.rows / M)), request.cols);
        }
      } else {
        // With 100 x 150 and 400 columns asked for, the rows are ceil(266.67) = 267. Rounding up
        // also keeps a thin image from shrinking to zero rows.
        rows = rowsNaN ? std::ceil(M * (request.cols / N)) : request.rows;
        cols = colsNaN ? std::ceil(N * (request.rows / M)) : request.cols;
      }
      subject = request.notation == SizeNotation::kBrackets
                    ? "the target size [" + number(rows) + " " + number(cols) + "]"
                    : "the size " + number(cols) + "x" + number(rows);
    } else {
      rows = std::ceil(M * request.scale);
      cols = std::ceil(N * request.scale);
      subject = "the result of scale " + scaleText(request) + " (" + pixels(rows, cols, request.notation) + ")";
    }
    // Scales close to 1 end here too: 0.999 of 100 x 100 rounds up to 100 x 100.
    if (rows == M && cols == N) {
      plan.rows = image.rows;
      plan.cols = image.cols;
      return plan;
    }
    if (image.frames > 1) subject += " for a stack of " + number(static_cast<double>(image.frames)) + " frames";
  }

  // Beyond any memory, and beyond what sizes computed from it may hold;
  // then what the machine can give, for a result that the models do not
  // reach by themselves or a stack's (a single frame at a model's own
  // scale is held against the machine by the job itself).
  const double values = rows * cols * plan.channels;
  const auto frames = static_cast<double>(image.frames);
  if (values * frames > static_cast<double>(limits::kMaxValues))
    return refuse(UpscalePlan::Refusal::kTooManyValues, subject + " would hold more than 2^48 values.");
  // One 2000 x 3000 uint8 frame of 3 channels has 18 million values, at 1 + 16 bytes each: 306
  // million bytes.
  plan.bytes = values * (frames * pixelBytes(image.cls) + 2 * 8);
  if ((own == 0 || image.frames > 1) && plan.bytes > available)
    return refuse(UpscalePlan::Refusal::kNoMemory, subject + " needs more memory than this machine can give.");

  // Converting a double outside the integer's range is undefined, so the limit on values must be
  // checked first.
  plan.rows = static_cast<std::int64_t>(rows);
  plan.cols = static_cast<std::int64_t>(cols);
  if (own != 0) return plan;
  plan.modelScale =
      models.single && !models.scales.empty() ? models.scales.front() : routeScale(std::max(rows / M, cols / N));
  // Taking 100 x 100 to 250 x 340 gives a larger ratio of 3.4, hence the x3 model and a resize
  // from 300 x 300; a target of exactly 300 x 300 needs none.
  plan.resize = plan.rows != image.rows * plan.modelScale || plan.cols != image.cols * plan.modelScale;
  return plan;
}

}  // namespace velkor::pipeline
