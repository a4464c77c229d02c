#include "cli/job.hpp"

#include <utility>

#include "pipeline/image_job.hpp"

namespace velkor::cli {

pipeline::ImageDims dimsOf(const Image& image) {
  pipeline::ImageDims dims;
  dims.rows = image.rows;
  dims.cols = image.cols;
  dims.channels = image.channels;
  dims.frames = 1;
  dims.cls = image.bits == 8 ? pipeline::PixelClass::kUint8 : pipeline::PixelClass::kUint16;
  return dims;
}

Image runJob(Image image, const pipeline::UpscalePlan& plan, const pipeline::ImageUpscaler* upscaler, int threads,
             const Interrupt& interrupt) {
  // The image itself needs no copy, unless its channels change.
  if (plan.copies() && image.channels == plan.channels) return image;
  Image out;
  pipeline::runImageJob(
      plan, upscaler, image.bytes.data(), dimsOf(image),
      [&] {
        out = makeImage(plan.rows, plan.cols, plan.channels, image.bits);
        return static_cast<void*>(out.bytes.data());
      },
      threads, interrupt);
  // The metadata goes with the pixels; the density is kept as it was.
  out.metadata = std::move(image.metadata);
  return out;
}

}  // namespace velkor::cli
