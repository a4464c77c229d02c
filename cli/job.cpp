/*
 * Runs the pixel work for one image whose planes are already in memory. Grey with alpha is first
 * widened to RGBA; upscaleImage then sends the colour planes through the upscaler and enlarges a
 * fourth plane separately as floats, and resizeImage brings a result to an exact size. Both add up
 * output and working memory and ask for the total before they allocate, and both hold a
 * ThreadLimit while they compute.
 */
#include "cli/job.hpp"

#include <cmath>
#include <cstring>
#include <new>

#include "memory/buffer.hpp"
#include "memory/limits.hpp"
#include "parallel/threads.hpp"
#include "pipeline/resize.hpp"
#include "pipeline/resize_to_size.hpp"

namespace velkor::cli {

namespace {

// A single value to an integer class as Octave's cast does: rounded half
// away from zero, saturated, NaN to 0.
template <class T>
T toClass(float v, float top) {
  // Written as a negated test so that NaN, for which every comparison is false, also gives 0. The
  // test against `top` must come before the cast, since converting an out-of-range float to an
  // integer is undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= top) return static_cast<T>(top);
  return static_cast<T>(std::round(v));
}

}  // namespace

Image toolboxChannels(Image image) {
  if (image.channels != 2) return image;
  Image rgba = makeImage(image.rows, image.cols, 4, image.bits);
  // Bytes, not values: a 2 x 3 image of 16 bits has planes of 12 bytes, so alpha is copied from
  // byte 12 of the source to byte 36 of the result.
  const std::size_t plane = static_cast<std::size_t>(image.pixels()) * (image.bits / 8);
  for (int k = 0; k < 3; ++k) std::memcpy(rgba.bytes.data() + k * plane, image.bytes.data(), plane);
  std::memcpy(rgba.bytes.data() + 3 * plane, image.bytes.data() + plane, plane);
  return rgba;
}

Image upscaleImage(const Image& image, const pipeline::ImageUpscaler& upscaler, const Interrupt& interrupt) {
  const std::int64_t s = upscaler.scale();
  const bool alpha = image.channels == 4;
  // The upscaler is told of 3 channels for RGBA. Alpha is the last plane, so the colour planes are
  // contiguous at the start of both buffers and need no copying.
  const pipeline::ImageShape shape{image.rows, image.cols, alpha ? 3 : image.channels};
  const pipeline::PixelClass cls = image.bits == 8 ? pipeline::PixelClass::kUint8 : pipeline::PixelClass::kUint16;
  const auto rows = static_cast<std::uint64_t>(image.rows * s), cols = static_cast<std::uint64_t>(image.cols * s);
  // Counts all the image's channels, alpha included, unlike `shape`.
  const std::uint64_t outputBytes =
      velkor::bytesOf(velkor::bytesOf(rows, cols), static_cast<std::uint64_t>(image.channels) * (image.bits / 8));
  // The alpha channel's planes: the channel as single values, enlarged
  // down the columns, and enlarged.
  const std::uint64_t alphaBytes =
      alpha ? velkor::bytesOf(velkor::sumBytes(velkor::bytesOf(rows, cols),
                                               velkor::bytesOf(static_cast<std::uint64_t>(image.rows) * (s + 1),
                                                               static_cast<std::uint64_t>(image.cols))),
                              sizeof(float))
            : 0;
  velkor::requireMemory(velkor::sumBytes(velkor::sumBytes(outputBytes, upscaler.workingBytes(shape)), alphaBytes));

  Image out;
  out.rows = image.rows * s;
  out.cols = image.cols * s;
  out.channels = image.channels;
  out.bits = image.bits;
  out.bytes.resize(static_cast<std::size_t>(outputBytes));
  // The instance's thread setting holds from here to the end: the job and
  // the alpha channel's enlargement.
  const ThreadLimit threads(upscaler.threads());
  // Fills the colour planes only; an alpha plane in `out` stays zero from resize until the loops
  // at the end write it.
  upscaler.upscale(out.bytes.data(), image.bytes.data(), cls, shape, true, interrupt);
  if (!alpha) return out;

  // A stop asked for during the colour job ends it here, before the float planes are allocated.
  if (interrupt.asked()) throw Interrupted();
  const std::int64_t plane = image.pixels(), bigPlane = out.pixels();
  Buffer<float> small(plane), big(bigPlane);
  if (image.bits == 8) {
    const std::uint8_t* a = image.data8() + 3 * plane;
    for (std::int64_t i = 0; i < plane; ++i) small.data()[i] = static_cast<float>(a[i]);
  } else {
    const std::uint16_t* a = image.data16() + 3 * plane;
    for (std::int64_t i = 0; i < plane; ++i) small.data()[i] = static_cast<float>(a[i]);
  }
  const pipeline::Enlarger enlarger(image.rows, image.cols, s);
  enlarger.enlarge(big.data(), small.data());
  // Bicubic weights can overshoot the range of the input near edges, so the values pass through
  // toClass instead of a plain cast.
  if (out.bits == 8) {
    std::uint8_t* a = out.data8() + 3 * bigPlane;
    for (std::int64_t i = 0; i < bigPlane; ++i) a[i] = toClass<std::uint8_t>(big.data()[i], 255.0f);
  } else {
    std::uint16_t* a = out.data16() + 3 * bigPlane;
    for (std::int64_t i = 0; i < bigPlane; ++i) a[i] = toClass<std::uint16_t>(big.data()[i], 65535.0f);
  }
  if (interrupt.asked()) throw Interrupted();
  return out;
}

Image resizeImage(const Image& image, std::int64_t rows, std::int64_t cols, int threads) {
  const pipeline::SizeResizer resizer(image.rows, image.cols, rows, cols);
  const std::uint64_t outputBytes =
      velkor::bytesOf(velkor::bytesOf(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols)),
                      static_cast<std::uint64_t>(image.channels) * (image.bits / 8));
  // The resizer is built first because its working memory is part of the sum. A shortage found
  // here leaves as std::bad_alloc, while makeImage reports its own as FileError, so a caller has
  // to expect both.
  velkor::requireMemory(velkor::sumBytes(outputBytes, resizer.workingBytes()));
  Image out = makeImage(rows, cols, image.channels, image.bits);
  const ThreadLimit limit(threads);
  resizer.resizeImage(out.bytes.data(), image.bytes.data(),
                      image.bits == 8 ? pipeline::PixelClass::kUint8 : pipeline::PixelClass::kUint16, image.channels);
  return out;
}

}  // namespace velkor::cli
