// The program's words for the size of an output, read into the core's
// request (pipeline/upscale_plan.hpp):
//
//   --scale 1.5, --scale 150%    a positive number, or a percentage of it
//   --size WxH                   fit within WIDTH x HEIGHT, aspect ratio kept
//   --size WxH!                  exactly WIDTH x HEIGHT
//   --size Wx, --size xH         that width (height), the other side in
//                                proportion, rounded up as the toolbox
//                                rounds the NaN side of [ROWS NaN]
//
// Width and height are whole numbers of pixels written in decimal digits
// alone; the toolbox's velkor_upscale takes [ROWS COLS], height first.
#pragma once

#include <string>

#include "pipeline/upscale_plan.hpp"

namespace velkor::cli {

// The scale of `text`, or false with the sentence that refuses it.
bool parseScale(const std::string& text, double* scale, std::string* why);

// The target of `text` into request.bySize, rows, cols and fit, or false
// with the sentence that refuses it.
bool parseSize(const std::string& text, pipeline::UpscaleRequest* request, std::string* why);

}  // namespace velkor::cli
