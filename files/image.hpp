// Images as the file layer reads and writes them: 8 or 16 bits a value,
// grey, grey with alpha, RGB or RGBA, held column-major, one plane after
// another, so that the core takes them as they are.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkor::files {

// The reason a file cannot be read or written: `what()` is a sentence that
// follows the file's name ("is a damaged PNG file: ..."), `id()` the
// identifier of the kind of failure ("velkor:fileDamaged").
class FileError : public std::runtime_error {
 public:
  FileError(const char* id, const std::string& sentence) : std::runtime_error(sentence), id_(id) {}
  const char* id() const noexcept { return id_; }

 private:
  const char* id_;
};

// What a file carries beside its pixels, kept as the bytes the formats
// store, so that a writer puts them back as they were read.
struct Metadata {
  std::vector<unsigned char> exif;  // the EXIF block from its byte-order mark ("II*" or "MM*") on
  std::vector<unsigned char> xmp;   // the XMP packet, UTF-8 XML
  std::vector<unsigned char> icc;   // the ICC colour profile
  // Pixels a unit along x and y; 0 for none. Without a unit they give the
  // pixels' aspect ratio alone.
  enum class Unit { kNone, kInch, kCentimetre };
  double densityX = 0, densityY = 0;
  Unit unit = Unit::kNone;
  // Text of the file: PNG's text chunks, TIFF's description and its other
  // text tags, each with its keyword ("Description", "Author", ...).
  struct Text {
    std::string key, value;
  };
  std::vector<Text> text;

  bool hasDensity() const noexcept { return densityX > 0 && densityY > 0; }
  bool empty() const noexcept { return exif.empty() && xmp.empty() && icc.empty() && !hasDensity() && text.empty(); }
};

struct Image {
  std::int64_t rows = 0, cols = 0;
  int channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  int bits = 8;      // 8 or 16
  // rows x cols x channels values of bits / 8 bytes, column-major.
  std::vector<unsigned char> bytes;
  Metadata metadata;

  std::int64_t pixels() const noexcept { return rows * cols; }
  std::int64_t values() const noexcept { return rows * cols * channels; }
  std::uint8_t* data8() noexcept { return bytes.data(); }
  const std::uint8_t* data8() const noexcept { return bytes.data(); }
  std::uint16_t* data16() noexcept { return reinterpret_cast<std::uint16_t*>(bytes.data()); }
  const std::uint16_t* data16() const noexcept { return reinterpret_cast<const std::uint16_t*>(bytes.data()); }
  bool hasAlpha() const noexcept { return channels == 2 || channels == 4; }
};

// An image of that size with its storage, after checking that the machine
// can give it and the rows of a file beside it (FileError
// "velkor:outOfMemory" otherwise, naming the size).
Image makeImage(std::int64_t rows, std::int64_t cols, int channels, int bits);

// The EXIF orientation of `metadata` (1 to 8), 1 when it has none or a
// value out of that range.
int exifOrientation(const Metadata& metadata);

// Turns the pixels as EXIF orientation `orientation` (2 to 8) says that
// they are shown (mirrored, rotated), so that they stand as shown with
// orientation 1; the densities follow the sides, and the orientation of
// the carried EXIF becomes 1. Orientation 1, or one out of range, leaves
// the image as it is. Throws FileError "velkor:outOfMemory".
void applyOrientation(Image& image);

// The image of 16 bits a value with every value v as round(v * 255 /
// 65535) in 8 bits (halves away from zero; v * 255 / 65535 = v / 257 is
// never half way), the metadata kept; an 8-bit image as it is.
Image to8Bits(const Image& image);

// Interleaved rows (row-major, channels together, as the file formats
// store them) to and from the planes of an image: all rows at once, or
// the row `row` alone.
void planesFromRows(Image& image, const unsigned char* rows);
void planesFromRow(Image& image, std::int64_t row, const unsigned char* in);
void rowsFromPlanes(const Image& image, std::int64_t row, unsigned char* out);

}  // namespace velkor::files
