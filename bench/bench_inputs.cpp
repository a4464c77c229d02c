/*
 * Loads the model tables and the test image for one scale from two little-endian files and builds
 * the model from the tables. A Reader walks each file once: magic, scalar fields, the arrays whose
 * sizes those fields give, then a check that nothing follows. All its reads advance one file
 * position, so the order of the calls is the file format. A failed check throws with the path, and
 * unwinding closes the file.
 */
#include "bench/bench_inputs.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace velkor::bench {
namespace {

// unique_ptr skips its deleter for a null pointer, so a failed open does not reach fclose.
struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// Little-endian values from one file, read in order; any short read or
// bad value fails with the file's name.
class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)), file_(std::fopen(path_.c_str(), "rb")) {
    if (!file_) fail("cannot be opened");
  }

  [[noreturn]] void fail(const std::string& why) const { throw std::runtime_error(path_ + ": " + why); }

  // The array type admits only eight characters plus the terminator, which is not compared.
  void expectMagic(const char (&magic)[9]) {
    char bytes[8];
    readBytes(bytes, sizeof bytes);
    if (std::memcmp(bytes, magic, sizeof bytes) != 0) fail(std::string("does not start with ") + magic);
  }

  // Copies the bits, so the word 0xFFFFFFFF reads as -1.
  std::int32_t int32() {
    std::uint32_t word = uint32();
    std::int32_t v;
    std::memcpy(&v, &word, sizeof v);
    return v;
  }

  // An int32 that must be at least `least`.
  std::int32_t int32AtLeast(const char* what, std::int32_t least) {
    const std::int32_t v = int32();
    if (v < least) fail(std::string(what) + " is " + std::to_string(v));
    return v;
  }

  std::vector<float> floats(std::int64_t count) {
    std::vector<float> v(checkedCount(count));
    for (float& x : v) {
      const std::uint32_t word = uint32();
      std::memcpy(&x, &word, sizeof x);
    }
    return v;
  }

  std::vector<std::int32_t> int32s(std::int64_t count) {
    std::vector<std::int32_t> v(checkedCount(count));
    for (std::int32_t& x : v) x = int32();
    return v;
  }

  std::string text(std::int64_t length) {
    std::string s(checkedCount(length), '\0');
    if (!s.empty()) readBytes(s.data(), s.size());
    return s;
  }

  void expectEnd() {
    if (std::fgetc(file_.get()) != EOF) fail("has bytes past its last table");
  }

 private:
  std::size_t checkedCount(std::int64_t count) const {
    // Must precede the cast, which would turn -1 into the largest size_t.
    if (count < 0) fail("holds a table of impossible size");
    return static_cast<std::size_t>(count);
  }
  void readBytes(void* to, std::size_t bytes) {
    if (std::fread(to, 1, bytes, file_.get()) != bytes) fail("ends early");
  }
  std::uint32_t uint32() {
    unsigned char b[4];
    readBytes(b, sizeof b);
    // Shifts make the result independent of the host's byte order: bytes 1, 2, 0, 0 give 1 + 2 *
    // 256 = 513.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  }

  // Must stay declared before file_: members are initialised in declaration order, and file_ is
  // opened through path_.
  std::string path_;
  std::unique_ptr<std::FILE, FileCloser> file_;
};

}  // namespace

PhotoInputs readPhotoInputs(const std::string& folder, std::int32_t scale) {
  PhotoInputs p;
  const std::string suffix = "_x" + std::to_string(scale) + ".bin";
  {
    Reader r(folder + "/model" + suffix);
    r.expectMagic("VLKMODEL");
    p.scale = r.int32();
    if (p.scale != scale) r.fail("holds the model for x" + std::to_string(p.scale));
    p.side = r.int32AtLeast("side", 1);
    p.stride = r.int32AtLeast("stride", 1);
    p.margin = r.int32AtLeast("margin", 0);
    p.reserved = r.int32();
    p.hashBits = r.int32AtLeast("hashBits", 0);
    // 2^30 is the largest power of two that an int32 holds, so this comes before any size is
    // derived.
    if (p.hashBits > 30) r.fail("hashBits is " + std::to_string(p.hashBits));
    p.anchorCount = r.int32AtLeast("anchorCount", 0);
    const ModelSizes size = modelSizes(p.side, p.anchorCount, p.hashBits);
    p.anchors = r.floats(size.anchors);
    p.regressors = r.floats(size.regressors);
    p.defaultRegressor = r.floats(size.defaultRegressor);
    p.hashCentres = r.floats(size.hashCentres);
    p.hashThresholds = r.floats(size.hashThresholds);
    p.bucketCounts = r.int32s(size.bucketCounts);
    p.bucketStarts = r.int32s(size.bucketStarts);
    p.filters = r.floats(3 * size.dim);
    r.expectEnd();
    // The pass reads each bucket's run of anchors without checking it.
    for (std::size_t b = 0; b < p.bucketCounts.size(); ++b) {
      // Held as int64 so that start + count cannot overflow. With 8 anchors, start 6 and count 2
      // pass, while count 3 fails.
      const std::int64_t count = p.bucketCounts[b], start = p.bucketStarts[b];
      if (count < 0 || start < 0 || start + count > p.anchorCount)
        r.fail("bucket " + std::to_string(b) + " lies outside the anchor table");
    }
  }
  p.model = std::make_unique<VelkorSuperRes>(p.inputs());
  {
    Reader r(folder + "/image" + suffix);
    r.expectMagic("VLKIMAGE");
    if (r.int32() != scale) r.fail("holds the image for another scale");
    p.rows = r.int32AtLeast("rows", 1);
    p.cols = r.int32AtLeast("cols", 1);
    p.note = r.text(r.int32AtLeast("note length", 0));
    // rows and cols are int64 members, so the product of two int32 values cannot overflow.
    p.image = r.floats(p.rows * p.cols);
    r.expectEnd();
  }
  return p;
}

}  // namespace velkor::bench
