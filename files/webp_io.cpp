// WebP through libwebp: still images, lossy or lossless, with or without
// alpha; grey images are written as RGB (WebP holds no grey) and read back
// as RGB. The metadata goes in the container's ICCP, EXIF and XMP chunks,
// through libwebp's demux (reading) and mux (writing) interfaces. The file
// passes through memory whole, as for JPEG.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>
#include <vector>

#include "files/codecs.hpp"

namespace velkor::files::detail {

namespace {

// The demuxer refers to the file's bytes without copying them, so those must outlive it. A null
// from a failed WebPDemux may be held; deleting it does nothing.
struct Demux {
  WebPDemuxer* d;
  explicit Demux(WebPDemuxer* demuxer) : d(demuxer) {}
  Demux(const Demux&) = delete;
  Demux& operator=(const Demux&) = delete;
  ~Demux() { WebPDemuxDelete(d); }
};

// Owns the mux on every way out, including the exceptions thrown while chunks are added or
// assembled.
struct Mux {
  WebPMux* m;
  explicit Mux(WebPMux* mux) : m(mux) {}
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;
  ~Mux() { WebPMuxDelete(m); }
};

// The picture being encoded and the memory it is written to.
struct Encoding {
  WebPPicture picture;
  WebPMemoryWriter writer;
  // Tells whether the picture was initialised. WebPPictureInit fails when the library does not
  // match the headers, and such a picture must not be freed.
  bool made = false;
  Encoding() {
    WebPMemoryWriterInit(&writer);
    made = WebPPictureInit(&picture) != 0;
  }
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;
  // Frees the encoded bytes together with the picture, so pointers into `writer` are good only as
  // long as this object lives.
  ~Encoding() {
    if (made) WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
  }
};

// libwebp asks between its steps whether to go on.
int goOn(int, const WebPPicture* picture) { return static_cast<const Interrupt*>(picture->user_data)->asked() ? 0 : 1; }

// Copies the first chunk of that name before the iterator is released; a missing chunk gives an
// empty vector.
std::vector<unsigned char> chunk(WebPDemuxer* demux, const char* name) {
  WebPChunkIterator it;
  std::vector<unsigned char> bytes;
  if (WebPDemuxGetChunk(demux, name, 1, &it)) {
    bytes.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  return bytes;
}

// A container that cannot be taken apart yields empty metadata and no failure: the caller has
// already decoded the pixels by then.
Metadata webpMetadata(const std::vector<unsigned char>& file) {
  Metadata m;
  const WebPData data{file.data(), file.size()};
  const Demux demux(WebPDemux(&data));
  if (demux.d == nullptr) return m;
  m.icc = chunk(demux.d, "ICCP");
  m.exif = chunk(demux.d, "EXIF");
  // Some writers keep JPEG's "Exif\0\0" before the block.
  static const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  // A block of 106 bytes with this prefix keeps its last 100; one of exactly 6 becomes empty. The
  // size is tested first so that memcmp stays inside the block.
  if (m.exif.size() >= 6 && std::memcmp(m.exif.data(), kExifHeader, 6) == 0)
    m.exif.erase(m.exif.begin(), m.exif.begin() + 6);
  // Chunk names are four characters long, so the blank at the end belongs to the name.
  m.xmp = chunk(demux.d, "XMP ");
  return m;
}

}  // namespace

// The header alone settles the kind and size; the pixels are then decoded into interleaved rows
// and split into planes. Those rows exist beside the image, so for a while the pixels are held
// twice.
Image readWebp(const Source& source, const Interrupt& interrupt) {
  const std::vector<unsigned char> file = slurp(source, interrupt);
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK || features.width <= 0 ||
      features.height <= 0)
    throw FileError("velkor:fileDamaged", "is not a WebP file that can be read: its header is faulty.");
  if (features.has_animation)
    throw FileError("velkor:fileKind", "is an animated WebP file; only still WebP images are read.");
  const int channels = features.has_alpha ? 4 : 3;
  Image image = makeImage(features.height, features.width, channels, 8);
  const std::size_t stride = static_cast<std::size_t>(features.width) * channels;
  std::vector<unsigned char> rows(stride * static_cast<std::size_t>(features.height));
  // Decoding is a single call that cannot be stopped, so this is the last question before it.
  if (interrupt.asked()) throw Interrupted();
  const std::uint8_t* done =
      features.has_alpha
          ? WebPDecodeRGBAInto(file.data(), file.size(), rows.data(), rows.size(), static_cast<int>(stride))
          : WebPDecodeRGBInto(file.data(), file.size(), rows.data(), rows.size(), static_cast<int>(stride));
  if (done == nullptr) throw FileError("velkor:fileDamaged", "is a damaged WebP file: its image cannot be decoded.");
  planesFromRows(image, rows.data());
  image.metadata = webpMetadata(file);
  return image;
}

// Goes through three stages: interleaved rows, the encoded bitstream in memory, and a container
// around it if there is metadata. Nothing reaches `fd` until encoding, and any assembling, has
// succeeded.
std::uint64_t writeWebp(int fd, const Image& image, const WriteOptions& options, const Interrupt& interrupt) {
  // WebP holds RGB and RGBA: grey goes as RGB, grey and alpha as RGBA.
  const int channels = image.hasAlpha() ? 4 : 3;
  const std::size_t stride = static_cast<std::size_t>(image.cols) * channels;
  std::vector<unsigned char> rows(stride * static_cast<std::size_t>(image.rows));
  // One byte for each sample: the image must have 8 bits by the time it comes here.
  std::vector<unsigned char> row(static_cast<std::size_t>(image.cols) * image.channels);
  for (std::int64_t r = 0; r < image.rows; ++r) {
    if (interrupt.asked()) throw Interrupted();
    rowsFromPlanes(image, r, row.data());
    unsigned char* out = rows.data() + static_cast<std::size_t>(r) * stride;
    for (std::int64_t c = 0; c < image.cols; ++c) {
      const unsigned char* in = row.data() + c * image.channels;
      for (int k = 0; k < 3; ++k) out[c * channels + k] = image.channels >= 3 ? in[k] : in[0];
      // Alpha is the last channel, whether of two or of four. A grey 90 with alpha 40 becomes 90,
      // 90, 90, 40.
      if (channels == 4) out[c * channels + 3] = in[image.channels - 1];
    }
  }
  // Quality 100 is lossless, the colour under transparent pixels kept.
  WebPConfig config;
  if (!WebPConfigInit(&config))
    throw FileError("velkor:fileWrite", "cannot be written as WebP: libwebp could not start.");
  config.quality = static_cast<float>(options.quality);
  // Quality 99 is still lossy. In lossless mode libwebp takes the quality as the effort to spend,
  // not as a loss.
  config.lossless = options.quality >= 100 ? 1 : 0;
  config.exact = 1;
  Encoding e;
  if (!e.made) throw FileError("velkor:fileWrite", "cannot be written as WebP: libwebp could not start.");
  // Keeps the imported pixels as ARGB; lossless coding needs that, as a conversion to YUV would
  // already lose colour.
  e.picture.use_argb = 1;
  // The import below allocates by these, so they must be set before it.
  e.picture.width = static_cast<int>(image.cols);
  e.picture.height = static_cast<int>(image.rows);
  e.picture.writer = WebPMemoryWrite;
  e.picture.custom_ptr = &e.writer;
  e.picture.progress_hook = goOn;
  // The cast only fits the pointer into libwebp's void*; goOn turns it back into a const Interrupt
  // and changes nothing.
  e.picture.user_data = const_cast<Interrupt*>(&interrupt);
  const int pitch = static_cast<int>(stride);
  if (!(channels == 4 ? WebPPictureImportRGBA(&e.picture, rows.data(), pitch)
                      : WebPPictureImportRGB(&e.picture, rows.data(), pitch)))
    throw FileError("velkor:outOfMemory", "cannot be written as WebP: the machine cannot give libwebp its memory.");
  if (!WebPEncode(&config, &e.picture)) {
    // When goOn answers 0 the encoder fails with the abort code, which is an interruption and not
    // a fault of the image.
    if (interrupt.asked() || e.picture.error_code == VP8_ENC_ERROR_USER_ABORT) throw Interrupted();
    throw FileError("velkor:fileWrite", "cannot be written as WebP: libwebp could not encode it.");
  }
  if (interrupt.asked()) throw Interrupted();
  // Only a view of the writer's memory, which `e` still owns.
  struct {
    std::uint8_t* data;
    std::size_t size;
  } encoded{e.writer.mem, e.writer.size};
  const Metadata& m = image.metadata;
  // Without metadata the encoder's output is a complete WebP file already and is written as it is.
  if (!options.metadata || (m.icc.empty() && m.exif.empty() && m.xmp.empty()))
    return writeAll(fd, encoded.data, encoded.size, interrupt);
  const WebPData bitstream{encoded.data, encoded.size};
  // The 0 means that the mux does not copy the bitstream; `e` was declared earlier and so outlives
  // it.
  const Mux mux(WebPMuxCreate(&bitstream, 0));
  if (mux.m == nullptr) throw FileError("velkor:fileWrite", "cannot be written as WebP: libwebp could not start.");
  // Adds one chunk, or none when there are no bytes. The last argument of WebPMuxSetChunk, 1,
  // makes the mux keep its own copy.
  const auto set = [&](const char* name, const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return;
    const WebPData d{bytes.data(), bytes.size()};
    if (WebPMuxSetChunk(mux.m, name, &d, 1) != WEBP_MUX_OK)
      throw FileError("velkor:fileWrite", "cannot be written as WebP: its metadata cannot be added.");
  };
  set("ICCP", m.icc);
  set("EXIF", m.exif);
  set("XMP ", m.xmp);
  WebPData assembled{nullptr, 0};
  if (WebPMuxAssemble(mux.m, &assembled) != WEBP_MUX_OK)
    throw FileError("velkor:fileWrite", "cannot be written as WebP: its metadata cannot be added.");
  // The assembled file is libwebp's allocation and must go back through WebPFree, also when
  // writeAll throws.
  const std::unique_ptr<const std::uint8_t, void (*)(const std::uint8_t*)> owned(
      assembled.bytes, [](const std::uint8_t* p) { WebPFree(const_cast<std::uint8_t*>(p)); });
  return writeAll(fd, assembled.bytes, assembled.size, interrupt);
}

}  // namespace velkor::files::detail
