// The table of formats and what every reader and writer shares: the
// image's storage, its rows, the descriptor written through.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "files/codecs.hpp"
#include "files/image_file.hpp"
#include "memory/limits.hpp"

namespace velkor::files {

// Keeps one table of what each image format can hold, and derives from it the lookup by extension,
// the list of extensions and the check made before a write. The rest serves the codecs: makeImage
// checks memory and allocates, the row functions move pixels between a file's interleaved rows and
// the image's column-major planes, and Sink gathers small writes into blocks for a descriptor.
// Failures of memory or of the system become FileError here, while Sink keeps an errno for its
// caller to turn into one with throwWriteError.
const std::vector<FormatInfo>& formats() {
  // PNG and TIFF store a side in 31 and 32 bits; libjpeg-turbo writes at
  // most 65500 pixels a side, 8 bits a value, no alpha; WebP 16383, 8 bits
  // a value, with alpha.
  static const std::vector<FormatInfo> kFormats = {
      {Format::kPng, "PNG", {".png"}, 0x7fffffff, true, true},
      {Format::kJpeg, "JPEG", {".jpg", ".jpeg"}, 65500, false, false},
      {Format::kTiff, "TIFF", {".tif", ".tiff"}, 0xffffffffLL, true, true},
      {Format::kWebp, "WebP", {".webp"}, 16383, false, true},
  };
  return kFormats;
}

// The reference points into the static table, so it stays valid for the caller to keep. A value
// with no entry gets the first one, PNG.
const FormatInfo& formatInfo(Format format) {
  for (const FormatInfo& f : formats())
    if (f.format == format) return f;
  return formats().front();
}

// Matches the end of the whole path, so "scan.TIFF" fails on ".tif" (its last four letters are
// "tiff") and then matches ".tiff". On false, *format is left unset.
bool formatOf(const std::string& path, Format* format) {
  std::string p = path;
  // The parameter is unsigned char because tolower is undefined for negative values, which bytes
  // above 127 become where char is signed.
  std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const FormatInfo& f : formats())
    for (const char* e : f.extensions) {
      const std::size_t n = std::strlen(e);
      if (p.size() >= n && p.compare(p.size() - n, n, e) == 0) {
        *format = f.format;
        return true;
      }
    }
  return false;
}

const char* formatName(Format format) { return formatInfo(format).name; }

std::string extensionList() {
  std::string list;
  for (const FormatInfo& f : formats())
    for (const char* e : f.extensions) list += (list.empty() ? "" : ", ") + std::string(e);
  return list;
}

// The depth is not looked at, since 16 bits never make a format refuse. Alpha is tested before
// size, so an image failing both gets the alpha sentence; *why is written only on false.
bool canWrite(Format format, std::int64_t rows, std::int64_t cols, int channels, int, std::string* why) {
  const FormatInfo& f = formatInfo(format);
  const std::string name = f.name;
  if ((channels == 2 || channels == 4) && !f.alpha) {
    *why = name + " holds no alpha channel and the image has one; write PNG or TIFF to keep it.";
    return false;
  }
  if (rows > f.maxSide || cols > f.maxSide) {
    *why = name + " holds at most " + std::to_string(f.maxSide) + " pixels a side and the image is " +
           std::to_string(cols) + " x " + std::to_string(rows) + " pixels.";
    return false;
  }
  return true;
}

bool canWrite(Format format, const Image& image, std::string* why) {
  return canWrite(format, image.rows, image.cols, image.channels, image.bits, why);
}

const std::vector<const char*>& tiffCompressionNames() {
  static const std::vector<const char*> kNames = {"none", "lzw", "deflate", "packbits"};
  return kNames;
}

// The enumerator's value is the index, so the list of names must keep the order of the
// enumeration.
const char* tiffCompressionName(TiffCompression compression) {
  return tiffCompressionNames()[static_cast<std::size_t>(compression)];
}

bool tiffCompressionOf(const std::string& name, TiffCompression* compression) {
  static const TiffCompression kKinds[] = {TiffCompression::kNone, TiffCompression::kLzw, TiffCompression::kDeflate,
                                           TiffCompression::kPackBits};
  // Names and kKinds are paired by position, so a new compression needs its entry at the same
  // place in both. The match is exact, letter case included.
  for (std::size_t k = 0; k < tiffCompressionNames().size(); ++k)
    if (name == tiffCompressionNames()[k]) {
      *compression = kKinds[k];
      return true;
    }
  return false;
}

namespace detail {

// Counts the bytes of the image and asks for twice that: 3000 x 4000 RGB at 8 bits is 36,000,000
// bytes, so 72,000,000 are required.
void requireImage(std::int64_t rows, std::int64_t cols, int channels, int bits) {
  const std::uint64_t bytes =
      velkor::bytesOf(velkor::bytesOf(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols)),
                      static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(bits / 8));
  try {
    // The image, and the rows of the file that it is filled from or
    // written to, together.
    velkor::requireMemory(velkor::sumBytes(bytes, bytes));
    // A resize past max_size throws std::length_error, which makeImage does not catch; throwing
    // bad_alloc here gives the same FileError as any other lack of memory.
    if (bytes > std::vector<unsigned char>().max_size()) throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    throw FileError("velkor:outOfMemory", "the image of " + std::to_string(cols) + " x " + std::to_string(rows) +
                                              " pixels needs more memory than the machine can give.");
  }
}

void throwWriteError(int error) {
  switch (error) {
    case ENOSPC:
      throw FileError("velkor:diskFull", "cannot be written: the disk is full.");
    case EDQUOT:
      throw FileError("velkor:diskFull", "cannot be written: the disk quota is used up.");
    case EFBIG:
      throw FileError("velkor:fileTooLarge", "cannot be written: it would pass the file-size limit of the process.");
    default:
      throw FileError("velkor:fileWrite", std::string("cannot be written: ") + std::strerror(error) + ".");
  }
}

// True means the bytes were taken into the buffer, not that they reached the file. A full buffer
// is flushed only when more bytes come, so the caller must call flush() at the end; destruction
// does not do it.
bool Sink::write(const void* data, std::size_t n) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0 && error_ == 0) {
    if (used_ == sizeof buffer_ && !flush()) break;
    const std::size_t take = std::min(n, sizeof buffer_ - used_);
    std::memcpy(buffer_ + used_, p, take);
    used_ += take;
    p += take;
    n -= take;
  }
  return error_ == 0;
}

// Loops because the system may take only part of a block; an interrupted call is tried again.
bool Sink::flush() noexcept {
  std::size_t done = 0;
  while (done < used_ && error_ == 0) {
    const ssize_t put = ::write(fd_, buffer_ + done, used_ - done);
    if (put < 0) {
      if (errno != EINTR) error_ = errno;
    } else if (put == 0) {
      // Zero bytes taken sets no errno, and without an error here the loop could spin forever.
      error_ = EIO;
    } else {
      done += static_cast<std::size_t>(put);
      written_ += static_cast<std::uint64_t>(put);
    }
  }
  // Emptied after a failure too: error_ stays set, so no later write or flush sends anything after
  // the gap.
  used_ = 0;
  return error_ == 0;
}

}  // namespace detail

Image makeImage(std::int64_t rows, std::int64_t cols, int channels, int bits) {
  detail::requireImage(rows, cols, channels, bits);
  Image image;
  image.rows = rows;
  image.cols = cols;
  image.channels = channels;
  image.bits = bits;
  try {
    // The check above reserves nothing, so the allocation can still fail. The new values are all
    // 0.
    image.bytes.resize(static_cast<std::size_t>(rows * cols * channels * (bits / 8)));
  } catch (const std::bad_alloc&) {
    throw FileError("velkor:outOfMemory", "the image of " + std::to_string(cols) + " x " + std::to_string(rows) +
                                              " pixels needs more memory than the machine can give.");
  }
  return image;
}

namespace {

// With m = 2, n = 3 and 3 channels, the value at r = 1, c = 2, k = 1 is read from rows[9 + 7] and
// stored in planes[1 + 4 + 6], which is 11.
template <class T>
void toPlanes(T* planes, const T* rows, std::int64_t m, std::int64_t n, int channels) {
  const std::int64_t plane = m * n;
  for (std::int64_t r = 0; r < m; ++r) {
    const T* row = rows + r * n * channels;
    for (std::int64_t c = 0; c < n; ++c)
      for (int k = 0; k < channels; ++k) planes[r + m * c + plane * k] = row[c * channels + k];
  }
}

// Consecutive pixels of a row lie m values apart in a plane. Each row touches its own elements
// alone, so rows may come in any order.
template <class T>
void fromRow(T* planes, const T* row, std::int64_t m, std::int64_t n, int channels, std::int64_t r) {
  const std::int64_t plane = m * n;
  for (std::int64_t c = 0; c < n; ++c)
    for (int k = 0; k < channels; ++k) planes[r + m * c + plane * k] = row[c * channels + k];
}

template <class T>
void toRow(T* row, const T* planes, std::int64_t m, std::int64_t n, int channels, std::int64_t r) {
  const std::int64_t plane = m * n;
  for (std::int64_t c = 0; c < n; ++c)
    for (int k = 0; k < channels; ++k) row[c * channels + k] = planes[r + m * c + plane * k];
}

}  // namespace

// Any depth but 8 is taken as 16. Such rows must be aligned for uint16_t and already in the
// machine's byte order, as nothing is swapped here.
void planesFromRows(Image& image, const unsigned char* rows) {
  if (image.bits == 8)
    toPlanes(image.data8(), rows, image.rows, image.cols, image.channels);
  else
    toPlanes(image.data16(), reinterpret_cast<const std::uint16_t*>(rows), image.rows, image.cols, image.channels);
}

void planesFromRow(Image& image, std::int64_t row, const unsigned char* in) {
  if (image.bits == 8)
    fromRow(image.data8(), in, image.rows, image.cols, image.channels, row);
  else
    fromRow(image.data16(), reinterpret_cast<const std::uint16_t*>(in), image.rows, image.cols, image.channels, row);
}

// Fills one row, so `out` needs room for cols * channels values of the image's depth.
void rowsFromPlanes(const Image& image, std::int64_t row, unsigned char* out) {
  if (image.bits == 8)
    toRow(out, image.data8(), image.rows, image.cols, image.channels, row);
  else
    toRow(reinterpret_cast<std::uint16_t*>(out), image.data16(), image.rows, image.cols, image.channels, row);
}

}  // namespace velkor::files
