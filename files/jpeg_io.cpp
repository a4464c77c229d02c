// JPEG through libjpeg-turbo's TurboJPEG interface, which reports errors by
// return values. Decoding uses the library's defaults (the accurate integer
// transform, smooth chroma upsampling) and stops at the first warning: a
// file that is cut short or damaged is refused, not filled in. The file
// passes through memory whole; an interrupt is seen between its blocks
// and before the decoding.
//
// The metadata (APP1 EXIF and XMP, APP2 ICC profile of one or more
// segments, the JFIF density) goes through the same library's libjpeg
// interface, which keeps and writes marker segments: read from the file
// beside the pixels, and written by copying TurboJPEG's output coefficient
// for coefficient with the segments added, so that the pixels are those
// TurboJPEG encoded. libjpeg reports errors by a long jump back to the
// function that set it; those functions keep no object with a destructor
// in their frame.
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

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

}  // namespace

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

std::uint64_t writeAll(int fd, const unsigned char* data, std::size_t n, const Interrupt& interrupt) {
  Sink sink(fd);
  for (std::size_t done = 0; done < n;) {
    if (interrupt.asked()) throw Interrupted();
    const std::size_t take = std::min(kBlock, n - done);
    if (!sink.write(data + done, take)) throwWriteError(sink.error());
    done += take;
  }
  if (!sink.flush()) throwWriteError(sink.error());
  return sink.written();
}

namespace {

const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
const char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // with its terminating zero, 29 bytes
const char kIccHeader[] = "ICC_PROFILE";                   // with its zero, 12 bytes, then sequence and count
constexpr std::size_t kSegmentMost = 65533;                // the data a marker segment holds

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

void onJpegError(j_common_ptr c) {
  auto* errors = reinterpret_cast<JpegErrors*>(c->err);
  c->err->format_message(c, errors->message);
  std::longjmp(errors->jump, 1);
}
void onJpegMessage(j_common_ptr, int) {}

// The libjpeg objects of one call, destroyed when it goes.
struct Codec {
  JpegErrors errors;
  jpeg_decompress_struct in{};
  jpeg_compress_struct out{};
  bool inMade = false, outMade = false;
  unsigned char* written = nullptr;  // jpeg_mem_dest's buffer
  unsigned long writtenSize = 0;
  Codec() {
    jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = onJpegError;
    errors.mgr.emit_message = onJpegMessage;
    in.err = &errors.mgr;
    out.err = &errors.mgr;
  }
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
  ~Codec() {
    if (outMade) jpeg_destroy_compress(&out);
    if (inMade) jpeg_destroy_decompress(&in);
    std::free(written);
  }
};

bool startsWith(const jpeg_saved_marker_ptr m, const void* header, std::size_t n) {
  return m->data_length >= n && std::memcmp(m->data, header, n) == 0;
}

// The marker segments of `file` into `metadata`; false when libjpeg
// failed (the pixels' decoding gives the sentence).
bool readMarkers(Codec& c, const std::vector<unsigned char>& file, Metadata* metadata,
                 std::map<int, std::vector<unsigned char>>* icc, int* iccCount) {
  if (setjmp(c.errors.jump)) return false;
  jpeg_create_decompress(&c.in);
  c.inMade = true;
  jpeg_mem_src(&c.in, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_save_markers(&c.in, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(&c.in, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(&c.in, TRUE);
  for (jpeg_saved_marker_ptr m = c.in.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && startsWith(m, kExifHeader, sizeof kExifHeader) && metadata->exif.empty()) {
      metadata->exif.assign(m->data + sizeof kExifHeader, m->data + m->data_length);
    } else if (m->marker == JPEG_APP0 + 1 && startsWith(m, kXmpHeader, sizeof kXmpHeader) && metadata->xmp.empty()) {
      metadata->xmp.assign(m->data + sizeof kXmpHeader, m->data + m->data_length);
    } else if (m->marker == JPEG_APP0 + 2 && startsWith(m, kIccHeader, sizeof kIccHeader) &&
               m->data_length >= sizeof kIccHeader + 2) {
      const int sequence = m->data[sizeof kIccHeader], count = m->data[sizeof kIccHeader + 1];
      if (*iccCount == 0) *iccCount = count;
      if (count == *iccCount && sequence >= 1 && sequence <= count)
        (*icc)[sequence].assign(m->data + sizeof kIccHeader + 2, m->data + m->data_length);
    }
  }
  // A density of 1:1 without a unit says nothing (the usual JFIF header).
  if (c.in.saw_JFIF_marker && c.in.X_density > 0 && c.in.Y_density > 0 &&
      (c.in.density_unit != 0 || c.in.X_density != c.in.Y_density)) {
    metadata->densityX = c.in.X_density;
    metadata->densityY = c.in.Y_density;
    metadata->unit = c.in.density_unit == 1   ? Metadata::Unit::kInch
                     : c.in.density_unit == 2 ? Metadata::Unit::kCentimetre
                                              : Metadata::Unit::kNone;
  }
  return true;
}

// The metadata a JPEG file carries; what cannot be read is left out.
Metadata jpegMetadata(const std::vector<unsigned char>& file) {
  Codec c;
  Metadata metadata;
  std::map<int, std::vector<unsigned char>> icc;
  int iccCount = 0;
  if (!readMarkers(c, file, &metadata, &icc, &iccCount)) return Metadata();
  // The profile when every one of its segments is there, in their order.
  if (iccCount > 0 && static_cast<int>(icc.size()) == iccCount)
    for (const auto& part : icc) metadata.icc.insert(metadata.icc.end(), part.second.begin(), part.second.end());
  return metadata;
}

// Whether a JPEG file can carry anything of `metadata`.
bool carriesAny(const Metadata& m) {
  return (!m.exif.empty() && m.exif.size() + sizeof kExifHeader <= kSegmentMost) ||
         (!m.xmp.empty() && m.xmp.size() + sizeof kXmpHeader <= kSegmentMost) || !m.icc.empty() || m.hasDensity();
}

void writeSegment(j_compress_ptr out, int marker, const void* header, std::size_t headerBytes,
                  const unsigned char* data, std::size_t n, const unsigned char* tail = nullptr,
                  std::size_t tailBytes = 0) {
  jpeg_write_m_header(out, marker, static_cast<unsigned>(headerBytes + tailBytes + n));
  for (std::size_t k = 0; k < headerBytes; ++k) jpeg_write_m_byte(out, static_cast<const unsigned char*>(header)[k]);
  for (std::size_t k = 0; k < tailBytes; ++k) jpeg_write_m_byte(out, tail[k]);
  for (std::size_t k = 0; k < n; ++k) jpeg_write_m_byte(out, data[k]);
}

// TurboJPEG's file `jpeg` again with the segments of `m`, its coefficients
// copied as they are; false when libjpeg failed.
bool addMarkers(Codec& c, const unsigned char* jpeg, unsigned long size, const Metadata& m) {
  if (setjmp(c.errors.jump)) return false;
  jpeg_create_decompress(&c.in);
  c.inMade = true;
  jpeg_create_compress(&c.out);
  c.outMade = true;
  jpeg_mem_src(&c.in, jpeg, size);
  jpeg_read_header(&c.in, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&c.in);
  jpeg_copy_critical_parameters(&c.in, &c.out);
  if (m.hasDensity()) {
    c.out.write_JFIF_header = TRUE;
    c.out.density_unit = m.unit == Metadata::Unit::kInch ? 1 : m.unit == Metadata::Unit::kCentimetre ? 2 : 0;
    c.out.X_density = static_cast<UINT16>(std::min(65535.0, std::max(1.0, std::round(m.densityX))));
    c.out.Y_density = static_cast<UINT16>(std::min(65535.0, std::max(1.0, std::round(m.densityY))));
  }
  jpeg_mem_dest(&c.out, &c.written, &c.writtenSize);
  jpeg_write_coefficients(&c.out, coefficients);
  // EXIF and XMP hold in one segment or are left out; the profile spans
  // as many segments as it needs.
  if (!m.exif.empty() && m.exif.size() + sizeof kExifHeader <= kSegmentMost)
    writeSegment(&c.out, JPEG_APP0 + 1, kExifHeader, sizeof kExifHeader, m.exif.data(), m.exif.size());
  if (!m.xmp.empty() && m.xmp.size() + sizeof kXmpHeader <= kSegmentMost)
    writeSegment(&c.out, JPEG_APP0 + 1, kXmpHeader, sizeof kXmpHeader, m.xmp.data(), m.xmp.size());
  if (!m.icc.empty()) {
    const std::size_t part = kSegmentMost - sizeof kIccHeader - 2;
    const std::size_t count = (m.icc.size() + part - 1) / part;
    if (count <= 255)
      for (std::size_t k = 0; k < count; ++k) {
        const unsigned char numbers[2] = {static_cast<unsigned char>(k + 1), static_cast<unsigned char>(count)};
        const std::size_t n = std::min(part, m.icc.size() - k * part);
        writeSegment(&c.out, JPEG_APP0 + 2, kIccHeader, sizeof kIccHeader, m.icc.data() + k * part, n, numbers, 2);
      }
  }
  jpeg_finish_compress(&c.out);
  jpeg_finish_decompress(&c.in);
  return true;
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
  image.metadata = jpegMetadata(file);
  return image;
}

std::uint64_t writeJpeg(int fd, const Image& image, const WriteOptions& options, const Interrupt& interrupt) {
  const int quality = options.quality;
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
  if (!options.metadata || !carriesAny(image.metadata)) return writeAll(fd, jpeg, size, interrupt);
  if (interrupt.asked()) throw Interrupted();
  Codec c;
  if (!addMarkers(c, jpeg, size, image.metadata))
    throw FileError("velkor:fileWrite", std::string("cannot be written as JPEG: ") + c.errors.message + ".");
  return writeAll(fd, c.written, c.writtenSize, interrupt);
}

}  // namespace velkor::files::detail
