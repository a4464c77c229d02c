// The fuzz driver shared by the gateway targets.
//
// One fuzz input is a short program of calls to one module through the
// stand-in host. The bytes choose each call's command (mostly a real name,
// sometimes a mutated one), nlhs and nrhs (0 to 18), and every argument:
// the argument the command expects (sometimes nearly right), a handle that
// is live, stale, zero, made up, forged or of another module, or an
// arbitrary array of any class, shape and contents. For the upscaling
// module a call may also have one of its allocations refused or the user's
// interrupt arrive while it runs.
//
// After every call the driver checks what must always hold: the lock count
// of each module equals its number of live instances, the command, the
// handle and the counts of inputs and outputs are refused with their
// sentences, a call succeeds only with a live handle of its own module (or
// as "new" or "info"), "new" never hands out an address seen before,
// outputs have the class and shape of their command, errors are the
// module's own sentences, "Not enough memory" comes only from a refused
// allocation and the interrupt's sentence only from an interrupt, and no
// host array outlives the call. At the end of the input every instance is
// deleted and every module must be unlocked. Any violation aborts, which
// libFuzzer reports as a crash.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/resource.h>

#include "limits/limits.hpp"
#include "parallel/threads.hpp"
#include "tests/support/model_contract.hpp"
#include "tests/support/sentences.hpp"
#include "standin.hpp"
#include "memory/buffer.hpp"
#include "memory/limits.hpp"
#include "superres/model_layout.hpp"

extern "C" void Velkor_interface_mex_entry(int, mxArray*[], int, const mxArray*[]);
extern "C" void VelkorSuperRes_interface_mex_entry(int, mxArray*[], int, const mxArray*[]);
extern "C" void VelkorUpscale_interface_mex_entry(int, mxArray*[], int, const mxArray*[]);

namespace velkor::fuzz {

// Prints the call in progress when an invariant fails.
inline void (*gDescribeCall)() = nullptr;

[[noreturn]] inline void violated(const char* what, int line) {
  std::fprintf(stderr, "fuzz driver: invariant violated at line %d: %s\n", line, what);
  if (gDescribeCall != nullptr) gDescribeCall();
  std::abort();
}
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::velkor::fuzz::violated(#cond, __LINE__))

using standin::Array;
namespace say = velkor::support::sentences;

// Reads the input front to back; past its end every read gives 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  std::uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }
  std::uint64_t u64() { return u32() | static_cast<std::uint64_t>(u32()) << 32; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// Bulk contents come from a small generator seeded by the input, so that a
// few bytes describe a whole table; now and then a special value is mixed in.
class Values {
 public:
  explicit Values(std::uint32_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  float single() {
    const std::uint64_t r = next();
    switch (r % 64) {
      case 0:
        return std::numeric_limits<float>::quiet_NaN();
      case 1:
        return std::numeric_limits<float>::infinity();
      case 2:
        return -std::numeric_limits<float>::infinity();
      case 3:
        return -0.0f;
      case 4:
        return std::numeric_limits<float>::denorm_min();
      case 5:
        return 3.0e38f;
      default:
        return static_cast<float>(static_cast<std::int32_t>(r >> 40) % 2001 - 1000) / 250.0f;
    }
  }
  // A value of a grey image that "upscale" takes: as single() gives, with
  // the largest magnitude it takes, 1e15 (as near as the class holds it),
  // in place of the infinities and of values beyond it.
  double grey() {
    const std::uint64_t r = next();
    switch (r % 64) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return 1e15;
      case 2:
        return -1e15;
      case 3:
        return -0.0;
      case 4:
        return std::numeric_limits<float>::denorm_min();
      case 5:
        return 1e14;
      default:
        return static_cast<double>(static_cast<std::int32_t>(r >> 40) % 2001 - 1000) / 250.0;
    }
  }
  // A value in 0..1, now and then exactly 0 or 1.
  float unit() {
    const std::uint64_t r = next();
    switch (r % 16) {
      case 0:
        return 0.0f;
      case 1:
        return 1.0f;
      default:
        return static_cast<float>(r >> 40) / 16777216.0f;
    }
  }

 private:
  std::uint64_t state_;
};

enum class Target { Transform, SuperRes, Upscale };

struct Instance {
  std::uint64_t value;
  std::int32_t side, dim;
  std::int64_t scale;  // of an upscaling instance; 1 for the others
  // The rounds of back-projection after the stage an upscaling instance
  // had added last, and the bits of their step (as single); a stage has
  // none until "backProjection" gives it some.
  std::int32_t rounds = 0;
  std::uint32_t stepBits = 0x3F800000u;
  // The threads "threads" gave an upscaling instance's jobs; 0: as many as
  // OpenMP gives.
  std::int32_t threads = 0;
};

struct ModuleState {
  standin::Module module;
  std::vector<Instance> live;
  std::vector<std::uint64_t> stale;  // the latest deleted handles

  void retire(std::uint64_t value) {
    live.erase(std::remove_if(live.begin(), live.end(), [&](const Instance& i) { return i.value == value; }),
               live.end());
    if (stale.size() >= 64) stale.erase(stale.begin());
    stale.push_back(value);
  }
  const Instance* find(std::uint64_t value) const {
    for (const Instance& i : live)
      if (i.value == value) return &i;
    return nullptr;
  }
  Instance* find(std::uint64_t value) {
    for (Instance& i : live)
      if (i.value == value) return &i;
    return nullptr;
  }
  bool seen(std::uint64_t value) const {
    return find(value) != nullptr || std::find(stale.begin(), stale.end(), value) != stale.end();
  }
};

inline constexpr Target kTargets[] = {Target::Transform, Target::SuperRes, Target::Upscale};

inline ModuleState& moduleState(Target t) {
  static ModuleState transform{{"Velkor_interface_mex", Velkor_interface_mex_entry}, {}, {}};
  static ModuleState superRes{{"VelkorSuperRes_interface_mex", VelkorSuperRes_interface_mex_entry}, {}, {}};
  static ModuleState upscale{{"VelkorUpscale_interface_mex", VelkorUpscale_interface_mex_entry}, {}, {}};
  switch (t) {
    case Target::Transform:
      return transform;
    case Target::SuperRes:
      return superRes;
    default:
      return upscale;
  }
}

// The names a target's commands are drawn from: all of its own module's
// and some of the others', which its module must not know. The transform
// and super-resolution targets share one list of both their modules.
inline const std::vector<std::string>& commandNames(Target t) {
  static const std::vector<std::string> transformAndSuperRes = {"new",
                                                                "delete",
                                                                "info",
                                                                "getDim",
                                                                "getSide",
                                                                "obtainTransfElement",
                                                                "applyTransfElement",
                                                                "revertTransfElement",
                                                                "applyTransfPar",
                                                                "upscaleImagePar"};
  static const std::vector<std::string> upscale = {"new",        "delete",          "info",     "upscale",
                                                   "enlarge",    "shrink",          "resize",   "backProject",
                                                   "rgbToYCbCr", "yCbCrToRgb",      "addStage", "backProjection",
                                                   "threads",    "upscaleImagePar", "getSide",  "applyTransfPar"};
  return t == Target::Upscale ? upscale : transformAndSuperRes;
}

inline bool isCommandOf(Target t, const std::string& name) {
  if (name == "new" || name == "delete" || name == "info") return true;
  switch (t) {
    case Target::SuperRes:
      return name == "upscaleImagePar";
    case Target::Upscale:
      return name == "upscale" || name == "enlarge" || name == "shrink" || name == "resize" || name == "backProject" ||
             name == "rgbToYCbCr" || name == "yCbCrToRgb" || name == "addStage" || name == "backProjection" ||
             name == "threads";
    default:
      return name == "getDim" || name == "getSide" || name == "obtainTransfElement" || name == "applyTransfElement" ||
             name == "revertTransfElement" || name == "applyTransfPar";
  }
}

// The upscaling commands that take an image as input 3.
inline bool takesImage(const std::string& name) {
  return name == "upscale" || name == "enlarge" || name == "rgbToYCbCr" || name == "yCbCrToRgb";
}
inline bool convertsColour(const std::string& name) { return name == "rgbToYCbCr" || name == "yCbCrToRgb"; }
// The upscaling commands that change their instance and give no output.
inline bool configures(const std::string& name) {
  return name == "addStage" || name == "backProjection" || name == "threads";
}

// The counts of inputs and outputs of a command of the target's module, or
// null for "new", "delete", "info" and names the module does not know.
inline const say::CommandCounts* countsOf(Target t, const std::string& name) {
  const auto find = [&name](const auto& table) -> const say::CommandCounts* {
    for (const say::CommandCounts& c : table)
      if (name == c.command) return &c;
    return nullptr;
  };
  switch (t) {
    case Target::Transform:
      return find(say::kTransformCounts);
    case Target::SuperRes:
      return find(say::kSuperResCounts);
    default:
      return find(say::kUpscaleCounts);
  }
}

inline const std::set<std::string>& ownSentences(Target t) {
  static const std::set<std::string> transform = say::transform(), superRes = say::superRes(), upscale = say::upscale();
  switch (t) {
    case Target::Transform:
      return transform;
    case Target::SuperRes:
      return superRes;
    default:
      return upscale;
  }
}

// Allocation failures. Every allocation of the core asks this hook first;
// it refuses any request above kCap bytes and, when armed, one chosen
// allocation of the call.
//
// Under the sanitizers a request the system cannot meet does not come back
// as a null pointer but ends the process (as "allocation-size-too-big" or
// "out-of-memory"), and a large one that it can meet costs time and memory
// to fill. So large requests, such as the planes of a large image at a
// large scale, must never reach the system allocator: above the cap they
// fail at once with std::bad_alloc, as on a machine with little memory
// (the module's own checks of the machine's memory, for blocks of 4 MB and
// more and for its outputs, are then never what refuses a call). 16 KB is
// several times what the programs' models and images need, and it keeps a
// pass to at most 4096 pixels, so that no program is slow. The cap also
// bounds the arrays the host is asked for by "upscale", which makes its
// output after a plane of the output's size. "enlarge" makes its output
// before its one plane (the plane enlarged down the columns, of scale M x N
// values), so its output is bounded by the planes it is given: at most 8 x 8
// at a scale of 100, 640000 values.
class Allocations {
 public:
  static constexpr std::size_t kCap = std::size_t{16} << 10;

  static void install() { velkor::setAllocationHook(&allow); }
  // Refuses the allocation that comes after `count` more; -1 never.
  static void refuseAfter(long count) { left_.store(count); }
  // Starts a call: nothing armed, nothing refused yet.
  static void reset() {
    left_.store(-1);
    refused_.store(false);
  }
  static bool refused() { return refused_.load(); }

 private:
  // Called on worker threads too.
  static bool allow(std::size_t bytes) {
    if (bytes > kCap || (left_.load() >= 0 && left_.fetch_sub(1) == 0)) {
      refused_.store(true);
      return false;
    }
    return true;
  }
  static inline std::atomic<long> left_{-1};
  static inline std::atomic<bool> refused_{false};
};

// What may go wrong in a call besides its inputs: the host's interrupt
// after this many polls, or the refusal of the allocation after this many
// (-1: none).
struct Faults {
  long interruptAfter = -1;
  long refuseAfter = -1;
  bool any() const { return interruptAfter >= 0 || refuseAfter >= 0; }
};

// The threads a job of an instance runs on: those "threads" gave it, or
// as many as OpenMP gives.
inline std::uint64_t jobThreads(std::int32_t instanceThreads) {
  return static_cast<std::uint64_t>(instanceThreads > 0 ? instanceThreads : omp_get_max_threads());
}

// The enlargement's tap tables hold one period of the scale, each phase an
// offset of 8 bytes and four weights of 4: at most 2400 bytes an axis up to
// a scale of 100, well within the cap, so they never decide whether a call
// fits.
static_assert(24 * say::kMostScale <= Allocations::kCap);

// Whether a job with an output of this size fits the allocation cap: its
// planes (4 bytes per output pixel, at most 64 x 64), its tap tables and
// its two columns of chroma for each of its threads.
inline bool fitsCap(std::uint64_t outRows, std::uint64_t outCols, std::uint64_t threads) {
  return outRows <= 64 && outCols <= 64 && 8 * outRows * threads <= Allocations::kCap;
}

// Whether "enlarge" of an m x n plane fits the allocation cap: besides the
// tap tables, the plane enlarged down the columns, scale m x n values (none
// for an empty output).
inline bool fitsEnlargeCap(std::uint64_t m, std::uint64_t n, std::uint64_t scale) {
  return m == 0 || n == 0 || 4 * m * scale * n <= Allocations::kCap;
}

// Whether "shrink" of an m x n plane by `scale` fits the allocation cap:
// for each axis, the offsets of its 4 scale taps and the index of every
// tap of every output (8 bytes each; the weights take half as much), and
// for each thread a scratch column of m + scale * ceil(m / scale) values.
// "backProject" needs no more than fitsCap of its refined plane: its
// shrink's tables hold 32 bytes for every refined row or column, and its
// scratch columns are those of the chroma in fitsCap.
inline bool fitsShrinkCap(std::uint64_t m, std::uint64_t n, std::uint64_t scale) {
  const std::uint64_t threads = static_cast<std::uint64_t>(omp_get_max_threads());
  const std::uint64_t taps = 4 * scale;
  for (const std::uint64_t length : {m, n}) {
    const std::uint64_t out = (length + scale - 1) / scale;
    if (8 * taps > Allocations::kCap || 8 * taps * out > Allocations::kCap) return false;
  }
  const std::uint64_t scratch = scale == 1 ? 0 : m + scale * ((m + scale - 1) / scale);
  return 4 * scratch * threads <= Allocations::kCap;
}

// The largest table an axis of "resize" from `length` to `outLength` pixels
// makes: the weights in double of every output's span of ceil(w) + 2 taps,
// w the kernel's width (4 when enlarging, 4 length / outLength when
// shrinking), worked out as the core does; none when the length stays.
// resizeSpan gives ceil(w), 0 for such an axis.
inline std::uint64_t resizeSpan(std::uint64_t length, std::uint64_t outLength) {
  if (length == outLength) return 0;
  const double scale = static_cast<double>(outLength) / static_cast<double>(length);
  return static_cast<std::uint64_t>(std::ceil(scale < 1.0 ? 4.0 / scale : 4.0));
}
inline std::uint64_t resizeTableBytes(std::uint64_t length, std::uint64_t outLength) {
  return length == outLength ? 0 : 8 * outLength * (resizeSpan(length, outLength) + 2);
}

// Whether "resize" of an m x n image of class `id` to rows x cols fits the
// allocation cap: each axis's tables, the plane between the two steps
// (rows x n singles) when both axes change, and for a class other than
// single one plane of the input and one of the output in single, reused
// for every channel. The output, made after the tables, is then at most
// 341 pixels along an axis that changes.
inline bool fitsResizeCap(std::uint64_t m, std::uint64_t n, mxClassID id, std::uint64_t rows, std::uint64_t cols) {
  constexpr std::uint64_t cap = Allocations::kCap;
  if (resizeTableBytes(m, rows) > cap || resizeTableBytes(n, cols) > cap) return false;
  if (m != rows && n != cols && 4 * rows * n > cap) return false;
  return id == mxSINGLE_CLASS || (4 * m * n <= cap && 4 * rows * cols <= cap);
}

// The inputs of a model of the super-resolution module, valid by
// construction: every bucket's run of anchors lies inside the anchor table.
// A model drawn from the fuzz input. Its scalars are the members of
// ModelInputs of the same names (the table pointers stay null); the bucket
// tables and the seed of every other table come with it.
struct ModelDraft : velkor::ModelInputs {
  std::vector<std::int32_t> counts, starts;
  std::uint32_t seed = 0;

  std::int64_t dim() const { return std::int64_t{side} * side; }
  std::int64_t buckets() const { return std::int64_t{1} << hashBits; }
  velkor::ModelSizes sizes() const { return velkor::modelSizes(side, anchorCount, hashBits); }

  // The draft's value of the scalar model input `in`.
  std::int32_t scalar(const velkor::ModelInput& in) const {
    std::int32_t value = 0;
    velkor::forEachModelInput(static_cast<const velkor::ModelInputs&>(*this),
                              [&](const velkor::ModelInput& row, const auto& member) {
                                if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::int32_t>)
                                  if (row.position == in.position) value = member;
                              });
    return value;
  }

  static ModelDraft from(Reader& in) {
    ModelDraft m{};
    const std::uint8_t a = in.byte(), b = in.byte();
    m.side = a % 5;
    m.anchorCount = (a >> 3) % 7;
    m.hashBits = b % 4;
    m.stride = 1 + (b >> 2) % 3;
    m.margin = (b >> 4) % 3;
    m.reserved = static_cast<std::int8_t>(in.byte());
    m.seed = in.u32();
    Values v(m.seed);
    m.counts.resize(static_cast<std::size_t>(m.buckets()));
    m.starts.resize(static_cast<std::size_t>(m.buckets() + 1));
    for (std::size_t k = 0; k < m.counts.size(); ++k) {
      const std::uint64_t r = v.next();
      const std::int32_t count = static_cast<std::int32_t>(r % (m.anchorCount + 1));
      m.counts[k] = count;
      // An empty bucket's start is never read, so anything goes there.
      m.starts[k] = count == 0 ? static_cast<std::int32_t>(r >> 32)
                               : static_cast<std::int32_t>((r >> 8) % (m.anchorCount - count + 1));
    }
    m.starts.back() = static_cast<std::int32_t>(v.next());
    return m;
  }
};

// An image argument of the upscaling module and what the module must
// answer for it, as far as the image alone decides.
struct ImageArgument {
  Array array;
  const char* refusal = nullptr;       // of its class, shape or emptiness
  const char* rangeRefusal = nullptr;  // of the values of a floating-point RGB image
};

// Builds the arrays of one call.
class Arguments {
 public:
  Arguments(Reader& in, Values& values) : in_(in), values_(values) {}

  static Array singles(std::vector<std::size_t> dims, Values& v) {
    Array a = standin::makeArray(mxSINGLE_CLASS, std::move(dims));
    float* p = standin::data<float>(a.get());
    for (std::size_t i = 0, n = mxGetNumberOfElements(a.get()); i < n; ++i) p[i] = v.single();
    return a;
  }
  static Array int32s(const std::vector<std::int32_t>& x) { return standin::makeInt32(1, x.size(), x); }
  static Array uint64Scalar(std::uint64_t value, mxClassID id = mxUINT64_CLASS, bool complex = false) {
    Array a = standin::makeArray(id, {1, 1}, complex);
    if (id == mxDOUBLE_CLASS) {
      const double d = static_cast<double>(value);
      std::memcpy(mxGetData(a.get()), &d, 8);
    } else {
      std::memcpy(mxGetData(a.get()), &value, 8);
    }
    return a;
  }

  // What a data input must hold: exactly the values a command reads, an
  // image (two-dimensional, any size), or a batch (columns of dim values).
  enum class Shape { Sized, Image, Batch };

  // A data input changed a little: one value short, of the wrong class,
  // complex, three-dimensional, empty, or one value more. `invalid` is set
  // when the change makes the input one that the module must refuse, and
  // `tooFew` when it must refuse it as long as the sizes it was made for
  // are the ones the module reads.
  static Array nearly(Array exact, std::uint8_t how, Shape shape, bool& invalid, bool& tooFew) {
    const mxArray* a = exact.get();
    const std::size_t n = mxGetNumberOfElements(a);
    const mxClassID id = mxGetClassID(a);
    const std::size_t bytes = n * sizeOf(id);
    auto reshaped = [&](mxClassID to, std::vector<std::size_t> dims, bool complex = false) {
      Array b = standin::makeArray(to, std::move(dims), complex);
      const std::size_t room = mxGetNumberOfElements(b.get()) * sizeOf(to);
      if (std::min(room, bytes) > 0) std::memcpy(mxGetData(b.get()), mxGetData(a), std::min(room, bytes));
      return b;
    };
    switch (how % 7) {
      case 0:
        tooFew = tooFew || (shape == Shape::Sized && n > 0);
        return reshaped(id, {1, n == 0 ? 0 : n - 1});
      case 1:
        invalid = true;
        return reshaped(mxDOUBLE_CLASS, {1, n});
      case 2:
        invalid = true;
        return reshaped(id == mxSINGLE_CLASS ? mxINT32_CLASS : mxSINGLE_CLASS, {1, n});
      case 3:
        invalid = true;
        return reshaped(id, {1, n}, true);
      case 4:
        if (n % 2 != 0) return reshaped(id, {n, 1, 1});
        invalid = invalid || shape == Shape::Image;
        return reshaped(id, {1, n / 2, 2});
      case 5:
        tooFew = tooFew || (shape == Shape::Sized && n > 0);
        return reshaped(id, {0, 0});
      default:
        return reshaped(id, {n + 1, 1});
    }
  }

  // A scalar input: exact (also with a fraction, which is cut off, or as a
  // logical when it is 0 or 1, which these inputs take), or one that is not
  // a valid 32-bit scalar, which every scalar input must refuse, or -1 or
  // 31, which it must refuse when they lie outside its `range`.
  static Array scalar(double exact, std::uint8_t how, const velkor::support::ScalarRange& range, bool& invalid) {
    if (how < 200 && how % 4 == 3 && (exact == 0 || exact == 1))
      return standin::makeBytes(mxLOGICAL_CLASS, 1, 1, {static_cast<std::uint8_t>(exact)});
    if (how < 200) return standin::makeDouble(exact + (how % 4 == 1 ? 0.7 : 0.0));
    const int variant = how % 10;
    if (variant == 2 || variant == 5) {
      if (!range.holds(variant == 2 ? -1.0 : 31.0)) invalid = true;
    } else if (variant != 6) {
      invalid = true;
    }
    switch (variant) {
      case 0:
        return standin::makeDouble(std::numeric_limits<double>::quiet_NaN());
      case 1:
        return standin::makeDouble(std::numeric_limits<double>::infinity());
      case 2:
        return standin::makeDouble(-1);
      case 3:
        return standin::makeDouble(2147483648.0);
      case 4:
        return standin::makeDouble(-2147483649.0);
      case 5:
        return standin::makeDouble(31);
      case 6: {
        Array a = standin::makeArray(mxINT8_CLASS, {1, 1});
        *standin::data<std::int8_t>(a.get()) = static_cast<std::int8_t>(exact);
        return a;
      }
      case 7:
        return standin::makeArray(mxDOUBLE_CLASS, {1, 2});
      case 8:
        return standin::makeArray(mxDOUBLE_CLASS, {0, 0});
      default:
        return standin::makeArray(mxDOUBLE_CLASS, {1, 1}, true);
    }
  }

  // The scale of the upscaling module's "new": a whole number from 1 to 100
  // of a numeric class other than logical, or (with `how` from 200) nearly
  // one, which sets `invalid`: logical, 0, negative, 101, the largest 32-bit
  // integer and beyond, not whole, not finite, not a scalar, complex, text.
  Array scale(std::uint8_t how, bool& invalid) {
    const std::int64_t s = drawScale();
    if (how < 200) return standin::makeDouble(static_cast<double>(s));
    const int variant = how % 18;
    if (variant > 2) invalid = true;
    switch (variant) {
      case 0: {
        Array a = standin::makeArray(mxINT8_CLASS, {1, 1});
        *standin::data<std::int8_t>(a.get()) = static_cast<std::int8_t>(s);
        return a;
      }
      case 1:
        return standin::makeInt32(1, 1, {static_cast<std::int32_t>(s)});
      case 2:
        return standin::makeSingle(1, 1, {static_cast<float>(s)});
      case 3:
        return standin::makeBytes(mxLOGICAL_CLASS, 1, 1, {1});
      case 4:
        return standin::makeBytes(mxLOGICAL_CLASS, 1, 1, {0});
      case 5:
        return standin::makeDouble(0);
      case 6:
        return standin::makeDouble(-static_cast<double>(s));
      case 7:
        return standin::makeDouble(static_cast<double>(s) + 0.5);
      case 8:
        return standin::makeDouble(say::kMostScale + 1);
      case 9:
        return standin::makeInt32(1, 1, {say::kMostScale + 1 + static_cast<std::int32_t>(s)});
      case 10:
        return standin::makeDouble(std::numeric_limits<std::int32_t>::max());
      case 11:
        return standin::makeDouble(2147483648.0);
      case 12:
        return standin::makeDouble(std::numeric_limits<double>::quiet_NaN());
      case 13:
        return standin::makeDouble(std::numeric_limits<double>::infinity());
      case 14:
        return standin::makeDouble(say::kMostScale + 1e-9);
      case 15:
        return standin::makeArray(mxDOUBLE_CLASS, {1, 2});
      case 16:
        return standin::makeArray(mxDOUBLE_CLASS, {1, 1}, true);
      default:
        return standin::makeString("2");
    }
  }

  // Scales mostly from 1 to 4, sometimes 5 to 16, and sometimes 17 to 100,
  // the edges of the image sides drawn for them (12 and 13, 64 and 65) and
  // of the range (99, 100) among them.
  std::int64_t drawScale() {
    const std::uint8_t k = in_.byte();
    if (k < 176) return 1 + k % 4;
    if (k < 216) return 5 + k % 12;
    static constexpr std::int64_t kEdges[] = {12, 13, 17, 63, 64, 65, 99, say::kMostScale};
    if (k < 232) return kEdges[k % 8];
    return 17 + static_cast<std::int64_t>(values_.next() % (say::kMostScale - 16));
  }

  // The sides of the images made for an instance of this scale: small
  // enough that the enlarged copy stays within 12 x 12 (the pass over it
  // is most of a program's time, microseconds a pixel under the
  // sanitizers), one pixel up to a scale of 64, and 1 to 3 above, where
  // the pass is beyond the allocation cap and "enlarge" is not.
  static std::size_t imageSideLimit(std::int64_t scale) {
    if (scale <= 12) return static_cast<std::size_t>(12 / scale);
    return scale <= 64 ? 1 : 3;
  }

  // The image "upscale" expects: uint8, uint16, single or double, grey or
  // RGB (floating-point RGB values in 0..1, now and then a NaN; grey ones in
  // 0..1 or of any magnitude up to 1e15, NaN among them). A variant from 0
  // changes it: another class, complex, 2, 4 or 0 channels, four
  // dimensions, empty, RGB values outside 0..1 or all NaN, or a trailing
  // dimension of 1, which is no change. Now and then a floating-point grey
  // image holds one value beyond 1e15 in magnitude, Inf included, which
  // the module refuses (see hugeValue).
  ImageArgument upscaleImage(std::size_t rows, std::size_t cols, std::uint8_t c, int variant) {
    static constexpr mxClassID kPixels[] = {mxUINT8_CLASS, mxUINT16_CLASS, mxSINGLE_CLASS, mxDOUBLE_CLASS};
    static constexpr mxClassID kOthers[] = {mxINT8_CLASS,   mxLOGICAL_CLASS, mxINT16_CLASS,  mxINT32_CLASS,
                                            mxUINT32_CLASS, mxINT64_CLASS,   mxUINT64_CLASS, mxCHAR_CLASS};
    ImageArgument img;
    mxClassID id = kPixels[c & 3];
    std::vector<std::size_t> dims{rows, cols};
    if (c & 4) dims.push_back(3);
    bool complex = false, outOfRange = false, allNaN = false;
    switch (variant) {
      case 0:
        id = kOthers[(c >> 4) & 7], img.refusal = say::kImageClass;
        break;
      case 1:
        complex = true, img.refusal = say::kImageClass;
        break;
      case 2:
        dims = {rows, cols, (c & 0x10) ? 2u : 4u}, img.refusal = say::kImageShape;
        break;
      case 3:
        dims = {rows, cols, 0}, img.refusal = say::kImageShape;
        break;
      case 4:
        dims = {rows, cols, 3, 2}, img.refusal = say::kImageShape;
        break;
      case 5:
        dims[(c >> 4) & 1] = 0, img.refusal = say::kImageEmpty;
        break;
      case 6:
      case 7:
        id = (c & 1) ? mxDOUBLE_CLASS : mxSINGLE_CLASS;
        dims = {rows, cols, 3};
        outOfRange = variant == 6;
        allNaN = variant == 7;
        img.rangeRefusal = say::kImageRange;
        break;
      case 8:
        dims.push_back(1);
        break;
      default:
        break;
    }
    img.array = standin::makeArray(id, dims, complex);
    // As the host keeps it: a trailing dimension of 1 is dropped.
    const bool rgb = mxGetNumberOfDimensions(img.array.get()) == 3 && mxGetDimensions(img.array.get())[2] == 3;
    const bool floating = id == mxSINGLE_CLASS || id == mxDOUBLE_CLASS;
    const bool unit = rgb || (c & 8) != 0;
    if (floating && !unit)
      fillGrey(img.array.get());
    else
      fill(img.array.get(), unit);
    const std::size_t n = mxGetNumberOfElements(img.array.get());
    if (n > 0 && floating && !rgb && values_.next() % 4 == 0) {
      // Beyond the largest magnitude, or at it: the edges of both classes.
      const bool single = id == mxSINGLE_CLASS;
      const double edge = single ? static_cast<double>(static_cast<float>(1e15)) : 1e15;
      const double kBeyond[] = {
          std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(),
          single ? std::nextafter(static_cast<float>(1e15), 2e15f) : std::nextafter(1e15, 2e15),
          -(single ? std::nextafter(static_cast<float>(1e15), 2e15f) : std::nextafter(1e15, 2e15)),
          1e16,
          3.0e38,
          single ? -3.4e38 : -1e300,
          edge,
          -edge};
      setValue(img.array.get(), values_.next() % n, kBeyond[values_.next() % 9]);
    }
    if (n > 0 && floating) {
      static constexpr float kOutside[] = {-0.25f,
                                           1.5f,
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::denorm_min(),
                                           1.0000001f};
      const float nan = std::numeric_limits<float>::quiet_NaN();
      if (allNaN) {
        for (std::size_t i = 0; i < n; ++i) set(img.array.get(), i, nan);
      } else if (outOfRange) {
        set(img.array.get(), values_.next() % n, kOutside[values_.next() % 6]);
      } else if (rgb && (c & 0x20)) {
        set(img.array.get(), values_.next() % n, nan);  // allowed, as long as not all are NaN
      }
    }
    return img;
  }

  // The plane "enlarge" and "shrink" expect: single, M x N, any values. A
  // variant from 0 changes it: another class, complex, three dimensions
  // (also empty), empty (which "enlarge" takes and "shrink" refuses with
  // `emptyRefusal`), or a trailing dimension of 1.
  ImageArgument enlargePlane(std::size_t rows, std::size_t cols, std::uint8_t c, int variant,
                             const char* emptyRefusal = nullptr) {
    static constexpr mxClassID kOthers[] = {mxDOUBLE_CLASS, mxUINT8_CLASS, mxINT32_CLASS, mxLOGICAL_CLASS,
                                            mxUINT16_CLASS, mxINT8_CLASS,  mxCHAR_CLASS,  mxUINT64_CLASS};
    ImageArgument img;
    mxClassID id = mxSINGLE_CLASS;
    std::vector<std::size_t> dims{rows, cols};
    bool complex = false;
    switch (variant) {
      case 0:
        id = kOthers[(c >> 4) & 7], img.refusal = say::kPlaneClass;
        break;
      case 1:
        complex = true, img.refusal = say::kPlaneClass;
        break;
      case 2:
        dims = {rows, cols, (c & 0x10) ? 2u : 3u}, img.refusal = say::kPlaneShape;
        break;
      case 3:
        dims = {0, cols, 3}, img.refusal = say::kPlaneShape;
        break;
      case 4:
        dims[(c >> 4) & 1] = 0, img.refusal = emptyRefusal;
        break;
      case 5:
        dims = {0, 0}, img.refusal = emptyRefusal;
        break;
      case 6:
        dims.push_back(1);
        break;
      default:
        break;
    }
    img.array = standin::makeArray(id, dims, complex);
    fill(img.array.get(), (c & 8) != 0);
    return img;
  }

  // The image the colour conversions expect: single, M x N x 3, any values.
  // A variant from 0 changes it: another class, complex, two dimensions
  // (also empty), 2, 4 or 0 planes, four dimensions, or empty.
  ImageArgument colourImage(std::size_t rows, std::size_t cols, std::uint8_t c, int variant) {
    static constexpr mxClassID kOthers[] = {mxDOUBLE_CLASS,  mxUINT8_CLASS, mxUINT16_CLASS, mxINT32_CLASS,
                                            mxLOGICAL_CLASS, mxINT8_CLASS,  mxCHAR_CLASS,   mxINT16_CLASS};
    ImageArgument img;
    mxClassID id = mxSINGLE_CLASS;
    std::vector<std::size_t> dims{rows, cols, 3};
    bool complex = false;
    switch (variant) {
      case 0:
        id = kOthers[(c >> 4) & 7], img.refusal = say::kColourClass;
        break;
      case 1:
        complex = true, img.refusal = say::kColourClass;
        break;
      case 2:
        dims = {rows, cols}, img.refusal = say::kColourShape;
        break;
      case 3:
        dims = {rows, cols, (c & 0x10) ? 2u : 4u}, img.refusal = say::kColourShape;
        break;
      case 4:
        dims = {rows, cols, 0}, img.refusal = say::kColourShape;
        break;
      case 5:
        dims = {rows, cols, 3, 2}, img.refusal = say::kColourShape;
        break;
      case 6:
        dims[(c >> 4) & 1] = 0, img.refusal = say::kColourEmpty;
        break;
      case 7:
        dims = {0, 0}, img.refusal = say::kColourShape;
        break;
      default:
        break;
    }
    img.array = standin::makeArray(id, dims, complex);
    fill(img.array.get(), (c & 8) != 0);
    return img;
  }

  // The image "resize" expects: uint8, uint16, single or double, M x N or
  // M x N x C with C from 1 (a trailing dimension of 1, which the host
  // drops) to 4; floating-point values in 0..1 or any (NaN and infinities
  // among them), random bits otherwise, or now and then one value
  // throughout, finite, from a few of each class. A variant from 0 changes
  // it: another class, complex, four dimensions (also empty, which is
  // refused for its shape first), a side or the planes empty, both sides
  // empty, or a trailing dimension of 1 more, which is no change.
  ImageArgument resizeImage(std::size_t rows, std::size_t cols, std::uint8_t c, int variant) {
    static constexpr mxClassID kPixels[] = {mxUINT8_CLASS, mxUINT16_CLASS, mxSINGLE_CLASS, mxDOUBLE_CLASS};
    static constexpr mxClassID kOthers[] = {mxINT8_CLASS,   mxLOGICAL_CLASS, mxINT16_CLASS,  mxINT32_CLASS,
                                            mxUINT32_CLASS, mxINT64_CLASS,   mxUINT64_CLASS, mxCHAR_CLASS};
    ImageArgument img;
    mxClassID id = kPixels[c & 3];
    const std::size_t planes = (c >> 4) % 5;
    std::vector<std::size_t> dims{rows, cols};
    if (planes > 0) dims.push_back(planes);
    bool complex = false;
    switch (variant) {
      case 0:
        id = kOthers[(c >> 5) & 7], img.refusal = say::kResizeImageClass;
        break;
      case 1:
        complex = true, img.refusal = say::kResizeImageClass;
        break;
      case 2:
        dims = {rows, cols, planes + 1, 2}, img.refusal = say::kResizeImageShape;
        break;
      case 3:
        dims[(c >> 7) & 1] = 0, img.refusal = say::kResizeImageEmpty;
        break;
      case 4:
        dims = {rows, cols, 0}, img.refusal = say::kResizeImageEmpty;
        break;
      case 5:
        dims = {0, 0}, img.refusal = say::kResizeImageEmpty;
        break;
      case 6:
        dims = {0, cols, 3, 2}, img.refusal = say::kResizeImageShape;
        break;
      case 7:
        dims.push_back(1);
        break;
      default:
        break;
    }
    img.array = standin::makeArray(id, dims, complex);
    mxArray* a = img.array.get();
    const std::size_t n = mxGetNumberOfElements(a);
    const bool pixels = std::find(std::begin(kPixels), std::end(kPixels), id) != std::end(kPixels);
    if ((c & 8) == 0 || n == 0 || !pixels) {
      fill(a, (c & 4) != 0);
      return img;
    }
    static constexpr double kFloating[] = {0, 1, 0.5, -3.75, 255, 65535, 1e10, -2.5e-3};
    static constexpr std::uint16_t kWhole[] = {0, 1, 128, 255, 1000, 65535, 7, 200};
    const std::size_t pick = values_.next() % 8;
    for (std::size_t i = 0; i < n; ++i) {
      if (id == mxSINGLE_CLASS || id == mxDOUBLE_CLASS)
        setValue(a, i, kFloating[pick]);
      else if (id == mxUINT16_CLASS)
        standin::data<std::uint16_t>(a)[i] = kWhole[pick];
      else if (id == mxUINT8_CLASS)
        standin::data<std::uint8_t>(a)[i] = static_cast<std::uint8_t>(std::min<std::uint16_t>(kWhole[pick], 255));
    }
    return img;
  }

  // A side "resize" is asked for, from an image's side of `length`: mostly
  // that side (the axis is copied), 1 to 16 or 1 to 48, now and then one
  // at an edge (one more or less, twice or three times the side, 341 and
  // 342 about the allocation cap for an enlarged axis, 4096) or far beyond
  // what the cap allows but taken by the module (2^24, 2^24 + 1, 2^47,
  // 2^48), which with the other side and the planes may be more than 2^48
  // values in all.
  double resizeSide(std::size_t length) {
    const std::uint8_t k = in_.byte();
    if (k < 64) return static_cast<double>(length);
    if (k < 160) return 1 + k % 16;
    if (k < 224) return 1 + in_.byte() % 48;
    const double side = static_cast<double>(length);
    const double kEdges[] = {
        side + 1,   std::max(side - 1, 1.0), 2 * side,         3 * side, 341, 342, 4096, 16777216.0,
        16777217.0, 140737488355328.0,       281474976710656.0};
    return kEdges[k % 11];
  }

  // The size "resize" expects, a double [ROWS COLS] for an m x n image, or
  // (with `how` from 200) one changed: as a column or 1 x 1 x 2, which is
  // taken, or one that the module must refuse, which sets `refusal`: a side
  // not whole, 0, -0, negative, NaN, infinite, beyond 2^48 or just below 1;
  // one or three values or none; single, int32, logical, complex or text.
  Array resizeSize(std::uint8_t how, std::size_t m, std::size_t n, const char*& refusal) {
    double side[2] = {resizeSide(m), resizeSide(n)};
    std::vector<std::size_t> dims{1, 2};
    mxClassID id = mxDOUBLE_CLASS;
    bool complex = false;
    if (how >= 200) {
      const int variant = how % 20;
      if (variant >= 2) refusal = say::kResizeSizeInvalid;
      double& bad = side[values_.next() & 1];
      static constexpr double kBad[] = {0.0,
                                        -0.0,
                                        -2.0,
                                        std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        281474976710657.0,
                                        1e300,
                                        1.0 - 0x1p-30};
      switch (variant) {
        case 0:
          dims = {2, 1};
          break;
        case 1:
          dims = {1, 1, 2};
          break;
        case 2:
          bad += 0.5;
          break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
          bad = kBad[variant - 3];
          break;
        case 12:
          dims = {1, 1};
          break;
        case 13:
          dims = {1, 3};
          break;
        case 14:
          dims = {0, 0};
          break;
        case 15:
          id = mxSINGLE_CLASS;
          break;
        case 16:
          id = mxINT32_CLASS;
          break;
        case 17:
          id = mxLOGICAL_CLASS;
          break;
        case 18:
          complex = true;
          break;
        default:
          return standin::makeString("22");
      }
    }
    Array a = standin::makeArray(id, dims, complex);
    for (std::size_t i = 0, count = mxGetNumberOfElements(a.get()); i < count; ++i) {
      const double v = side[i % 2];
      if (id == mxDOUBLE_CLASS)
        standin::data<double>(a.get())[i] = v;
      else if (id == mxSINGLE_CLASS)
        standin::data<float>(a.get())[i] = static_cast<float>(v);
      else if (id == mxINT32_CLASS)
        standin::data<std::int32_t>(a.get())[i] = static_cast<std::int32_t>(std::min(v, 1e9));
      else
        standin::data<std::uint8_t>(a.get())[i] = 1;
    }
    return a;
  }

  // The refined plane "backProject" expects, scale m x scale n single values
  // (`rows` x `cols`), and the low-resolution plane of m x n. A variant
  // from 0 changes the refined plane: another class, complex, three
  // dimensions, a trailing dimension of 1 (no change), one row short, one
  // column more, transposed, the low-resolution size, or empty; the last
  // five break the sizes' relation where they change the sizes, which sets
  // `sizeRefusal`. The refined plane holds values in 0..1 or any values.
  ImageArgument refinedPlane(std::size_t rows, std::size_t cols, std::size_t m, std::size_t n, std::uint8_t c,
                             int variant, const char*& sizeRefusal) {
    static constexpr mxClassID kOthers[] = {mxDOUBLE_CLASS, mxUINT8_CLASS, mxINT32_CLASS, mxLOGICAL_CLASS};
    ImageArgument img;
    mxClassID id = mxSINGLE_CLASS;
    std::vector<std::size_t> dims{rows, cols};
    bool complex = false;
    switch (variant) {
      case 0:
        id = kOthers[(c >> 4) & 3], img.refusal = say::kRefinedClass;
        break;
      case 1:
        complex = true, img.refusal = say::kRefinedClass;
        break;
      case 2:
        dims.push_back(2 + ((c >> 4) & 1)), img.refusal = say::kRefinedShape;
        break;
      case 3:
        dims.push_back(1);
        break;
      case 4:
        dims = {rows - 1, cols};
        break;
      case 5:
        dims = {rows, cols + 1};
        break;
      case 6:
        dims = {cols, rows};
        break;
      case 7:
        dims = {m, n};
        break;
      case 8:
        dims = {0, 0};
        break;
      default:
        break;
    }
    img.array = standin::makeArray(id, dims, complex);
    const mwSize* made = mxGetDimensions(img.array.get());
    if (img.refusal == nullptr && (made[0] != rows || made[1] != cols)) sizeRefusal = say::kRefinedSize;
    fill(img.array.get(), (c & 8) != 0);
    return img;
  }

  // The low-resolution plane of "backProject", m x n single values. A
  // variant from 0 changes it: another class, complex, three dimensions, a
  // trailing dimension of 1 (no change), or empty.
  ImageArgument lowResPlane(std::size_t m, std::size_t n, std::uint8_t c, int variant) {
    static constexpr mxClassID kOthers[] = {mxDOUBLE_CLASS, mxUINT16_CLASS, mxINT8_CLASS, mxCHAR_CLASS};
    ImageArgument img;
    mxClassID id = mxSINGLE_CLASS;
    std::vector<std::size_t> dims{m, n};
    bool complex = false;
    switch (variant) {
      case 0:
        id = kOthers[(c >> 4) & 3], img.refusal = say::kLowResClass;
        break;
      case 1:
        complex = true, img.refusal = say::kLowResClass;
        break;
      case 2:
        dims.push_back(3), img.refusal = say::kLowResShape;
        break;
      case 3:
        dims.push_back(1);
        break;
      case 4:
        dims[(c >> 4) & 1] = 0, img.refusal = say::kLowResEmpty;
        break;
      case 5:
        dims = {0, 0}, img.refusal = say::kLowResEmpty;
        break;
      default:
        break;
    }
    img.array = standin::makeArray(id, dims, complex);
    fill(img.array.get(), (c & 8) != 0);
    return img;
  }

  // A count of back-projection rounds: mostly 0 to 3, so that every run
  // stays quick, or (with `how` from 200) one of another numeric class, -0,
  // 1000 when `thousand` allows the time, or one the command must refuse
  // with `invalid` (logical, negative, above 1000, not whole, not finite,
  // not a scalar, complex, or text), which it then points to.
  static Array rounds(std::uint8_t how, bool thousand, const char* invalid, const char*& refusal) {
    if (how < 200) return standin::makeDouble(how % 4);
    const int variant = how % 15;
    if (variant > 2 && !(variant == 3 && thousand)) refusal = invalid;
    switch (variant) {
      case 0: {
        Array a = standin::makeArray(mxINT8_CLASS, {1, 1});
        *standin::data<std::int8_t>(a.get()) = 2;
        return a;
      }
      case 1:
        return standin::makeSingle(1, 1, {3.0f});
      case 2:
        return standin::makeDouble(-0.0);
      case 3:
        return standin::makeDouble(thousand ? 1000 : 1001);
      case 4:
        return standin::makeBytes(mxLOGICAL_CLASS, 1, 1, {1});
      case 5:
        return standin::makeBytes(mxLOGICAL_CLASS, 1, 1, {0});
      case 6:
        return standin::makeDouble(-1);
      case 7:
        return standin::makeDouble(1001);
      case 8:
        return standin::makeDouble(2.5);
      case 9:
        return standin::makeDouble(std::numeric_limits<double>::quiet_NaN());
      case 10:
        return standin::makeDouble(std::numeric_limits<double>::infinity());
      case 11:
        return standin::makeArray(mxDOUBLE_CLASS, {1, 2});
      case 12:
        return standin::makeArray(mxDOUBLE_CLASS, {0, 0});
      case 13:
        return standin::makeArray(mxDOUBLE_CLASS, {1, 1}, true);
      default:
        return standin::makeString("1");
    }
  }

  // A step of back-projection: mostly one of a few small values, or (with
  // `how` from 200) one of another numeric class, -0, the largest single,
  // or one the command must refuse with `invalid` (logical, NaN, infinite,
  // beyond single, not a scalar, complex, or text), which it then points to.
  static Array step(std::uint8_t how, const char* invalid, const char*& refusal) {
    static constexpr double kSteps[] = {1, 0.5, 0.25, -0.5, 0, 2, 0.75, 1.5};
    if (how < 200) return standin::makeDouble(kSteps[how % 8]);
    const int variant = how % 14;
    if (variant > 3) refusal = invalid;
    switch (variant) {
      case 0:
        return standin::makeSingle(1, 1, {0.75f});
      case 1: {
        Array a = standin::makeArray(mxINT8_CLASS, {1, 1});
        *standin::data<std::int8_t>(a.get()) = -1;
        return a;
      }
      case 2:
        return standin::makeDouble(std::numeric_limits<float>::max());
      case 3:
        return standin::makeDouble(-0.0);
      case 4:
        return standin::makeBytes(mxLOGICAL_CLASS, 1, 1, {1});
      case 5:
        return standin::makeBytes(mxLOGICAL_CLASS, 1, 1, {0});
      case 6:
        return standin::makeDouble(std::numeric_limits<double>::quiet_NaN());
      case 7:
        return standin::makeDouble(std::numeric_limits<double>::infinity());
      case 8:
        return standin::makeDouble(-std::numeric_limits<double>::infinity());
      case 9:
        return standin::makeDouble(1e39);
      case 10:
        return standin::makeArray(mxDOUBLE_CLASS, {1, 2});
      case 11:
        return standin::makeArray(mxDOUBLE_CLASS, {0, 0});
      case 12:
        return standin::makeArray(mxDOUBLE_CLASS, {1, 1}, true);
      default:
        return standin::makeString("1");
    }
  }

  // The count of "threads": mostly 0 to 3 (more would only cost time, a
  // thread each under the sanitizers), or (with `how` from 200) one of
  // another numeric class, -0, or one the command must refuse, which sets
  // `refusal`: logical, negative, above 1024, not whole, not finite, not a
  // scalar, complex, or text.
  static Array threads(std::uint8_t how, const char*& refusal) {
    if (how < 200) return standin::makeDouble(how % 4);
    const int variant = how % 15;
    if (variant > 2) refusal = say::kThreadsInvalid;
    switch (variant) {
      case 0: {
        Array a = standin::makeArray(mxUINT8_CLASS, {1, 1});
        *standin::data<std::uint8_t>(a.get()) = 2;
        return a;
      }
      case 1:
        return standin::makeSingle(1, 1, {1.0f});
      case 2:
        return standin::makeDouble(-0.0);
      case 3:
        return standin::makeBytes(mxLOGICAL_CLASS, 1, 1, {1});
      case 4:
        return standin::makeBytes(mxLOGICAL_CLASS, 1, 1, {0});
      case 5:
        return standin::makeDouble(-1);
      case 6:
        return standin::makeDouble(1025);
      case 7:
        return standin::makeDouble(2.5);
      case 8:
        return standin::makeDouble(std::numeric_limits<double>::quiet_NaN());
      case 9:
        return standin::makeDouble(std::numeric_limits<double>::infinity());
      case 10:
        return standin::makeDouble(2147483648.0);
      case 11:
        return standin::makeArray(mxDOUBLE_CLASS, {1, 2});
      case 12:
        return standin::makeArray(mxDOUBLE_CLASS, {0, 0});
      case 13:
        return standin::makeArray(mxDOUBLE_CLASS, {1, 1}, true);
      default:
        return standin::makeString("1");
    }
  }

  // Any array at all.
  Array arbitrary() {
    const std::uint8_t c = in_.byte(), shape = in_.byte();
    const auto id = static_cast<mxClassID>(c % 17);
    const bool complex = (c & 0x80) != 0;
    std::vector<std::size_t> dims{static_cast<std::size_t>(shape % 9), static_cast<std::size_t>((shape >> 4) % 9)};
    if (shape & 0x08) dims.push_back(1 + in_.byte() % 4);
    if ((c & 0x40) && dims[0] == 0) dims[1] = 1000 + in_.byte() * 40;  // many columns of nothing
    Array a = standin::makeArray(id, dims, complex);
    const std::size_t bytes = mxGetNumberOfElements(a.get()) == 0 ? 0 : sizeOf(id) * mxGetNumberOfElements(a.get());
    auto* p = static_cast<unsigned char*>(mxGetData(a.get()));
    for (std::size_t i = 0; p != nullptr && i < bytes; ++i) p[i] = static_cast<unsigned char>(values_.next());
    return a;
  }

  static std::size_t sizeOf(mxClassID id) { return standin::elementSize(id); }

 private:
  // Floating-point arrays get values in 0..1 (`unit`) or any values;
  // other classes random bits.
  void fill(mxArray* a, bool unit) {
    const std::size_t n = mxGetNumberOfElements(a);
    const mxClassID id = mxGetClassID(a);
    if (id == mxSINGLE_CLASS || id == mxDOUBLE_CLASS) {
      for (std::size_t i = 0; i < n; ++i) set(a, i, unit ? values_.unit() : values_.single());
      return;
    }
    auto* p = static_cast<unsigned char*>(mxGetData(a));
    for (std::size_t i = 0; p != nullptr && i < n * sizeOf(id); ++i) p[i] = static_cast<unsigned char>(values_.next());
  }
  // A grey floating-point image: values as Values::grey gives them.
  void fillGrey(mxArray* a) {
    for (std::size_t i = 0, n = mxGetNumberOfElements(a); i < n; ++i) setValue(a, i, values_.grey());
  }
  static void set(mxArray* a, std::size_t i, float v) { setValue(a, i, v); }
  static void setValue(mxArray* a, std::size_t i, double v) {
    if (mxGetClassID(a) == mxSINGLE_CLASS)
      standin::data<float>(a)[i] = static_cast<float>(v);
    else
      standin::data<double>(a)[i] = v;
  }
  Reader& in_;
  Values& values_;
};

// With VELKOR_FUZZ_STATS set, the number of successful calls of each
// command, and of the failures with each sentence, are printed at exit, to
// see how deep the inputs reach and which refusals they meet. With
// VELKOR_FUZZ_TRACE set, every call of a program is printed as it is made.
struct Stats {
  std::map<std::string, std::size_t> ok, errors;
  std::size_t failed = 0;
  bool enabled = std::getenv("VELKOR_FUZZ_STATS") != nullptr;
  bool trace = std::getenv("VELKOR_FUZZ_TRACE") != nullptr;
  ~Stats() {
    if (!enabled) return;
    for (const auto& [name, count] : ok) std::fprintf(stderr, "ok %-20s %zu\n", name.c_str(), count);
    std::fprintf(stderr, "failed calls %zu:\n", failed);
    for (const auto& [text, count] : errors) std::fprintf(stderr, "  %8zu %s\n", count, text.c_str());
  }
  void count(const standin::Result& r, const std::string& name) {
    if (r.ok()) {
      ++ok[name];
      return;
    }
    ++failed;
    ++errors[*r.error];
  }
};
inline Stats& stats() {
  static Stats s;
  return s;
}

// What an upscaling instance answers for a fixed image: the error, or the
// bytes of the result.
struct Snapshot {
  std::optional<std::string> error;
  std::vector<std::uint8_t> result;
  bool operator==(const Snapshot& o) const { return error == o.error && result == o.result; }
};

class Session {
 public:
  Session(Target target, Reader& in) : target_(target), in_(in), values_(in.u32()) {
    for (Target t : kTargets)
      if (t != target) foreign_.push_back(t);
  }

  void run() {
    const std::uint8_t setup = in_.byte();
    if (setup & 1) makeForeign();
    for (int calls = 0; calls < 24 && !in_.empty(); ++calls) step();
    finish();
  }

 private:
  ModuleState& own() { return moduleState(target_); }
  // One of the other modules, chosen by `how`.
  ModuleState& foreign(unsigned how) { return moduleState(foreign_[how % foreign_.size()]); }

  void checkLocks() {
    for (Target t : kTargets) {
      const ModuleState& m = moduleState(t);
      FUZZ_CHECK(m.module.locks == static_cast<int>(m.live.size()));
    }
  }
  bool seenAnywhere(std::uint64_t value) const {
    for (Target t : kTargets)
      if (moduleState(t).seen(value)) return true;
    return false;
  }

  // A small valid model: no anchors, one hash bucket, patch side 1.
  std::vector<Array> smallModel() {
    ModelDraft m{};
    m.side = 1;
    m.stride = 1;
    m.counts = {0};
    m.starts = {0, 0};
    std::vector<Array> a;
    for (const velkor::ModelInput& in : velkor::kModelLayout) a.push_back(modelInput(in, m, 0));
    return a;
  }

  // A live instance of each other module, whose handles this module must
  // reject.
  void makeForeign() {
    for (Target t : foreign_) {
      ModuleState& m = moduleState(t);
      std::vector<Array> a;
      a.push_back(standin::makeString("new"));
      if (t == Target::Transform) {
        a.push_back(standin::makeDouble(1));
        a.push_back(standin::makeSingle(3, 1, {0.5f, -0.25f, 1.0f}));
      } else {
        for (Array& x : smallModel()) a.push_back(std::move(x));
        if (t == Target::Upscale) a.push_back(standin::makeDouble(2));  // scale
      }
      std::vector<const mxArray*> inputs;
      for (auto& x : a) inputs.push_back(x.get());
      standin::Result r = callModule(m, 1, inputs);
      FUZZ_CHECK(r.ok() && r.outputs.size() == 1);
      const std::uint64_t h = standin::values<std::uint64_t>(r.out(0)).at(0);
      FUZZ_CHECK(!seenAnywhere(h));
      m.live.push_back({h, 1, 1, t == Target::Upscale ? 2 : 1});
      checkLocks();
    }
  }

  // The command of a call: mostly a name of the target's list, sometimes changed.
  std::string chooseName(Array& command) {
    const std::vector<std::string>& names = commandNames(target_);
    const std::uint8_t c = in_.byte();
    const std::string& base = names[c % names.size()];
    std::string text = base;
    if (c < 208) {
      command = standin::makeString(text);
      return base;
    }
    switch (c % 12) {
      case 0:
      case 1: {  // one letter in the other case
        const std::size_t at = in_.byte() % text.size();
        text[at] = static_cast<char>(std::islower(static_cast<unsigned char>(text[at]))
                                         ? std::toupper(static_cast<unsigned char>(text[at]))
                                         : std::tolower(static_cast<unsigned char>(text[at])));
        break;
      }
      case 2:
        text.pop_back();
        break;
      case 3:
        text += ' ';
        break;
      case 4:
        text.resize(63, 'x');
        break;
      case 5:
        text.resize(64, 'x');
        break;
      case 6:
        text.clear();
        break;
      case 7:
        text += std::string(1, '\0') + "x";
        break;   // the host's copy ends at the NUL
      case 8: {  // arbitrary characters
        text.assign(in_.byte() % 70, ' ');
        for (char& ch : text) ch = static_cast<char>(in_.byte());
        break;
      }
      case 9:
        command = standin::makeDouble(3);
        return base;
      case 10: {  // a two-row character matrix
        command = standin::makeArray(mxCHAR_CLASS, {2, 3});
        auto* p = standin::data<mxChar>(command.get());
        for (int i = 0; i < 6; ++i) p[i] = static_cast<mxChar>("nbeswx"[i]);
        return base;
      }
      default:
        command = standin::makeCell();
        return base;
    }
    command = standin::makeString(text);
    return base;
  }

  // The command as the host hands it to the module: the characters up to the
  // first NUL of a char array of fewer than 64 characters, or nothing.
  static bool effectiveName(const mxArray* command, std::string& name) {
    if (mxGetClassID(command) != mxCHAR_CLASS || mxGetNumberOfElements(command) >= 64) return false;
    name.clear();
    const mxChar* p = standin::data<const mxChar>(command);
    for (std::size_t i = 0, n = mxGetNumberOfElements(command); i < n; ++i) {
      const char ch = static_cast<char>(p[i]);
      if (ch == '\0') break;
      name += ch;
    }
    return true;
  }

  // The index of the first model input of "new" (after the command) or
  // "addStage" (after the handle).
  static int firstModelIndex(const std::string& base) { return base == "addStage" ? 3 : 2; }
  // The index of a model input of "new" or "addStage".
  static int modelIndex(const std::string& base, velkor::ModelField field) {
    return firstModelIndex(base) + velkor::modelInput(field).position - 1;
  }
  static int expectedInputs(Target t, const std::string& base) {
    // The model's inputs after the command (and the handle of "addStage"),
    // then the scale of the whole-image module's "new".
    const int model = velkor::kModelInputCount;
    if (base == "new") return t == Target::Transform ? 3 : t == Target::SuperRes ? 1 + model : 2 + model;
    if (base == "addStage") return 2 + model;
    if (base == "backProject") return 6;
    if (base == "resize") return 4;
    if (base == "info") return 1;
    if (base == "applyTransfElement" || base == "revertTransfElement" || base == "backProjection") return 4;
    if (base == "delete" || base == "getDim" || base == "getSide") return 2;
    return 3;
  }
  // The inputs that decide how many values the command reads from the others.
  bool decidesSizes(const std::string& base, int index) const {
    if (base != "new" && base != "addStage") return index == 2;
    if (target_ == Target::Transform) return index == 2;
    using velkor::ModelField;
    return index == modelIndex(base, ModelField::anchorCount) || index == modelIndex(base, ModelField::hashBits) ||
           index == modelIndex(base, ModelField::side);
  }
  static int expectedOutputs(const std::string& base) {
    if (base == "delete" || configures(base)) return 0;
    if (base == "applyTransfPar") return 2;
    return 1;
  }

  Array handleVariant(std::uint8_t how, const Instance* chosen) {
    const std::uint64_t live = chosen ? chosen->value : 0;
    switch (how % 14) {
      case 0:
      case 1:
      case 2:
        return Arguments::uint64Scalar(live);
      case 3:
        return Arguments::uint64Scalar(pick(own().stale));
      case 4:
        return Arguments::uint64Scalar(0);
      case 5:
        return Arguments::uint64Scalar(in_.u64());
      case 6:
        return Arguments::uint64Scalar(live + static_cast<std::int8_t>(in_.byte()));
      case 7: {
        const ModuleState& m = foreign(how / 14u);
        return Arguments::uint64Scalar(m.live.empty() ? 0 : m.live.front().value);
      }
      case 8:
        return Arguments::uint64Scalar(pick(foreign(how / 14u).stale));
      case 9:
        return Arguments::uint64Scalar(live, mxDOUBLE_CLASS);
      case 10: {
        Array a = standin::makeArray(mxUINT64_CLASS, {1, 2});
        std::memcpy(mxGetData(a.get()), &live, 8);
        return a;
      }
      case 11:
        return Arguments::uint64Scalar(live, mxUINT64_CLASS, true);
      case 12:
        return standin::makeArray(mxUINT64_CLASS, {0, 0});
      default:
        return Arguments::uint64Scalar(live, mxINT64_CLASS);
    }
  }
  std::uint64_t pick(const std::vector<std::uint64_t>& v) { return v.empty() ? 0 : v[in_.byte() % v.size()]; }

  // The argument at `index` (from 2) that `base` expects, or nearly.
  Array expected(const std::string& base, int index, const Instance* chosen, const ModelDraft& model,
                 std::int32_t newSide, bool& exact) {
    const std::uint8_t how = in_.byte();
    const bool change = how >= 200;
    argExact_ = !change && (base == "new" || chosen != nullptr);
    // A changed image of the upscaling module leaves the call exact: what
    // the module must answer for it is known.
    if (target_ == Target::Upscale && index == 3 && takesImage(base))
      return imageArgument(base, chosen, change ? how % 10 : -1);
    // So do the changed inputs of "shrink", "backProject" and
    // "backProjection": each says how the module must refuse it.
    if (target_ == Target::Upscale && index >= 3 && (base == "shrink" || base == "backProject"))
      return planeArgument(base, index, chosen, how, change);
    if (target_ == Target::Upscale && index >= 3 && base == "resize") return resizeArgument(index, how, change);
    if (target_ == Target::Upscale && index >= 3 && base == "backProjection")
      return index == 3 ? Arguments::rounds(how, false, say::kRoundsInvalid, refusals_[3])
                        : Arguments::step(how, say::kRoundStepInvalid, refusals_[4]);
    if (target_ == Target::Upscale && index == 3 && base == "threads") return Arguments::threads(how, refusals_[3]);
    if (change) exact = false;
    using Shape = Arguments::Shape;
    if (base == "new") {
      if (target_ == Target::Transform) {
        if (index == 2)
          return Arguments::scalar(newSide, how, velkor::support::scalarRange(say::Model::side), mustFail_);
        Array f = Arguments::singles({3, static_cast<std::size_t>(newSide) * newSide}, values_);
        return change ? Arguments::nearly(std::move(f), how, Shape::Sized, mustFail_, tooFew_) : std::move(f);
      }
      if (index == firstModelIndex(base) + velkor::kModelInputCount)
        return Arguments(in_, values_).scale(how, mustFail_);
      return modelInput(velkor::kModelLayout[index - firstModelIndex(base)], model, how);
    }
    if (index == 2) return handleVariant(change ? how : 0, chosen);
    // The stage's model, drawn as "new"'s, one input further on.
    if (base == "addStage") return modelInput(velkor::kModelLayout[index - firstModelIndex(base)], model, how);
    const std::size_t dim = chosen ? static_cast<std::size_t>(chosen->dim) : in_.byte() % 10;
    Array a;
    Shape shape = Shape::Sized;
    if (base == "upscaleImagePar" && index == 3) {
      a = Arguments::singles({in_.byte() % 24u, in_.byte() % 24u}, values_);
      shape = Shape::Image;
    } else if (base == "applyTransfPar" && index == 3) {
      a = Arguments::singles({dim, in_.byte() % 20u}, values_);
      shape = Shape::Batch;
    } else if ((base == "applyTransfElement" || base == "revertTransfElement") && index == 3) {
      a = standin::makeBytes(in_.byte() & 1 ? mxLOGICAL_CLASS : mxUINT8_CLASS, 4, 1,
                             {in_.byte(), in_.byte(), in_.byte(), in_.byte()});
    } else {
      a = Arguments::singles({dim, 1}, values_);
    }
    // Only a live instance tells how many values its commands read.
    return change ? Arguments::nearly(std::move(a), how, shape, mustFail_, tooFew_) : std::move(a);
  }

  // The image of an upscaling command, sized for the scale of the chosen
  // instance; `variant` -1 keeps it as the command expects.
  Array imageArgument(const std::string& base, const Instance* chosen, int variant) {
    const std::size_t limit = Arguments::imageSideLimit(chosen ? chosen->scale : 1);
    const std::size_t rows = 1 + in_.byte() % limit, cols = 1 + in_.byte() % limit;
    const std::uint8_t c = in_.byte();
    Arguments args(in_, values_);
    ImageArgument img = base == "upscale"   ? args.upscaleImage(rows, cols, c, variant)
                        : base == "enlarge" ? args.enlargePlane(rows, cols, c, variant)
                                            : args.colourImage(rows, cols, c, variant);
    imageRefusal_ = img.refusal;
    rangeRefusal_ = img.rangeRefusal;
    return std::move(img.array);
  }

  // The inputs of "shrink" and "backProject" from 3, for the scale of the
  // chosen instance. "shrink" takes a plane of 1 to 24 rows and columns
  // (1 to 8 from a scale of 17, 1 to 3 beyond 64); "backProject" a low-
  // resolution plane sized as an image of the instance, so that the refined
  // plane, scale times its sides, is at most 12 x 12 up to a scale of 12
  // and 64 x 64 up to 64. Beyond, the refined plane cannot be that large
  // and is drawn small, which the module must refuse. Its rounds are 0 to
  // 3, or 1000 when the refined plane has at most 16 values.
  Array planeArgument(const std::string& base, int index, const Instance* chosen, std::uint8_t how, bool change) {
    const std::int64_t scale = chosen ? chosen->scale : 1;
    Arguments args(in_, values_);
    if (base == "shrink") {
      const std::size_t limit = scale <= 16 ? 24 : scale <= 64 ? 8 : 3;
      const std::size_t rows = 1 + in_.byte() % limit, cols = 1 + in_.byte() % limit;
      ImageArgument img = args.enlargePlane(rows, cols, in_.byte(), change ? how % 8 : -1, say::kPlaneEmpty);
      refusals_[3] = img.refusal;
      return std::move(img.array);
    }
    if (!lowSize_) {
      const std::size_t limit = Arguments::imageSideLimit(scale);
      lowSize_ = {1 + in_.byte() % limit, 1 + in_.byte() % limit};
    }
    const auto [m, n] = *lowSize_;
    const bool matchable = static_cast<std::uint64_t>(scale) * std::max(m, n) <= 64;
    switch (index) {
      case 3: {
        std::size_t rows = m * static_cast<std::size_t>(scale), cols = n * static_cast<std::size_t>(scale);
        if (!matchable) {
          rows = 1 + in_.byte() % 4, cols = 1 + in_.byte() % 4;
          sizeRefusal_ = say::kRefinedSize;
        }
        ImageArgument img = args.refinedPlane(rows, cols, m, n, in_.byte(), change ? how % 10 : -1, sizeRefusal_);
        refusals_[3] = img.refusal;
        return std::move(img.array);
      }
      case 4: {
        ImageArgument img = args.lowResPlane(m, n, in_.byte(), change ? how % 7 : -1);
        refusals_[4] = img.refusal;
        return std::move(img.array);
      }
      case 5: {
        const bool thousand = matchable && m * n * static_cast<std::size_t>(scale * scale) <= 16;
        return Arguments::rounds(how, thousand, say::kIterationsInvalid, refusals_[5]);
      }
      default:
        return Arguments::step(how, say::kStepInvalid, refusals_[6]);
    }
  }

  // The inputs of "resize": an image of 1 to 8 rows and columns (now and
  // then up to 24, for shrinks over many taps), then the size, drawn for
  // the image's sides (or, when the image was not drawn as expected, for
  // sides drawn here).
  Array resizeArgument(int index, std::uint8_t how, bool change) {
    Arguments args(in_, values_);
    if (index == 3) {
      const std::size_t limit = in_.byte() < 224 ? 8 : 24;
      resizeFrom_ = {1 + in_.byte() % limit, 1 + in_.byte() % limit};
      ImageArgument img = args.resizeImage(resizeFrom_->first, resizeFrom_->second, in_.byte(), change ? how % 9 : -1);
      refusals_[3] = img.refusal;
      return std::move(img.array);
    }
    if (!resizeFrom_) resizeFrom_ = {1 + in_.byte() % 8, 1 + in_.byte() % 8};
    return args.resizeSize(how, resizeFrom_->first, resizeFrom_->second, refusals_[4]);
  }

  // Model input `in` of the draft: a scalar as the draft has it, or a table
  // of exactly the values the model reads, as many as the table's count
  // gives for the draft's sizes. Tables other than the bucket tables hold
  // values of a sequence seeded by the draft and the input.
  Array modelInput(const velkor::ModelInput& in, const ModelDraft& m, std::uint8_t how) {
    using velkor::ModelField;
    const ModelField field = static_cast<ModelField>(in.position - 1);
    if (in.kind == velkor::ModelValue::kScalar)
      return Arguments::scalar(m.scalar(in), how, velkor::support::scalarRange(static_cast<say::Model>(field)),
                               mustFail_);
    const bool change = how >= 200;
    Array a;
    if (field == ModelField::bucketCounts || field == ModelField::bucketStarts) {
      const bool counts = field == ModelField::bucketCounts;
      std::vector<std::int32_t> t = counts ? m.counts : m.starts;
      if (change && how % 3 == 0) {  // a table entry that breaks the bucket contract
        const std::size_t at = in_.byte() % t.size();
        const std::int32_t bad[] = {-1, m.anchorCount, m.anchorCount + 1, std::numeric_limits<std::int32_t>::max(),
                                    std::numeric_limits<std::int32_t>::min()};
        t[at] = bad[in_.byte() % 5];
        if (!velkor::support::bucketsInside(counts ? t : m.counts, counts ? m.starts : t, m.anchorCount))
          tooFew_ = true;  // refused as long as the model's sizes are the draft's
        return Arguments::int32s(t);
      }
      a = Arguments::int32s(t);
    } else {
      Values v(m.seed + static_cast<std::uint32_t>(in.position));
      a = Arguments::singles({1, static_cast<std::size_t>(in.count(m.sizes()))}, v);
    }
    return change ? Arguments::nearly(std::move(a), how, Arguments::Shape::Sized, mustFail_, tooFew_) : std::move(a);
  }

  // Only the upscaling target draws faults.
  Faults drawFaults() {
    Faults f;
    if (target_ != Target::Upscale) return f;
    const std::uint8_t k = in_.byte();
    if (k < 216) return f;
    const std::uint8_t n = in_.byte();
    if (k & 1)
      f.interruptAfter = (n & 0x80) ? n % 64 : n % 4;
    else
      f.refuseAfter = n % 32;
    return f;
  }

  // Calls the module and checks what holds of every call: a failure leaves
  // no outputs; "Not enough memory" comes only from a refused allocation
  // and the interrupt's sentence only after the host answered yes; either
  // of these ends the call; every error has the identifier of its kind.
  standin::Result callModule(ModuleState& m, int nlhs, const std::vector<const mxArray*>& inputs,
                             const Faults& faults = {}) {
    Allocations::reset();
    Allocations::refuseAfter(faults.refuseAfter);
    standin::interruptAfterPolls(faults.interruptAfter);
    standin::Result r = standin::call(m.module, nlhs, inputs);
    standin::interruptAfterPolls(-1);
    const bool refused = Allocations::refused();
    Allocations::reset();
    const bool yes = faults.interruptAfter >= 0 && r.interruptPolls > faults.interruptAfter;

    last() = {inputs, nlhs, r.error, r.errorId, r.interruptPolls, faults, refused};
    gDescribeCall = [] { describe(last()); };
    const bool outOfMemory = !r.ok() && *r.error == say::kOutOfMemory;
    const bool interrupted = !r.ok() && *r.error == say::kInterrupted;
    FUZZ_CHECK(r.ok() || r.outputs.empty());
    FUZZ_CHECK(!outOfMemory || refused);
    FUZZ_CHECK(!interrupted || yes);
    FUZZ_CHECK(r.ok() ? r.errorId.empty() : r.errorId == say::identifierOf(*r.error));
    if (refused || yes) FUZZ_CHECK(outOfMemory || interrupted);
    return r;
  }

  // What the shared command loop must answer before any command of the
  // module reads its inputs, or null: the command must be text; "new" must
  // have one output and, in the whole-image module, at most 16 inputs;
  // "info" no inputs after the command and at most six outputs; every
  // other command needs a live handle of this module as input 2, which is
  // checked before the command's name is looked at; and a command of the
  // module takes at most its count of inputs (where it has one: only the
  // whole-image module's commands do), then at most its count of outputs.
  const char* dispatchRefusal(bool isText, const std::string& name, int nlhs,
                              const std::vector<const mxArray*>& inputs) {
    const int nrhs = static_cast<int>(inputs.size());
    if (inputs.empty() || !isText) return say::kCommandNotString;
    if (name == "new") {
      if (nlhs != 1) return say::kNewOneOutput;
      if (target_ == Target::Upscale && nrhs > say::kNewMostInputs) return say::kNewTooManyInputs;
      return nullptr;
    }
    if (name == "info") {
      if (nrhs != 1) return say::kInfoInputs;
      return nlhs > say::kInfoMostOutputs ? say::kInfoOutputs : nullptr;
    }
    if (inputs.size() < 2) return say::kNoHandle;
    const mxArray* h = inputs[1];
    if (mxGetClassID(h) != mxUINT64_CLASS || mxGetNumberOfElements(h) != 1 || mxIsComplex(h))
      return say::kNotUint64Scalar;
    if (own().find(standin::values<std::uint64_t>(h)[0]) == nullptr) return say::kHandleNotValid;
    if (name == "delete") return nullptr;
    const say::CommandCounts* counts = countsOf(target_, name);
    if (counts == nullptr) return say::kUnknownCommand;
    if (counts->inputs != say::kAnyInputs && nrhs > counts->inputs) return counts->tooManyInputs;
    if (nlhs > counts->outputs) return counts->tooManyOutputs;
    return nullptr;
  }

  void step() {
    const std::size_t baseline = standin::liveArrays();
    Array command;
    const std::string base = chooseName(command);
    std::string name;
    const bool isText = effectiveName(command.get(), name);
    // A call that the module must answer: its own command, exactly as
    // expected, with every input it reads as expected.
    bool exact = isText && name == base && isCommandOf(target_, base);
    // Set when an argument is one the command must refuse; tooFew_ when it
    // must be refused as long as the inputs that decide the sizes (the
    // handle, or the side, anchor count and hash bits of "new") were made
    // as expected, which sizesExact tells.
    mustFail_ = false;
    tooFew_ = false;
    imageRefusal_ = rangeRefusal_ = nullptr;
    std::fill(std::begin(refusals_), std::end(refusals_), nullptr);
    sizeRefusal_ = nullptr;
    lowSize_.reset();
    resizeFrom_.reset();
    bool sizesExact = true;

    // Mostly the counts the command takes; now and then one or two inputs
    // or outputs more (the whole-image module refuses any input beyond
    // those a command takes, up to 16 for "new" and "addStage"), or any
    // count up to 16.
    const std::uint8_t outs = in_.byte(), ins = in_.byte();
    const int nlhs = outs < 160 ? expectedOutputs(base) : outs < 176 ? expectedOutputs(base) + 1 + outs % 2 : outs % 17;
    const int nrhs = ins < 176   ? expectedInputs(target_, base)
                     : ins < 192 ? expectedInputs(target_, base) + 1 + ins % 2
                                 : ins % 17;
    if (base == "new" && nlhs != 1) exact = false;
    if (nrhs < expectedInputs(target_, base)) exact = false;

    const Instance* chosen = own().live.empty() ? nullptr : &own().live[in_.byte() % own().live.size()];
    if (base != "new" && base != "info" && chosen == nullptr) exact = false;
    const ModelDraft model = ModelDraft::from(in_);
    const std::int32_t newSide = in_.byte() % 7;

    std::vector<Array> arrays;
    arrays.push_back(std::move(command));
    for (int index = 2; index <= nrhs; ++index) {
      const std::uint8_t kind = in_.byte();
      const bool arbitrary = index > expectedInputs(target_, base) || kind >= 224;
      if (arbitrary) {
        if (index <= expectedInputs(target_, base)) exact = false;
        Arguments args(in_, values_);
        arrays.push_back(args.arbitrary());
      } else {
        arrays.push_back(expected(base, index, chosen, model, newSide, exact));
      }
      if (decidesSizes(base, index) && (arbitrary || !argExact_)) sizesExact = false;
    }
    std::vector<const mxArray*> inputs;
    for (int i = 0; i < nrhs; ++i) inputs.push_back(arrays[static_cast<std::size_t>(i)].get());
    const Faults faults = drawFaults();
    // What the instance of a command that changes it gives before the call,
    // to compare with afterwards; and what every input holds, which no
    // command may change.
    const char* refusal = dispatchRefusal(isText, name, nlhs, inputs);
    // A call refused for its counts reads no input: what its inputs would
    // give does not matter.
    if (refusal != nullptr) exact = false;
    std::optional<Snapshot> before;
    if (target_ == Target::Upscale && isText && configures(name) && refusal == nullptr)
      before = snapshot(instanceAt(inputs));
    std::vector<std::vector<std::uint8_t>> held;
    for (const mxArray* a : inputs) held.push_back(bytesOf(a));

    const std::size_t withInputs = standin::liveArrays();
    standin::Result r = callModule(own(), nlhs, inputs, faults);
    FUZZ_CHECK(standin::liveArrays() == withInputs + r.outputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) FUZZ_CHECK(bytesOf(inputs[i]) == held[i]);
    FUZZ_CHECK(r.outputs.size() <= static_cast<std::size_t>(std::max(nlhs, 1)));
    if (refusal != nullptr) FUZZ_CHECK(!r.ok() && *r.error == refusal);
    if (exact) checkExact(name, inputs, r, faults);
    if ((mustFail_ || (tooFew_ && sizesExact)) && isText && name == base) FUZZ_CHECK(!r.ok());
    stats().count(r, name);
    if (stats().trace) describe(last());

    if (!r.ok()) {
      // Every error is one of the module's own fixed sentences.
      FUZZ_CHECK(ownSentences(target_).count(*r.error) == 1);
      FUZZ_CHECK(r.warnings.empty());
      // A call cut short keeps its instance usable.
      const bool cutShort = *r.error == say::kOutOfMemory || *r.error == say::kInterrupted;
      if (cutShort && name != "new") probe(standin::values<std::uint64_t>(inputs[1])[0]);
      // A refused stage or setting of the rounds leaves the instance as it
      // was: it gives the same answer, to the bit.
      if (before) FUZZ_CHECK(snapshot(instanceAt(inputs)) == *before);
    } else {
      FUZZ_CHECK(isText && isCommandOf(target_, name));
      checkSuccess(name, nlhs, inputs, r, before);
    }
    checkLocks();
    r.outputs.clear();
    inputs.clear();
    arrays.clear();
    FUZZ_CHECK(standin::liveArrays() == baseline);
  }

  // A call of the module's own command with a live handle (or "new" or
  // "info"), its counts of inputs and outputs, and every input as expected,
  // save perhaps an upscaling command's image or scalars: the answer is
  // known. Without a fault the call succeeds, except that an upscaling
  // command refuses its image, a floating-point RGB image outside 0..1, or
  // a floating-point grey image with a value beyond 1e15 in magnitude, in
  // that order, and a job beyond the allocation cap may run out of memory.
  // Those refusals come before the job starts, so they hold whatever fault
  // was drawn.
  void checkExact(const std::string& name, const std::vector<const mxArray*>& inputs, const standin::Result& r,
                  const Faults& faults) {
    const char* refusal = nullptr;
    bool mayRunOut = faults.any();
    if (target_ == Target::Upscale && takesImage(name)) {
      const mxArray* img = inputs[2];
      const Instance& inst = instanceAt(inputs);
      const std::uint64_t scale = static_cast<std::uint64_t>(inst.scale);
      const std::uint64_t rows = mxGetDimensions(img)[0], cols = mxGetDimensions(img)[1];
      if (imageRefusal_ != nullptr)
        refusal = imageRefusal_;
      else if (rangeRefusal_ != nullptr)
        refusal = rangeRefusal_;
      else if (name == "upscale" && hugeValue(img))
        refusal = say::kImageHuge;
      else if (name == "upscale" && !fitsCap(rows * scale, cols * scale, jobThreads(inst.threads)))
        mayRunOut = true;
      else if (name == "enlarge" && !fitsEnlargeCap(rows, cols, scale))
        mayRunOut = true;
    } else if (target_ == Target::Upscale && name == "shrink") {
      const std::uint64_t scale = static_cast<std::uint64_t>(instanceAt(inputs).scale);
      refusal = refusals_[3];
      if (refusal == nullptr && !fitsShrinkCap(mxGetM(inputs[2]), mxGetN(inputs[2]), scale)) mayRunOut = true;
    } else if (target_ == Target::Upscale && name == "backProject") {
      // In the order the module checks them: each plane, their sizes, the
      // rounds and the step.
      const Instance& inst = instanceAt(inputs);
      const std::uint64_t scale = static_cast<std::uint64_t>(inst.scale);
      for (const char* r : {refusals_[3], refusals_[4], sizeRefusal_, refusals_[5], refusals_[6]})
        if (refusal == nullptr) refusal = r;
      if (refusal == nullptr &&
          !fitsCap(mxGetM(inputs[3]) * scale, mxGetN(inputs[3]) * scale, jobThreads(inst.threads)))
        mayRunOut = true;
    } else if (target_ == Target::Upscale && name == "resize") {
      // The image, the size, then the values in all; the module's tables
      // are made before its memory check, so a size far beyond the cap is
      // refused by the allocation of its tables.
      refusal = refusals_[3] != nullptr ? refusals_[3] : refusals_[4];
      if (refusal == nullptr) {
        const ResizeJob job(inputs[2], inputs[3]);
        if (job.values() > 281474976710656.0)
          refusal = say::kResizeTooLarge;
        else if (hugeValue(inputs[2]))
          refusal = say::kResizeHuge;
        else if (!fitsResizeCap(job.m, job.n, mxGetClassID(inputs[2]), job.rows, job.cols))
          mayRunOut = true;
      }
    } else if (target_ == Target::Upscale && name == "backProjection") {
      refusal = refusals_[3] != nullptr ? refusals_[3] : refusals_[4];
      if (refusal == nullptr && !roundsStayFinite(mxGetScalar(inputs[2]), mxGetScalar(inputs[3])))
        refusal = say::kRoundStepGrowth;
    } else if (target_ == Target::Upscale && name == "threads") {
      refusal = refusals_[3];
    }
    // A model's tables may carry the job beyond single precision (values
    // up to 3e38 among them): the job then says so, for an image without
    // NaN, instead of giving an image.
    const bool mayOverflow = target_ == Target::Upscale && name == "upscale" && r.error &&
                             *r.error == say::kUpscaleNonFinite && !anyNaN(inputs[2]);
    if (refusal != nullptr)
      FUZZ_CHECK(!r.ok() && *r.error == refusal);
    else if (mayOverflow)
      return;
    else if (!mayRunOut)
      FUZZ_CHECK(r.ok());
    else
      FUZZ_CHECK(r.ok() || *r.error == say::kOutOfMemory || *r.error == say::kInterrupted);
  }

  // Whether rounds of back-projection stay within single precision as the
  // module holds them: max(1, |1 - step|)^rounds at most 1e23, the step
  // as single precision holds it.
  static bool roundsStayFinite(double rounds, double step) {
    const double growth = std::fabs(1.0 - static_cast<double>(static_cast<float>(step)));
    return rounds <= 0 || growth <= 1.0 || rounds * std::log10(growth) <= 23.0;
  }

  // Whether an array of a floating-point class holds a NaN.
  static bool anyNaN(const mxArray* a) {
    const mxClassID id = mxGetClassID(a);
    if (id != mxSINGLE_CLASS && id != mxDOUBLE_CLASS) return false;
    for (std::size_t i = 0, n = mxGetNumberOfElements(a); i < n; ++i)
      if (std::isnan(valueAt(a, i))) return true;
    return false;
  }

  // Whether a floating-point grey image holds a value (Inf included) of
  // magnitude above 1e15, which "upscale" refuses; NaN is no such value.
  // Worked out in double: no single lies at 1e15 itself, so each class is
  // held to the bound as it stands.
  static bool hugeValue(const mxArray* img) {
    const mxClassID id = mxGetClassID(img);
    if (id != mxSINGLE_CLASS && id != mxDOUBLE_CLASS) return false;
    for (std::size_t i = 0, n = mxGetNumberOfElements(img); i < n; ++i)
      if (std::fabs(valueAt(img, i)) > 1e15) return true;
    return false;
  }

  // The live instance whose handle is input 2 of a call.
  const Instance& instanceAt(const std::vector<const mxArray*>& inputs) {
    const Instance* inst = own().find(standin::values<std::uint64_t>(inputs.at(1))[0]);
    FUZZ_CHECK(inst != nullptr);
    return *inst;
  }

  void checkSuccess(const std::string& name, int nlhs, const std::vector<const mxArray*>& inputs,
                    const standin::Result& r, const std::optional<Snapshot>& before) {
    // No command succeeds with more inputs or outputs than it takes.
    const int nrhs = static_cast<int>(inputs.size());
    if (const say::CommandCounts* counts = countsOf(target_, name)) {
      FUZZ_CHECK(nlhs <= counts->outputs);
      FUZZ_CHECK(counts->inputs == say::kAnyInputs || nrhs <= counts->inputs);
    }
    if (name == "info") {
      checkInfo(nlhs, nrhs, r);
      return;
    }
    if (name == "new") {
      FUZZ_CHECK(r.outputs.size() == 1 && r.warnings.empty() && nlhs == 1);
      if (target_ == Target::Upscale) {
        // The scale: a whole number from 1 to 100, not logical.
        FUZZ_CHECK(nrhs <= say::kNewMostInputs);
        const mxArray* scale = inputs.at(15);
        const double value = mxGetScalar(scale);
        FUZZ_CHECK(mxGetClassID(scale) != mxLOGICAL_CLASS && !mxIsComplex(scale) && mxGetNumberOfElements(scale) == 1);
        FUZZ_CHECK(value >= 1 && value <= say::kMostScale && value == std::trunc(value));
      }
      const mxArray* h = r.out(0);
      FUZZ_CHECK(mxGetClassID(h) == mxUINT64_CLASS && mxGetNumberOfElements(h) == 1 && !mxIsComplex(h));
      const std::uint64_t value = standin::values<std::uint64_t>(h)[0];
      FUZZ_CHECK(!seenAnywhere(value));
      own().live.push_back({value, -1, -1, 1});
      resolveShape(own().live.back(), inputs);
      probe(value);
      return;
    }
    // Any other success needs a live handle of this module as input 2.
    FUZZ_CHECK(inputs.size() >= 2);
    const mxArray* h = inputs[1];
    FUZZ_CHECK(mxGetClassID(h) == mxUINT64_CLASS && mxGetNumberOfElements(h) == 1 && !mxIsComplex(h));
    const Instance live = instanceAt(inputs);
    if (name == "delete") {
      FUZZ_CHECK(r.outputs.empty());
      const bool extra = nlhs != 0 || inputs.size() != 2;
      FUZZ_CHECK(r.warnings.size() == (extra ? 1u : 0u));
      own().retire(live.value);
      return;
    }
    if (configures(name)) {
      FUZZ_CHECK(r.outputs.empty() && r.warnings.empty() && before);
      Instance& inst = *own().find(live.value);
      if (name == "addStage") {
        // Every stage the module accepts can be used by a pass. It comes
        // with no rounds after it.
        inst.rounds = 0;
        inst.stepBits = 0x3F800000u;
        probe(inst.value);
        return;
      }
      if (name == "threads") {
        // The snapshot runs on one thread unless the instance asks for
        // more, and only one thread against more than one may change the
        // pass's result: the same answer to the bit while that stays.
        const double count = mxGetScalar(inputs[2]);
        FUZZ_CHECK(mxGetClassID(inputs[2]) != mxLOGICAL_CLASS);
        FUZZ_CHECK(count >= 0 && count <= 1024 && count == std::trunc(count));
        const bool several = inst.threads > 1;
        inst.threads = static_cast<std::int32_t>(count);
        if (several == (inst.threads > 1))
          FUZZ_CHECK(snapshot(inst) == *before);
        else
          probe(inst.value);
        return;
      }
      const double rounds = mxGetScalar(inputs[2]);
      const float step = static_cast<float>(mxGetScalar(inputs[3]));
      FUZZ_CHECK(mxGetClassID(inputs[2]) != mxLOGICAL_CLASS && mxGetClassID(inputs[3]) != mxLOGICAL_CLASS);
      FUZZ_CHECK(rounds >= 0 && rounds <= 1000 && rounds == std::trunc(rounds) && std::isfinite(step));
      std::uint32_t stepBits;
      std::memcpy(&stepBits, &step, 4);
      // The rounds are those after the stage added last. No rounds there,
      // before and after, or the same rounds again: the same answer to the
      // bit. Any other rounds must leave the job working.
      const bool same = (inst.rounds == 0 && rounds == 0) || (inst.rounds == rounds && inst.stepBits == stepBits);
      inst.rounds = static_cast<std::int32_t>(rounds);
      inst.stepBits = stepBits;
      if (same)
        FUZZ_CHECK(snapshot(inst) == *before);
      else
        probe(inst.value);
      return;
    }
    FUZZ_CHECK(r.warnings.empty() && r.outputs.size() >= 1);
    const mxArray* out = r.out(0);
    const std::size_t dim = static_cast<std::size_t>(live.dim);
    if (name == "getDim" || name == "getSide") {
      FUZZ_CHECK(mxGetClassID(out) == mxINT32_CLASS && mxGetNumberOfElements(out) == 1);
      FUZZ_CHECK(standin::values<std::int32_t>(out)[0] == (name == "getDim" ? live.dim : live.side));
    } else if (name == "obtainTransfElement") {
      FUZZ_CHECK(mxGetClassID(out) == mxLOGICAL_CLASS && mxGetM(out) == 4 && mxGetN(out) == 1);
      for (std::uint8_t b : standin::values<std::uint8_t>(out)) FUZZ_CHECK(b <= 1);
    } else if (name == "applyTransfElement" || name == "revertTransfElement") {
      FUZZ_CHECK(mxGetClassID(out) == mxSINGLE_CLASS && mxGetM(out) == dim && mxGetN(out) == 1);
    } else if (name == "applyTransfPar") {
      // Only a dim x N batch is taken: one patch per column.
      const std::size_t n = mxGetN(inputs[2]);
      FUZZ_CHECK(mxGetNumberOfDimensions(inputs[2]) == 2 && mxGetM(inputs[2]) == dim);
      FUZZ_CHECK(mxGetClassID(out) == mxSINGLE_CLASS && mxGetM(out) == dim && mxGetN(out) == n);
      FUZZ_CHECK(r.outputs.size() == (nlhs >= 2 ? 2u : 1u));
      if (nlhs >= 2) {
        const mxArray* flags = r.out(1);
        FUZZ_CHECK(mxGetClassID(flags) == mxLOGICAL_CLASS && mxGetM(flags) == 4 && mxGetN(flags) == n);
        for (std::uint8_t b : standin::values<std::uint8_t>(flags)) FUZZ_CHECK(b <= 1);
      }
    } else if (name == "upscaleImagePar") {
      FUZZ_CHECK(r.outputs.size() == 1);
      FUZZ_CHECK(mxGetClassID(out) == mxSINGLE_CLASS && mxGetM(out) == mxGetM(inputs[2]) &&
                 mxGetN(out) == mxGetN(inputs[2]));
    } else if (name == "resize") {
      FUZZ_CHECK(r.outputs.size() == 1 && inputs.size() == 4);
      checkResize(inputs[2], inputs[3], out);
    } else if (name == "backProject") {
      FUZZ_CHECK(r.outputs.size() == 1 && inputs.size() >= 6);
      FUZZ_CHECK(mxGetClassID(inputs[4]) != mxLOGICAL_CLASS && mxGetClassID(inputs[5]) != mxLOGICAL_CLASS);
      checkProjection(inputs[2], inputs[3], mxGetScalar(inputs[4]), out, static_cast<std::size_t>(live.scale));
    } else {
      FUZZ_CHECK(r.outputs.size() == 1 && inputs.size() >= 3);
      checkImageResult(name, inputs[2], out, static_cast<std::size_t>(live.scale));
    }
  }

  // The answer of "info": the level the core runs at, the best one, the
  // levels built (text, separated by spaces, the other two among them), the
  // threads a call runs on by default, and the bytes a call may still ask
  // for, as many of these as were asked for (at least one).
  static void checkInfo(int nlhs, int nrhs, const standin::Result& r) {
    FUZZ_CHECK(nrhs == 1 && nlhs <= say::kInfoMostOutputs && r.warnings.empty());
    FUZZ_CHECK(r.outputs.size() == static_cast<std::size_t>(std::max(nlhs, 1)));
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < r.outputs.size() && k < 3; ++k) {
      const mxArray* a = r.out(k);
      FUZZ_CHECK(mxGetClassID(a) == mxCHAR_CLASS && mxGetM(a) == 1 && mxGetNumberOfDimensions(a) == 2);
      std::string text;
      const mxChar* p = standin::data<const mxChar>(a);
      for (std::size_t i = 0, n = mxGetNumberOfElements(a); i < n; ++i) text += static_cast<char>(p[i]);
      FUZZ_CHECK(!text.empty() && text.find('\0') == std::string::npos);
      texts.push_back(text);
    }
    if (texts.size() == 3) {
      std::set<std::string> built;
      for (std::size_t at = 0; at <= texts[2].size();) {
        const std::size_t end = std::min(texts[2].find(' ', at), texts[2].size());
        FUZZ_CHECK(end > at);  // no empty name
        built.insert(texts[2].substr(at, end - at));
        at = end + 1;
      }
      FUZZ_CHECK(built.count(texts[0]) == 1 && built.count(texts[1]) == 1);
    }
    for (std::size_t k = 3; k < r.outputs.size() && k < 5; ++k) {
      const mxArray* a = r.out(k);
      FUZZ_CHECK(mxGetClassID(a) == mxDOUBLE_CLASS && mxGetNumberOfElements(a) == 1 && !mxIsComplex(a));
    }
    if (r.outputs.size() >= 6) {
      // The limits, in the order "info" documents them.
      const mxArray* a = r.out(5);
      FUZZ_CHECK(mxGetClassID(a) == mxDOUBLE_CLASS && mxGetNumberOfElements(a) == 5 && !mxIsComplex(a));
      const double* v = standin::data<const double>(a);
      FUZZ_CHECK(v[0] == velkor::limits::kMaxThreads && v[1] == velkor::limits::kMaxRounds &&
                 v[2] == velkor::limits::kMaxHashBits && v[3] == velkor::limits::kMaxScale &&
                 v[4] == static_cast<double>(velkor::limits::kMaxValues));
    }
    if (r.outputs.size() >= 4) FUZZ_CHECK(mxGetScalar(r.out(3)) == omp_get_max_threads());
    if (r.outputs.size() >= 5) {
      // What the system can give and what is left under the process's
      // limits move with the use of every process; with no limits set it
      // is what the system can give, which other processes move by a
      // little between the call and this check.
      const std::uint64_t now = velkor::memoryAvailable();
      const double memory = mxGetScalar(r.out(4));
      FUZZ_CHECK(memory > 0 && memory == std::trunc(memory));
      if (memoryUnlimited())
        FUZZ_CHECK(std::fabs(memory - static_cast<double>(now)) <= 0.05 * static_cast<double>(now));
    }
  }
  // Whether neither the address space nor the data segment of the process
  // has a limit, so that the memory a call may ask for stays the same.
  static bool memoryUnlimited() {
    rlimit space{}, data{};
    return getrlimit(RLIMIT_AS, &space) == 0 && getrlimit(RLIMIT_DATA, &data) == 0 && space.rlim_cur == RLIM_INFINITY &&
           data.rlim_cur == RLIM_INFINITY;
  }

  // The result of "backProject": single, the refined plane's size, which is
  // scale times the low-resolution plane's sides; after no rounds the
  // refined plane itself, bit for bit.
  static void checkProjection(const mxArray* refined, const mxArray* low, double rounds, const mxArray* out,
                              std::size_t scale) {
    FUZZ_CHECK(mxGetClassID(refined) == mxSINGLE_CLASS && mxGetClassID(low) == mxSINGLE_CLASS);
    FUZZ_CHECK(mxGetNumberOfDimensions(refined) == 2 && mxGetNumberOfDimensions(low) == 2);
    FUZZ_CHECK(mxGetM(low) > 0 && mxGetN(low) > 0);
    FUZZ_CHECK(mxGetM(refined) == mxGetM(low) * scale && mxGetN(refined) == mxGetN(low) * scale);
    FUZZ_CHECK(mxGetClassID(out) == mxSINGLE_CLASS && !mxIsComplex(out) && mxGetNumberOfDimensions(out) == 2);
    FUZZ_CHECK(mxGetM(out) == mxGetM(refined) && mxGetN(out) == mxGetN(refined));
    if (rounds == 0) FUZZ_CHECK(bytesOf(out) == bytesOf(refined));
  }

  // The result of an upscaling command, from the image it was given.
  // "upscale": the class of the image, scale times its rows and columns,
  // grey or RGB as it was, and when a floating-point image lies in 0..1 so
  // does the result. "enlarge": single, scale times the plane's sides, and
  // by a scale of 1 the plane itself, bit for bit. The colour conversions:
  // single, the size of the image. "shrink": single, ceil(M / scale) x
  // ceil(N / scale), and by a scale of 1 the plane itself, bit for bit.
  static void checkImageResult(const std::string& name, const mxArray* in, const mxArray* out, std::size_t scale) {
    const mxClassID id = mxGetClassID(in);
    const std::size_t inDims = mxGetNumberOfDimensions(in), outDims = mxGetNumberOfDimensions(out);
    const mwSize* d = mxGetDimensions(in);
    const mwSize* e = mxGetDimensions(out);
    FUZZ_CHECK(!mxIsComplex(in) && !mxIsComplex(out));
    if (name == "upscale") {
      FUZZ_CHECK(id == mxUINT8_CLASS || id == mxUINT16_CLASS || id == mxSINGLE_CLASS || id == mxDOUBLE_CLASS);
      FUZZ_CHECK(inDims == 2 || (inDims == 3 && d[2] == 3));
      FUZZ_CHECK(d[0] > 0 && d[1] > 0);
      FUZZ_CHECK(mxGetClassID(out) == id && outDims == inDims);
      FUZZ_CHECK(e[0] == d[0] * scale && e[1] == d[1] * scale && (inDims == 2 || e[2] == 3));
      if (id == mxSINGLE_CLASS || id == mxDOUBLE_CLASS) {
        // Taken: an RGB image whose values other than NaN lie in 0..1 and
        // are not all NaN, or a grey one with no value beyond 1e15 in
        // magnitude.
        if (inDims == 3) {
          bool allNaN = true;
          for (std::size_t i = 0, n = mxGetNumberOfElements(in); i < n; ++i) {
            const double v = valueAt(in, i);
            FUZZ_CHECK(std::isnan(v) || (v >= 0 && v <= 1));
            allNaN = allNaN && std::isnan(v);
          }
          FUZZ_CHECK(!allNaN);
        } else {
          FUZZ_CHECK(!hugeValue(in));
        }
        bool withinUnit = true;
        for (std::size_t i = 0, n = mxGetNumberOfElements(in); i < n; ++i) {
          const double v = valueAt(in, i);
          withinUnit = withinUnit && v >= 0 && v <= 1;
        }
        for (std::size_t i = 0, n = mxGetNumberOfElements(out); withinUnit && i < n; ++i) {
          const double v = valueAt(out, i);
          FUZZ_CHECK(v >= 0 && v <= 1);
        }
      }
    } else if (name == "enlarge") {
      FUZZ_CHECK(id == mxSINGLE_CLASS && inDims == 2);
      FUZZ_CHECK(mxGetClassID(out) == mxSINGLE_CLASS && outDims == 2);
      FUZZ_CHECK(e[0] == d[0] * scale && e[1] == d[1] * scale);
      if (scale == 1 && mxGetNumberOfElements(in) > 0)
        FUZZ_CHECK(std::memcmp(mxGetData(in), mxGetData(out), 4 * mxGetNumberOfElements(in)) == 0);
    } else if (name == "shrink") {
      FUZZ_CHECK(id == mxSINGLE_CLASS && inDims == 2 && d[0] > 0 && d[1] > 0);
      FUZZ_CHECK(mxGetClassID(out) == mxSINGLE_CLASS && outDims == 2);
      FUZZ_CHECK(e[0] == (d[0] + scale - 1) / scale && e[1] == (d[1] + scale - 1) / scale);
      if (scale == 1) FUZZ_CHECK(bytesOf(in) == bytesOf(out));
    } else {
      FUZZ_CHECK(id == mxSINGLE_CLASS && inDims == 3 && d[2] == 3 && d[0] > 0 && d[1] > 0);
      FUZZ_CHECK(mxGetClassID(out) == mxSINGLE_CLASS && outDims == 3);
      FUZZ_CHECK(e[0] == d[0] && e[1] == d[1] && e[2] == 3);
    }
  }
  // The sides and planes of a call of "resize" whose image and size the
  // module takes: an M x N or M x N x C image of C planes, and a size of two
  // whole numbers from 1 to 2^48.
  struct ResizeJob {
    std::uint64_t m, n, channels, rows, cols;
    ResizeJob(const mxArray* image, const mxArray* size) {
      const mwSize* d = mxGetDimensions(image);
      m = d[0], n = d[1], channels = mxGetNumberOfDimensions(image) == 3 ? d[2] : 1;
      const double* want = standin::data<const double>(size);
      rows = static_cast<std::uint64_t>(want[0]), cols = static_cast<std::uint64_t>(want[1]);
    }
    // Exact: a product beyond 2^53 cannot round to 2^48 or less.
    double values() const {
      return static_cast<double>(rows) * static_cast<double>(cols) * static_cast<double>(channels);
    }
  };

  // The result of "resize": the image's class, the size asked for and the
  // image's planes (in three dimensions when it had them); by its own size
  // the image itself, bit for bit (through single for a double image);
  // and a constant image of a finite value (0, or of magnitude 1e-30 to
  // 1e30) stays its value in single to within the rounding of both steps'
  // weights and sums: an axis of kernel width w (see resizeSpan) weighs at
  // most w + 2 taps, so its result is off by at most w + 3 roundings of
  // 2^-24 times the sum of the weights' magnitudes (below 2), well within
  // the (w_rows + w_cols + 2) 2^-20 of the value allowed here; an integer
  // class rounds that to the nearest whole, so is exact while the bound
  // stays below one half.
  static void checkResize(const mxArray* in, const mxArray* size, const mxArray* out) {
    const mxClassID id = mxGetClassID(in);
    FUZZ_CHECK(id == mxUINT8_CLASS || id == mxUINT16_CLASS || id == mxSINGLE_CLASS || id == mxDOUBLE_CLASS);
    FUZZ_CHECK(!mxIsComplex(in) && !mxIsComplex(out) && mxGetNumberOfDimensions(in) <= 3);
    FUZZ_CHECK(mxGetClassID(size) == mxDOUBLE_CLASS && !mxIsComplex(size) && mxGetNumberOfElements(size) == 2);
    for (std::size_t k = 0; k < 2; ++k) {
      const double v = standin::data<const double>(size)[k];
      FUZZ_CHECK(v >= 1 && v <= 281474976710656.0 && v == std::trunc(v));
    }
    const ResizeJob job(in, size);
    FUZZ_CHECK(job.m > 0 && job.n > 0 && job.channels > 0 && job.values() <= 281474976710656.0);
    const std::size_t dims = mxGetNumberOfDimensions(in);
    const mwSize* e = mxGetDimensions(out);
    FUZZ_CHECK(mxGetClassID(out) == id && mxGetNumberOfDimensions(out) == dims);
    FUZZ_CHECK(e[0] == job.rows && e[1] == job.cols && (dims == 2 || e[2] == job.channels));
    const std::size_t count = mxGetNumberOfElements(in);
    if (job.rows == job.m && job.cols == job.n) {
      if (id != mxDOUBLE_CLASS) FUZZ_CHECK(bytesOf(in) == bytesOf(out));
      for (std::size_t i = 0; id == mxDOUBLE_CLASS && i < count; ++i) {
        const double a = standin::data<const double>(in)[i], b = standin::data<const double>(out)[i];
        FUZZ_CHECK(b == static_cast<double>(static_cast<float>(a)) || (std::isnan(a) && std::isnan(b)));
      }
    }
    const double first = numberAt(in, 0);
    bool constant = true;
    for (std::size_t i = 1; constant && i < count; ++i) constant = numberAt(in, i) == first;
    const double value = static_cast<float>(first);
    if (!constant || !(value == 0 || (std::fabs(value) >= 1e-30 && std::fabs(value) <= 1e30))) return;
    const double bound =
        std::fabs(value) * static_cast<double>(resizeSpan(job.m, job.rows) + resizeSpan(job.n, job.cols) + 2) * 0x1p-20;
    const double allowed = id == mxUINT8_CLASS || id == mxUINT16_CLASS ? std::floor(bound + 0.5) : bound;
    for (std::size_t i = 0, n = mxGetNumberOfElements(out); i < n; ++i)
      FUZZ_CHECK(std::fabs(numberAt(out, i) - value) <= allowed);
  }
  // Value i of an array of one of the image classes.
  static double numberAt(const mxArray* a, std::size_t i) {
    switch (mxGetClassID(a)) {
      case mxUINT8_CLASS:
        return standin::data<const std::uint8_t>(a)[i];
      case mxUINT16_CLASS:
        return standin::data<const std::uint16_t>(a)[i];
      default:
        return valueAt(a, i);
    }
  }

  // The bytes an array holds (of its real part), to compare contents.
  static std::vector<std::uint8_t> bytesOf(const mxArray* a) {
    const auto* p = static_cast<const std::uint8_t*>(mxGetData(a));
    const std::size_t n = mxGetNumberOfElements(a) * Arguments::sizeOf(mxGetClassID(a));
    return p == nullptr || n == 0 ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(p, p + n);
  }
  static double valueAt(const mxArray* a, std::size_t i) {
    return mxGetClassID(a) == mxSINGLE_CLASS ? standin::data<float>(a)[i] : standin::data<double>(a)[i];
  }

  struct CallView {
    std::vector<const mxArray*> inputs;
    int nlhs;
    std::optional<std::string> error;
    std::string errorId;
    long polls;
    Faults faults;
    bool refused;
  };
  static CallView& last() {
    static CallView view{};
    return view;
  }
  // Keeps the description of the program's call while the driver makes
  // calls of its own, whose inputs are gone when they return.
  struct KeepLastCall {
    CallView kept = last();
    ~KeepLastCall() { last() = kept; }
  };
  static void describe(const CallView& c) {
    std::fprintf(stderr, "call with nlhs %d, %zu inputs, %s%s%s\n", c.nlhs, c.inputs.size(),
                 c.error ? c.error->c_str() : "succeeded", c.errorId.empty() ? "" : " id ", c.errorId.c_str());
    if (c.faults.any() || c.refused)
      std::fprintf(stderr, "  interrupt after %ld polls (%ld made), allocation %ld refused, refused: %s\n",
                   c.faults.interruptAfter, c.polls, c.faults.refuseAfter, c.refused ? "yes" : "no");
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      const mxArray* a = c.inputs[i];
      std::fprintf(stderr, "  input %zu: class %d%s, dims", i + 1, mxGetClassID(a), mxIsComplex(a) ? " complex" : "");
      for (std::size_t d = 0; d < mxGetNumberOfDimensions(a); ++d) std::fprintf(stderr, " %zu", mxGetDimensions(a)[d]);
      if (mxGetClassID(a) == mxDOUBLE_CLASS && mxGetNumberOfElements(a) > 0)
        std::fprintf(stderr, ", value %g", *static_cast<const double*>(mxGetData(a)));
      if (mxGetClassID(a) == mxCHAR_CLASS && mxGetNumberOfElements(a) < 64) {
        std::string text;
        effectiveName(a, text);
        std::fprintf(stderr, ", \"%s\"", text.c_str());
      }
      std::fprintf(stderr, "\n");
    }
  }

  // Checks that a live instance can be used: after "new", every model it
  // accepts must be safe to use in a pass, and after a call cut short by a
  // refused allocation or an interrupt, the instance must still work.
  void probe(std::uint64_t value) {
    const KeepLastCall keep;
    const Instance* inst = own().find(value);
    FUZZ_CHECK(inst != nullptr);
    if (target_ == Target::SuperRes) {
      // An image that has patches for any small model.
      Array cmd = standin::makeString("upscaleImagePar"), h = Arguments::uint64Scalar(value);
      Array image = Arguments::singles({16, 16}, values_);
      standin::Result r = callModule(own(), 1, {cmd.get(), h.get(), image.get()});
      FUZZ_CHECK(r.ok() && r.outputs.size() == 1 && mxGetNumberOfElements(r.out(0)) == 256);
    } else if (target_ == Target::Upscale) {
      probeUpscaler(*inst);
    }
  }

  void probeUpscaler(const Instance inst) {
    Array h = Arguments::uint64Scalar(inst.value);
    {
      Array cmd = standin::makeString("rgbToYCbCr"), rgb = Arguments::singles({1, 2, 3}, values_);
      const std::vector<const mxArray*> inputs{cmd.get(), h.get(), rgb.get()};
      standin::Result r = callModule(own(), 1, inputs);
      FUZZ_CHECK(r.ok() && r.outputs.size() == 1);
      checkImageResult("rgbToYCbCr", rgb.get(), r.out(0), 1);
    }
    // A grey image in 0..1 whose enlarged copy has room for the patches of
    // any small model (8 x 8 and more); one pixel from a scale of 8, which
    // from a scale of 65 is beyond the allocation cap. It runs on the
    // calling thread alone, unless the instance asks for more: the threaded
    // pass is for the programs' own calls, and waking the threads would be
    // most of this small call's time.
    const std::uint64_t scale = static_cast<std::uint64_t>(inst.scale);
    const std::size_t side = static_cast<std::size_t>((scale + 7) / scale);
    const std::uint64_t out = side * scale;
    Array cmd = standin::makeString("upscale"), image = standin::makeArray(mxSINGLE_CLASS, {side, side});
    for (std::size_t i = 0; i < side * side; ++i) standin::data<float>(image.get())[i] = values_.unit();
    const std::vector<const mxArray*> inputs{cmd.get(), h.get(), image.get()};
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    standin::Result r = callModule(own(), 1, inputs);
    omp_set_num_threads(threads);
    if (r.error && *r.error == say::kUpscaleNonFinite) {
      // A model beyond single precision (see checkExact); the image is in
      // 0..1, without NaN.
    } else if (fitsCap(out, out, jobThreads(inst.threads > 0 ? inst.threads : 1))) {
      FUZZ_CHECK(r.ok() && r.outputs.size() == 1);
    } else {
      FUZZ_CHECK(r.ok() || *r.error == say::kOutOfMemory);
    }
    if (r.ok()) checkImageResult("upscale", image.get(), r.out(0), static_cast<std::size_t>(scale));
  }

  // What an upscaling instance answers for a fixed image, as the probe's
  // upscale does, on one thread.
  Snapshot snapshot(const Instance& inst) {
    const KeepLastCall keep;
    const std::uint64_t scale = static_cast<std::uint64_t>(inst.scale);
    const std::size_t side = static_cast<std::size_t>((scale + 7) / scale);
    Array cmd = standin::makeString("upscale"), h = Arguments::uint64Scalar(inst.value);
    Array image = standin::makeArray(mxSINGLE_CLASS, {side, side});
    Values v(0x5EED);
    for (std::size_t i = 0; i < side * side; ++i) standin::data<float>(image.get())[i] = v.unit();
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    standin::Result r = callModule(own(), 1, {cmd.get(), h.get(), image.get()});
    omp_set_num_threads(threads);
    if (!r.ok()) return {r.error, {}};
    FUZZ_CHECK(r.outputs.size() == 1);
    return {std::nullopt, bytesOf(r.out(0))};
  }

  // The side of a new instance, and the scale of an upscaling one, as "new"
  // read them from its inputs.
  void resolveShape(Instance& inst, const std::vector<const mxArray*>& inputs) {
    const mxArray* s = inputs.at(target_ == Target::Transform ? 1 : 13);
    inst.side = static_cast<std::int32_t>(std::trunc(mxGetScalar(s)));
    inst.dim = inst.side * inst.side;
    if (target_ == Target::Upscale) inst.scale = static_cast<std::int64_t>(mxGetScalar(inputs.at(15)));
  }

  // Deletes every instance; every module must end unlocked.
  void finish() {
    for (Target t : kTargets) {
      ModuleState& m = moduleState(t);
      while (!m.live.empty()) {
        const std::uint64_t value = m.live.back().value;
        Array del = standin::makeString("delete"), h = Arguments::uint64Scalar(value);
        standin::Result r = callModule(m, 0, {del.get(), h.get()});
        FUZZ_CHECK(r.ok() && r.warnings.empty());
        m.retire(value);
      }
      FUZZ_CHECK(m.module.locks == 0);
    }
    FUZZ_CHECK(standin::liveArrays() == 0);
  }

  Target target_;
  std::vector<Target> foreign_;
  Reader& in_;
  Values values_;
  bool mustFail_ = false, tooFew_ = false, argExact_ = false;
  const char* imageRefusal_ = nullptr;
  const char* rangeRefusal_ = nullptr;
  // The refusal each input of a call asks for, by its index, where the
  // input alone decides it; that of "backProject"'s two planes' sizes; and
  // the size of its low-resolution plane once drawn.
  const char* refusals_[17] = {};
  const char* sizeRefusal_ = nullptr;
  std::optional<std::pair<std::size_t, std::size_t>> lowSize_;
  // The sides of the image of "resize", once drawn.
  std::optional<std::pair<std::size_t, std::size_t>> resizeFrom_;
};

inline int runOne(Target target, const std::uint8_t* data, std::size_t size) {
  static const bool installed = (Allocations::install(), true);
  (void)installed;
  Reader in(data, size);
  Session(target, in).run();
  return 0;
}

}  // namespace velkor::fuzz
