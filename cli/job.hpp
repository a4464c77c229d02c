// The job of velkor_upscale on one image read from a file
// (toolbox/private/velkor_run_upscale.m): the colour channels through the
// core's whole job, an alpha channel enlarged bicubic on its own and
// brought back to the class of the image (rounded, saturated); a grey
// image with alpha first becomes RGBA of three equal channels, as the
// toolbox reads such files (velkor_folder_read.m); and the bicubic resize
// that brings a result to a target size.
#pragma once

#include "files/image.hpp"
#include "parallel/interrupt.hpp"
#include "pipeline/image_upscaler.hpp"

namespace velkor::cli {

// The images of the file layer.
using files::Image;
using files::makeImage;

// The image as the toolbox holds it after reading: grey, RGB or RGBA.
Image toolboxChannels(Image image);

// `image` (grey, RGB or RGBA) enlarged by the upscaler's scale. Throws
// std::bad_alloc when the machine cannot give the job's memory (checked
// before any work) and Interrupted when `interrupt` asked to stop.
Image upscaleImage(const Image& image, const pipeline::ImageUpscaler& upscaler, const Interrupt& interrupt);

// `image` resized bicubic to rows x cols, every channel alike, on at most
// `threads` threads (0: all), as velkor_upscale resizes the model's result
// to a target size. Throws std::bad_alloc when the machine cannot give the
// memory (checked before any work).
Image resizeImage(const Image& image, std::int64_t rows, std::int64_t cols, int threads);

}  // namespace velkor::cli
