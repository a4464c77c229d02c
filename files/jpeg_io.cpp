// JPEG through libjpeg-turbo's TurboJPEG interface, which reports errors by
// return values. Decoding uses the library's defaults (the accurate integer
// transform, smooth chroma upsampling) and stops at the first warning: a
// file that is cut short or damaged is refused, not filled in.
#include <turbojpeg.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/formats.hpp"

namespace velkor::cli {

namespace {

struct Handle {
  tjhandle h;
  explicit Handle(tjhandle handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) tjDestroy(h);
  }
};

std::vector<unsigned char> slurp(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw FileError(std::string("cannot be opened: ") + std::strerror(errno) + ".");
  std::vector<unsigned char> data;
  unsigned char chunk[1 << 16];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + got);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw FileError("cannot be read.");
  return data;
}

}  // namespace

Image readJpeg(const std::string& path) {
  const std::vector<unsigned char> file = slurp(path);
  Handle tj(tjInitDecompress());
  if (tj.h == nullptr) throw FileError("cannot be read: libjpeg-turbo could not start.");
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(tj.h, file.data(), static_cast<unsigned long>(file.size()), &width, &height, &subsampling,
                          &colourspace) != 0)
    throw FileError(std::string("is not a JPEG file that can be read: ") + tjGetErrorStr2(tj.h) + ".");
  // A header cut short passes with a warning and no size.
  if (width <= 0 || height <= 0)
    throw FileError(std::string("is not a JPEG file that can be read: its header gives no size (") +
                    tjGetErrorStr2(tj.h) + ").");
  if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK)
    throw FileError("is a CMYK JPEG file; only grey and colour (RGB) JPEG files are read.");
  const bool grey = colourspace == TJCS_GRAY;
  const int channels = grey ? 1 : 3;
  Image image = makeImage(height, width, channels, 8);
  std::vector<unsigned char> rows(static_cast<std::size_t>(width) * height * channels);
  if (tjDecompress2(tj.h, file.data(), static_cast<unsigned long>(file.size()), rows.data(), width, 0, height,
                    grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_STOPONWARNING) != 0)
    throw FileError(std::string("is a damaged JPEG file: ") + tjGetErrorStr2(tj.h) + ".");
  planesFromRows(image, rows.data());
  return image;
}

void writeJpeg(const std::string& path, const Image& image, int quality) {
  Handle tj(tjInitCompress());
  if (tj.h == nullptr) throw FileError("cannot be written: libjpeg-turbo could not start.");
  const int channels = image.channels;
  const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * channels;
  std::vector<unsigned char> rows(rowBytes * static_cast<std::size_t>(image.rows));
  for (std::int64_t r = 0; r < image.rows; ++r) rowsFromPlanes(image, r, rows.data() + r * rowBytes);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(tj.h, rows.data(), static_cast<int>(image.cols), 0, static_cast<int>(image.rows),
                                 channels == 1 ? TJPF_GRAY : TJPF_RGB, &jpeg, &size,
                                 channels == 1 ? TJSAMP_GRAY : TJSAMP_420, quality, 0);
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
  if (failed != 0) throw FileError(std::string("cannot be written as JPEG: ") + tjGetErrorStr2(tj.h) + ".");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw FileError(std::string("cannot be opened: ") + std::strerror(errno) + ".");
  const bool written = std::fwrite(jpeg, 1, size, f) == size;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) throw FileError(std::string("cannot be written: ") + std::strerror(errno) + ".");
}

}  // namespace velkor::cli
