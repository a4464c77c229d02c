// The command-line program, one command line a row: its exit status, the
// files it leaves (with their sizes) or must not leave, and a part of what
// it prints. The rows run in order in one folder, so that a row may find
// the outputs of those before it (a batch run again). The inputs are
// written here, among them damaged files for the readers: a PNG cut
// short, a JPEG whose header is garbage, a PNG that declares 2^31 - 1
// pixels a side, files of a few hundred bytes that declare images of
// gigabytes. small.png is 10 pixels wide and 12 high.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/image_file.hpp"

namespace {

using velkor::files::Image;

// Runs the program under test through the shell, one table row after another, and compares its
// exit status, printed text and output files with what the row expects. main takes the program's
// path from the command line and stores it here before the tests start. The fixture then makes a
// fresh temporary folder, fills it with good and damaged inputs built by the helper functions, and
// removes it at the end. The rows share that folder within a single test, so outputs pile up from
// row to row, and moving a row can change the result of later ones.
std::string gProgram;

struct Row {
  // Pasted unquoted into a shell command, so a row can use redirections such as "< small.png" and
  // shell quotes. File names in it are relative to the test folder.
  const char* args;
  // In the rows, 2 goes with a command line or model that is refused, and 1 with a job that fails
  // on an input or an output.
  int status;
  // Files that must exist, each "name RxC" (rows x cols, as the toolbox
  // writes a size; the program's --size is WIDTHxHEIGHT), and files that
  // must not.
  std::vector<const char*> made, absent;
  // Searched for as a substring of standard output and standard error together, so it need not be
  // a whole line.
  const char* message;
};

// Inputs of 10 x 12 pixels stand here as 12x10, and the default scale of 2 makes them 24x20.
// Fractions round up: --scale 0.45 gives 5.4 x 4.5, so 6x5, and fitting into 40x40 scales by
// 40/12, so the width of 33.3 becomes 34. Rows that demand the absence of x.png must stay before
// the first one that writes it (--model DEFAULT); later rows that name it leave that check out or
// pass --force. Likewise the dry runs that expect no "mirror" folder come before the run that
// creates it.
const Row kRows[] = {
    {"--version", 0, {}, {}, "velkor " VELKOR_VERSION},
    {"--help", 0, {}, {}, "--fail-fast"},
    {"info", 0, {}, {}, "default: x2, x3 and x4"},
    {"info --json", 0, {}, {}, "\"name\": \"default\", \"files\": ["},
    {"models", 0, {}, {}, "default    x3  "},
    {"upscale", 2, {}, {}, "inputs is required"},
    {"upscale small.png twice.png", 0, {"twice.png 24x20"}, {".twice.png.velkor-partial"}, ""},
    {"upscale small.png twice.png", 1, {"twice.png 24x20"}, {}, "twice.png: exists already; give --force"},
    {"upscale small.png twice.png --force --scale 3", 0, {"twice.png 36x30"}, {}, ""},
    {"upscale small.png one.png --scale 1", 0, {"one.png 12x10"}, {}, ""},
    // --size WxH fits within the box; WxH! is exact; Wx and xH set one
    // side, the other rounded up as the toolbox's [R NaN].
    {"upscale small.png size.png --size 40x48", 0, {"size.png 48x40"}, {}, ""},
    {"upscale small.png fit.png --size 40x40", 0, {"fit.png 40x34"}, {}, ""},
    {"upscale small.png narrow.png -g 20x100", 0, {"narrow.png 24x20"}, {}, ""},
    {"upscale small.png odd.png --size 20x25!", 0, {"odd.png 25x20"}, {}, ""},
    {"upscale small.png wide.png --size 25x", 0, {"wide.png 30x25"}, {}, ""},
    {"upscale small.png tall.png --size x25", 0, {"tall.png 25x21"}, {}, ""},
    {"upscale small.png same.png --size 10x12", 0, {"same.png 12x10"}, {}, ""},
    {"upscale small.png down.png --size 7x5!", 0, {"down.png 5x7"}, {}, ""},
    {"upscale small.png half.png --scale 2.5", 0, {"half.png 30x25"}, {}, ""},
    {"upscale small.png pct.png -s 150%", 0, {"pct.png 18x15"}, {}, ""},
    {"upscale small.png five.png --scale 5", 0, {"five.png 60x50"}, {}, ""},
    {"upscale small.png less.png --scale 0.45", 0, {"less.png 6x5"}, {}, ""},
    {"upscale small.png x.png --scale 0",
     2,
     {},
     {"x.png"},
     "--scale must be a positive number such as 1.5 or a percentage such as 150% (it is \"0\")"},
    {"upscale small.png x.png --scale inf", 2, {}, {"x.png"}, "(it is \"inf\")"},
    {"upscale small.png x.png --scale 0x2", 2, {}, {"x.png"}, "(it is \"0x2\")"},
    {"upscale small.png x.png --scale 0%", 2, {}, {"x.png"}, "(it is \"0%\")"},
    {"upscale small.png x.png --scale 1e300",
     1,
     {},
     {"x.png"},
     "small.png: the result of scale 1e300 (1e+301x1.2e+301 pixels) would hold more than 2^48 values."},
    {"upscale small.png x.png --size 0x2",
     2,
     {},
     {"x.png"},
     "--size \"0x2\": the width must be a positive whole number of pixels (it is \"0\")."},
    {"upscale small.png x.png --size 1080xNaN", 2, {}, {"x.png"}, "the height must be a positive whole number"},
    {"upscale small.png x.png --size 20x2.5", 2, {}, {"x.png"}, "the height must be a positive whole number"},
    {"upscale small.png x.png --size 20x!",
     2,
     {},
     {"x.png"},
     "the ! that forces both sides needs a width and a height"},
    {"upscale small.png x.png --size 999999999999x999999999999!",
     1,
     {},
     {"x.png"},
     "small.png: the size 999999999999x999999999999 would hold more than 2^48 values."},
    {"upscale small.png x.png --scale two", 2, {}, {"x.png"}, "--scale must be a positive number"},
    {"upscale small.png x.png --size 24", 2, {}, {"x.png"}, "--size must be WIDTHxHEIGHT (fit within)"},
    {"upscale small.png x.png --scale 2 --size 24x20", 2, {}, {"x.png"}, "excludes"},
    {"upscale small.png x.png --model nosuch", 2, {}, {"x.png"}, "no shipped model named \"nosuch\""},
    {"upscale small.png x.png --model ''", 2, {}, {"x.png"}, "--model is empty; give a shipped model's name"},
    {"upscale small.png x.png -m folder", 2, {}, {"x.png"}, "the model \"folder\" is a folder; give a model .mat"},
    {"upscale small.png x.png -m /dev/null", 2, {}, {"x.png"}, "\"/dev/null\" is not a regular file"},
    {"upscale small.png x.png --model notes.txt", 2, {}, {"x.png"}, "cannot read \"notes.txt\": it is not a MAT file"},
    {"upscale small.png x.png --model DEFAULT --scale 4", 0, {"x.png 48x40"}, {}, ""},
    {"upscale small.png x.bmp", 2, {}, {"x.bmp"}, "has no extension of a format that is written"},
    {"upscale small.png x.png --threads 0", 2, {}, {}, "--threads"},
    {"upscale small.png x.png --force --threads 1 --quiet", 0, {"x.png 24x20"}, {}, ""},
    {"upscale small.png x.png -f -j 1 -q -s 3 -m fast", 0, {"x.png 36x30"}, {}, ""},
    // -o, and "-" for standard input and output.
    {"upscale small.png -o named.png", 0, {"named.png 24x20"}, {}, ""},
    {"upscale small.png in.png -o named.png", 2, {}, {"in.png"}, "give an input and an output file"},
    {"upscale - piped.tif < small.png", 0, {"piped.tif 24x20"}, {}, ""},
    {"upscale - empty.png < /dev/null", 1, {}, {"empty.png"}, "standard input: is not a PNG, JPEG, TIFF or WebP file"},
    {"upscale small.png -", 2, {}, {}, "the output is standard output (\"-\"); give its format with --format"},
    {"upscale small.png x.png --format png", 2, {}, {}, "--format names the format of the outputs in --out-dir"},
    {"upscale - --out-dir d < small.png", 2, {}, {"d"}, "standard input (\"-\") has no name for an output"},
    {"upscale deep.png deep.jpg", 0, {"deep.jpg 18x22"}, {}, ""},
    {"upscale deep.png deep.webp --scale 1", 0, {"deep.webp 9x11"}, {}, ""},
    {"upscale alpha.png alpha.jpg", 1, {}, {"alpha.jpg"}, "JPEG holds no alpha channel"},
    {"upscale deep.png deep.tif --scale 3", 0, {"deep.tif 27x33"}, {}, ""},
    {"upscale alpha.png alpha.png.png", 0, {"alpha.png.png 16x18"}, {}, ""},
    {"upscale photo.jpg photo.jpg.jpg --quality 95", 0, {"photo.jpg.jpg 32x48"}, {}, ""},
    {"upscale small.tif small.tif.tif", 0, {"small.tif.tif 24x20"}, {}, ""},
    {"upscale small.png small.webp", 0, {"small.webp 24x20"}, {}, ""},
    {"upscale small.png pc.png --png-compression 10", 2, {}, {"pc.png"}, "--png-compression"},
    {"upscale small.png tc.tif --tiff-compression zip", 2, {}, {"tc.tif"}, "--tiff-compression"},
    {"upscale small.png x.tif --tiff-compression packbits --png-compression 0", 0, {"x.tif 24x20"}, {}, ""},
    // The readers on damaged files.
    {"upscale cut.png cut.out.png",
     1,
     {},
     {"cut.out.png", ".cut.out.png.velkor-partial"},
     "cut.png: is a damaged PNG file"},
    {"upscale garbage.jpg g.png", 1, {}, {"g.png"}, "garbage.jpg: is not a JPEG file that can be read"},
    {"upscale huge.png h.png", 1, {}, {"h.png"}, "2147483647 x 2147483647 pixels needs more memory"},
    // Files of a few hundred bytes that declare images of gigabytes: refused
    // from their sizes, or at the first row of data they lack, before the
    // image's memory is filled.
    {"upscale short.png s.png", 1, {}, {"s.png"}, "short.png: is a damaged PNG file: it is shorter than the image"},
    {"upscale short.jpg s.png", 1, {}, {"s.png"}, "short.jpg: is a damaged JPEG file"},
    {"upscale short.tif s.png", 1, {}, {"s.png"}, "short.tif: is a damaged TIFF file: its strips hold too little data"},
    // PNG's own limit of a side, not libpng's default of a million; JPEG's
    // 65500 found before the job.
    {"upscale long.png longer.png --size 1200000x4!", 0, {"longer.png 4x1200000"}, {}, ""},
    {"upscale long.png long.jpg --size 1200000x4!",
     1,
     {},
     {"long.jpg"},
     "long.jpg: JPEG holds at most 65500 pixels a side and the image is 1200000 x 4 pixels."},
    {"upscale notes.txt n.png", 1, {}, {"n.png"}, "notes.txt: is not a PNG, JPEG, TIFF or WebP file"},
    {"upscale missing.png m.png", 1, {}, {"m.png"}, "missing.png: cannot be opened"},
    // Folders: a broken file is named and the others are done.
    {"upscale folder --out-dir done",
     1,
     {"done/a.png 24x20", "done/c.jpg 32x48"},
     {"done/broken.png"},
     "folder/broken.png: is a damaged PNG file"},
    {"upscale folder --out-dir tiffs --format tif --quiet",
     1,
     {"tiffs/a.tif 24x20", "tiffs/c.tif 32x48"},
     {},
     "1 of 3 files failed"},
    {"upscale folder/broken.png folder/a.png --out-dir fast --fail-fast",
     1,
     {},
     {"fast/a.png"},
     "stopped at the first failure (--fail-fast); 1 file left undone."},
    {"upscale folder/broken.png -o broken.out.png", 1, {}, {}, "1 of 1 file failed."},
    // A batch run again skips what it wrote; --recursive mirrors the tree;
    // --dry-run lists and writes nothing.
    {"upscale tree --out-dir dry -n", 0, {}, {"dry"}, "tree/x.png -> dry/x.png\n"},
    {"upscale tree -r -d mirror --suffix _x2 -n", 0, {}, {"mirror"}, "tree/sub/y.png -> mirror/sub/y_x2.png\n"},
    {"upscale tree -r -d mirror",
     0,
     {"mirror/x.png 24x20", "mirror/sub/y.png 24x20"},
     {"mirror/.hidden", "mirror/sub/y_x2.png"},
     "2 files done."},
    {"upscale tree -r -d mirror", 0, {}, {}, "0 files done, 2 files skipped: their outputs exist"},
    {"upscale tree -r -d mirror -n", 0, {}, {}, "tree/x.png -> mirror/x.png (exists: skipped)"},
    {"upscale tree/x.png tree/sub/y.png -d mirror/sub", 0, {}, {}, "1 file done, 1 file skipped: its output exists"},
    {"upscale tree tree/x.png -d mirror", 2, {}, {}, "would both be written to \"mirror/x.png\""},
    {"upscale small.png x.png --suffix _x2", 2, {}, {}, "--suffix requires --out-dir"},
    {"upscale folder --out-dir folder", 2, {}, {}, "holds the inputs; give another folder"},
    {"upscale other/a.png folder/a.png --out-dir same", 2, {}, {}, "would both be written to \"same/a.png\""},
    {"upscale folder small.png", 2, {}, {}, "is a folder; give --out-dir DIR"},
};

// The temporary stream is closed at the end of the statement, so the bytes are in the file when
// the function returns. An existing file is replaced.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Binary mode keeps the bytes as they are, which matters for the images that are cut or patched
// from the result. A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Fills an image with values that depend on nothing but the index and the number of rows, so each
// run writes the same inputs.
Image pattern(std::int64_t rows, std::int64_t cols, int channels, int bits) {
  Image image = velkor::files::makeImage(rows, cols, channels, bits);
  for (std::int64_t i = 0; i < image.values(); ++i) {
    // The second term adds 11 more after every "rows" values, so the sequence shifts from one run
    // of that length to the next. With 12 rows, i = 12 gives 444 + 11 = 455, stored in 8 bits as
    // 455 - 256 = 199. The 16-bit branch multiplies by 263 to spread the values over the wider
    // range, and also keeps the low bits.
    const auto v = static_cast<unsigned>(i * 37 + (i / rows) * 11);
    if (bits == 8)
      image.data8()[i] = static_cast<std::uint8_t>(v);
    else
      image.data16()[i] = static_cast<std::uint16_t>(v * 263);
  }
  return image;
}

// The CRC-32 that PNG stores after each chunk, computed bit by bit: the register starts as all
// ones and is inverted at the end. The four letters "IEND" give 0xae426082.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t c = 0xffffffffu;
  // Reading the bytes as unsigned char matters: a negative char would be sign-extended and disturb
  // the upper 24 bits of the register.
  for (unsigned char b : bytes) {
    c ^= b;
    // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied just for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c ^ 0xffffffffu;
}

// Most significant byte first, as PNG stores its integers: 15000 is 0x3a98 and becomes 00 00 3a
// 98.
std::string bigEndian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length counts the data alone, while the checksum covers the type and the data but not the
// length.
std::string chunk(const std::string& type, const std::string& data) {
  return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A PNG whose header declares an RGB image of 2^31 - 1 pixels a side.
std::string hugePng() {
  // The explicit length of 5 is needed because the literal contains zero bytes, where a plain C
  // string would end. With the two sides of 4 bytes each, the header has the 13 bytes PNG
  // requires.
  const std::string header = bigEndian(0x7fffffff) + bigEndian(0x7fffffff) + std::string("\x08\x02\x00\x00\x00", 5);
  // chunk() gives correct lengths and checksums, so a reader that verifies them still arrives at
  // the declared size. At three values a pixel that size comes to about 1.4e19 values, more than a
  // signed 64-bit integer can hold.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

// A PNG whose header declares an RGB image of 15000 x 15000 pixels over an
// IDAT of a few bytes.
std::string shortPng() {
  // 15000 x 15000 x 3 is 675 million values, a size that a machine may well be able to allocate,
  // unlike that of hugePng(). The row for this file therefore expects a complaint about the
  // missing data, not about memory.
  const std::string header = bigEndian(15000) + bigEndian(15000) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

// A JPEG file with the size in its frame header set to 20000 x 20000.
std::string enlargedJpeg(std::string jpeg) {
  // Walks the segments from offset 2, just after the start-of-image marker. The bound keeps both
  // the length bytes and the four bytes to be replaced (at + 5 to at + 8) inside the file. If no
  // frame header is found, the file comes back unchanged.
  for (std::size_t at = 2; at + 9 < jpeg.size();) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    const std::size_t length =
        static_cast<unsigned char>(jpeg[at + 2]) * 256u + static_cast<unsigned char>(jpeg[at + 3]);
    // The frame headers of baseline, extended and progressive JPEG. One of them precedes the
    // compressed data, so the walk ends before it reaches bytes that are not laid out as segments.
    if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2) {
      // Marker (2 bytes), length (2) and sample precision (1) come first, then height and width of
      // 2 bytes each. 0x4e20 is 20000. Four bytes replace four, so nothing else in the file moves.
      jpeg.replace(at + 5, 4, std::string("\x4e\x20\x4e\x20", 4));
      break;
    }
    // The stored length includes its own two bytes but not the two of the marker: a segment of
    // length 16 at offset 2 leads to offset 20.
    at += 2 + length;
  }
  return jpeg;
}

// A little-endian TIFF declaring 15000 x 15000 RGB in one Deflate strip of
// 100 bytes.
std::string shortTiff() {
  const auto u16 = [](unsigned v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  const auto u32 = [&](std::uint32_t v) { return u16(v & 0xffff) + u16(v >> 16); };
  const auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
    // A directory entry is 12 bytes: tag, type, a count of 1 and a value field of 4 bytes. A
    // 16-bit value (type 3) sits in the first half of that field, and zeros fill the rest.
    return u16(tag) + u16(type) + u32(1) + (type == 3 ? u16(value) + u16(0) : u32(value));
  };
  const std::uint32_t strip = 100;
  // The header takes 8 bytes and the strip follows it directly, so the directory begins at offset
  // 108.
  std::string t = "II" + u16(42) + u32(8 + strip) + std::string(strip, '\0');
  // Nine entries in ascending order of tag, as TIFF demands; the count written first must change
  // with them. Tag 273 puts the strip at offset 8, 278 gives it all 15000 rows and 279 its 100
  // bytes. The closing zero says that no further directory follows. Deflate expands at most about
  // 1032 to 1, so 100 bytes could yield some 103 kB of the 675 MB declared.
  t += u16(9) + entry(256, 4, 15000) + entry(257, 4, 15000) + entry(258, 3, 8) + entry(259, 3, 8) + entry(262, 3, 2) +
       entry(273, 4, 8) + entry(277, 3, 3) + entry(278, 4, 15000) + entry(279, 4, strip) + u32(0);
  return t;
}

class CliTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/velkor-cli-XXXXXX";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no command runs without its
    // folder.
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    using velkor::files::Format;
    const velkor::files::WriteOptions w;
    // pattern() takes rows before columns, so 12, 10 is the image 10 pixels wide.
    velkor::files::writeImageFile(root_ + "/small.png", pattern(12, 10, 3, 8), Format::kPng, w);
    velkor::files::writeImageFile(root_ + "/small.tif", pattern(12, 10, 3, 8), Format::kTiff, w);
    velkor::files::writeImageFile(root_ + "/deep.png", pattern(9, 11, 1, 16), Format::kPng, w);
    velkor::files::writeImageFile(root_ + "/alpha.png", pattern(8, 9, 4, 8), Format::kPng, w);
    velkor::files::writeImageFile(root_ + "/photo.jpg", pattern(16, 24, 3, 8), Format::kJpeg, w);
    const std::string png = readFile(root_ + "/small.png");
    writeFile(root_ + "/cut.png", png.substr(0, png.size() / 2));
    // Begins as a JPEG does, so the row expects it to be refused as an unreadable JPEG, whereas
    // notes.txt is refused as being of no known format.
    writeFile(root_ + "/garbage.jpg", std::string("\xff\xd8\xff\xe0\x00\x02", 6) + std::string(200, '\x5a'));
    writeFile(root_ + "/huge.png", hugePng());
    writeFile(root_ + "/short.png", shortPng());
    writeFile(root_ + "/short.jpg", enlargedJpeg(readFile(root_ + "/photo.jpg")));
    writeFile(root_ + "/short.tif", shortTiff());
    // The width of 600000 is below libpng's default limit of a million, and doubling it to 1200000
    // goes above, so the limit is tested on the output.
    velkor::files::writeImageFile(root_ + "/long.png", pattern(2, 600000, 1, 8), Format::kPng, w);
    writeFile(root_ + "/notes.txt", "not an image\n");
    ::mkdir((root_ + "/folder").c_str(), 0755);
    writeFile(root_ + "/folder/a.png", png);
    // Cutting 40 bytes reaches well past the closing IEND chunk, which takes 12: length, type and
    // checksum of 4 bytes each.
    writeFile(root_ + "/folder/broken.png", png.substr(0, png.size() - 40));
    writeFile(root_ + "/folder/c.jpg", readFile(root_ + "/photo.jpg"));
    // Not an image, and not counted in a batch: the rows expect "1 of 3 files failed" for this
    // folder, the three being a.png, broken.png and c.jpg.
    writeFile(root_ + "/folder/notes.txt", "not an image\n");
    // mkdir creates one level at a time, so /tree must come before the folders inside it.
    for (const char* folder : {"/tree", "/tree/sub", "/tree/.hidden"}) ::mkdir((root_ + folder).c_str(), 0755);
    writeFile(root_ + "/tree/x.png", png);
    writeFile(root_ + "/tree/sub/y.png", png);
    // A recursive run must pass over this one: its row expects 2 files done and no mirror/.hidden.
    writeFile(root_ + "/tree/.hidden/z.png", png);
    ::mkdir((root_ + "/other").c_str(), 0755);
    // Shares its name with folder/a.png, so that one output folder for both makes the two outputs
    // collide.
    writeFile(root_ + "/other/a.png", png);
  }
  // Removes the outputs of the rows along with the inputs. The path comes from mkdtemp and has no
  // characters special to the shell, so it goes unquoted.
  void TearDown() override { std::system(("rm -rf " + root_).c_str()); }

  std::string root_;
};

TEST_F(CliTable, EachCommandLine) {
  for (const Row& row : kRows) {
    // Adds the row's command line to each failure reported below, as one test covers the whole
    // table.
    SCOPED_TRACE(row.args);
    const std::string log = root_ + "/log.txt";
    // The cd comes first, so a relative program path containing a slash would be looked up from
    // the test folder. 2>&1 has to follow the redirection to the log, or errors would go to the
    // test's own output. The log is overwritten for each row.
    const std::string command = "cd " + root_ + " && \"" + gProgram + "\" " + row.args + " > " + log + " 2>&1";
    const int raw = std::system(command.c_str());
    // system() returns a wait status, from which an exit code can be taken only after a normal
    // exit. Failing here ends the test and leaves the remaining rows unrun; the checks below
    // record a failure and go on.
    ASSERT_TRUE(WIFEXITED(raw));
    const std::string printed = readFile(log);
    // When the shell outlives a program killed by a signal, it reports 128 plus the signal's
    // number, such as 139 for a segmentation fault, and that shows up here as a wrong status.
    EXPECT_EQ(WEXITSTATUS(raw), row.status) << printed;
    EXPECT_NE(printed.find(row.message), std::string::npos) << printed;
    for (const char* made : row.made) {
      std::istringstream words(made);
      std::string name;
      std::int64_t rows = 0, cols = 0;
      char x = 0;
      // "twice.png 24x20" splits into the name, 24 rows, the letter x and 20 columns: reading a
      // decimal number stops at the x, which the char then takes. A name with a blank in it would
      // break this.
      words >> name >> rows >> x >> cols;
      try {
        // Reading the image back checks that the output is a file the library can decode, not
        // merely that it exists. A FileError is turned into a failure of this row, so the loop
        // goes on.
        const Image image = velkor::files::readImageFile(root_ + "/" + name);
        EXPECT_EQ(image.rows, rows) << name;
        EXPECT_EQ(image.cols, cols) << name;
      } catch (const velkor::files::FileError& e) {
        ADD_FAILURE() << name << ": " << e.what();
      }
    }
    for (const char* absent : row.absent) {
      struct stat st {};
      // stat succeeds for folders too, so this also covers rows that name an output folder which
      // must not have been created.
      EXPECT_NE(::stat((root_ + "/" + absent).c_str(), &st), 0) << absent << " exists";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already taken its own flags out of argv, so what is left should be the
  // test's name and the program's path.
  if (argc != 2) {
    std::fprintf(stderr, "usage: test_cli_table PROGRAM\n");
    return 2;
  }
  gProgram = argv[1];
  return RUN_ALL_TESTS();
}
