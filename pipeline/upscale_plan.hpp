// The plan of an upscaling request: from a scale or a target size, the
// models there are and the image's shape, the steps of the job (which
// model, if any, and whether a bicubic resize brings its result to the
// size asked for), the size of the result and the memory the job needs,
// or the sentence that refuses the request before any work.
//
//   scale 1, or a target of the image's own size    the image itself
//   a scale that a model has                        that model alone
//   any other scale s                               as the target ceil(s M) x ceil(s N)
//   a target size R x C (one side may be NaN,       the model, then a bicubic resize
//     computed from the other as ceil(N R / M))       to R x C
//   a box R x C to fit within                       as the target of the side that
//                                                   binds, the other computed as above
//
// The model of a target: a single model always; of a shipped set, the one
// whose scale is nearest to the larger of R / M and C / N, from 2 to 4
// (beyond 4 times, the x4 model: on the validation photographs two models
// in a row gained at most 0.014 dB over it at x5, x6 and x8, lost up to
// 0.77 dB, and took about twice the time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/image_upscaler.hpp"

namespace velkor::pipeline {

// How the sentences write a size: "[R C]" and "R x C pixels", rows
// first (the toolbox's notation), or "WxH", width first (the command
// line's, as image tools write it).
enum class SizeNotation { kBrackets, kTimes };

struct UpscaleRequest {
  // A scale (bySize false), or a target size of rows x cols, one of which
  // may be NaN.
  bool bySize = false;
  double scale = 2;
  // The first model alone at its own scale, whatever the scale (a model of
  // scale 1 included), in place of the scale or size.
  bool alone = false;
  double rows = 0, cols = 0;
  // With bySize: rows x cols is a box that the result fits within, its
  // aspect ratio kept (neither may be NaN). The side whose ratio to the
  // image's is the smaller is given; the other is computed from it as for
  // a NaN side, and never exceeds the box.
  bool fit = false;
  // The scale as the sentences write it; empty for "%g" of it.
  std::string scaleText;
  SizeNotation notation = SizeNotation::kBrackets;
};

// The models a request may run: one model (a model file, which every
// request that needs a model runs), or the scales of a shipped set.
struct ModelScales {
  std::vector<int> scales;
  bool single = false;
};

// The image of a request: frames of rows x cols x channels values of a
// class (channels 2 is grey with alpha, which runs as RGBA of three equal
// channels).
struct ImageDims {
  std::int64_t rows = 0, cols = 0;
  int channels = 1;
  std::int64_t frames = 1;
  PixelClass cls = PixelClass::kUint8;
};

struct UpscalePlan {
  enum class Refusal { kNone, kBadRequest, kTooManyValues, kNoMemory };
  Refusal refusal = Refusal::kNone;
  std::string why;  // the sentence of a refusal, starting in lower case
  // The model's scale; 0 when no model runs.
  int modelScale = 0;
  // Whether a bicubic resize follows the model (or, without a model, the
  // image itself is brought to the size).
  bool resize = false;
  // Each frame of the result: rows x cols x channels, of the image's class.
  std::int64_t rows = 0, cols = 0;
  int channels = 1;
  // An estimate of the memory the job needs: the result in the image's
  // class and two double-precision working copies of one frame of it,
  // more than the model's and the resize's working planes take.
  double bytes = 0;

  bool refused() const noexcept { return refusal != Refusal::kNone; }
  // The image itself, in the channels the job gives it.
  bool copies() const noexcept { return modelScale == 0 && !resize; }
};

// The scale of the model that runs alone for `request`, or 0 when no
// model's scale is the one asked for (1 for the image itself, unless the
// request is for the model alone).
int ownScale(const UpscaleRequest& request, const ModelScales& models) noexcept;

// The plan, refused when the request is not a positive finite scale or a
// target of positive whole numbers (one may be NaN), when the result
// would hold more than limits::kMaxValues values, or when a result that
// the models do not reach by themselves, or a stack's, needs more memory
// than `available` bytes.
UpscalePlan planUpscale(const UpscaleRequest& request, const ModelScales& models, const ImageDims& image,
                        double available);

// Bytes of one value of the class.
int pixelBytes(PixelClass cls) noexcept;

}  // namespace velkor::pipeline
