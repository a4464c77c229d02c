// The EXIF orientation of an image, applied to its planes, and the
// conversion of 16-bit values to 8. The EXIF block is read no further than
// its first directory's orientation entry, every offset checked against the
// block's size.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "files/image.hpp"

namespace velkor::files {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

// The byte offset of the orientation value in the first directory of an
// EXIF block, and the block's byte order; false when there is none.
bool orientationAt(const std::vector<unsigned char>& exif, std::size_t* at, bool* little) {
  // The smallest block is 8 bytes: byte order mark, the number 42 and the 4-byte offset of the
  // first directory.
  const std::size_t n = exif.size();
  if (n < 8) return false;
  if (exif[0] == 'I' && exif[1] == 'I' && exif[2] == 42 && exif[3] == 0)
    *little = true;
  else if (exif[0] == 'M' && exif[1] == 'M' && exif[2] == 0 && exif[3] == 42)
    *little = false;
  else
    return false;
  const bool le = *little;
  const auto u16 = [&](std::size_t k) {
    return static_cast<std::uint16_t>(le ? exif[k] | exif[k + 1] << 8 : exif[k] << 8 | exif[k + 1]);
  };
  const auto u32 = [&](std::size_t k) {
    // Each byte is widened before its shift, since a plain byte promotes to int and one of 0x80 or
    // more shifted by 24 would not fit.
    return le ? static_cast<std::uint32_t>(exif[k]) | static_cast<std::uint32_t>(exif[k + 1]) << 8 |
                    static_cast<std::uint32_t>(exif[k + 2]) << 16 | static_cast<std::uint32_t>(exif[k + 3]) << 24
              : static_cast<std::uint32_t>(exif[k]) << 24 | static_cast<std::uint32_t>(exif[k + 1]) << 16 |
                    static_cast<std::uint32_t>(exif[k + 2]) << 8 | static_cast<std::uint32_t>(exif[k + 3]);
  };
  // Offsets count from the byte order mark, so the block has to come without the "Exif" header
  // that JPEG puts before it.
  const std::size_t ifd = u32(4);
  if (ifd > n - 2) return false;
  const std::size_t entries = u16(ifd);
  for (std::size_t e = 0; e < entries; ++e) {
    // Two bytes of entry count, then 12 bytes an entry: with the directory at 8, entry 1 starts at
    // 22 and its value at 30.
    const std::size_t entry = ifd + 2 + 12 * e;
    if (entry > n - 12) return false;
    if (u16(entry) == kOrientationTag) {
      // A single short lies in the entry's own value field, so no further offset is followed.
      // Another type or count ends the search as if there were no orientation.
      if (u16(entry + 2) != kShortType || u32(entry + 4) != 1) return false;
      *at = entry + 8;
      return true;
    }
  }
  return false;
}

// out(r, c) = in(from(r, c)) for every plane; out has rows x cols pixels.
template <class T, class From>
void remap(const T* in, T* out, std::int64_t inRows, std::int64_t inCols, int channels, std::int64_t rows,
           std::int64_t cols, From from) {
  // Values lie column by column, plane after plane. A quarter turn swaps the sides but keeps their
  // product, so one plane size serves both buffers.
  const std::int64_t plane = inRows * inCols;
  for (int k = 0; k < channels; ++k)
    for (std::int64_t c = 0; c < cols; ++c)
      for (std::int64_t r = 0; r < rows; ++r) {
        const std::pair<std::int64_t, std::int64_t> p = from(r, c);
        out[r + rows * c + plane * k] = in[p.first + inRows * p.second + plane * k];
      }
}

// `orientation` must be 2 to 8: a 1 would land in the default case and be turned as 8. `h` and `w`
// are the input's sides; the lambdas map an output position back to its input position.
template <class T>
void orient(const T* in, T* out, std::int64_t h, std::int64_t w, int channels, int orientation) {
  using P = std::pair<std::int64_t, std::int64_t>;
  const bool turned = orientation >= 5;
  const std::int64_t rows = turned ? w : h, cols = turned ? h : w;
  switch (orientation) {
    case 2:
      remap(in, out, h, w, channels, rows, cols, [&](std::int64_t r, std::int64_t c) { return P(r, w - 1 - c); });
      break;
    case 3:
      remap(in, out, h, w, channels, rows, cols,
            [&](std::int64_t r, std::int64_t c) { return P(h - 1 - r, w - 1 - c); });
      break;
    case 4:
      remap(in, out, h, w, channels, rows, cols, [&](std::int64_t r, std::int64_t c) { return P(h - 1 - r, c); });
      break;
    case 5:
      remap(in, out, h, w, channels, rows, cols, [&](std::int64_t r, std::int64_t c) { return P(c, r); });
      break;
    case 6:
      // A clockwise quarter turn: with h = 2 and w = 3, out(0, 0) takes in(1, 0), the bottom left,
      // and out(0, 1) takes in(0, 0).
      remap(in, out, h, w, channels, rows, cols, [&](std::int64_t r, std::int64_t c) { return P(h - 1 - c, r); });
      break;
    case 7:
      remap(in, out, h, w, channels, rows, cols,
            [&](std::int64_t r, std::int64_t c) { return P(h - 1 - c, w - 1 - r); });
      break;
    default:  // 8
      // The opposite turn: with w = 3, out(0, 0) takes in(0, 2), the top right.
      remap(in, out, h, w, channels, rows, cols, [&](std::int64_t r, std::int64_t c) { return P(c, w - 1 - r); });
      break;
  }
}

}  // namespace

// A missing entry and a value outside 1 to 8 both give 1, the upright image.
int exifOrientation(const Metadata& metadata) {
  std::size_t at = 0;
  bool little = true;
  if (!orientationAt(metadata.exif, &at, &little)) return 1;
  const int v =
      little ? metadata.exif[at] | metadata.exif[at + 1] << 8 : metadata.exif[at] << 8 | metadata.exif[at + 1];
  return v >= 1 && v <= 8 ? v : 1;
}

void applyOrientation(Image& image) {
  const int orientation = exifOrientation(image.metadata);
  if (orientation == 1) return;
  const bool turned = orientation >= 5;
  Image out = makeImage(turned ? image.cols : image.rows, turned ? image.rows : image.cols, image.channels, image.bits);
  if (image.bits == 8)
    orient(image.data8(), out.data8(), image.rows, image.cols, image.channels, orientation);
  else
    orient(image.data16(), out.data16(), image.rows, image.cols, image.channels, orientation);
  out.metadata = std::move(image.metadata);
  // A quarter turn exchanges the axes, so their densities go with them.
  if (turned) std::swap(out.metadata.densityX, out.metadata.densityY);
  std::size_t at = 0;
  bool little = true;
  if (orientationAt(out.metadata.exif, &at, &little)) {
    // The entry now says 1, in the block's own byte order, so that the turn is not applied again
    // to the turned pixels.
    out.metadata.exif[at] = little ? 1 : 0;
    out.metadata.exif[at + 1] = little ? 0 : 1;
  }
  image = std::move(out);
}

Image to8Bits(const Image& image) {
  if (image.bits == 8) return image;
  Image out = makeImage(image.rows, image.cols, image.channels, 8);
  const std::uint16_t* in = image.data16();
  std::uint8_t* to = out.data8();
  const std::int64_t n = image.values();
  // Adding half the divisor rounds to nearest: 128 gives 65407 / 65535 = 0, 129 gives 65662 /
  // 65535 = 1. The largest sum, 16744192, fits in 32 bits.
  for (std::int64_t i = 0; i < n; ++i) to[i] = static_cast<std::uint8_t>((in[i] * 255u + 32767u) / 65535u);
  out.metadata = image.metadata;
  return out;
}

}  // namespace velkor::files
