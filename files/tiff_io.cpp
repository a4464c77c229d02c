// TIFF through libtiff: unsigned 8- and 16-bit grey and RGB, with or
// without alpha, in strips, samples together or in planes. libtiff's
// handlers are process-wide; they keep the last error of this thread for
// the sentence of the failure and print nothing.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/formats.hpp"

namespace velkor::cli {

namespace {

thread_local char lastError[256];

void onError(const char*, const char* format, va_list args) {
  std::vsnprintf(lastError, sizeof lastError, format, args);
}
void onWarning(const char*, const char*, va_list) {}

void quietHandlers() {
  static const bool set = [] {
    TIFFSetErrorHandler(onError);
    TIFFSetWarningHandler(onWarning);
    return true;
  }();
  (void)set;
  lastError[0] = '\0';
}

struct Tiff {
  TIFF* t;
  explicit Tiff(TIFF* tiff) : t(tiff) {}
  Tiff(const Tiff&) = delete;
  Tiff& operator=(const Tiff&) = delete;
  ~Tiff() {
    if (t != nullptr) TIFFClose(t);
  }
};

std::string reason() { return lastError[0] != '\0' ? std::string(": ") + lastError + "." : std::string("."); }

}  // namespace

Image readTiff(const std::string& path) {
  quietHandlers();
  Tiff tiff(TIFFOpen(path.c_str(), "r"));
  if (tiff.t == nullptr) throw FileError("is not a TIFF file that can be read" + reason());
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  TIFFGetField(tiff.t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff.t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff.t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff.t, TIFFTAG_SAMPLEFORMAT, &format);
  if (!TIFFGetField(tiff.t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
  if (width == 0 || height == 0) throw FileError("is a TIFF file without pixels.");
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2);
  const bool rgb = photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4);
  if (!(grey || rgb) || (bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT)
    throw FileError(
        "is a TIFF file of a kind that is not read (grey or RGB of unsigned 8 or 16 bits, with or without "
        "alpha, are).");
  if (TIFFIsTiled(tiff.t)) throw FileError("is a tiled TIFF file; only TIFF files in strips are read.");
  Image image = makeImage(height, width, samples, bits);
  const std::size_t valueBytes = bits / 8;
  const auto lineBytes = static_cast<std::size_t>(TIFFScanlineSize(tiff.t));
  std::vector<unsigned char> line(lineBytes);
  std::vector<unsigned char> rows(static_cast<std::size_t>(width) * height * samples * valueBytes);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * samples * valueBytes;
  if (planar == PLANARCONFIG_CONTIG) {
    if (lineBytes < rowBytes) throw FileError("is a damaged TIFF file.");
    for (std::uint32_t r = 0; r < height; ++r) {
      if (TIFFReadScanline(tiff.t, line.data(), r, 0) < 0) throw FileError("is a damaged TIFF file" + reason());
      std::copy(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(rowBytes), rows.begin() + r * rowBytes);
    }
  } else {
    if (lineBytes < width * valueBytes) throw FileError("is a damaged TIFF file.");
    for (std::uint16_t k = 0; k < samples; ++k)
      for (std::uint32_t r = 0; r < height; ++r) {
        if (TIFFReadScanline(tiff.t, line.data(), r, k) < 0) throw FileError("is a damaged TIFF file" + reason());
        unsigned char* row = rows.data() + r * rowBytes;
        for (std::uint32_t c = 0; c < width; ++c)
          std::copy(line.begin() + c * valueBytes, line.begin() + (c + 1) * valueBytes,
                    row + (c * samples + k) * valueBytes);
      }
  }
  planesFromRows(image, rows.data());
  return image;
}

void writeTiff(const std::string& path, const Image& image) {
  quietHandlers();
  Tiff tiff(TIFFOpen(path.c_str(), "w"));
  if (tiff.t == nullptr) throw FileError("cannot be written as TIFF" + reason());
  const bool colour = image.channels >= 3;
  TIFFSetField(tiff.t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.cols));
  TIFFSetField(tiff.t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.rows));
  TIFFSetField(tiff.t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(image.bits));
  TIFFSetField(tiff.t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(image.channels));
  TIFFSetField(tiff.t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(tiff.t, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff.t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff.t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff.t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (image.hasAlpha()) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff.t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  TIFFSetField(tiff.t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.t, 0));
  std::vector<unsigned char> row(static_cast<std::size_t>(image.cols) * image.channels * (image.bits / 8));
  for (std::int64_t r = 0; r < image.rows; ++r) {
    rowsFromPlanes(image, r, row.data());
    if (TIFFWriteScanline(tiff.t, row.data(), static_cast<std::uint32_t>(r), 0) < 0)
      throw FileError("cannot be written as TIFF" + reason());
  }
  TIFF* t = tiff.t;
  tiff.t = nullptr;
  if (!TIFFFlush(t)) {
    TIFFClose(t);
    throw FileError("cannot be written as TIFF" + reason());
  }
  TIFFClose(t);
}

}  // namespace velkor::cli
