// JPEG through libjpeg-turbo's TurboJPEG interface, which reports errors by
// return values. Decoding uses the library's defaults (the accurate integer
// transform, smooth chroma upsampling) and stops at the first warning: a
// file that is cut short or damaged is refused, not filled in. The file
// passes through memory whole; an interrupt is seen between its blocks
// and before the decoding.
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "files/codecs.hpp"
#include "memory/limits.hpp"

namespace velkor::files::detail {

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

constexpr std::size_t kBlock = 1 << 20;

std::vector<unsigned char> slurp(const Source& source, const Interrupt& interrupt) {
  try {
    velkor::requireMemory(source.size);
    if (source.size > std::vector<unsigned char>().max_size() || source.size > 0xffffffffu) throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    throw FileError("velkor:outOfMemory", "is a file of " + std::to_string(source.size) +
                                              " bytes, more than the machine can give memory for.");
  }
  std::vector<unsigned char> data(static_cast<std::size_t>(source.size));
  std::size_t done = 0;
  while (done < data.size()) {
    if (interrupt.asked()) throw Interrupted();
    const ssize_t got =
        ::pread(source.fd, data.data() + done, std::min(kBlock, data.size() - done), static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileError("velkor:fileRead", std::string("cannot be read: ") + std::strerror(errno) + ".");
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  data.resize(done);
  return data;
}

// Storage for the decoded rows that is not filled up front: the image
// itself is made once the file has decoded, so that a file declaring a
// large image over little data fails with only the pages the decoder
// wrote in use, not the whole image's zeroed twice.
std::unique_ptr<unsigned char[]> decodeBuffer(std::size_t bytes) {
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[bytes]);
  if (buffer == nullptr)
    throw FileError("velkor:outOfMemory", "needs more memory for its decoded rows than the machine can give.");
  return buffer;
}

}  // namespace

Image readJpeg(const Source& source, const Interrupt& interrupt) {
  const std::vector<unsigned char> file = slurp(source, interrupt);
  Handle tj(tjInitDecompress());
  if (tj.h == nullptr) throw FileError("velkor:fileRead", "cannot be read: libjpeg-turbo could not start.");
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(tj.h, file.data(), static_cast<unsigned long>(file.size()), &width, &height, &subsampling,
                          &colourspace) != 0)
    throw FileError("velkor:fileDamaged",
                    std::string("is not a JPEG file that can be read: ") + tjGetErrorStr2(tj.h) + ".");
  // A header cut short passes with a warning and no size.
  if (width <= 0 || height <= 0)
    throw FileError(
        "velkor:fileDamaged",
        std::string("is not a JPEG file that can be read: its header gives no size (") + tjGetErrorStr2(tj.h) + ").");
  if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK)
    throw FileError("velkor:fileKind", "is a CMYK JPEG file; only grey and colour (RGB) JPEG files are read.");
  const bool grey = colourspace == TJCS_GRAY;
  const int channels = grey ? 1 : 3;
  requireImage(height, width, channels, 8);
  const std::unique_ptr<unsigned char[]> rows = decodeBuffer(static_cast<std::size_t>(width) * height * channels);
  if (interrupt.asked()) throw Interrupted();
  if (tjDecompress2(tj.h, file.data(), static_cast<unsigned long>(file.size()), rows.get(), width, 0, height,
                    grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_STOPONWARNING) != 0)
    throw FileError("velkor:fileDamaged", std::string("is a damaged JPEG file: ") + tjGetErrorStr2(tj.h) + ".");
  Image image = makeImage(height, width, channels, 8);
  planesFromRows(image, rows.get());
  return image;
}

std::uint64_t writeJpeg(int fd, const Image& image, int quality, const Interrupt& interrupt) {
  Handle tj(tjInitCompress());
  if (tj.h == nullptr) throw FileError("velkor:fileWrite", "cannot be written: libjpeg-turbo could not start.");
  const int channels = image.channels;
  const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * channels;
  std::vector<unsigned char> rows(rowBytes * static_cast<std::size_t>(image.rows));
  for (std::int64_t r = 0; r < image.rows; ++r) rowsFromPlanes(image, r, rows.data() + r * rowBytes);
  if (interrupt.asked()) throw Interrupted();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(tj.h, rows.data(), static_cast<int>(image.cols), 0, static_cast<int>(image.rows),
                                 channels == 1 ? TJPF_GRAY : TJPF_RGB, &jpeg, &size,
                                 channels == 1 ? TJSAMP_GRAY : TJSAMP_420, quality, 0);
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
  if (failed != 0)
    throw FileError("velkor:fileWrite", std::string("cannot be written as JPEG: ") + tjGetErrorStr2(tj.h) + ".");
  Sink sink(fd);
  for (unsigned long done = 0; done < size;) {
    if (interrupt.asked()) throw Interrupted();
    const unsigned long take = std::min<unsigned long>(kBlock, size - done);
    if (!sink.write(jpeg + done, take)) throwWriteError(sink.error());
    done += take;
  }
  if (!sink.flush()) throwWriteError(sink.error());
  return sink.written();
}

}  // namespace velkor::files::detail
