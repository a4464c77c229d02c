// The core's job of an upscaling request (pipeline/image_job.hpp) on an
// image read from a file, into an image to write.
#pragma once

#include "files/image.hpp"
#include "parallel/interrupt.hpp"
#include "pipeline/image_upscaler.hpp"
#include "pipeline/upscale_plan.hpp"

namespace velkor::cli {

// The images of the file layer.
using files::Image;
using files::makeImage;

// The image's shape and class, as the planner takes them.
pipeline::ImageDims dimsOf(const Image& image);

// The result of `plan` on `image`, with `upscaler` the model of
// plan.modelScale (null when none runs), on at most `threads` threads
// (0: all). Throws std::bad_alloc when the machine cannot give the job's
// memory (checked before any work), FileError when it cannot give the
// result's, and Interrupted when `interrupt` asked to stop.
Image runJob(Image image, const pipeline::UpscalePlan& plan, const pipeline::ImageUpscaler* upscaler, int threads,
             const Interrupt& interrupt);

}  // namespace velkor::cli
