// Images as the command-line program reads and writes them: 8 or 16 bits a
// value, grey, grey with alpha, RGB or RGBA, held as the toolbox holds
// them (column-major planes, one after another), so that the core takes
// them as they are.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkor::cli {

// The reason a file cannot be read or written, as a sentence that follows
// the file's name.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Format { kPng, kJpeg, kTiff };

// The format an extension names (any letter case): .png, .jpg and .jpeg,
// .tif and .tiff. False for any other.
bool formatOf(const std::string& path, Format* format);
const char* formatName(Format format);

struct Image {
  std::int64_t rows = 0, cols = 0;
  int channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  int bits = 8;      // 8 or 16
  // rows x cols x channels values of bits / 8 bytes, column-major.
  std::vector<unsigned char> bytes;

  std::int64_t pixels() const noexcept { return rows * cols; }
  std::int64_t values() const noexcept { return rows * cols * channels; }
  std::uint8_t* data8() noexcept { return bytes.data(); }
  const std::uint8_t* data8() const noexcept { return bytes.data(); }
  std::uint16_t* data16() noexcept { return reinterpret_cast<std::uint16_t*>(bytes.data()); }
  const std::uint16_t* data16() const noexcept { return reinterpret_cast<const std::uint16_t*>(bytes.data()); }
  bool hasAlpha() const noexcept { return channels == 2 || channels == 4; }
};

// An image of that size with its storage, after checking that the machine
// can give it (FileError otherwise, naming the size).
Image makeImage(std::int64_t rows, std::int64_t cols, int channels, int bits);

// Reads PNG, JPEG or TIFF by the file's contents (its first bytes), the
// first image of a file of several. Palette images come as RGB (or RGBA
// with their transparency), grey of 1, 2 or 4 bits as 8 bits. Throws
// FileError.
Image readImage(const std::string& path);

// What writing takes: `quality` (1..100) for JPEG.
struct WriteOptions {
  int quality = 75;
};

// Writes `image` to `path` in `format`. JPEG takes 8-bit grey or RGB alone.
// Throws FileError; the file may then be left partly written.
void writeImage(const std::string& path, const Image& image, Format format, const WriteOptions& options);

// Whether `format` can hold `image`; when not, the reason, as a sentence.
bool canWrite(Format format, const Image& image, std::string* why);

// Interleaved rows (row-major, channels together, as the file formats
// store them) to and from the planes of an image.
void planesFromRows(Image& image, const unsigned char* rows);
void rowsFromPlanes(const Image& image, std::int64_t row, unsigned char* out);

}  // namespace velkor::cli
