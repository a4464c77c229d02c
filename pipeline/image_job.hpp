// The job of an upscaling request on an image or a stack of frames, once
// planned (pipeline/upscale_plan.hpp), on plain column-major buffers:
//
//   channels  grey with alpha becomes RGBA of three equal channels
//   model     grey and RGB through the upscaler's whole job; an alpha
//             channel enlarged bicubic on its own, limited to 0..1 for a
//             floating-point image, rounded and saturated for an integer
//             class
//   resize    when the plan says so, the model's result (or the image)
//             resized bicubic to the plan's size, every channel alike; a
//             floating-point frame whose values all lay in 0..1 limited to
//             0..1 again
//
// Frame k of the result is the job of frame k alone. The result keeps the
// class of the image.
#pragma once

#include <cstdint>
#include <functional>

#include "parallel/interrupt.hpp"
#include "pipeline/image_upscaler.hpp"
#include "pipeline/upscale_plan.hpp"

namespace velkor::pipeline {

// The bytes the job asks for beside the image and its result, at its
// peak, for `image` under `plan` (upscaler null when no model runs).
std::uint64_t jobWorkingBytes(const UpscalePlan& plan, const ImageUpscaler* upscaler, const ImageDims& image);

// Runs `plan` on `in`, frames of image.rows x image.cols x image.channels
// values of image.cls, into the buffer that `output` gives when it is
// first needed (frames of plan.rows x plan.cols x plan.channels, of the
// class), on at most `threads` threads (0: all). `upscaler` is the model
// of plan.modelScale (null when no model runs). The working memory and the
// result's are held against what the machine allows before any work:
// std::bad_alloc when they cannot be had; Interrupted when `interrupt`
// asked to stop. The output is then unspecified.
void runImageJob(const UpscalePlan& plan, const ImageUpscaler* upscaler, const void* in, const ImageDims& image,
                 const std::function<void*()>& output, std::int32_t threads, const Interrupt& interrupt = {});

}  // namespace velkor::pipeline
