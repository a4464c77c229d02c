// The fuzz driver shared by both gateway targets.
//
// One fuzz input is a short program of calls to one module through the
// stand-in host. The bytes choose each call's command (mostly a real name,
// sometimes a mutated one), nlhs and nrhs (0 to 16), and every argument:
// the argument the command expects (sometimes nearly right), a handle that
// is live, stale, zero, made up, forged or of the other module, or an
// arbitrary array of any class, shape and contents.
//
// After every call the driver checks what must always hold: the lock count
// of each module equals its number of live instances, a call succeeds only
// with a live handle of its own module (or as "new"), "new" never hands out
// an address seen before, outputs have the shape of their command, errors
// are the module's own sentences, and no host array outlives the call. At
// the end of the input every instance is deleted and both modules must be
// unlocked. Any violation aborts, which libFuzzer reports as a crash.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "standin.hpp"

extern "C" void Velkor_interface_mex_entry(int, mxArray*[], int, const mxArray*[]);
extern "C" void VelkorSuperRes_interface_mex_entry(int, mxArray*[], int, const mxArray*[]);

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
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return -std::numeric_limits<float>::infinity();
      case 3: return -0.0f;
      case 4: return std::numeric_limits<float>::denorm_min();
      case 5: return 3.0e38f;
      default: return static_cast<float>(static_cast<std::int32_t>(r >> 40) % 2001 - 1000) / 250.0f;
    }
  }

 private:
  std::uint64_t state_;
};

enum class Target { Transform, SuperRes };

struct Instance {
  std::uint64_t value;
  std::int32_t side, dim;
};

struct ModuleState {
  standin::Module module;
  std::vector<Instance> live;
  std::vector<std::uint64_t> stale;  // the latest deleted handles

  void retire(std::uint64_t value) {
    live.erase(std::remove_if(live.begin(), live.end(),
                              [&](const Instance& i) { return i.value == value; }),
               live.end());
    if (stale.size() >= 64) stale.erase(stale.begin());
    stale.push_back(value);
  }
  const Instance* find(std::uint64_t value) const {
    for (const Instance& i : live)
      if (i.value == value) return &i;
    return nullptr;
  }
  bool seen(std::uint64_t value) const {
    return find(value) != nullptr || std::find(stale.begin(), stale.end(), value) != stale.end();
  }
};

inline ModuleState& moduleState(Target t) {
  static ModuleState transform{{"Velkor_interface_mex", Velkor_interface_mex_entry}, {}, {}};
  static ModuleState superRes{{"VelkorSuperRes_interface_mex", VelkorSuperRes_interface_mex_entry}, {}, {}};
  return t == Target::Transform ? transform : superRes;
}

inline constexpr const char* kNames[] = {"new",
                                         "delete",
                                         "getDim",
                                         "getSide",
                                         "obtainTransfElement",
                                         "applyTransfElement",
                                         "revertTransfElement",
                                         "applyTransfPar",
                                         "upscaleImagePar"};
inline constexpr int kNameCount = 9;

inline bool isCommandOf(Target t, const std::string& name) {
  if (name == "new" || name == "delete") return true;
  if (t == Target::SuperRes) return name == "upscaleImagePar";
  return name == "getDim" || name == "getSide" || name == "obtainTransfElement" ||
         name == "applyTransfElement" || name == "revertTransfElement" || name == "applyTransfPar";
}

// The inputs of a model of the super-resolution module, valid by
// construction: every bucket's run of anchors lies inside the anchor table.
struct ModelDraft {
  std::int32_t side = 1, anchorCount = 0, stride = 1, margin = 0, reserved = 0, hashBits = 0;
  std::vector<std::int32_t> counts, starts;
  std::uint32_t seed = 0;

  std::int64_t dim() const { return std::int64_t{side} * side; }
  std::int64_t buckets() const { return std::int64_t{1} << hashBits; }

  static ModelDraft from(Reader& in) {
    ModelDraft m;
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
  static Array int32s(const std::vector<std::int32_t>& x) {
    return standin::makeInt32(1, x.size(), x);
  }
  static Array uint64Scalar(std::uint64_t value, mxClassID id = mxUINT64_CLASS,
                            bool complex = false) {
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
      default: return reshaped(id, {n + 1, 1});
    }
  }

  // A scalar input: exact, or one that is not a valid 32-bit scalar; most
  // of these every scalar input must refuse, and -1 all but `reserved`.
  static Array scalar(double exact, std::uint8_t how, bool anyInteger, bool& invalid) {
    if (how < 200) return standin::makeDouble(exact + (how % 4 == 1 ? 0.7 : 0.0));
    const int variant = how % 10;
    if (variant != 5 && variant != 6 && (variant != 2 || !anyInteger)) invalid = true;
    switch (variant) {
      case 0: return standin::makeDouble(std::numeric_limits<double>::quiet_NaN());
      case 1: return standin::makeDouble(std::numeric_limits<double>::infinity());
      case 2: return standin::makeDouble(-1);
      case 3: return standin::makeDouble(2147483648.0);
      case 4: return standin::makeDouble(-2147483649.0);
      case 5: return standin::makeDouble(31);
      case 6: {
        Array a = standin::makeArray(mxINT8_CLASS, {1, 1});
        *standin::data<std::int8_t>(a.get()) = static_cast<std::int8_t>(exact);
        return a;
      }
      case 7: return standin::makeArray(mxDOUBLE_CLASS, {1, 2});
      case 8: return standin::makeArray(mxDOUBLE_CLASS, {0, 0});
      default: return standin::makeArray(mxDOUBLE_CLASS, {1, 1}, true);
    }
  }

  // Any array at all.
  Array arbitrary() {
    const std::uint8_t c = in_.byte(), shape = in_.byte();
    const auto id = static_cast<mxClassID>(c % 17);
    const bool complex = (c & 0x80) != 0;
    std::vector<std::size_t> dims{static_cast<std::size_t>(shape % 9),
                                  static_cast<std::size_t>((shape >> 4) % 9)};
    if (shape & 0x08) dims.push_back(1 + in_.byte() % 4);
    if ((c & 0x40) && dims[0] == 0) dims[1] = 1000 + in_.byte() * 40;  // many columns of nothing
    Array a = standin::makeArray(id, dims, complex);
    const std::size_t bytes = mxGetNumberOfElements(a.get()) == 0 ? 0 : sizeOf(id) * mxGetNumberOfElements(a.get());
    auto* p = static_cast<unsigned char*>(mxGetData(a.get()));
    for (std::size_t i = 0; p != nullptr && i < bytes; ++i) p[i] = static_cast<unsigned char>(values_.next());
    return a;
  }

 private:
  static std::size_t sizeOf(mxClassID id) {
    switch (id) {
      case mxLOGICAL_CLASS: case mxINT8_CLASS: case mxUINT8_CLASS: return 1;
      case mxCHAR_CLASS: case mxINT16_CLASS: case mxUINT16_CLASS: return 2;
      case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
      default: return 8;
    }
  }
  Reader& in_;
  Values& values_;
};

// With VELKOR_FUZZ_STATS set, the number of successful calls of each
// command is printed at exit, to see how deep the inputs reach.
struct Stats {
  std::size_t ok[kNameCount] = {}, failed = 0;
  bool enabled = std::getenv("VELKOR_FUZZ_STATS") != nullptr;
  ~Stats() {
    if (!enabled) return;
    for (int i = 0; i < kNameCount; ++i) std::fprintf(stderr, "ok %-20s %zu\n", kNames[i], ok[i]);
    std::fprintf(stderr, "failed calls %zu\n", failed);
  }
  void count(const standin::Result& r, const std::string& name) {
    if (!r.ok()) {
      ++failed;
      return;
    }
    for (int i = 0; i < kNameCount; ++i)
      if (name == kNames[i]) ++ok[i];
  }
};
inline Stats& stats() {
  static Stats s;
  return s;
}

class Session {
 public:
  Session(Target target, Reader& in)
      : target_(target), other_(target == Target::Transform ? Target::SuperRes : Target::Transform),
        in_(in), values_(in.u32()) {}

  void run() {
    const std::uint8_t setup = in_.byte();
    if (setup & 1) makeForeign();
    for (int calls = 0; calls < 24 && !in_.empty(); ++calls) step();
    finish();
  }

 private:
  ModuleState& own() { return moduleState(target_); }
  ModuleState& other() { return moduleState(other_); }

  void checkLocks() {
    FUZZ_CHECK(own().module.locks == static_cast<int>(own().live.size()));
    FUZZ_CHECK(other().module.locks == static_cast<int>(other().live.size()));
  }

  // A live instance of the other module, whose handle this module must reject.
  void makeForeign() {
    ModuleState& m = other();
    std::vector<Array> a;
    a.push_back(standin::makeString("new"));
    if (other_ == Target::Transform) {
      a.push_back(standin::makeDouble(1));
      a.push_back(standin::makeSingle(3, 1, {0.5f, -0.25f, 1.0f}));
    } else {
      a.push_back(standin::makeSingle(1, 0, {}));                // anchors
      a.push_back(standin::makeSingle(1, 0, {}));                // regressors
      a.push_back(standin::makeDouble(0));                       // anchorCount
      a.push_back(standin::makeSingle(1, 1, {0.5f}));            // defaultRegressor
      a.push_back(standin::makeDouble(1));                       // stride
      a.push_back(standin::makeDouble(0));                       // margin
      a.push_back(standin::makeDouble(0));                       // reserved
      a.push_back(standin::makeSingle(1, 0, {}));                // hashCentres
      a.push_back(standin::makeDouble(0));                       // hashBits
      a.push_back(standin::makeSingle(1, 0, {}));                // hashThresholds
      a.push_back(standin::makeInt32(1, 1, {0}));                // bucketCounts
      a.push_back(standin::makeInt32(1, 2, {0, 0}));             // bucketStarts
      a.push_back(standin::makeDouble(1));                       // side
      a.push_back(standin::makeSingle(3, 1, {0.5f, -0.25f, 1.0f}));  // filters
    }
    std::vector<const mxArray*> inputs;
    for (auto& x : a) inputs.push_back(x.get());
    standin::Result r = standin::call(m.module, 1, inputs);
    FUZZ_CHECK(r.ok() && r.outputs.size() == 1);
    const std::uint64_t h = standin::values<std::uint64_t>(r.out(0)).at(0);
    FUZZ_CHECK(!m.seen(h));
    m.live.push_back({h, 1, 1});
    checkLocks();
  }

  // The command of a call: mostly a name of either module, sometimes changed.
  const char* chooseName(Array& command) {
    std::string text;
    const std::uint8_t c = in_.byte();
    const char* base = kNames[c % kNameCount];
    if (c < 208) {
      text = base;
      command = standin::makeString(text);
      return base;
    }
    text = base;
    switch (c % 12) {
      case 0: case 1: {  // one letter in the other case
        const std::size_t at = in_.byte() % text.size();
        text[at] = static_cast<char>(std::islower(static_cast<unsigned char>(text[at]))
                                         ? std::toupper(static_cast<unsigned char>(text[at]))
                                         : std::tolower(static_cast<unsigned char>(text[at])));
        break;
      }
      case 2: text.pop_back(); break;
      case 3: text += ' '; break;
      case 4: text.resize(63, 'x'); break;
      case 5: text.resize(64, 'x'); break;
      case 6: text.clear(); break;
      case 7: text += std::string(1, '\0') + "x"; break;  // the host's copy ends at the NUL
      case 8: {  // arbitrary characters
        text.assign(in_.byte() % 70, ' ');
        for (char& ch : text) ch = static_cast<char>(in_.byte());
        break;
      }
      case 9: command = standin::makeDouble(3); return base;
      case 10: {  // a two-row character matrix
        command = standin::makeArray(mxCHAR_CLASS, {2, 3});
        auto* p = standin::data<mxChar>(command.get());
        for (int i = 0; i < 6; ++i) p[i] = static_cast<mxChar>("nbeswx"[i]);
        return base;
      }
      default: command = standin::makeCell(); return base;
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

  static int expectedInputs(Target t, const std::string& base) {
    if (base == "new") return t == Target::Transform ? 3 : 15;
    if (base == "applyTransfElement" || base == "revertTransfElement") return 4;
    if (base == "delete" || base == "getDim" || base == "getSide") return 2;
    return 3;
  }
  // The inputs that decide how many values the command reads from the others.
  bool decidesSizes(const std::string& base, int index) const {
    if (base != "new") return index == 2;
    return target_ == Target::Transform ? index == 2 : index == 4 || index == 10 || index == 14;
  }
  static int expectedOutputs(const std::string& base) {
    if (base == "delete") return 0;
    if (base == "applyTransfPar") return 2;
    return 1;
  }

  Array handleVariant(std::uint8_t how, const Instance* chosen) {
    const std::uint64_t live = chosen ? chosen->value : 0;
    switch (how % 14) {
      case 0: case 1: case 2: return Arguments::uint64Scalar(live);
      case 3: return Arguments::uint64Scalar(pick(own().stale));
      case 4: return Arguments::uint64Scalar(0);
      case 5: return Arguments::uint64Scalar(in_.u64());
      case 6: return Arguments::uint64Scalar(live + static_cast<std::int8_t>(in_.byte()));
      case 7: return Arguments::uint64Scalar(other().live.empty() ? 0 : other().live.front().value);
      case 8: return Arguments::uint64Scalar(pick(other().stale));
      case 9: return Arguments::uint64Scalar(live, mxDOUBLE_CLASS);
      case 10: {
        Array a = standin::makeArray(mxUINT64_CLASS, {1, 2});
        std::memcpy(mxGetData(a.get()), &live, 8);
        return a;
      }
      case 11: return Arguments::uint64Scalar(live, mxUINT64_CLASS, true);
      case 12: return standin::makeArray(mxUINT64_CLASS, {0, 0});
      default: return Arguments::uint64Scalar(live, mxINT64_CLASS);
    }
  }
  std::uint64_t pick(const std::vector<std::uint64_t>& v) {
    return v.empty() ? 0 : v[in_.byte() % v.size()];
  }

  // The argument at `index` (from 2) that `base` expects, or nearly.
  Array expected(const std::string& base, int index, const Instance* chosen, const ModelDraft& model,
                 std::int32_t newSide, bool& exact) {
    const std::uint8_t how = in_.byte();
    const bool change = how >= 200;
    if (change) exact = false;
    argExact_ = !change && (base == "new" || chosen != nullptr);
    using Shape = Arguments::Shape;
    if (base == "new") {
      if (target_ == Target::Transform) {
        if (index == 2) return Arguments::scalar(newSide, how, false, mustFail_);
        Array f = Arguments::singles({3, static_cast<std::size_t>(newSide) * newSide}, values_);
        return change ? Arguments::nearly(std::move(f), how, Shape::Sized, mustFail_, tooFew_) : std::move(f);
      }
      return modelInput(index, model, how);
    }
    if (index == 2) return handleVariant(change ? how : 0, chosen);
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

  Array modelInput(int index, const ModelDraft& m, std::uint8_t how) {
    Values v(m.seed + static_cast<std::uint32_t>(index));
    const std::size_t dim = static_cast<std::size_t>(m.dim()), k = static_cast<std::size_t>(m.anchorCount);
    const bool change = how >= 200;
    Array a;
    switch (index) {
      case 4: return Arguments::scalar(m.anchorCount, how, false, mustFail_);
      case 6: return Arguments::scalar(m.stride, how, false, mustFail_);
      case 7: return Arguments::scalar(m.margin, how, false, mustFail_);
      case 8: return Arguments::scalar(m.reserved, how, true, mustFail_);
      case 10: return Arguments::scalar(m.hashBits, how, false, mustFail_);
      case 14: return Arguments::scalar(m.side, how, false, mustFail_);
      case 2: a = Arguments::singles({dim, k}, v); break;
      case 3: a = Arguments::singles({dim * dim, k}, v); break;
      case 5: a = Arguments::singles({dim, dim}, v); break;
      case 9: a = Arguments::singles({dim, static_cast<std::size_t>(m.hashBits)}, v); break;
      case 11: a = Arguments::singles({static_cast<std::size_t>(m.hashBits), 1}, v); break;
      case 12: case 13: {
        std::vector<std::int32_t> t = index == 12 ? m.counts : m.starts;
        if (change && how % 3 == 0) {  // a table entry that breaks the bucket contract
          const std::size_t at = in_.byte() % t.size();
          const std::int32_t bad[] = {-1, m.anchorCount, m.anchorCount + 1,
                                      std::numeric_limits<std::int32_t>::max(),
                                      std::numeric_limits<std::int32_t>::min()};
          t[at] = bad[in_.byte() % 5];
          if (!bucketsValid(index == 12 ? t : m.counts, index == 13 ? t : m.starts, m.anchorCount))
            tooFew_ = true;  // refused as long as the model's sizes are the draft's
          return Arguments::int32s(t);
        }
        a = Arguments::int32s(t);
        break;
      }
      default: a = Arguments::singles({3, dim}, v); break;  // 15: filters
    }
    return change ? Arguments::nearly(std::move(a), how, Arguments::Shape::Sized, mustFail_, tooFew_)
                  : std::move(a);
  }

  // The contract of the bucket tables: no negative count, and every bucket
  // with anchors has its whole run inside the anchor table.
  static bool bucketsValid(const std::vector<std::int32_t>& counts,
                           const std::vector<std::int32_t>& starts, std::int32_t anchorCount) {
    for (std::size_t b = 0; b < counts.size(); ++b) {
      const std::int64_t count = counts[b], start = starts[b];
      if (count < 0 || (count > 0 && (start < 0 || start + count > anchorCount))) return false;
    }
    return true;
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
    bool sizesExact = true;

    const std::uint8_t outs = in_.byte(), ins = in_.byte();
    const int nlhs = outs < 160 ? expectedOutputs(base) : outs % 17;
    const int nrhs = ins < 176 ? expectedInputs(target_, base) : ins % 17;
    if (base == "new" && nlhs != 1) exact = false;
    if (nrhs < expectedInputs(target_, base)) exact = false;

    const Instance* chosen =
        own().live.empty() ? nullptr : &own().live[in_.byte() % own().live.size()];
    if (base != "new" && chosen == nullptr) exact = false;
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

    const std::size_t withInputs = standin::liveArrays();
    standin::Result r = standin::call(own().module, nlhs, inputs);
    current() = {&inputs, &r, nlhs};
    gDescribeCall = [] { describe(current()); };
    FUZZ_CHECK(standin::liveArrays() == withInputs + r.outputs.size());
    FUZZ_CHECK(r.outputs.size() <= static_cast<std::size_t>(std::max(nlhs, 1)));
    if (exact) FUZZ_CHECK(r.ok());
    if ((mustFail_ || (tooFew_ && sizesExact)) && isText && name == base) FUZZ_CHECK(!r.ok());
    stats().count(r, name);

    if (!r.ok()) {
      // Every error is one of the module's own fixed sentences.
      FUZZ_CHECK(!r.error->empty() && r.error->back() == '.');
      FUZZ_CHECK(r.warnings.empty());
    } else {
      FUZZ_CHECK(isText && isCommandOf(target_, name));
      checkSuccess(name, nlhs, inputs, r);
    }
    checkLocks();
    r.outputs.clear();
    inputs.clear();
    arrays.clear();
    FUZZ_CHECK(standin::liveArrays() == baseline);
  }

  void checkSuccess(const std::string& name, int nlhs, const std::vector<const mxArray*>& inputs,
                    const standin::Result& r) {
    if (name == "new") {
      FUZZ_CHECK(r.outputs.size() == 1 && r.warnings.empty());
      const mxArray* h = r.out(0);
      FUZZ_CHECK(mxGetClassID(h) == mxUINT64_CLASS && mxGetNumberOfElements(h) == 1 && !mxIsComplex(h));
      const std::uint64_t value = standin::values<std::uint64_t>(h)[0];
      FUZZ_CHECK(!own().seen(value) && !other().seen(value));
      own().live.push_back({value, -1, -1});
      resolveShape(own().live.back(), inputs);
      if (target_ == Target::SuperRes) upscaleWith(value);
      return;
    }
    // Any other success needs a live handle of this module as input 2.
    FUZZ_CHECK(inputs.size() >= 2);
    const mxArray* h = inputs[1];
    FUZZ_CHECK(mxGetClassID(h) == mxUINT64_CLASS && mxGetNumberOfElements(h) == 1 && !mxIsComplex(h));
    const std::uint64_t value = standin::values<std::uint64_t>(h)[0];
    const Instance* inst = own().find(value);
    FUZZ_CHECK(inst != nullptr);
    const Instance live = *inst;
    if (name == "delete") {
      FUZZ_CHECK(r.outputs.empty());
      const bool extra = nlhs != 0 || inputs.size() != 2;
      FUZZ_CHECK(r.warnings.size() == (extra ? 1u : 0u));
      own().retire(value);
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
      const std::size_t n = mxGetN(inputs[2]);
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
    }
  }

  struct CallView {
    const std::vector<const mxArray*>* inputs;
    const standin::Result* result;
    int nlhs;
  };
  static CallView& current() {
    static CallView view{};
    return view;
  }
  static void describe(const CallView& c) {
    std::fprintf(stderr, "call with nlhs %d, %zu inputs, %s\n", c.nlhs, c.inputs->size(),
                 c.result->ok() ? "succeeded" : c.result->error->c_str());
    for (std::size_t i = 0; i < c.inputs->size(); ++i) {
      const mxArray* a = (*c.inputs)[i];
      std::fprintf(stderr, "  input %zu: class %d%s, dims", i + 1, mxGetClassID(a),
                   mxIsComplex(a) ? " complex" : "");
      for (std::size_t d = 0; d < mxGetNumberOfDimensions(a); ++d) std::fprintf(stderr, " %zu", mxGetDimensions(a)[d]);
      if (mxGetClassID(a) == mxDOUBLE_CLASS && mxGetNumberOfElements(a) > 0)
        std::fprintf(stderr, ", value %g", *static_cast<const double*>(mxGetData(a)));
      std::fprintf(stderr, "\n");
    }
  }

  // Every model that "new" accepts must be safe to use: a pass over an
  // image that has patches for any small model.
  void upscaleWith(std::uint64_t value) {
    Array cmd = standin::makeString("upscaleImagePar"), h = Arguments::uint64Scalar(value);
    Array image = Arguments::singles({16, 16}, values_);
    standin::Result r = standin::call(own().module, 1, {cmd.get(), h.get(), image.get()});
    FUZZ_CHECK(r.ok() && r.outputs.size() == 1 && mxGetNumberOfElements(r.out(0)) == 256);
  }

  // The side of a new instance, as "new" read it from its inputs.
  void resolveShape(Instance& inst, const std::vector<const mxArray*>& inputs) {
    const mxArray* s = inputs.at(target_ == Target::Transform ? 1 : 13);
    inst.side = static_cast<std::int32_t>(std::trunc(mxGetScalar(s)));
    inst.dim = inst.side * inst.side;
  }

  // Deletes every instance; both modules must end unlocked.
  void finish() {
    for (Target t : {target_, other_}) {
      ModuleState& m = moduleState(t);
      while (!m.live.empty()) {
        const std::uint64_t value = m.live.back().value;
        Array del = standin::makeString("delete"), h = Arguments::uint64Scalar(value);
        standin::Result r = standin::call(m.module, 0, {del.get(), h.get()});
        FUZZ_CHECK(r.ok() && r.warnings.empty());
        m.retire(value);
      }
      FUZZ_CHECK(m.module.locks == 0);
    }
    FUZZ_CHECK(standin::liveArrays() == 0);
  }

  Target target_, other_;
  Reader& in_;
  Values values_;
  bool mustFail_ = false, tooFew_ = false, argExact_ = false;
};

inline int runOne(Target target, const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  Session(target, in).run();
  return 0;
}

}  // namespace velkor::fuzz
