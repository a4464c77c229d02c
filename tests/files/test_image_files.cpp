// Image files read through the file layer, one file a row: files of every
// kind the layer reads, with the pixels they must give, and files it must
// refuse, with the sentence. The files are written here, straight through
// libpng, libtiff and libjpeg-turbo (not through the layer), so that each
// has the exact layout of its row.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "files/image_file.hpp"

namespace {

namespace vf = velkor::files;

// The fixture writers, pack and the expected values share this one size, so a change here moves
// them together. The sides differ, so swapped rows and columns show up in the values. Five columns
// also make packed rows end inside a byte: 5 bits at one bit a sample, 20 bits at four.
constexpr int kRows = 3, kCols = 5;

// What a file must give: its values plane after plane, column-major.
struct Expected {
  // Channels must be set before the first call of set, which sizes the values from it. The refused
  // cases return this struct as it stands, with no values.
  int channels = 0, bits = 8;
  std::vector<unsigned> values;
  // The index runs down a column, then across columns, then to the next plane: row 2, column 4,
  // sample 1 lands at 2 + 3 * 4 + 15 * 1 = 29.
  void set(int r, int c, int k, unsigned v) {
    if (values.empty()) values.resize(static_cast<std::size_t>(kRows) * kCols * channels);
    values[static_cast<std::size_t>(r + kRows * c + kRows * kCols * k)] = v;
  }
};

// A value of the test pattern for row r, column c, sample k, below `top`.
unsigned pattern(int r, int c, int k, unsigned top) { return (r * 131u + c * 47u + k * 89u + 7u) * 2654435761u % top; }

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read back at once. An existing file is truncated first.
void writeBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A PNG of kRows x kCols, rows as given (packed, big-endian), straight
// through libpng.
struct PngFixture {
  int colourType = PNG_COLOR_TYPE_RGB, depth = 8;
  // writePng divides the size by kRows to find where each row starts, so a partial last row would
  // shift the rows.
  std::vector<unsigned char> rows;  // kRows rows of rowBytes each
  std::vector<png_color> palette;
  // Alpha values for the first palette entries. When there are fewer than the palette has colours,
  // PNG takes the remaining entries as opaque.
  std::vector<png_byte> transparency;
  // png_write_image reads as many row pointers as the height says, and writePng supplies kRows of
  // them, so the height must not exceed kRows.
  png_uint_32 width = kCols, height = kRows;
  int interlace = PNG_INTERLACE_NONE;
};

// Holds the libpng calls that can fail. libpng reports an error by longjmp, which skips C++
// destructors, so the vectors and the handles live in writePng, and this frame has nothing to
// destroy.
bool pngBody(std::FILE* f, png_structp png, png_infop info, const PngFixture& fixture, png_bytep* rows) {
  // Gives zero when the jump point is set and non-zero when libpng jumps back here after an error.
  // It must precede the libpng calls below, or an error in them would have no valid place to
  // return to.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  // The header goes first: libpng checks the palette and the transparency against the colour type
  // and depth set here.
  png_set_IHDR(png, info, fixture.width, fixture.height, fixture.depth, fixture.colourType, fixture.interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!fixture.palette.empty())
    png_set_PLTE(png, info, fixture.palette.data(), static_cast<int>(fixture.palette.size()));
  // Comes after the palette, since the alpha values belong to its entries. The last argument is
  // the single transparent colour of grey and RGB images, which these fixtures do not use.
  if (!fixture.transparency.empty())
    png_set_tRNS(png, info, fixture.transparency.data(), static_cast<int>(fixture.transparency.size()), nullptr);
  png_write_info(png, info);
  // For an Adam7 file libpng goes over the same rows in seven passes; without interlacing there is
  // one. png_write_image runs the passes itself, so the count returned here is not needed.
  png_set_interlace_handling(png);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// An ASSERT here returns from this function only. The test that called it learns of the failure
// through HasFatalFailure.
void writePng(const std::string& path, const PngFixture& fixture) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const std::size_t rowBytes = fixture.rows.size() / kRows;
  std::vector<png_bytep> rows(kRows);
  // A copy, because libpng takes pointers to writable rows while the fixture is const. It must
  // outlive pngBody, which reads through the pointers.
  std::vector<unsigned char> data = fixture.rows;
  for (int r = 0; r < kRows; ++r) rows[r] = data.data() + r * rowBytes;
  const bool ok = pngBody(f, png, info, fixture, rows.data());
  // The handles and the file are released before the outcome is asserted, so that a failed write
  // leaks neither.
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  ASSERT_TRUE(ok);
}

// Samples of `bits` bits packed into rows of whole bytes, as PNG and TIFF
// store them.
std::vector<unsigned char> pack(int bits, int samplesPerRow, const std::function<unsigned(int, int)>& sample) {
  // Rounds up to whole bytes: five samples of 4 bits are 20 bits, and (20 + 7) / 8 gives 3 bytes,
  // the last one half used.
  const int rowBytes = (samplesPerRow * bits + 7) / 8;
  std::vector<unsigned char> out(static_cast<std::size_t>(rowBytes) * kRows, 0);
  for (int r = 0; r < kRows; ++r)
    for (int s = 0; s < samplesPerRow; ++s) {
      const unsigned v = sample(r, s);
      // High byte first, the order PNG stores. A TIFF from writeTiff is in the machine's own
      // order, so the 16-bit TIFF case fills its rows without this function.
      if (bits == 16) {
        out[r * rowBytes + s * 2] = static_cast<unsigned char>(v >> 8);
        out[r * rowBytes + s * 2 + 1] = static_cast<unsigned char>(v);
      } else {
        // The first sample takes the highest bits of a byte. At 4 bits, sample 1 starts at bit 4
        // and shifts by 8 - 4 - 4 = 0, and sample 2 starts at bit 8, so it goes to byte 1 shifted
        // by 4. Samples are merged with OR, which relies on the zeroed buffer and on values that
        // fit in their bits.
        const int bit = s * bits;
        out[r * rowBytes + bit / 8] |= static_cast<unsigned char>(v << (8 - bits - bit % 8));
      }
    }
  return out;
}

// A TIFF of kRows x kCols in one uncompressed strip, straight through libtiff.
void writeTiff(const std::string& path, int bits, int samples, int photometric, const std::vector<unsigned char>& rows,
               const std::vector<std::uint16_t>& colourMap = {}) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(kCols));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(kRows));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(samples));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(photometric));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // As many rows to a strip as the image has, so that strip 0, the one written below, is the whole
  // image.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(kRows));
  // The map is three runs of equal length: reds, then greens, then blues. For 4 bits, 48 entries
  // give n = 16. libtiff takes the length of a run from the bits per sample, so that tag has to be
  // set earlier and the map must hold 3 * 2^bits entries.
  if (!colourMap.empty()) {
    const std::size_t n = colourMap.size() / 3;
    TIFFSetField(t, TIFFTAG_COLORMAP, colourMap.data(), colourMap.data() + n, colourMap.data() + 2 * n);
  }
  // A copy, because libtiff takes a writable buffer and may change it in place while encoding.
  std::vector<unsigned char> data = rows;
  // Gives the number of bytes taken, or -1 on failure. It is checked only after TIFFClose, so the
  // handle is freed either way.
  const tmsize_t written = TIFFWriteEncodedStrip(t, 0, data.data(), static_cast<tmsize_t>(data.size()));
  TIFFClose(t);
  ASSERT_EQ(written, static_cast<tmsize_t>(data.size()));
}

// Set by the EachFile test before it makes a file. cutFile puts its uncut file in this folder.
std::string gDir;

// A file of the layer's own writing, cut to `keep` of its bytes.
void cutFile(const char* path, vf::Format format, double keep) {
  // The pattern call has constant arguments and gives 215, so byte i is the low byte of 215 ^ (i *
  // 7): 215, 208, 217 and so on. The format is the caller's choice, and the image is three 8-bit
  // channels.
  vf::Image image = vf::makeImage(40, 30, 3, 8);
  for (std::size_t i = 0; i < image.bytes.size(); ++i)
    image.bytes[i] = static_cast<unsigned char>(pattern(0, 0, 0, 256) ^ i * 7);
  // The cut cases share this name and the options do not allow overwriting, so the file left by an
  // earlier case is removed before the write.
  const std::string whole = gDir + "/whole";
  ::unlink(whole.c_str());
  vf::WriteOptions w;
  w.quality = 95;
  ASSERT_EQ(vf::writeImageFile(whole, image, format, w), vf::WriteOutcome::kWritten);
  // The fraction is applied to the encoded size and rounded down: 0.5 of 1001 bytes keeps the
  // first 500.
  const std::string bytes = readBytes(whole);
  writeBytes(path, bytes.substr(0, static_cast<std::size_t>(bytes.size() * keep)));
}

// The byte order of the numbers in a PNG chunk: 8000 is 0x1f40 and becomes 00 00 1f 40.
std::string bigEndian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// One row of the table. The function runs later, inside the test, when the folder exists; by then
// the loops of cases() have ended, so the functions capture their loop variables by value.
struct Case {
  std::string name;
  // Writes the file at the path and gives what it must read as.
  std::function<Expected(const std::string&)> make;
  const char* refusal;  // the sentence of a file that is refused, or nullptr
};

// Builds the table without writing a file. Rows that must be read have a null refusal and give
// full expected values; rows that must be refused give an empty Expected, which the test does not
// compare.
std::vector<Case> cases() {
  std::vector<Case> c;
  // PNG of whole bytes: the values as stored, 16 bits kept.
  const struct {
    const char* name;
    int type, channels, bits;
    bool interlaced;
  } whole[] = {{"png rgb 8", PNG_COLOR_TYPE_RGB, 3, 8, false},
               {"png grey 16", PNG_COLOR_TYPE_GRAY, 1, 16, false},
               {"png grey and alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 2, 8, false},
               {"png rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 4, 16, false},
               {"png grey 8", PNG_COLOR_TYPE_GRAY, 1, 8, false},
               {"png rgb 16 interlaced", PNG_COLOR_TYPE_RGB, 3, 16, true}};
  for (const auto& w : whole)
    c.push_back({w.name,
                 [w](const std::string& path) {
                   // One more than the largest sample: 256 for 8 bits, 65536 for 16.
                   const unsigned top = 1u << w.bits;
                   PngFixture fixture;
                   fixture.colourType = w.type;
                   fixture.depth = w.bits;
                   fixture.interlace = w.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
                   // Samples of a pixel lie side by side in a row. With three channels, sample 7
                   // is column 7 / 3 = 2, channel 7 % 3 = 1.
                   fixture.rows = pack(w.bits, kCols * w.channels,
                                       [&](int r, int s) { return pattern(r, s / w.channels, s % w.channels, top); });
                   writePng(path, fixture);
                   Expected e{w.channels, w.bits, {}};
                   // Computed again from the pattern rather than from the packed bytes, so an
                   // error in the packing would show as a mismatch.
                   for (int r = 0; r < kRows; ++r)
                     for (int col = 0; col < kCols; ++col)
                       for (int k = 0; k < w.channels; ++k) e.set(r, col, k, pattern(r, col, k, top));
                   return e;
                 },
                 nullptr});
  // Palettes of 1, 4 and 8 bits to RGB, to RGBA with their transparency.
  for (int bits : {1, 4, 8})
    for (bool transparent : {false, true}) {
      // Transparency is tried with the 8-bit palette alone.
      if (transparent && bits != 8) continue;
      const std::string label = "png palette " + std::to_string(bits) + (transparent ? " with transparency" : "");
      c.push_back({label,
                   [bits, transparent](const std::string& path) {
                     // As many colours as the depth can index: 2, 16 or 256. Thus no index of the
                     // pattern falls outside the palette.
                     const int entries = 1 << bits;
                     PngFixture fixture;
                     fixture.colourType = PNG_COLOR_TYPE_PALETTE;
                     fixture.depth = bits;
                     for (int i = 0; i < entries; ++i)
                       fixture.palette.push_back({static_cast<png_byte>(pattern(i, 0, 0, 256)),
                                                  static_cast<png_byte>(pattern(i, 1, 1, 256)),
                                                  static_cast<png_byte>(pattern(i, 2, 2, 256))});
                     // Only the first three entries get an alpha: 5, 45 and 85. Pixels of later
                     // entries must read as 255.
                     if (transparent)
                       for (int i = 0; i < 3; ++i) fixture.transparency.push_back(static_cast<png_byte>(40 * i + 5));
                     // The stored pixels and the expected colours both come from this function,
                     // which keeps them in step.
                     const auto index = [&](int r, int col) {
                       return pattern(r, col, 3, static_cast<unsigned>(entries));
                     };
                     fixture.rows = pack(bits, kCols, index);
                     writePng(path, fixture);
                     Expected e{transparent ? 4 : 3, 8, {}};
                     for (int r = 0; r < kRows; ++r)
                       for (int col = 0; col < kCols; ++col) {
                         const png_color& p = fixture.palette[index(r, col)];
                         e.set(r, col, 0, p.red);
                         e.set(r, col, 1, p.green);
                         e.set(r, col, 2, p.blue);
                         if (transparent)
                           e.set(r, col, 3, index(r, col) < 3 ? fixture.transparency[index(r, col)] : 255u);
                       }
                     return e;
                   },
                   nullptr});
    }
  // Grey of fewer bits, to 8: black and white as 0 and 255.
  for (int bits : {1, 4})
    c.push_back({bits == 1 ? "png black and white" : "png grey 4",
                 [bits](const std::string& path) {
                   const unsigned top = 1u << bits;
                   PngFixture fixture;
                   fixture.colourType = PNG_COLOR_TYPE_GRAY;
                   fixture.depth = bits;
                   fixture.rows = pack(bits, kCols, [&](int r, int col) { return pattern(r, col, 0, top); });
                   writePng(path, fixture);
                   Expected e{1, 8, {}};
                   // Scales the full range of the depth to 0..255. At 4 bits the factor is 255 /
                   // 15 = 17, so 9 gives 153; at one bit, 1 gives 255.
                   for (int r = 0; r < kRows; ++r)
                     for (int col = 0; col < kCols; ++col) e.set(r, col, 0, pattern(r, col, 0, top) * 255 / (top - 1));
                   return e;
                 },
                 nullptr});
  // TIFF: black and white either way round, a palette of 4 bits with
  // 16-bit entries, RGB.
  for (int photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE})
    c.push_back({photometric == PHOTOMETRIC_MINISBLACK ? "tiff black and white" : "tiff white is zero",
                 [photometric](const std::string& path) {
                   const auto bit = [](int r, int col) { return pattern(r, col, 0, 2); };
                   writeTiff(path, 1, 1, photometric, pack(1, kCols, bit));
                   Expected e{1, 8, {}};
                   // White is expected where "the bit is set" and "black is zero" are both true or
                   // both false. With white as zero, a clear bit gives 255 and a set bit gives 0.
                   for (int r = 0; r < kRows; ++r)
                     for (int col = 0; col < kCols; ++col)
                       e.set(r, col, 0, (bit(r, col) != 0) == (photometric == PHOTOMETRIC_MINISBLACK) ? 255u : 0u);
                   return e;
                 },
                 nullptr});
  c.push_back({"tiff palette 4",
               [](const std::string& path) {
                 // Reds at 0 to 15, greens at 16 to 31, blues at 32 to 47: the layout that
                 // writeTiff splits into three pointers.
                 std::vector<std::uint16_t> map(3 * 16);
                 // Multiplying by 257 puts the same byte in both halves: 200 becomes 51400, or
                 // 0xc8c8. Dividing by 257 gives back exactly 200, so the expected 8-bit value
                 // does not depend on how a reader rounds.
                 for (int i = 0; i < 16; ++i)
                   for (int k = 0; k < 3; ++k)
                     map[k * 16 + i] = static_cast<std::uint16_t>(pattern(i, k, 5, 256) * 257);
                 const auto index = [](int r, int col) { return pattern(r, col, 6, 16); };
                 writeTiff(path, 4, 1, PHOTOMETRIC_PALETTE, pack(4, kCols, index), map);
                 Expected e{3, 8, {}};
                 for (int r = 0; r < kRows; ++r)
                   for (int col = 0; col < kCols; ++col)
                     for (int k = 0; k < 3; ++k) e.set(r, col, k, map[k * 16 + index(r, col)] / 257);
                 return e;
               },
               nullptr});
  c.push_back({"tiff rgb 16",
               [](const std::string& path) {
                 // 3 rows of 15 samples of 2 bytes, 90 bytes in all. A row fills whole bytes, so
                 // there is no padding to allow for.
                 std::vector<unsigned char> rows(static_cast<std::size_t>(kRows) * kCols * 3 * 2);
                 auto* v = reinterpret_cast<std::uint16_t*>(rows.data());  // the machine's order, as libtiff writes
                 for (int r = 0; r < kRows; ++r)
                   for (int s = 0; s < kCols * 3; ++s)
                     v[r * kCols * 3 + s] = static_cast<std::uint16_t>(pattern(r, s / 3, s % 3, 65536));
                 writeTiff(path, 16, 3, PHOTOMETRIC_RGB, rows);
                 Expected e{3, 16, {}};
                 for (int r = 0; r < kRows; ++r)
                   for (int col = 0; col < kCols; ++col)
                     for (int k = 0; k < 3; ++k) e.set(r, col, k, pattern(r, col, k, 65536));
                 return e;
               },
               nullptr});
  // Refused.
  c.push_back({"tiff cmyk",
               [](const std::string& path) {
                 writeTiff(path, 8, 4, PHOTOMETRIC_SEPARATED,
                           std::vector<unsigned char>(static_cast<std::size_t>(kRows) * kCols * 4, 9));
                 // Empty, since the test looks only at the refusal of such a row.
                 return Expected{};
               },
               "is a CMYK (separated) TIFF file; only grey, palette and RGB TIFF files are read."});
  c.push_back({"jpeg cmyk",
               [](const std::string& path) {
                 tjhandle tj = tjInitCompress();
                 std::vector<unsigned char> cmyk(static_cast<std::size_t>(16) * 16 * 4, 77);
                 // A null buffer of size 0 makes TurboJPEG allocate the output, which is why it is
                 // released with tjFree and not with free or delete.
                 unsigned char* jpeg = nullptr;
                 unsigned long size = 0;
                 // The first 0 is the row pitch and stands for tightly packed rows, here 16 * 4 =
                 // 64 bytes.
                 const int failed = tjCompress2(tj, cmyk.data(), 16, 0, 16, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 90, 0);
                 if (failed == 0) writeBytes(path, std::string(reinterpret_cast<char*>(jpeg), size));
                 tjFree(jpeg);
                 tjDestroy(tj);
                 // Checked after the buffer and the handle are released. EXPECT rather than
                 // ASSERT, because this function returns a value and ASSERT can be used only in
                 // functions returning void.
                 EXPECT_EQ(failed, 0);
                 return Expected{};
               },
               "is a CMYK JPEG file; only grey and colour (RGB) JPEG files are read."});
  c.push_back({"png cut short",
               [](const std::string& path) {
                 cutFile(path.c_str(), vf::Format::kPng, 0.5);
                 return Expected{};
               },
               "is a damaged PNG file"});
  c.push_back({"jpeg cut short",
               [](const std::string& path) {
                 cutFile(path.c_str(), vf::Format::kJpeg, 0.5);
                 return Expected{};
               },
               "is a damaged JPEG file"});
  c.push_back({"tiff cut short",
               [](const std::string& path) {
                 cutFile(path.c_str(), vf::Format::kTiff, 0.5);
                 return Expected{};
               },
               "is not a TIFF file that can be read"});
  // Headers of large images on a few bytes: refused before the image's
  // memory is taken.
  c.push_back({"png header of 8000 x 8000 on 60 bytes",
               [](const std::string& path) {
                 PngFixture fixture;
                 fixture.colourType = PNG_COLOR_TYPE_GRAY;
                 // A valid 3 x 5 image comes first; only its header is then changed, so the rest
                 // of the file stays well formed.
                 fixture.rows = pack(8, kCols, [](int, int) { return 0u; });
                 writePng(path, fixture);
                 // The header's size, its checksum fixed.
                 std::string bytes = readBytes(path);
                 // The chunk's type and its data, the 17 bytes that the checksum covers. Bytes 24
                 // to 28 hold the depth, colour type, compression, filter and interlacing, and are
                 // kept from the real file.
                 const std::string ihdr = "IHDR" + bigEndian(8000) + bigEndian(8000) + bytes.substr(24, 5);
                 // With a null buffer zlib gives the starting value of the checksum, which the
                 // next call carries on from.
                 std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
                 crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const unsigned char*>(ihdr.data()),
                                                          static_cast<unsigned>(ihdr.size())));
                 // After the 8-byte signature and the 4-byte length, the type starts at 12 and the
                 // checksum at 12 + 17 = 29. Both replacements keep the length, so later chunks do
                 // not move. Without the new checksum the file would be refused for a bad header
                 // and not for its size.
                 bytes.replace(12, 17, ihdr);
                 bytes.replace(29, 4, bigEndian(crc));
                 writeBytes(path, bytes);
                 return Expected{};
               },
               "is a damaged PNG file: it is shorter than the image its header declares."});
  c.push_back({"tiff strip past its end",
               [](const std::string& path) {
                 // Little-endian: the header, then one directory of nine
                 // entries declaring 1000 x 1000 grey in one strip of
                 // 10^6 bytes at offset 200, and no strip.
                 std::string b = std::string("II\x2a\x00\x08\x00\x00\x00", 8);
                 const auto u16 = [&](unsigned v) { b += static_cast<char>(v & 255), b += static_cast<char>(v >> 8); };
                 const auto u32 = [&](std::uint32_t v) {
                   u16(v & 0xffff);
                   u16(v >> 16);
                 };
                 // An entry is 12 bytes: tag, type, a count of 1 and a four-byte value field. Type
                 // 3 is a 16-bit value, which sits in the first half of the field with zeros after
                 // it; type 4 fills the field.
                 const auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
                   u16(tag);
                   u16(type);
                   u32(1);
                   if (type == 3) {
                     u16(value);
                     u16(0);
                   } else {
                     u32(value);
                   }
                 };
                 // The number of entries, which must match the calls below. TIFF wants their tags
                 // in ascending order.
                 u16(8);
                 entry(256, 4, 1000);     // width
                 entry(257, 4, 1000);     // length
                 entry(258, 3, 8);        // bits
                 entry(259, 3, 1);        // no compression
                 entry(262, 3, 1);        // black is zero
                 // The file ends at 8 + 2 + 8 * 12 + 4 = 110 bytes, so the strip starts past the
                 // end as well as reaching past it.
                 entry(273, 4, 200);      // strip offset
                 entry(278, 4, 1000);     // rows per strip
                 entry(279, 4, 1000000);  // strip bytes
                 // Zero as the offset of the next directory: there is none.
                 u32(0);
                 writeBytes(path, b);
                 return Expected{};
               },
               "is a damaged TIFF file: its strips reach past its end."});
  c.push_back({"a text file",
               [](const std::string& path) {
                 writeBytes(path, "not an image\n");
                 return Expected{};
               },
               "is not a PNG, JPEG, TIFF or WebP file."});
  c.push_back({"a folder",
               [](const std::string& path) {
                 ::mkdir(path.c_str(), 0755);
                 return Expected{};
               },
               "is not a regular file but a folder; only regular files are read."});
  c.push_back({"a FIFO",
               [](const std::string& path) {
                 // Nothing ever writes to this FIFO. A plain blocking open for reading would wait
                 // for a writer, so a reader that opened it that way would hang the test instead
                 // of failing it.
                 EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
                 return Expected{};
               },
               "is not a regular file but a FIFO; only regular files are read."});
  return c;
}

TEST(ImageFiles, EachFile) {
  // A writable array, since mkdtemp puts the name it chose in place of the X's.
  char dir[] = "/tmp/velkor-files-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  gDir = dir;
  int n = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // The names have no extension, so the layer can tell the format only from the content.
    const std::string path = gDir + "/case" + std::to_string(n++);
    const Expected e = c.make(path);
    // A fatal failure in a helper ends that helper alone and leaves the file unfinished. Leaving
    // the loop, rather than the test, still reaches the removal of the folder.
    if (::testing::Test::HasFatalFailure()) break;
    try {
      vf::FileIdentity id;
      const vf::Image image = vf::readImageFile(path, {}, &id);
      if (c.refusal != nullptr) {
        ADD_FAILURE() << "read, not refused";
        continue;
      }
      struct stat st {};
      // The identity reported by the reader must be that of the file at the path, by device and
      // inode.
      EXPECT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(id.device, static_cast<std::uint64_t>(st.st_dev));
      EXPECT_EQ(id.inode, static_cast<std::uint64_t>(st.st_ino));
      EXPECT_EQ(image.rows, kRows);
      EXPECT_EQ(image.cols, kCols);
      EXPECT_EQ(image.channels, e.channels);
      EXPECT_EQ(image.bits, e.bits);
      // The EXPECTs above do not stop the test. Without this check a smaller image, or one of
      // another depth, would be indexed past its end below.
      if (image.rows != kRows || image.cols != kCols || image.channels != e.channels || image.bits != e.bits) continue;
      // Both sides are in plane order with columns first, so they compare index by index. The
      // first difference ends the loop, which keeps a wrong file to one message.
      for (std::size_t i = 0; i < e.values.size(); ++i) {
        const unsigned got = image.bits == 8 ? image.data8()[i] : image.data16()[i];
        if (got != e.values[i]) {
          ADD_FAILURE() << "value " << i << " is " << got << ", not " << e.values[i];
          break;
        }
      }
    } catch (const vf::FileError& err) {
      // The refusal need only be a part of the message, so text around it, and the shortened
      // sentences of the table, are allowed for. An exception of another type is not caught here
      // and fails the test.
      if (c.refusal == nullptr)
        ADD_FAILURE() << "refused: " << err.what();
      else
        EXPECT_NE(std::string(err.what()).find(c.refusal), std::string::npos) << err.what();
      // Searching backwards from position 0 can match only at the start, so this is a test for a
      // prefix. It applies to unexpected refusals too.
      EXPECT_EQ(std::string(err.id()).rfind("velkor:", 0), 0u) << err.id();
    }
  }
  std::system(("rm -rf " + gDir).c_str());
}

}  // namespace

namespace {

// An interrupt that answers yes from its `gFireAt`-th question on.
int gAsked = 0, gFireAt = 0;
// Counts its own calls and keeps answering yes once it has begun. The counts are globals because a
// plain function has no state of its own, so a test must reset them before each use.
bool firing() { return ++gAsked >= gFireAt; }

// For each format: an interrupt during the write leaves the old file as
// it was and no temporary file; one during the read stops it.
TEST(ImageFiles, Interrupts) {
  char dir[] = "/tmp/velkor-interrupts-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string folder = dir;
  vf::Image image = vf::makeImage(40, 30, 3, 8);
  for (std::size_t i = 0; i < image.bytes.size(); ++i) image.bytes[i] = static_cast<unsigned char>(i * 13);
  for (const vf::FormatInfo& f : vf::formats()) {
    SCOPED_TRACE(f.name);
    const std::string path = folder + "/image" + f.extensions[0];
    // The old file that the interrupted write must leave untouched.
    ASSERT_EQ(vf::writeImageFile(path, image, f.format, {}), vf::WriteOutcome::kWritten);
    const std::string before = readBytes(path);
    vf::WriteOptions overwrite;
    overwrite.overwrite = true;
    // The first question is answered no and the second yes, so the write is stopped after it has
    // passed its first check.
    gAsked = 0;
    gFireAt = 2;
    EXPECT_THROW(vf::writeImageFile(path, image, f.format, overwrite, {firing}), velkor::Interrupted);
    // Shows that the writer asked more than once, and so did not stop at its first question.
    EXPECT_GE(gAsked, 2);
    EXPECT_EQ(readBytes(path), before);
    // The folder must hold the old file and nothing else, so a leftover temporary file of whatever
    // name would be found. Each round removes its file at the end to keep this list exact for the
    // next format.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(folder)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"image" + std::string(f.extensions[0])});
    gAsked = 0;
    gFireAt = 1;
    EXPECT_THROW(vf::readImageFile(path, {firing}), velkor::Interrupted);
    // The read stops at the first yes and does not ask again.
    EXPECT_EQ(gAsked, 1);
    ::unlink(path.c_str());
  }
  std::system(("rm -rf " + folder).c_str());
}

}  // namespace

namespace {

// A little-endian EXIF block of one directory: the orientation and the
// camera's make.
std::vector<unsigned char> exifBlock(int orientation, const std::string& make) {
  // The TIFF header that EXIF uses: little-endian, the number 42, and the directory at offset 8.
  std::vector<unsigned char> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto u16 = [&](unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
  };
  const auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
  };
  u16(2);
  u16(0x010f);  // Make, ASCII, after the directory
  u16(2);
  // The count of an ASCII value includes its closing zero: 10 for the nine letters of "Velkorcam".
  u32(static_cast<std::uint32_t>(make.size() + 1));
  // The offset of the text: header 8, entry count 2, two entries of 12, next-directory offset 4,
  // which makes 38. A value of four bytes or fewer would have to sit in the entry itself, so the
  // make needs at least four characters.
  u32(8 + 2 + 2 * 12 + 4);
  u16(0x0112);  // Orientation, one SHORT in the entry
  u16(3);
  u32(1);
  // A 16-bit value takes the first half of the four-byte field; the zero after it fills the rest.
  u16(static_cast<unsigned>(orientation));
  u16(0);
  u32(0);
  b.insert(b.end(), make.begin(), make.end());
  b.push_back(0);
  return b;
}

// A small ICC profile that libpng takes: a display RGB profile's header
// (D50 illuminant), one tag, the media white point, and bytes that no tag
// points at, which keep the compressed chunk longer than libpng's reader
// asks of an iCCP chunk.
std::vector<unsigned char> iccProfile() {
  // The layout: a header of 128 bytes, the tag count at 128, one tag entry at 132, its data from
  // 144 to 163, and filler from 164 on. The filler varies from byte to byte, because a run of
  // zeros would compress to almost nothing.
  std::vector<unsigned char> p(300, 0);
  for (std::size_t k = 164; k < p.size(); ++k) p[k] = static_cast<unsigned char>(k * 2654435761u >> 13);
  const auto put = [&](std::size_t at, const char* four) { std::memcpy(p.data() + at, four, 4); };
  const auto u32 = [&](std::size_t at, std::uint32_t v) {
    // ICC numbers are big-endian, so the highest byte goes first, unlike in the EXIF block.
    for (int k = 0; k < 4; ++k) p[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
  };
  // The profile states its own size here, which must equal the length of the vector.
  u32(0, 300);
  u32(8, 0x02100000);
  u32(128, 1);
  put(132, "wtpt");
  // The tag's data is at 144 and is 20 bytes long: a type name, four zero bytes and three numbers
  // of four bytes.
  u32(136, 144);
  u32(140, 20);
  put(144, "XYZ ");
  u32(152, 0x0000f6d6);
  u32(156, 0x00010000);
  u32(160, 0x0000d32d);
  put(12, "mntr");
  put(16, "RGB ");
  put(20, "XYZ ");
  put(36, "acsp");
  // The same three numbers as in the white point tag above.
  u32(68, 0x0000f6d6);
  u32(72, 0x00010000);
  u32(76, 0x0000d32d);
  return p;
}

vf::Image patterned(std::int64_t rows, std::int64_t cols, int channels) {
  vf::Image image = vf::makeImage(rows, cols, channels, 8);
  // The cast keeps the low byte: value 9 is 264 and is stored as 8. As 29 is odd, 256 values in a
  // row are all different, so shifted or swapped pixels do not compare equal.
  for (std::int64_t i = 0; i < image.values(); ++i) image.data8()[i] = static_cast<std::uint8_t>(i * 29 + 3);
  return image;
}

std::string tempFolder() {
  char dir[] = "/tmp/velkor-meta-XXXXXX";
  // EXPECT, because ASSERT cannot be used in a function that returns a value. The array is copied
  // into the returned string before it goes out of scope.
  EXPECT_NE(::mkdtemp(dir), nullptr);
  return dir;
}

// Each format keeps what it holds of the metadata, written and read back
// through the layer.
TEST(ImageFiles, MetadataKeptWhereTheFormatHoldsIt) {
  const std::string folder = tempFolder();
  vf::Image image = patterned(6, 7, 3);
  vf::Metadata& m = image.metadata;
  // Orientation 1 leaves the reader nothing to turn, so the block can be compared byte for byte.
  m.exif = exifBlock(1, "Velkorcam");
  const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
  m.xmp.assign(xmp.begin(), xmp.end());
  m.icc = iccProfile();
  // Two different densities, so that exchanging them would show.
  m.densityX = 300;
  m.densityY = 150;
  m.unit = vf::Metadata::Unit::kInch;
  // The second value holds one letter as the two UTF-8 bytes c3 a9, so the encoding must survive
  // too. The escape ends there only because q is not a hexadecimal digit; a letter from a to f
  // would be taken into it.
  m.text = {{"Description", "a test pattern"}, {"Author", "Velkor \xc3\xa9quipe"}};
  struct Holds {
    vf::Format format;
    bool exif, xmp, icc, text;
    double densityX, densityY;  // as read back
    vf::Metadata::Unit unit;
  };
  // PNG comes back in another unit than was written: 300 an inch is 300 / 2.54, about 118.11 a
  // centimetre. WebP is expected to give no density at all.
  const Holds kHolds[] = {
      {vf::Format::kPng, true, true, true, true, 300 / 2.54, 150 / 2.54, vf::Metadata::Unit::kCentimetre},
      {vf::Format::kJpeg, true, true, true, false, 300, 150, vf::Metadata::Unit::kInch},
      {vf::Format::kTiff, false, true, true, true, 300, 150, vf::Metadata::Unit::kInch},
      {vf::Format::kWebp, true, true, true, false, 0, 0, vf::Metadata::Unit::kNone},
  };
  for (const Holds& h : kHolds) {
    SCOPED_TRACE(vf::formatName(h.format));
    const std::string path = folder + "/meta" + vf::formatInfo(h.format).extensions[0];
    ASSERT_EQ(vf::writeImageFile(path, image, h.format, {}), vf::WriteOutcome::kWritten);
    const vf::Metadata got = vf::readImageFile(path).metadata;
    EXPECT_EQ(got.exif, h.exif ? m.exif : std::vector<unsigned char>());
    EXPECT_EQ(got.xmp, h.xmp ? m.xmp : std::vector<unsigned char>());
    EXPECT_EQ(got.icc, h.icc ? m.icc : std::vector<unsigned char>());
    // PNG stores whole pixels a metre.
    EXPECT_NEAR(got.densityX, h.densityX, 0.01);
    // 150 an inch is 5905.5 a metre. Kept as 5905 or 5906, it reads back as 59.05 or 59.06 a
    // centimetre against 59.055, which is within 0.01.
    EXPECT_NEAR(got.densityY, h.densityY, 0.01);
    EXPECT_EQ(got.unit, h.unit);
    if (h.text) {
      // Equal counts, and then each entry looked up by key and value, so the order in which a
      // format gives its texts back does not matter.
      ASSERT_EQ(got.text.size(), m.text.size());
      for (const vf::Metadata::Text& t : m.text) {
        bool found = false;
        for (const vf::Metadata::Text& g : got.text) found = found || (g.key == t.key && g.value == t.value);
        EXPECT_TRUE(found) << t.key;
      }
    } else {
      EXPECT_TRUE(got.text.empty());
    }
    // The same image again, over the file that had metadata: nothing of the image's or of the old
    // file's may remain.
    vf::WriteOptions none;
    none.metadata = false;
    none.overwrite = true;
    ASSERT_EQ(vf::writeImageFile(path, image, h.format, none), vf::WriteOutcome::kWritten);
    EXPECT_TRUE(vf::readImageFile(path).metadata.empty());
  }
  std::system(("rm -rf " + folder).c_str());
}

// Every EXIF orientation turns a stored 2 x 3 image into the one shown,
// and sets the orientation to 1; kept, the pixels and the tag stay.
TEST(ImageFiles, OrientationApplied) {
  const std::string folder = tempFolder();
  // Stored: a b c / d e f, one grey plane, column-major.
  vf::Image stored = vf::makeImage(2, 3, 1, 8);
  // Four characters to a row because each literal ends in a zero; only the first three are pixels.
  const char kStored[2][4] = {"abc", "def"};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) stored.data8()[r + 2 * c] = static_cast<std::uint8_t>(kStored[r][c]);
  // Shown, row after row.
  const char* const kShown[9] = {"",         "abc/def",  "cba/fed",  "fed/cba", "def/abc",
                                 "ad/be/cf", "da/eb/fc", "fc/eb/da", "cf/be/ad"};
  // The orientation is the index into the table, whose entry 0 is unused. From 5 on the sides
  // change places: 6 shows the stored 2 x 3 image as three rows of two, "da/eb/fc", a quarter turn
  // clockwise.
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    stored.metadata.exif = exifBlock(o, "Velkorcam");
    const std::string path = folder + "/o" + std::to_string(o) + ".png";
    ASSERT_EQ(vf::writeImageFile(path, stored, vf::Format::kPng, {}), vf::WriteOutcome::kWritten);
    const vf::Image shown = vf::readImageFile(path);
    std::string rows;
    // The sides come from the image that was read, so a wrong shape puts the slashes in the wrong
    // places and fails the comparison.
    for (std::int64_t r = 0; r < shown.rows; ++r) {
      if (r > 0) rows += '/';
      for (std::int64_t c = 0; c < shown.cols; ++c) rows += static_cast<char>(shown.data8()[r + shown.rows * c]);
    }
    EXPECT_EQ(rows, kShown[o]);
    // The tag is set to 1 once the pixels are turned, or a later reader would turn them again. The
    // equal size below shows that the rest of the block is not dropped.
    EXPECT_EQ(vf::exifOrientation(shown.metadata), 1);
    EXPECT_EQ(shown.metadata.exif.size(), stored.metadata.exif.size());
    // With this option the same file must give the stored pixels and the original tag.
    vf::ReadOptions keep;
    keep.keepOrientation = true;
    const vf::Image kept = vf::readImageFile(path, {}, nullptr, keep);
    EXPECT_EQ(kept.bytes, stored.bytes);
    EXPECT_EQ(vf::exifOrientation(kept.metadata), o);
  }
  std::system(("rm -rf " + folder).c_str());
}

// 16 bits to 8: round(v * 255 / 65535) for every value, and a 16-bit image
// goes to JPEG and WebP.
TEST(ImageFiles, SixteenBitsToEight) {
  // 256 x 256 pixels hold each of the 65536 values once, and the index of a pixel is its value.
  vf::Image deep = vf::makeImage(256, 256, 1, 16);
  for (std::int64_t i = 0; i < deep.values(); ++i) deep.data16()[i] = static_cast<std::uint16_t>(i);
  const vf::Image eight = vf::to8Bits(deep);
  ASSERT_EQ(eight.bits, 8);
  // The step from 0 to 1 lies between 128, which gives 0.498, and 129, which gives 0.502. Dropping
  // the low byte would give 0 for both.
  for (std::int64_t v = 0; v < 65536; ++v)
    ASSERT_EQ(eight.data8()[v], std::lround(static_cast<double>(v) * 255.0 / 65535.0)) << v;
  const std::string folder = tempFolder();
  vf::WriteOptions lossless;
  lossless.quality = 100;
  ASSERT_EQ(vf::writeImageFile(folder + "/deep.webp", deep, vf::Format::kWebp, lossless), vf::WriteOutcome::kWritten);
  const vf::Image back = vf::readImageFile(folder + "/deep.webp");
  // The grey image comes back as three channels, and each plane must equal the grey one converted
  // above.
  ASSERT_EQ(back.channels, 3);
  for (std::int64_t i = 0; i < deep.pixels(); ++i)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(back.data8()[i + deep.pixels() * k], eight.data8()[i]) << i;
  // JPEG is lossy, so only the write and the depth are checked, not the values.
  EXPECT_EQ(vf::writeImageFile(folder + "/deep.jpg", deep, vf::Format::kJpeg, {}), vf::WriteOutcome::kWritten);
  EXPECT_EQ(vf::readImageFile(folder + "/deep.jpg").bits, 8);
  std::system(("rm -rf " + folder).c_str());
}

// WebP at quality 100 is lossless: RGB and RGBA come back as written.
TEST(ImageFiles, WebpLosslessRoundTrip) {
  const std::string folder = tempFolder();
  vf::WriteOptions lossless;
  lossless.quality = 100;
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    const vf::Image image = patterned(9, 13, channels);
    const std::string path = folder + "/w" + std::to_string(channels) + ".webp";
    ASSERT_EQ(vf::writeImageFile(path, image, vf::Format::kWebp, lossless), vf::WriteOutcome::kWritten);
    const vf::Image back = vf::readImageFile(path);
    EXPECT_EQ(back.channels, channels);
    // The alpha plane of the four-channel image contains a zero, at row 2 of column 0. Equal bytes
    // therefore need the colours under fully transparent pixels to be kept as well, which a WebP
    // encoder may otherwise change even when lossless.
    EXPECT_EQ(back.bytes, image.bytes);
  }
  std::system(("rm -rf " + folder).c_str());
}

// A byte copy by the safe write path: the same bytes, and no replacing
// without overwrite.
TEST(ImageFiles, CopyIsByteForByte) {
  const std::string folder = tempFolder();
  ASSERT_EQ(vf::writeImageFile(folder + "/a.png", patterned(5, 4, 3), vf::Format::kPng, {}),
            vf::WriteOutcome::kWritten);
  ASSERT_EQ(vf::writeImageFile(folder + "/b.png", patterned(3, 3, 1), vf::Format::kPng, {}),
            vf::WriteOutcome::kWritten);
  // Taken before the refused copy, to show afterwards that the target was not touched. The two
  // sources differ in size and channels, so a replaced file could not pass for the old one.
  const std::string b = readBytes(folder + "/b.png");
  EXPECT_EQ(vf::copyImageFile(folder + "/a.png", folder + "/c.png", {}), vf::WriteOutcome::kWritten);
  EXPECT_EQ(readBytes(folder + "/c.png"), readBytes(folder + "/a.png"));
  // An existing target is an outcome that is returned, not an exception.
  EXPECT_EQ(vf::copyImageFile(folder + "/a.png", folder + "/b.png", {}), vf::WriteOutcome::kExists);
  EXPECT_EQ(readBytes(folder + "/b.png"), b);
  // A missing source does throw, and the flag tells the caller that the source was at fault and
  // not the target.
  bool sourceFailed = false;
  EXPECT_THROW(vf::copyImageFile(folder + "/none.png", folder + "/d.png", {}, {}, &sourceFailed), vf::FileError);
  EXPECT_TRUE(sourceFailed);
  std::system(("rm -rf " + folder).c_str());
}

}  // namespace
