// PNG through libpng. libpng reports errors by a long jump back to the
// setjmp of the call that failed; the functions that hold one keep no
// object with a destructor in their frame, and everything they use is
// owned by the caller's frame.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/formats.hpp"

namespace velkor::cli {

namespace {

bool littleEndian() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// What the error handler leaves for the caller.
struct PngErrors {
  char message[256] = "";
};

void onError(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

std::FILE* open(const std::string& path, const char* mode) {
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (f == nullptr) throw FileError(std::string("cannot be opened: ") + std::strerror(errno) + ".");
  return f;
}

struct ReadState {
  PngErrors errors;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  ReadState() = default;
  ReadState(const ReadState&) = delete;
  ReadState& operator=(const ReadState&) = delete;
  ~ReadState() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (file != nullptr) std::fclose(file);
  }
};

struct Header {
  png_uint_32 width = 0, height = 0;
  int channels = 0, bits = 0;
};

// The header alone: the image's size and what it holds once expanded,
// before libpng asks for any buffer of the image's size.
bool readHeader(ReadState& s, Header& h) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_init_io(s.png, s.file);
  // The size is checked against memory by the caller, whatever it is.
  png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
  png_read_info(s.png, s.info);
  h.width = png_get_image_width(s.png, s.info);
  h.height = png_get_image_height(s.png, s.info);
  const int type = png_get_color_type(s.png, s.info);
  const bool transparency = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
  h.channels = (type & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1;
  if ((type & PNG_COLOR_MASK_ALPHA) != 0 || transparency) ++h.channels;
  h.bits = png_get_bit_depth(s.png, s.info) == 16 ? 16 : 8;
  return true;
}

// The rows, with palettes to RGB, grey of fewer bits to 8, transparency to
// alpha; the values as stored, with no gamma correction.
bool readRows(ReadState& s, const Header& h, png_bytep* rows, bool* matches) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_expand(s.png);
  if (h.bits == 16 && littleEndian()) png_set_swap(s.png);
  png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  *matches = png_get_channels(s.png, s.info) == h.channels && png_get_bit_depth(s.png, s.info) == h.bits;
  if (!*matches) return true;
  png_read_image(s.png, rows);
  png_read_end(s.png, nullptr);
  return true;
}

struct WriteState {
  PngErrors errors;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  WriteState() = default;
  WriteState(const WriteState&) = delete;
  WriteState& operator=(const WriteState&) = delete;
  ~WriteState() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (file != nullptr) std::fclose(file);
  }
};

bool writeRows(WriteState& s, const Image& image, unsigned char* row) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  static const int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                     PNG_COLOR_TYPE_RGB_ALPHA};
  png_init_io(s.png, s.file);
  png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows), image.bits,
               kColourTypes[image.channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s.png, s.info);
  if (image.bits == 16 && littleEndian()) png_set_swap(s.png);
  for (std::int64_t r = 0; r < image.rows; ++r) {
    rowsFromPlanes(image, r, row);
    png_write_row(s.png, row);
  }
  png_write_end(s.png, nullptr);
  return true;
}

}  // namespace

Image readPng(const std::string& path) {
  ReadState s;
  s.file = open(path, "rb");
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.errors, onError, onWarning);
  if (s.png == nullptr || (s.info = png_create_info_struct(s.png)) == nullptr)
    throw FileError("cannot be read: libpng could not start.");
  Header h;
  if (!readHeader(s, h)) throw FileError(std::string("is not a PNG file that can be read: ") + s.errors.message + ".");
  Image image = makeImage(h.height, h.width, h.channels, h.bits);
  const std::size_t rowBytes = static_cast<std::size_t>(h.width) * h.channels * (h.bits / 8);
  std::vector<unsigned char> data(rowBytes * h.height);
  std::vector<png_bytep> rows(h.height);
  for (png_uint_32 r = 0; r < h.height; ++r) rows[r] = data.data() + r * rowBytes;
  bool matches = false;
  if (!readRows(s, h, rows.data(), &matches))
    throw FileError(std::string("is a damaged PNG file: ") + s.errors.message + ".");
  if (!matches) throw FileError("is a PNG file of a kind that cannot be read.");
  planesFromRows(image, data.data());
  return image;
}

void writePng(const std::string& path, const Image& image) {
  WriteState s;
  s.file = open(path, "wb");
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.errors, onError, onWarning);
  if (s.png == nullptr || (s.info = png_create_info_struct(s.png)) == nullptr)
    throw FileError("cannot be written: libpng could not start.");
  std::vector<unsigned char> row(static_cast<std::size_t>(image.cols) * image.channels * (image.bits / 8));
  if (!writeRows(s, image, row.data()))
    throw FileError(std::string("cannot be written as PNG: ") + s.errors.message + ".");
  const int closed = std::fclose(s.file);
  s.file = nullptr;
  if (closed != 0) throw FileError(std::string("cannot be written: ") + std::strerror(errno) + ".");
}

}  // namespace velkor::cli
