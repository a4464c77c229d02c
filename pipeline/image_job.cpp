/*
 * Carries a planned request from input bytes to output bytes, one frame at a time, skipping the
 * steps the plan does not call for. runImageJob() first holds the count of jobWorkingBytes()
 * against the machine's memory, then allocates frame buffers that all frames share. Within a frame
 * a pointer follows the latest result (frame, then resizeFrom), so each step reads what the last
 * one left. Channels are whole planes one after another, which is why colour and alpha can be
 * handled separately by plane offsets.
 */
#include "pipeline/image_job.hpp"

#include <cmath>
#include <cstring>
#include <memory>

#include "memory/buffer.hpp"
#include "memory/limits.hpp"
#include "parallel/threads.hpp"
#include "pipeline/resize.hpp"
#include "pipeline/resize_to_size.hpp"

namespace velkor::pipeline {

namespace {

using Byte = unsigned char;

bool floating(PixelClass cls) { return cls == PixelClass::kSingle || cls == PixelClass::kDouble; }

// A single value to an integer class as the hosts' cast does: rounded half
// away from zero, saturated, NaN to 0.
template <class T>
T toInteger(float v, float top) {
  // The negated test also catches NaN, whose cast to an integer would be undefined. With top 255,
  // 0.4 gives 0, 254.5 rounds to 255 and 300 saturates to 255.
  if (!(v > 0.0f)) return 0;
  if (v >= top) return static_cast<T>(top);
  return static_cast<T>(std::round(v));
}

// Limited to 0..1, NaN to 0.
template <class T>
T toUnit(T v) {
  // NaN fails every ordered comparison, so the negation sends it to the first branch; v <= 0 would
  // let it through.
  return !(v > T{0}) ? T{0} : v > T{1} ? T{1} : v;
}

// The alpha plane (`plane` values of the class at `in`) enlarged bicubic
// by the enlarger's factor into `out`, in the class: limited to 0..1 for a
// floating-point class, rounded and saturated for an integer one.
void enlargeAlpha(Byte* out, const Byte* in, PixelClass cls, const Enlarger& enlarger) {
  // Integer values keep their own scale (0..255 or 0..65535) through the enlargement, so nothing
  // is multiplied on the way in or out. The cubic kernel has negative weights and can overshoot
  // the input's range beside a sharp edge, hence the limits on the way back.
  const std::int64_t plane = enlarger.inRows() * enlarger.inCols();
  const std::int64_t bigPlane = enlarger.outRows() * enlarger.outCols();
  Buffer<float> small(plane), big(bigPlane);
  float* a = small.data();
  switch (cls) {
    case PixelClass::kUint8:
      for (std::int64_t i = 0; i < plane; ++i) a[i] = static_cast<float>(in[i]);
      break;
    case PixelClass::kUint16:
      for (std::int64_t i = 0; i < plane; ++i) a[i] = static_cast<float>(reinterpret_cast<const std::uint16_t*>(in)[i]);
      break;
    case PixelClass::kSingle:
      std::memcpy(a, in, static_cast<std::size_t>(plane) * sizeof(float));
      break;
    case PixelClass::kDouble:
      for (std::int64_t i = 0; i < plane; ++i) a[i] = static_cast<float>(reinterpret_cast<const double*>(in)[i]);
      break;
  }
  enlarger.enlarge(big.data(), a);
  const float* b = big.data();
  switch (cls) {
    case PixelClass::kUint8:
      for (std::int64_t i = 0; i < bigPlane; ++i) out[i] = toInteger<std::uint8_t>(b[i], 255.0f);
      break;
    case PixelClass::kUint16: {
      auto* o = reinterpret_cast<std::uint16_t*>(out);
      for (std::int64_t i = 0; i < bigPlane; ++i) o[i] = toInteger<std::uint16_t>(b[i], 65535.0f);
      break;
    }
    case PixelClass::kSingle: {
      auto* o = reinterpret_cast<float*>(out);
      for (std::int64_t i = 0; i < bigPlane; ++i) o[i] = toUnit(b[i]);
      break;
    }
    case PixelClass::kDouble: {
      auto* o = reinterpret_cast<double*>(out);
      for (std::int64_t i = 0; i < bigPlane; ++i) o[i] = static_cast<double>(toUnit(b[i]));
      break;
    }
  }
}

// `count` values of a floating-point class limited to 0..1.
void limitToUnit(Byte* data, PixelClass cls, std::int64_t count) {
  if (cls == PixelClass::kSingle) {
    auto* v = reinterpret_cast<float*>(data);
    for (std::int64_t i = 0; i < count; ++i) v[i] = toUnit(v[i]);
  } else if (cls == PixelClass::kDouble) {
    auto* v = reinterpret_cast<double*>(data);
    for (std::int64_t i = 0; i < count; ++i) v[i] = toUnit(v[i]);
  }
}

// Grey with alpha as RGBA: the grey plane three times, then the alpha.
void greyAlphaToRgba(Byte* out, const Byte* in, std::size_t planeBytes) {
  // The input holds two planes, grey then alpha, so the alpha starts at planeBytes and moves to
  // the fourth place.
  for (int k = 0; k < 3; ++k) std::memcpy(out + k * planeBytes, in, planeBytes);
  std::memcpy(out + 3 * planeBytes, in + planeBytes, planeBytes);
}

std::uint64_t u64(std::int64_t v) { return static_cast<std::uint64_t>(v); }

}  // namespace

// The conditions mirror the allocations in runImageJob() and enlargeAlpha(), so a buffer added
// there needs its term here. For a 100 x 50 RGBA image and s = 2, the alpha term is 5000 + 20000 +
// 15000 values, 160000 bytes as floats; the 15000 are the 10000 of the plane enlarged down its
// columns and another 5000.
std::uint64_t jobWorkingBytes(const UpscalePlan& plan, const ImageUpscaler* upscaler, const ImageDims& image) {
  const auto value = static_cast<std::uint64_t>(pixelBytes(image.cls));
  const std::uint64_t plane = bytesOf(u64(image.rows), u64(image.cols));
  const std::int64_t s = plan.modelScale;
  std::uint64_t bytes = 0;
  // The frame as RGBA.
  if (image.channels == 2) bytes = bytesOf(bytesOf(plane, 4), value);
  if (s != 0 && upscaler != nullptr) {
    const int colour = plan.channels == 4 ? 3 : plan.channels;
    bytes = sumBytes(bytes, upscaler->workingBytes(ImageShape{image.rows, image.cols, colour}));
    const std::uint64_t rows = bytesOf(u64(image.rows), u64(s)), cols = bytesOf(u64(image.cols), u64(s));
    // The alpha channel's planes: the channel as single values, enlarged
    // down the columns, and enlarged.
    if (plan.channels == 4)
      bytes = sumBytes(bytes, bytesOf(sumBytes(sumBytes(plane, bytesOf(rows, cols)),
                                               bytesOf(bytesOf(u64(image.rows), u64(s + 1)), u64(image.cols))),
                                      sizeof(float)));
    // The model's result of a frame, before its resize.
    if (plan.resize) bytes = sumBytes(bytes, bytesOf(bytesOf(bytesOf(rows, cols), u64(plan.channels)), value));
  }
  if (plan.resize) {
    // The resize starts from the model's result when a model runs, otherwise from the image
    // itself.
    const std::int64_t m = s != 0 ? image.rows * s : image.rows, n = s != 0 ? image.cols * s : image.cols;
    bytes = sumBytes(bytes, SizeResizer::workingBytes(m, n, plan.rows, plan.cols));
  }
  return bytes;
}

void runImageJob(const UpscalePlan& plan, const ImageUpscaler* upscaler, const void* in, const ImageDims& image,
                 const std::function<void*()>& output, std::int32_t threads, const Interrupt& interrupt) {
  // Must come before the memory check: the upscaler's count of column scratch reads
  // omp_get_max_threads(), which this limit sets.
  const ThreadLimit limit(threads);
  const PixelClass cls = image.cls;
  const auto value = static_cast<std::size_t>(pixelBytes(cls));
  const int channels = plan.channels, colour = channels == 4 ? 3 : channels;
  const std::int64_t s = plan.modelScale;
  const std::int64_t plane = image.rows * image.cols;
  const std::int64_t midRows = s != 0 ? image.rows * s : image.rows, midCols = s != 0 ? image.cols * s : image.cols;
  const std::int64_t midPlane = midRows * midCols, outPlane = plan.rows * plan.cols;
  // The input frame is measured with the image's channels, the other two with the plan's; they
  // differ for grey with alpha, which has two planes coming in and four going out.
  const std::size_t inFrame = static_cast<std::size_t>(plane) * image.channels * value;
  const std::size_t midFrame = static_cast<std::size_t>(midPlane) * channels * value;
  const std::size_t outFrame = static_cast<std::size_t>(outPlane) * channels * value;

  // The result counts for all frames, the working memory once, because frames run one after
  // another in the same buffers.
  requireMemory(sumBytes(bytesOf(bytesOf(u64(outPlane), u64(channels) * value), u64(image.frames)),
                         jobWorkingBytes(plan, upscaler, image)));

  Buffer<Byte> rgba(image.channels == 2 ? plane * 4 * static_cast<std::int64_t>(value) : 0);
  Buffer<Byte> mid(s != 0 && plan.resize ? static_cast<std::int64_t>(midFrame) : 0);
  std::unique_ptr<SizeResizer> resizer;
  if (plan.resize) resizer = std::make_unique<SizeResizer>(midRows, midCols, plan.rows, plan.cols, interrupt);
  std::unique_ptr<Enlarger> alphaEnlarger;
  if (s != 0 && channels == 4) alphaEnlarger = std::make_unique<Enlarger>(image.rows, image.cols, s);
  Byte* out = nullptr;
  // Asks the caller for the output buffer at first use and keeps the pointer, so output() is
  // called once however many frames there are. With a model, the first frame has been refined by
  // then, and a failure in refine() on that frame leaves output() uncalled.
  const auto result = [&](std::int64_t frame) {
    if (out == nullptr) out = static_cast<Byte*>(output());
    return out + static_cast<std::size_t>(frame) * outFrame;
  };

  for (std::int64_t f = 0; f < image.frames; ++f) {
    if (interrupt.asked()) throw Interrupted();
    const Byte* frame = static_cast<const Byte*>(in) + static_cast<std::size_t>(f) * inFrame;
    if (image.channels == 2) {
      greyAlphaToRgba(rgba.data(), frame, static_cast<std::size_t>(plane) * value);
      frame = rgba.data();
    }
    // Comes after the expansion to RGBA, so a grey-alpha frame is copied from rgba, with the
    // plan's four channels.
    if (plan.copies()) {
      std::memcpy(result(f), frame, outFrame);
      continue;
    }
    // Whether every value of the frame lies in 0..1: its resized result
    // is then limited to 0..1 again.
    const bool unit = floating(cls) && examine(frame, cls, plane * channels).withinUnit();
    const Byte* resizeFrom = frame;
    if (s != 0) {
      const ImageShape shape{image.rows, image.cols, colour};
      // Judged on the colour planes alone, so an alpha value outside 0..1 does not change how
      // colour is written. Integer classes take the limited path regardless.
      const bool limitColour = !floating(cls) || examine(frame, cls, plane * colour).withinUnit();
      RefinedImage refined = upscaler->refine(frame, cls, shape, interrupt);
      // Without a resize the model writes straight into the result; with one it writes into mid,
      // which the next frame overwrites.
      Byte* to = plan.resize ? mid.data() : result(f);
      upscaler->finish(to, cls, refined, limitColour);
      if (channels == 4) {
        if (interrupt.asked()) throw Interrupted();
        // Alpha is the fourth plane on both sides, at different offsets because the planes differ
        // in size. For a 2 x 2 uint8 frame and s = 2 it is read at byte 12 and written at byte 48.
        enlargeAlpha(to + 3 * static_cast<std::size_t>(midPlane) * value,
                     frame + 3 * static_cast<std::size_t>(plane) * value, cls, *alphaEnlarger);
      }
      resizeFrom = to;
    }
    if (plan.resize) {
      if (interrupt.asked()) throw Interrupted();
      Byte* to = result(f);
      resizer->resizeImage(to, resizeFrom, cls, channels, interrupt);
      // Bicubic resizing can overshoot 0..1 even when its input did not. A frame that already held
      // values outside keeps its range, since clipping would lose them.
      if (unit) limitToUnit(to, cls, outPlane * channels);
    }
  }
  // With zero frames the loop never asks for the output; this call makes sure output() runs in
  // that case too.
  result(0);
}

}  // namespace velkor::pipeline
