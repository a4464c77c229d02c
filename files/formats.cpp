#include "cli/image.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli/formats.hpp"
#include "memory/limits.hpp"

namespace velkor::cli {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool endsWith(const std::string& s, const char* end) {
  const std::size_t n = std::strlen(end);
  return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

}  // namespace

bool formatOf(const std::string& path, Format* format) {
  const std::string p = lower(path);
  if (endsWith(p, ".png")) {
    *format = Format::kPng;
  } else if (endsWith(p, ".jpg") || endsWith(p, ".jpeg")) {
    *format = Format::kJpeg;
  } else if (endsWith(p, ".tif") || endsWith(p, ".tiff")) {
    *format = Format::kTiff;
  } else {
    return false;
  }
  return true;
}

const char* formatName(Format format) {
  switch (format) {
    case Format::kPng:
      return "PNG";
    case Format::kJpeg:
      return "JPEG";
    default:
      return "TIFF";
  }
}

Image makeImage(std::int64_t rows, std::int64_t cols, int channels, int bits) {
  Image image;
  image.rows = rows;
  image.cols = cols;
  image.channels = channels;
  image.bits = bits;
  const std::uint64_t bytes =
      velkor::bytesOf(velkor::bytesOf(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols)),
                      static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(bits / 8));
  const std::string size = std::to_string(cols) + " x " + std::to_string(rows) + " pixels";
  try {
    // The image, and the rows of the file that it is filled from or
    // written to, together.
    velkor::requireMemory(velkor::sumBytes(bytes, bytes));
    if (bytes > image.bytes.max_size()) throw std::bad_alloc();
    image.bytes.resize(static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    throw FileError("the image of " + size + " needs more memory than the machine can give.");
  }
  return image;
}

Image readImage(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw FileError(std::string("cannot be opened: ") + std::strerror(errno) + ".");
  unsigned char head[8] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got == 8 && std::memcmp(head, kPngSignature, 8) == 0) return readPng(path);
  if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return readJpeg(path);
  if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)))
    return readTiff(path);
  throw FileError("is not a PNG, JPEG or TIFF file.");
}

bool canWrite(Format format, const Image& image, std::string* why) {
  if (format != Format::kJpeg) return true;
  if (image.bits != 8) {
    *why = "JPEG holds 8 bits a value and the image has 16; write PNG or TIFF to keep them.";
    return false;
  }
  if (image.hasAlpha()) {
    *why = "JPEG holds no alpha channel and the image has one; write PNG or TIFF to keep it.";
    return false;
  }
  return true;
}

void writeImage(const std::string& path, const Image& image, Format format, const WriteOptions& options) {
  std::string why;
  if (!canWrite(format, image, &why)) throw FileError(why);
  switch (format) {
    case Format::kPng:
      writePng(path, image);
      break;
    case Format::kJpeg:
      writeJpeg(path, image, options.quality);
      break;
    case Format::kTiff:
      writeTiff(path, image);
      break;
  }
}

namespace {

template <class T>
void toPlanes(T* planes, const T* rows, std::int64_t m, std::int64_t n, int channels) {
  const std::int64_t plane = m * n;
  for (std::int64_t r = 0; r < m; ++r) {
    const T* row = rows + r * n * channels;
    for (std::int64_t c = 0; c < n; ++c)
      for (int k = 0; k < channels; ++k) planes[r + m * c + plane * k] = row[c * channels + k];
  }
}

template <class T>
void toRow(T* row, const T* planes, std::int64_t m, std::int64_t n, int channels, std::int64_t r) {
  const std::int64_t plane = m * n;
  for (std::int64_t c = 0; c < n; ++c)
    for (int k = 0; k < channels; ++k) row[c * channels + k] = planes[r + m * c + plane * k];
}

}  // namespace

void planesFromRows(Image& image, const unsigned char* rows) {
  if (image.bits == 8)
    toPlanes(image.data8(), rows, image.rows, image.cols, image.channels);
  else
    toPlanes(image.data16(), reinterpret_cast<const std::uint16_t*>(rows), image.rows, image.cols, image.channels);
}

void rowsFromPlanes(const Image& image, std::int64_t row, unsigned char* out) {
  if (image.bits == 8)
    toRow(out, image.data8(), image.rows, image.cols, image.channels, row);
  else
    toRow(reinterpret_cast<std::uint16_t*>(out), image.data16(), image.rows, image.cols, image.channels, row);
}

}  // namespace velkor::cli
