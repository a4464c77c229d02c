// TIFF through libtiff, over the layer's descriptor (its own read, write
// and seek procedures, so that a failed write keeps its errno): unsigned
// 8- and 16-bit grey and RGB, with or without alpha, in strips, samples
// together or in planes; grey of 1, 2 or 4 bits as 8; palettes as RGB.
// libtiff's handlers are process-wide; they keep the last error of this
// thread for the sentence of the failure and print nothing.
//
// Metadata: the ICC profile (tag 34675), the XMP packet (tag 700), the
// resolution tags, and the text tags as the image's text under PNG's
// keywords (ImageDescription as "Description", Artist as "Author", ...).
// The EXIF directory is not carried: libtiff gives its fields one by one,
// not the block that the other formats hold.
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "files/codecs.hpp"
#include "memory/limits.hpp"

namespace velkor::files::detail {

namespace {

// One buffer for each thread, so files handled at the same time on different threads do not mix
// their messages. A message longer than 255 characters is cut.
thread_local char lastError[256];

// Each error overwrites the one before it, so after a failed call the buffer holds the last thing
// libtiff said. The module name in the first argument is dropped.
void onError(const char*, const char* format, va_list args) {
  std::vsnprintf(lastError, sizeof lastError, format, args);
}
void onWarning(const char*, const char*, va_list) {}

// The static's initialiser installs the handlers once, even when several threads arrive together.
// The buffer is emptied on every call, or the message of an earlier file on this thread could end
// up in the failure of the next.
void quietHandlers() {
  static const bool set = [] {
    TIFFSetErrorHandler(onError);
    TIFFSetWarningHandler(onWarning);
    return true;
  }();
  (void)set;
  lastError[0] = '\0';
}

// Gives the end of a sentence: ": message." or, when libtiff said nothing, a bare full stop. The
// callers' texts therefore end without punctuation.
std::string reason() { return lastError[0] != '\0' ? std::string(": ") + lastError + "." : std::string("."); }

// The descriptor as libtiff sees it: where it stands, how far the file
// was written, the first failed write's errno.
struct Channel {
  int fd = -1;
  // `end` is the highest position that writing has reached. It is kept apart from `position`
  // because libtiff goes back to fill in offsets near the start of the file.
  std::uint64_t position = 0, end = 0;
  // 0 while no write has failed; once set it is not replaced.
  int error = 0;
};

// Repeats short reads until `n` bytes are there. At the end of the file or on a read error it
// returns what it has, and libtiff sees a count below the one it asked for.
tmsize_t onRead(thandle_t h, void* buffer, tmsize_t n) {
  auto* c = static_cast<Channel*>(h);
  tmsize_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(c->fd, static_cast<char*>(buffer) + done, static_cast<std::size_t>(n - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  c->position += static_cast<std::uint64_t>(done);
  return done;
}

// Either the whole block is written or -1 is returned, with the cause left in the channel for
// writeTiff to report.
tmsize_t onWrite(thandle_t h, void* buffer, tmsize_t n) {
  auto* c = static_cast<Channel*>(h);
  // After one failure nothing more is written. libtiff may still try while it flushes and closes,
  // and a later errno would hide the first.
  if (c->error != 0) return -1;
  tmsize_t done = 0;
  while (done < n) {
    const ssize_t put = ::write(c->fd, static_cast<const char*>(buffer) + done, static_cast<std::size_t>(n - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in: `error` must not stay 0 after a
      // failure.
      c->error = put < 0 ? errno : EIO;
      return -1;
    }
    done += put;
  }
  c->position += static_cast<std::uint64_t>(done);
  // If 1008 bytes are written and libtiff then returns to offset 4 to write 4 more, `position` is
  // 8 but `end` stays 1008, the true length.
  c->end = std::max(c->end, c->position);
  return done;
}

// A seek moves `position` but not `end`, since moving past the end writes nothing. When lseek
// fails, `position` is left as it was.
toff_t onSeek(thandle_t h, toff_t offset, int whence) {
  auto* c = static_cast<Channel*>(h);
  const off_t at = ::lseek(c->fd, static_cast<off_t>(offset), whence);
  if (at < 0) return static_cast<toff_t>(-1);
  c->position = static_cast<std::uint64_t>(at);
  return static_cast<toff_t>(at);
}

// The descriptor belongs to the layer, which closes it.
int onClose(thandle_t) { return 0; }

toff_t onSize(thandle_t h) {
  struct stat st {};
  return ::fstat(static_cast<Channel*>(h)->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

// Returning 0 tells libtiff that the file cannot be mapped, so the data comes through onRead.
int onMap(thandle_t, void**, toff_t*) { return 0; }
void onUnmap(thandle_t, void*, toff_t) {}

// libtiff keeps the address of `c` as its handle and uses it until TIFFClose. The channel must
// outlive the TIFF, so both callers declare it first.
TIFF* openTiff(Channel& c, const char* mode) {
  return TIFFClientOpen("file", mode, &c, onRead, onWrite, onSeek, onClose, onSize, onMap, onUnmap);
}

// Closes the handle on every way out, exceptions included. Null is allowed, both for a failed open
// and for writeTiff, which closes by hand and then clears `t` so that the handle is not closed
// twice.
struct Tiff {
  TIFF* t;
  explicit Tiff(TIFF* tiff) : t(tiff) {}
  Tiff(const Tiff&) = delete;
  Tiff& operator=(const Tiff&) = delete;
  ~Tiff() {
    if (t != nullptr) TIFFClose(t);
  }
};

// Takes its detail from the last libtiff message, so it belongs directly after the check that
// failed.
[[noreturn]] void damaged() { throw FileError("velkor:fileDamaged", "is a damaged TIFF file" + reason()); }

// 16-bit palette entries to 8 bits; a palette whose entries all fit in 8
// bits was written as 8-bit values and is taken as it is.
std::vector<std::uint8_t> paletteTo8(const std::uint16_t* entries, std::size_t n, bool eightBit) {
  // The scaling rounds to the nearest level: 65535 gives 255, 32768 gives 128, 128 gives 0 and 129
  // gives 1. The largest product, 65535 * 255 + 32767, fits in 32 bits.
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(eightBit ? entries[i] : (entries[i] * 255u + 32767u) / 65535u);
  return out;
}

// The text tags and the keywords they go by in the image's text.
struct TextTag {
  ttag_t tag;
  const char* key;
};
// Used in both directions by readMetadata and setMetadata, so a text that is read under a keyword
// goes back to the same tag. The order here is the order of the texts in an image that was read.
const TextTag kTextTags[] = {
    {TIFFTAG_IMAGEDESCRIPTION, "Description"}, {TIFFTAG_DOCUMENTNAME, "Title"}, {TIFFTAG_ARTIST, "Author"},
    {TIFFTAG_COPYRIGHT, "Copyright"},          {TIFFTAG_SOFTWARE, "Software"},  {TIFFTAG_DATETIME, "Creation Time"}};

// Needs the TIFF still open: the pointers that TIFFGetField gives belong to libtiff, and the
// contents are copied out here. A tag that is missing leaves its field empty and is no error.
Metadata readMetadata(TIFF* t) {
  Metadata m;
  std::uint32_t n = 0;
  void* data = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &n, &data) && data != nullptr)
    m.icc.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + n);
  n = 0;
  data = nullptr;
  if (TIFFGetField(t, TIFFTAG_XMLPACKET, &n, &data) && data != nullptr)
    m.xmp.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + n);
  float x = 0, y = 0;
  std::uint16_t unit = RESUNIT_NONE;
  // The density is taken only when both directions are present and positive; one alone would leave
  // the other at 0.
  if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) && x > 0 && y > 0) {
    // A file without this tag gets TIFF's default, the inch, and not the RESUNIT_NONE that `unit`
    // starts with.
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    m.densityX = x;
    m.densityY = y;
    m.unit = unit == RESUNIT_INCH         ? Metadata::Unit::kInch
             : unit == RESUNIT_CENTIMETER ? Metadata::Unit::kCentimetre
                                          : Metadata::Unit::kNone;
  }
  for (const TextTag& tag : kTextTags) {
    const char* text = nullptr;
    if (TIFFGetField(t, tag.tag, &text) && text != nullptr && text[0] != '\0') m.text.push_back({tag.key, text});
  }
  return m;
}

// Must run before the first row is written, while the directory is still being put together. What
// is empty gets no tag at all.
void setMetadata(TIFF* t, const Metadata& m) {
  // The tag's count is a 32-bit number, so a larger block is left out rather than stored with a
  // truncated length.
  if (!m.icc.empty() && m.icc.size() < 0xffffffffu)
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(m.icc.size()), m.icc.data());
  if (!m.xmp.empty() && m.xmp.size() < 0xffffffffu)
    TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(m.xmp.size()), m.xmp.data());
  if (m.hasDensity()) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(m.densityX));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(m.densityY));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT,
                 m.unit == Metadata::Unit::kInch         ? RESUNIT_INCH
                 : m.unit == Metadata::Unit::kCentimetre ? RESUNIT_CENTIMETER
                                                         : RESUNIT_NONE);
  }
  // Goes by tag, not by text: texts whose key is not in the table are not written.
  for (const TextTag& tag : kTextTags)
    for (const Metadata::Text& text : m.text)
      if (text.key == tag.key) {
        TIFFSetField(t, tag.tag, text.value.c_str());
        // A tag holds one value, so the first text with the key wins. Of two "Author" texts, the
        // second is not written; without the break it would replace the first.
        break;
      }
}

// The most bytes one stored byte can become under each compression that
// the strips may use: none 1; PackBits 64 (a run of 128 bytes in two);
// LZW 4096 (a code of at least 9 bits, a string of at most 4096 bytes);
// Deflate 1032. 0 for the others, whose strips are not bounded here.
std::uint64_t mostExpansion(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_LZW:
      return 4096;
    // Both tag values stand for the same zlib data and share one bound.
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1032;
    default:
      return 0;
  }
}

// Strips that together hold too few bytes for the rows the header
// declares (`height` rows of each of `planes` planes), even at the most
// their compression can expand: cut short, found before the image's
// memory is taken and before its rows are decoded.
void requireStripData(TIFF* tiff, std::uint64_t stored, std::uint32_t height, std::uint16_t planes) {
  // A file without the tag counts as uncompressed, which is TIFF's default.
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  const std::uint64_t expansion = mostExpansion(compression);
  // Without a known bound nothing can be concluded from the byte count; a shortage then shows when
  // the rows are decoded.
  if (expansion == 0) return;
  // With separate planes the scanline size covers one plane, hence the factor `planes`. A grey
  // 8-bit image of 1000 by 1000 needs 1000000 bytes; under PackBits 15625 stored bytes can just
  // reach that (15625 * 64), and 15624 are refused.
  const std::uint64_t needed =
      velkor::bytesOf(velkor::bytesOf(static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)), height), planes);
  if (velkor::bytesOf(stored, expansion) < needed)
    throw FileError("velkor:fileDamaged",
                    "is a damaged TIFF file: its strips hold too little data for the image its header declares.");
}

}  // namespace

// Works from cheap to costly: the header's fields, the kind of file, the strips' places and sizes,
// and only then the image's memory and the rows. A new check on the header belongs before
// makeImage. Rows reach the image either through planesFromRow or, for separate planes, value by
// value.
Image readTiff(const Source& source, const Interrupt& interrupt) {
  quietHandlers();
  Channel channel;
  channel.fd = source.fd;
  if (::lseek(source.fd, 0, SEEK_SET) != 0)
    throw FileError("velkor:fileRead", "cannot be read: it cannot be read from its start.");
  // The "m" turns off libtiff's memory mapping, in agreement with onMap.
  Tiff tiff(openTiff(channel, "rm"));
  if (tiff.t == nullptr) throw FileError("velkor:fileDamaged", "is not a TIFF file that can be read" + reason());
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  TIFFGetField(tiff.t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.t, TIFFTAG_IMAGELENGTH, &height);
  // The defaulted calls supply TIFF's own defaults for absent tags, such as 1 bit and 1 sample, so
  // the values set above are not relied on for these fields.
  TIFFGetFieldDefaulted(tiff.t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff.t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff.t, TIFFTAG_SAMPLEFORMAT, &format);
  // The tag has no default in TIFF; a file without it is read as grey with 0 for black, if its
  // sample count allows.
  if (!TIFFGetField(tiff.t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
  if (width == 0 || height == 0) throw FileError("velkor:fileKind", "is a TIFF file without pixels.");
  // Tested ahead of the general refusal below so that CMYK files get a sentence of their own.
  if (photometric == PHOTOMETRIC_SEPARATED)
    throw FileError("velkor:fileKind",
                    "is a CMYK (separated) TIFF file; only grey, palette and RGB TIFF files are read.");
  const bool white = photometric == PHOTOMETRIC_MINISWHITE;
  // A second grey sample, or a fourth one beside RGB, is carried as the last channel.
  const bool grey = (photometric == PHOTOMETRIC_MINISBLACK || white) && (samples == 1 || samples == 2);
  const bool rgb = photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4);
  const bool palette = photometric == PHOTOMETRIC_PALETTE && samples == 1;
  const bool whole = bits == 8 || bits == 16;
  // Samples narrower than a byte are unpacked only where one sample makes a pixel. RGB of 4 bits
  // is neither `whole` nor `packed` and is refused.
  const bool packed = (bits == 1 || bits == 2 || bits == 4) && samples == 1;
  if (!(grey || rgb || palette) || !(whole || packed) || (palette && bits == 16) || format != SAMPLEFORMAT_UINT)
    throw FileError("velkor:fileKind",
                    "is a TIFF file of a kind that is not read (grey or RGB of unsigned 8 or 16 bits, with or "
                    "without alpha, grey of 1, 2 or 4 bits and palettes are).");
  if (TIFFIsTiled(tiff.t))
    throw FileError("velkor:fileKind", "is a tiled TIFF file; only TIFF files in strips are read.");
  // These describe the image in memory, not the file: a 4-bit palette file has 1 sample of 4 bits
  // but becomes 3 channels of 8 bits, and it is that size which requireImage is given.
  const int channels = palette ? 3 : samples;
  const int outBits = bits == 16 ? 16 : 8;
  requireImage(height, width, channels, outBits);
  // Strips that reach past the file's end: cut short, found before the
  // image's memory is taken.
  const std::uint32_t strips = TIFFNumberOfStrips(tiff.t);
  std::uint64_t stored = 0;
  for (std::uint32_t k = 0; k < strips; ++k) {
    int fault = 0;
    const std::uint64_t at = TIFFGetStrileOffsetWithErr(tiff.t, k, &fault);
    const std::uint64_t count = TIFFGetStrileByteCountWithErr(tiff.t, k, &fault);
    // `at` is compared first so that the subtraction cannot wrap, and the sum at + count, which
    // could, is never formed. In a file of 1000 bytes, a strip at 900 may hold 100 bytes but not
    // 101.
    if (fault != 0 || at > source.size || count > source.size - at)
      throw FileError("velkor:fileDamaged", "is a damaged TIFF file: its strips reach past its end.");
    stored = velkor::sumBytes(stored, count);
  }
  requireStripData(tiff.t, stored, height, planar == PLANARCONFIG_CONTIG ? 1 : samples);
  std::vector<std::uint8_t> red, green, blue;
  if (palette) {
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tiff.t, TIFFTAG_COLORMAP, &r, &g, &b))
      throw FileError("velkor:fileDamaged", "is a damaged TIFF file: its palette is missing.");
    // One entry for every value a sample can take: 16 for 4 bits, 256 for 8.
    const std::size_t n = std::size_t{1} << bits;
    bool eightBit = true;
    // Judged over the three colours together. If red alone stays below 256 while green reaches
    // 65535, all three must be scaled, or red would come out far too strong.
    for (std::size_t i = 0; i < n; ++i) eightBit = eightBit && r[i] < 256 && g[i] < 256 && b[i] < 256;
    red = paletteTo8(r, n, eightBit);
    green = paletteTo8(g, n, eightBit);
    blue = paletteTo8(b, n, eightBit);
  }
  Image image = makeImage(height, width, channels, outBits);
  const std::size_t valueBytes = outBits / 8;
  const auto lineBytes = static_cast<std::size_t>(TIFFScanlineSize(tiff.t));
  std::vector<unsigned char> line(lineBytes);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * valueBytes;
  std::vector<unsigned char> row(rowBytes);
  const std::int64_t plane = static_cast<std::int64_t>(width) * height;
  // With a single sample, separate planes and samples together are the same layout, so such files
  // come this way too.
  if (planar == PLANARCONFIG_CONTIG || samples == 1) {
    // The loops below read this many bytes of a line, rounded up to whole bytes: 10 pixels of 1
    // bit need 2. A shorter scanline would be read past its end.
    if (lineBytes < (static_cast<std::size_t>(width) * samples * bits + 7) / 8) damaged();
    // Both the bits of one sample and its highest value: 1, 3 or 15 for packed grey. The cap at 8
    // keeps it at 255 for 16-bit files, which do not use it.
    const unsigned mask = (1u << std::min<unsigned>(bits, 8)) - 1;
    for (std::uint32_t r = 0; r < height; ++r) {
      if (interrupt.asked()) throw Interrupted();
      if (TIFFReadScanline(tiff.t, line.data(), r, 0) < 0) damaged();
      if (packed || palette) {
        for (std::uint32_t c = 0; c < width; ++c) {
          const std::size_t bit = static_cast<std::size_t>(c) * bits;
          // The leftmost pixel sits in the highest bits. For 2 bits and c = 5, `bit` is 10, so the
          // value is in byte 1, shifted down by 8 - 2 - 2 = 4. The result is at most `mask`, which
          // keeps it inside the palette's tables.
          const unsigned v = bits == 8 ? line[c] : (line[bit / 8] >> (8 - bits - bit % 8)) & mask;
          if (palette) {
            row[c * 3] = red[v];
            row[c * 3 + 1] = green[v];
            row[c * 3 + 2] = blue[v];
          } else {
            // Exact, since 255 is a multiple of 1, 3 and 15: a 4-bit 5 becomes 85. Where white is
            // 0 it is then turned round, to 170.
            const unsigned level = v * 255u / mask;
            row[c] = static_cast<unsigned char>(white ? 255u - level : level);
          }
        }
      } else {
        // Here the file's samples and bits equal the image's, so the row is copied as it stands;
        // the length check above covers `rowBytes`.
        std::copy(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(rowBytes), row.begin());
        // Only the first sample of each pixel is grey and gets inverted; an alpha behind it keeps
        // its value.
        if (white)
          for (std::uint32_t c = 0; c < width; ++c) {
            if (bits == 8) {
              row[c * samples] = static_cast<unsigned char>(255 - row[c * samples]);
            } else {
              // libtiff has already put 16-bit samples in the machine's byte order, so they can be
              // treated as numbers.
              auto* v = reinterpret_cast<std::uint16_t*>(row.data()) + c * samples;
              *v = static_cast<std::uint16_t>(65535 - *v);
            }
          }
      }
      planesFromRow(image, r, row.data());
    }
  } else {
    // Separate planes with two or more samples are 8 or 16 bits wide, never packed and never a
    // palette, so whole values are enough here.
    if (lineBytes < width * valueBytes) damaged();
    // Plane by plane, each from its first row down, as the strips are stored: compressed rows can
    // only be decoded in order.
    for (std::uint16_t k = 0; k < samples; ++k)
      for (std::uint32_t r = 0; r < height; ++r) {
        if (interrupt.asked()) throw Interrupted();
        if (TIFFReadScanline(tiff.t, line.data(), r, k) < 0) damaged();
        const bool invert = white && k == 0;
        for (std::uint32_t c = 0; c < width; ++c) {
          // The image holds each plane column by column. With 3 rows and 4 columns, row 1, column
          // 2 of plane 1 is at 1 + 3 * 2 + 12 = 19.
          const std::int64_t at = r + static_cast<std::int64_t>(height) * c + plane * k;
          if (bits == 8) {
            image.data8()[at] = static_cast<std::uint8_t>(invert ? 255 - line[c] : line[c]);
          } else {
            std::uint16_t v;
            std::copy(line.begin() + c * 2, line.begin() + c * 2 + 2, reinterpret_cast<unsigned char*>(&v));
            image.data16()[at] = static_cast<std::uint16_t>(invert ? 65535 - v : v);
          }
        }
      }
  }
  // Read while the handle is still open, and only after every row has been decoded.
  image.metadata = readMetadata(tiff.t);
  return image;
}

// Rows are handed to libtiff in order, top to bottom, and the result is the file's length as the
// channel saw it. After a failure the channel's errno is looked at first, since it names the
// cause; libtiff's own message serves when no write failed.
std::uint64_t writeTiff(int fd, const Image& image, const WriteOptions& options, const Interrupt& interrupt) {
  quietHandlers();
  Channel channel;
  channel.fd = fd;
  Tiff tiff(openTiff(channel, "w"));
  if (tiff.t == nullptr) {
    if (channel.error != 0) throwWriteError(channel.error);
    throw FileError("velkor:fileWrite", "cannot be written as TIFF" + reason());
  }
  const bool colour = image.channels >= 3;
  TIFFSetField(tiff.t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.cols));
  TIFFSetField(tiff.t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.rows));
  TIFFSetField(tiff.t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(image.bits));
  TIFFSetField(tiff.t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(image.channels));
  TIFFSetField(tiff.t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(tiff.t, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff.t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The compression must be set before the predictor, because libtiff knows the predictor tag only
  // once a codec that uses it is chosen.
  switch (options.tiffCompression) {
    case TiffCompression::kNone:
      TIFFSetField(tiff.t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
      break;
    case TiffCompression::kLzw:
      TIFFSetField(tiff.t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      // Stores the differences between neighbouring pixels, which usually compress better; readers
      // undo it from the tag.
      TIFFSetField(tiff.t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      break;
    case TiffCompression::kDeflate:
      TIFFSetField(tiff.t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(tiff.t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      break;
    case TiffCompression::kPackBits:
      TIFFSetField(tiff.t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
      break;
  }
  if (image.hasAlpha()) {
    // States that the extra sample is alpha and that the colours are not multiplied by it.
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff.t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (options.metadata) setMetadata(tiff.t, image.metadata);
  // libtiff works out the strip's height from the size of a row, so the width, bits, samples and
  // layout have to be set by now.
  TIFFSetField(tiff.t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.t, 0));
  std::vector<unsigned char> row(static_cast<std::size_t>(image.cols) * image.channels * (image.bits / 8));
  for (std::int64_t r = 0; r < image.rows; ++r) {
    // On an interruption the Tiff destructor closes the handle; the descriptor and what was
    // written so far are left to the caller.
    if (interrupt.asked()) throw Interrupted();
    rowsFromPlanes(image, r, row.data());
    if (TIFFWriteScanline(tiff.t, row.data(), static_cast<std::uint32_t>(r), 0) < 0) {
      if (channel.error != 0) throwWriteError(channel.error);
      throw FileError("velkor:fileWrite", "cannot be written as TIFF" + reason());
    }
  }
  // Writes out the last strip and the directory. The result is kept because TIFFClose returns
  // none.
  const bool flushed = TIFFFlush(tiff.t) != 0;
  // Closed here and not by the destructor, since closing can still write: the error and the length
  // are final only afterwards.
  TIFFClose(tiff.t);
  tiff.t = nullptr;
  if (channel.error != 0) throwWriteError(channel.error);
  if (!flushed) throw FileError("velkor:fileWrite", "cannot be written as TIFF" + reason());
  return channel.end;
}

}  // namespace velkor::files::detail
