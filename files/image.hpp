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
// can give it and the rows of a file beside it (FileError
// "velkor:outOfMemory" otherwise, naming the size).
Image makeImage(std::int64_t rows, std::int64_t cols, int channels, int bits);

// Interleaved rows (row-major, channels together, as the file formats
// store them) to and from the planes of an image: all rows at once, or
// the row `row` alone.
void planesFromRows(Image& image, const unsigned char* rows);
void planesFromRow(Image& image, std::int64_t row, const unsigned char* in);
void rowsFromPlanes(const Image& image, std::int64_t row, unsigned char* out);

}  // namespace velkor::files
