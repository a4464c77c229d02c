// PNG through libpng. libpng reports errors by a long jump back to the
// setjmp of the call that failed; the functions that hold one keep no
// object with a destructor in their frame, and everything they use is
// owned by the caller's frame. An interrupt is seen between rows: the
// function returns, and the caller throws.
//
// Metadata: iCCP (the ICC profile), eXIf, pHYs (density; per metre in the
// file, per centimetre in the image), text chunks (tEXt, zTXt, iTXt), of
// which the iTXt of keyword "XML:com.adobe.xmp" is the XMP packet. Chunks
// after the image data count as well as those before it.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <string>
#include <memory>
#include <new>
#include <vector>

#include "files/codecs.hpp"

namespace velkor::files::detail {

namespace {

bool littleEndian() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// What the handlers leave for the caller.
struct PngState {
  char message[256] = "";
  Sink* sink = nullptr;
};

void onError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  if (!state->sink->write(data, n)) png_error(png, "write failed");
}

void onFlush(png_structp) {}

enum class Status { kDone, kFailed, kInterrupted };

struct ReadState {
  PngState errors;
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
  bool interlaced = false;
  std::uint64_t storedBytes = 0;  // the rows as stored, before any expansion, with their filter bytes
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
  h.interlaced = png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;
  h.storedBytes =
      static_cast<std::uint64_t>(h.height) * (static_cast<std::uint64_t>(png_get_rowbytes(s.png, s.info)) + 1);
  return true;
}

// The rows, with palettes to RGB, grey of fewer bits to 8, transparency to
// alpha; the values as stored, with no gamma correction. Rows of an image
// that is not interlaced go to the image one at a time through `row`; an
// interlaced image needs all its rows, `all`, at once.
Status readRows(ReadState& s, const Header& h, Image& image, png_bytep row, png_bytep* all, const Interrupt& interrupt,
                bool* matches) {
  if (setjmp(png_jmpbuf(s.png))) return Status::kFailed;
  png_set_expand(s.png);
  if (h.bits == 16 && littleEndian()) png_set_swap(s.png);
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  *matches = png_get_channels(s.png, s.info) == h.channels && png_get_bit_depth(s.png, s.info) == h.bits;
  if (!*matches) return Status::kDone;
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 r = 0; r < h.height; ++r) {
      if (interrupt.asked()) return Status::kInterrupted;
      if (h.interlaced) {
        png_read_row(s.png, all[r], nullptr);
      } else {
        png_read_row(s.png, row, nullptr);
        planesFromRow(image, r, row);
      }
    }
  png_read_end(s.png, s.info);
  return Status::kDone;
}

const char kXmpKey[] = "XML:com.adobe.xmp";

// The metadata of the chunks read; false when libpng failed.
bool readMetadata(ReadState& s, Metadata* m) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &length) != 0 && profile != nullptr)
    m->icc.assign(profile, profile + length);
  png_uint_32 exifBytes = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(s.png, s.info, &exifBytes, &exif) != 0 && exif != nullptr) m->exif.assign(exif, exif + exifBytes);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(s.png, s.info, &x, &y, &unit) != 0 && x > 0 && y > 0) {
    const bool metre = unit == PNG_RESOLUTION_METER;
    m->densityX = metre ? x / 100.0 : x;
    m->densityY = metre ? y / 100.0 : y;
    m->unit = metre ? Metadata::Unit::kCentimetre : Metadata::Unit::kNone;
  }
  png_textp text = nullptr;
  const int n = png_get_text(s.png, s.info, &text, nullptr);
  for (int k = 0; k < n; ++k) {
    const char* value = text[k].text != nullptr ? text[k].text : "";
    const std::size_t bytes =
        text[k].compression >= PNG_ITXT_COMPRESSION_NONE ? text[k].itxt_length : text[k].text_length;
    if (std::strcmp(text[k].key, kXmpKey) == 0)
      m->xmp.assign(value, value + bytes);
    else
      m->text.push_back({text[k].key, std::string(value, bytes)});
  }
  return true;
}

bool ascii(const std::string& text) {
  for (const unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// The metadata's chunks, set before the header is written: `texts` and
// `xmp` (the packet with the terminating zero libpng looks for) hold what
// libpng points at until then.
void setMetadata(png_structp png, png_infop info, const Metadata& m, std::vector<png_text>& texts,
                 const std::string& xmp) {
  if (!m.icc.empty())
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, m.icc.data(),
                 static_cast<png_uint_32>(m.icc.size()));
  if (!m.exif.empty() && m.exif.size() < 0x7fffffff)
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(m.exif.size()), const_cast<png_bytep>(m.exif.data()));
  if (m.hasDensity()) {
    const double perMetre = m.unit == Metadata::Unit::kInch         ? 100 / 2.54
                            : m.unit == Metadata::Unit::kCentimetre ? 100
                                                                    : 1;
    const auto value = [&](double d) {
      return static_cast<png_uint_32>(std::min(2147483647.0, std::max(1.0, std::round(d * perMetre))));
    };
    png_set_pHYs(png, info, value(m.densityX), value(m.densityY),
                 m.unit == Metadata::Unit::kNone ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER);
  }
  for (const Metadata::Text& t : m.text) {
    // A keyword is 1 to 79 Latin-1 characters.
    if (t.key.empty() || t.key.size() > 79) continue;
    png_text chunk{};
    chunk.key = const_cast<png_charp>(t.key.c_str());
    chunk.text = const_cast<png_charp>(t.value.c_str());
    if (ascii(t.value)) {
      chunk.compression = t.value.size() > 1024 ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
      chunk.text_length = t.value.size();
    } else {
      chunk.compression = PNG_ITXT_COMPRESSION_NONE;
      chunk.itxt_length = t.value.size();
    }
    texts.push_back(chunk);
  }
  if (!m.xmp.empty()) {
    png_text chunk{};
    chunk.key = const_cast<png_charp>(kXmpKey);
    chunk.text = const_cast<png_charp>(xmp.c_str());
    chunk.compression = PNG_ITXT_COMPRESSION_NONE;
    chunk.itxt_length = xmp.size();
    texts.push_back(chunk);
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
}

struct WriteState {
  PngState errors;
  png_structp png = nullptr;
  png_infop info = nullptr;
  WriteState() = default;
  WriteState(const WriteState&) = delete;
  WriteState& operator=(const WriteState&) = delete;
  ~WriteState() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

Status writeRows(WriteState& s, const Image& image, const WriteOptions& options, std::vector<png_text>& texts,
                 const std::string& xmp, unsigned char* row, const Interrupt& interrupt) {
  if (setjmp(png_jmpbuf(s.png))) return Status::kFailed;
  static const int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                     PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_write_fn(s.png, nullptr, onWrite, onFlush);
  // PNG's own limit of a side (31 bits), which the format table gives and
  // canWrite checks before the job, not libpng's default of a million.
  png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows), image.bits,
               kColourTypes[image.channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(s.png, options.pngCompression);
  // A profile libpng finds faulty is left out with a warning, not a failure.
  png_set_benign_errors(s.png, 1);
  if (options.metadata) setMetadata(s.png, s.info, image.metadata, texts, xmp);
  png_write_info(s.png, s.info);
  if (image.bits == 16 && littleEndian()) png_set_swap(s.png);
  for (std::int64_t r = 0; r < image.rows; ++r) {
    if (interrupt.asked()) return Status::kInterrupted;
    rowsFromPlanes(image, r, row);
    png_write_row(s.png, row);
  }
  png_write_end(s.png, nullptr);
  return Status::kDone;
}

// The rows of an interlaced image, which every pass fills in part, in
// storage not filled up front: a file cut short fails with only the
// pages its passes wrote in use. Every value is written once all passes
// have run.
std::unique_ptr<unsigned char[]> interlacedRows(std::size_t bytes) {
  std::unique_ptr<unsigned char[]> rows(new (std::nothrow) unsigned char[bytes]);
  if (rows == nullptr)
    throw FileError("velkor:outOfMemory", "needs more memory for its interlaced rows than the machine can give.");
  return rows;
}

}  // namespace

Image readPng(const Source& source, const Interrupt& interrupt) {
  ReadState s;
  const int fd = ::dup(source.fd);
  if (fd < 0 || (s.file = ::fdopen(fd, "rb")) == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw FileError("velkor:fileOpen", std::string("cannot be read: ") + std::strerror(error) + ".");
  }
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.errors, onError, onWarning);
  if (s.png == nullptr || (s.info = png_create_info_struct(s.png)) == nullptr)
    throw FileError("velkor:fileRead", "cannot be read: libpng could not start.");
  Header h;
  if (!readHeader(s, h))
    throw FileError("velkor:fileDamaged", std::string("is not a PNG file that can be read: ") + s.errors.message + ".");
  requireImage(h.height, h.width, h.channels, h.bits);
  // Deflate packs at most 1032 bytes into one: a file shorter than its rows
  // so packed is cut short, found before the image's memory is taken.
  if (source.size < h.storedBytes / 1032)
    throw FileError("velkor:fileDamaged", "is a damaged PNG file: it is shorter than the image its header declares.");
  Image image = makeImage(h.height, h.width, h.channels, h.bits);
  const std::size_t rowBytes = static_cast<std::size_t>(h.width) * h.channels * (h.bits / 8);
  std::vector<unsigned char> row(rowBytes);
  std::unique_ptr<unsigned char[]> data;
  std::vector<png_bytep> rows;
  if (h.interlaced) {
    data = interlacedRows(rowBytes * h.height);
    rows.resize(h.height);
    for (png_uint_32 r = 0; r < h.height; ++r) rows[r] = data.get() + r * rowBytes;
  }
  bool matches = false;
  const Status status = readRows(s, h, image, row.data(), rows.data(), interrupt, &matches);
  if (status == Status::kInterrupted) throw Interrupted();
  if (status == Status::kFailed)
    throw FileError("velkor:fileDamaged", std::string("is a damaged PNG file: ") + s.errors.message + ".");
  if (!matches) throw FileError("velkor:fileKind", "is a PNG file of a kind that cannot be read.");
  if (h.interlaced) planesFromRows(image, data.get());
  // Metadata that libpng cannot give is left out; the pixels stand.
  if (!readMetadata(s, &image.metadata)) image.metadata = Metadata();
  return image;
}

std::uint64_t writePng(int fd, const Image& image, const WriteOptions& options, const Interrupt& interrupt) {
  Sink sink(fd);
  WriteState s;
  s.errors.sink = &sink;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.errors, onError, onWarning);
  if (s.png == nullptr || (s.info = png_create_info_struct(s.png)) == nullptr)
    throw FileError("velkor:fileWrite", "cannot be written: libpng could not start.");
  std::vector<unsigned char> row(static_cast<std::size_t>(image.cols) * image.channels * (image.bits / 8));
  std::vector<png_text> texts;
  texts.reserve(image.metadata.text.size() + 1);
  const std::string xmp(image.metadata.xmp.begin(), image.metadata.xmp.end());
  const Status status = writeRows(s, image, options, texts, xmp, row.data(), interrupt);
  if (status == Status::kInterrupted) throw Interrupted();
  if (sink.error() != 0) throwWriteError(sink.error());
  if (status == Status::kFailed)
    throw FileError("velkor:fileWrite", std::string("cannot be written as PNG: ") + s.errors.message + ".");
  if (!sink.flush()) throwWriteError(sink.error());
  return sink.written();
}

}  // namespace velkor::files::detail
