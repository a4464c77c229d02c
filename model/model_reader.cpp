/*
 * Turns a model handed over as named fields, read through the abstract Value and Fields views,
 * into a checked Model with its own copies of the tables, and builds an ImageUpscaler from it.
 * readModel picks between a cascade and a single model, then sends each stage through checkStage,
 * which validates the integer fields first because the shapes expected of the tables are derived
 * from them. A failed check throws a ModelError that carries the caller's name, so a Model is
 * returned only when the checks have all passed. buildUpscaler repeats none of these checks and
 * relies on getting a Model that readModel accepted.
 */
#include "model/model_reader.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <utility>

#include "limits/limits.hpp"

namespace velkor::model {

// The switch has no default label, so a compiler can warn when a new class is added without a
// name. kOther leaves the switch and reads as "object".
const char* className(ValueClass cls) noexcept {
  switch (cls) {
    case ValueClass::kDouble:
      return "double";
    case ValueClass::kSingle:
      return "single";
    case ValueClass::kInt8:
      return "int8";
    case ValueClass::kUint8:
      return "uint8";
    case ValueClass::kInt16:
      return "int16";
    case ValueClass::kUint16:
      return "uint16";
    case ValueClass::kInt32:
      return "int32";
    case ValueClass::kUint32:
      return "uint32";
    case ValueClass::kInt64:
      return "int64";
    case ValueClass::kUint64:
      return "uint64";
    case ValueClass::kLogical:
      return "logical";
    case ValueClass::kChar:
      return "char";
    case ValueClass::kStruct:
      return "struct";
    case ValueClass::kCell:
      return "cell";
    case ValueClass::kOther:
      break;
  }
  return "object";
}

// Logical and char are left out on purpose of the callers: a scalar true or 'a' is refused as an
// integer field or a step, although the host could convert it.
bool isNumeric(ValueClass cls) noexcept {
  switch (cls) {
    case ValueClass::kDouble:
    case ValueClass::kSingle:
    case ValueClass::kInt8:
    case ValueClass::kUint8:
    case ValueClass::kInt16:
    case ValueClass::kUint16:
    case ValueClass::kInt32:
    case ValueClass::kUint32:
    case ValueClass::kInt64:
    case ValueClass::kUint64:
      return true;
    default:
      return false;
  }
}

// One dimension of 0 makes the count 0, whatever the others are: 0 x 5 holds nothing.
std::int64_t Value::count() const {
  std::int64_t n = 1;
  for (const std::int64_t d : dims()) n *= d;
  return n;
}

// A 1 x 1 value and an empty 0 x 1 or 1 x 0 one also count as vectors; a value with three
// dimensions does not, even when two of them are 1.
bool Value::isVector() const {
  const std::vector<std::int64_t> d = dims();
  return d.size() == 2 && (d[0] == 1 || d[1] == 1);
}

// The pointers lead into the storage of these tables, and nothing is copied here. They go stale
// once the Tables object is destroyed or one of its tables is replaced.
ModelInputs Tables::inputs() const noexcept {
  ModelInputs in{};
  in.anchors = anchors.data();
  in.regressors = regressors.data();
  in.anchorCount = anchorCount;
  in.defaultRegressor = defaultRegressor.data();
  in.stride = stride;
  in.margin = margin;
  in.reserved = reserved;
  in.hashCentres = hashCentres.data();
  in.hashBits = hashBits;
  in.hashThresholds = hashThresholds.data();
  in.bucketCounts = bucketCounts.data();
  in.bucketStarts = bucketStarts.data();
  in.side = side;
  in.filters = filters.data();
  return in;
}

namespace {

// The table of the sentences and ranges, shared with the toolbox.
namespace table {
// Each entry of the included list becomes a typed constant. The types matter, since limits and
// bounds are passed on through the variable arguments of format(), which converts nothing: a limit
// has to arrive as an int and a bound as a double.
#define VELKOR_MODEL_LIMIT(name, value) inline constexpr int name = value;
#define VELKOR_MODEL_BOUND(name, value) inline constexpr double name = value;
#define VELKOR_MODEL_SENTENCE(name, text) inline constexpr const char* name = text;
#include "model/model_sentences.def"
#undef VELKOR_MODEL_LIMIT
#undef VELKOR_MODEL_BOUND
#undef VELKOR_MODEL_SENTENCE
}  // namespace table

// The list holds its own copies of these numbers. A change on one side alone stops the build here,
// before a sentence could quote a range other than the one enforced.
static_assert(table::maxScale == limits::kMaxScale && table::maxHashBits == limits::kMaxHashBits &&
                  table::maxRounds == limits::kMaxRounds,
              "the model's ranges in model_sentences.def are the system's limits");
static_assert(table::maxMagnitude == pipeline::kMaxMagnitude && table::maxRoundsGrowth == pipeline::kMaxRoundsGrowth,
              "the table's bounds are the job's (pipeline/image_upscaler.hpp)");

// printf into a string.
std::string format(const char* f, ...) {
  // Text beyond 1023 characters is cut, never written past the buffer.
  va_list args;
  va_start(args, f);
  char text[1024];
  std::vsnprintf(text, sizeof text, f, args);
  va_end(args);
  return text;
}

// A number as Octave's %d writes it: whole numbers as integers.
std::string number(double v) {
  // With %g alone, 2147483648 would read as 2.14748e+09. Infinity equals its own truncation, but
  // fails the 1e18 test and goes to %g, as NaN does because it equals nothing.
  if (v == std::trunc(v) && std::fabs(v) < 1e18) return format("%.0f", v);
  return format("%g", v);
}

// The failure of one model, stage or field: "<caller>: <sentence>".
struct Bad {
  // Holds the caller's name and, within a cascade, the stage. As the call never returns, code
  // after a failed check may rely on the condition, for instance dereference a pointer just tested
  // for null.
  std::string prefix;
  [[noreturn]] void operator()(const std::string& text) const { throw ModelError(prefix + text); }
};

bool isEmpty(const Value* v) { return v == nullptr || v->isEmpty(); }

// A full real whole number that a 32-bit signed integer holds.
double checkInteger(const Value& v, const std::string& name, const Bad& bad) {
  // first() is read only once the value is known to be one real number. Infinity needs its own
  // test, because it equals its truncation.
  const bool ok = isNumeric(v.cls()) && v.count() == 1 && !v.isComplex();
  const double x = ok ? v.first() : 0.0;
  if (!ok || !std::isfinite(x) || x != std::trunc(x)) bad(format(table::notInteger, name.c_str()));
  if (v.isSparse()) bad(format(table::sparseScalar, name.c_str()));
  // The bounds are exact in double: -2147483648 and 2147483647 pass, 2147483648 does not. The
  // casts to int32 and int in the callers depend on this.
  if (x < -2147483648.0 || x >= 2147483648.0) bad(format(table::outsideInt32, name.c_str(), x));
  return x;
}

// Rounds of back-projection: iterations in 0..kMaxRounds and a full,
// finite step that single precision holds.
pipeline::BackProjection checkRounds(const Value& bp, const std::string& name, const Bad& bad) {
  if (!bp.isScalarStruct() || !bp.hasField("iterations") || !bp.hasField("step"))
    bad(format(table::notRounds, name.c_str()));
  // The struct has exactly one element here, so element 0 exists.
  const std::unique_ptr<Fields> f = bp.element(0);
  const std::unique_ptr<Value> iterationsValue = f->get("iterations"), step = f->get("step");
  if (iterationsValue == nullptr || step == nullptr) bad(format(table::notRounds, name.c_str()));
  const double iterations = checkInteger(*iterationsValue, name + ".iterations", bad);
  if (iterations < 0 || iterations > table::maxRounds)
    bad(format(table::iterationsRange, name.c_str(), table::maxRounds, static_cast<int>(iterations)));
  const bool ok = isNumeric(step->cls()) && step->count() == 1 && !step->isComplex();
  const double s = ok ? step->first() : 0.0;
  if (!ok || !std::isfinite(s)) bad(format(table::stepNotFinite, name.c_str()));
  if (step->isSparse()) bad(format(table::stepSparse, name.c_str()));
  // Tested while the step is still a double, as converting a value outside the range of float is
  // undefined.
  if (std::fabs(s) > static_cast<double>(std::numeric_limits<float>::max()))
    bad(format(table::stepRange, name.c_str(), s));
  pipeline::BackProjection rounds;
  rounds.iterations = static_cast<std::int32_t>(iterations);
  rounds.step = static_cast<float>(s);
  // Comes last because it needs both values together, with the step already rounded to the single
  // precision it is used in.
  if (!pipeline::roundsStayFinite(rounds))
    bad(format(table::stepGrowth, name.c_str(), pipeline::kMaxRoundsGrowth, s, rounds.iterations));
  return rounds;
}

template <class D>
std::string joinShape(const std::vector<D>& shape) {
  std::string text;
  for (std::size_t k = 0; k < shape.size(); ++k) text += (k > 0 ? " x " : "") + number(static_cast<double>(shape[k]));
  return text;
}

// Whether v has this shape: a table of no values may be any empty array, a
// column may be given as a row, trailing dimensions of one may be left out.
bool hasShape(const Value& v, const std::vector<double>& shape) {
  // Counted in double, where a product of large sides cannot wrap around as an integer would.
  double count = 1;
  for (const double d : shape) count *= d;
  const std::int64_t n = v.count();
  if (count == 0) return n == 0;
  // Shape {4, 1} takes 4 x 1 and 1 x 4. It also applies when a table happens to have one column,
  // such as the anchors of a model with a single anchor.
  if (shape.back() == 1 && shape.size() == 2) return v.isVector() && static_cast<double>(n) == shape[0];
  const std::vector<std::int64_t> d = v.dims();
  // A host may drop trailing ones: regressors of shape {9, 9, 1} arrive as 9 x 9 and are padded to
  // match. A 2 x 9 table for {9, 2} has the right count of 18 but fails the comparison below.
  std::vector<double> sz(d.begin(), d.end());
  while (sz.size() < shape.size()) sz.push_back(1);
  if (sz.size() != shape.size()) return false;
  for (std::size_t k = 0; k < sz.size(); ++k)
    if (sz[k] != shape[k]) return false;
  return true;
}

// Covers just the two element types in use; a type other than float maps to int32.
template <class T>
constexpr ValueClass kClassOf = std::is_same_v<T, float> ? ValueClass::kSingle : ValueClass::kInt32;

template <class T>
std::vector<T> checkTable(const Fields& model, const char* name, const std::vector<double>& shape, const Bad& bad) {
  // Owns the view that v and data refer to, so it has to live until the values are copied.
  const std::unique_ptr<Value> value = model.get(name);
  if (value == nullptr) bad(format(table::fieldMissing, name));
  const Value& v = *value;
  // The class must match exactly, since the data is read below as an array of T without
  // conversion. A double table is refused, not narrowed.
  if (v.cls() != kClassOf<T> || v.isComplex())
    bad(format(table::tableClass, name, className(kClassOf<T>), className(v.cls())));
  double count = 1;
  for (const double d : shape) count *= d;
  const std::int64_t n = v.count();
  // The count is compared before the shape, so a table of the wrong size gets the sentence with
  // both counts, and the shape sentence is left for the right number of values in the wrong
  // arrangement.
  if (static_cast<double>(n) != count)
    bad(format(table::tableCount, name, number(count).c_str(), joinShape(shape).c_str(),
               number(static_cast<double>(n)).c_str()));
  if (!hasShape(v, shape)) bad(format(table::tableShape, name, joinShape(shape).c_str(), joinShape(v.dims()).c_str()));
  if (v.isSparse()) bad(format(table::tableSparse, name));
  const T* data = static_cast<const T*>(v.data());
  if (n > 0 && data == nullptr) bad(format(table::tableNotFinite, name));
  // For an empty table data may be null, and the range is then empty.
  std::vector<T> values(data, data + n);
  // Has to precede the magnitude test, which a NaN would pass because comparisons with it are
  // false.
  for (const T x : values)
    if (!std::isfinite(static_cast<double>(x))) bad(format(table::tableNotFinite, name));
  // The pass multiplies the tables' values with values of the image and
  // sums the products in single precision; the tables are held to the
  // image's own bound (kMaxMagnitude). A model within it whose result
  // still leaves single precision is refused by the job
  // (pipeline::NonFiniteResult).
  if constexpr (std::is_same_v<T, float>)
    for (const T x : values)
      if (std::fabs(static_cast<double>(x)) > pipeline::kMaxMagnitude)
        bad(format(table::tableMagnitude, name, pipeline::kMaxMagnitude, static_cast<double>(x)));
  return values;
}

Stage checkStage(const Fields& model, const Bad& bad) {
  // Presence is settled for the whole list first, so a missing field is reported ahead of a wrong
  // value in another.
  static const char* const kFields[] = {
      "anchors",  "regressors",     "anchorCount",  "defaultRegressor", "stride", "margin",  "reserved", "hashCentres",
      "hashBits", "hashThresholds", "bucketCounts", "bucketStarts",     "side",   "filters", "scale"};
  for (const char* f : kFields)
    if (!model.has(f)) bad(format(table::fieldMissing, f));

  const auto integer = [&](const char* name) {
    const std::unique_ptr<Value> v = model.get(name);
    if (v == nullptr) bad(format(table::fieldMissing, name));
    return checkInteger(*v, name, bad);
  };
  // The initialisers run from left to right, so with several bad fields the first in this order is
  // the one reported.
  const double anchorCount = integer("anchorCount"), stride = integer("stride"), margin = integer("margin"),
               reserved = integer("reserved"), hashBits = integer("hashBits"), side = integer("side"),
               scale = integer("scale");
  // A side of 0 is a model without patches: its tables are empty, but for
  // the hash thresholds and buckets, and the job is the bicubic
  // enlargement alone.
  if (side < 0) bad(format(table::sideRange, static_cast<int>(side)));
  if (stride < 1) bad(format(table::strideRange, static_cast<int>(stride)));
  if (margin < 0) bad(format(table::marginRange, static_cast<int>(margin)));
  if (anchorCount < 0) bad(format(table::anchorCountRange, static_cast<int>(anchorCount)));
  if (hashBits < 0 || hashBits > table::maxHashBits)
    bad(format(table::hashBitsRange, table::maxHashBits, static_cast<int>(hashBits)));
  if (scale < 1 || scale > table::maxScale) bad(format(table::scaleRange, table::maxScale, static_cast<int>(scale)));
  // Side 3 and 2 hash bits give dim 9 and 4 buckets: regressors are 9 x 9 x anchorCount, filters 3
  // x 9, bucketCounts holds 4 values and bucketStarts 5. With 0 hash bits there is still one
  // bucket.
  const double dim = side * side, buckets = std::ldexp(1.0, static_cast<int>(hashBits));

  Stage stage;
  Tables& t = stage.tables;
  t.anchors = checkTable<float>(model, "anchors", {dim, anchorCount}, bad);
  t.regressors = checkTable<float>(model, "regressors", {dim, dim, anchorCount}, bad);
  t.defaultRegressor = checkTable<float>(model, "defaultRegressor", {dim, dim}, bad);
  t.hashCentres = checkTable<float>(model, "hashCentres", {dim, hashBits}, bad);
  t.hashThresholds = checkTable<float>(model, "hashThresholds", {hashBits, 1}, bad);
  t.bucketCounts = checkTable<std::int32_t>(model, "bucketCounts", {buckets, 1}, bad);
  t.bucketStarts = checkTable<std::int32_t>(model, "bucketStarts", {buckets + 1, 1}, bad);
  t.filters = checkTable<float>(model, "filters", {3, dim}, bad);

  const auto b = static_cast<std::size_t>(buckets);
  // Runs over all buckets before the ranges are looked at, so the next loop can take counts as
  // zero or more.
  for (std::size_t k = 0; k < b; ++k)
    if (t.bucketCounts[k] < 0) bad(table::negativeBucketCount);
  for (std::size_t k = 0; k < b; ++k) {
    // Widened to 64 bits so that start + count cannot overflow. With 10 anchors, start 8 and count
    // 2 fit exactly, while count 3 is refused. The start of an empty bucket is not examined.
    const std::int64_t count = t.bucketCounts[k], start = t.bucketStarts[k];
    if (count > 0 && (start < 0 || start + count > anchorCount))
      bad(format(table::bucketOutside, static_cast<int>(k), static_cast<int>(start), static_cast<int>(count),
                 static_cast<int>(anchorCount)));
  }
  t.anchorCount = static_cast<std::int32_t>(anchorCount);
  t.stride = static_cast<std::int32_t>(stride);
  t.margin = static_cast<std::int32_t>(margin);
  // Checked as every integer field and passed on as it is: the pass never
  // reads it (see ModelInputs).
  t.reserved = static_cast<std::int32_t>(reserved);
  t.hashBits = static_cast<std::int32_t>(hashBits);
  t.side = static_cast<std::int32_t>(side);
  stage.scale = static_cast<std::int32_t>(scale);
  return stage;
}

}  // namespace

Model readModel(const Fields& model, const std::string& caller) {
  const Bad bad{caller + ": "};
  Model m;
  // The presence of "stages" alone decides. In a cascade the outer struct is read only for scale,
  // stages and backProjection.
  const bool cascade = model.has("stages");
  if (cascade) {
    const std::unique_ptr<Value> scaleValue = model.get("scale");
    if (scaleValue == nullptr) bad(format(table::fieldMissing, "scale"));
    const double scale = checkInteger(*scaleValue, "scale", bad);
    if (scale < 1 || scale > table::maxScale) bad(format(table::scaleRange, table::maxScale, static_cast<int>(scale)));
    m.scale = static_cast<std::int32_t>(scale);
    const std::unique_ptr<Value> stages = model.get("stages");
    if (stages == nullptr || stages->cls() != ValueClass::kStruct || stages->isEmpty() || !stages->isVector())
      bad(table::stagesNotStructs);
    const auto count = stages->count();
    // An empty backProjection means none, so that in a struct array only
    // the stages that back-project need to say so.
    const bool stageRounds = stages->hasField("backProjection");
    for (std::int64_t k = 0; k < count; ++k) {
      // Stages are numbered from 1 in messages, though element() counts from 0.
      const Bad badStage{caller + ": " + format(table::stageOf, static_cast<int>(k + 1), static_cast<int>(count))};
      const std::unique_ptr<Fields> element = stages->element(k);
      Stage stage = checkStage(*element, badStage);
      if (stageRounds) {
        const std::unique_ptr<Value> rounds = element->get("backProjection");
        if (!isEmpty(rounds.get())) stage.rounds = checkRounds(*rounds, "backProjection", badStage);
      }
      // Every stage has to repeat the cascade's scale, because buildUpscaler passes only that one
      // factor on.
      if (stage.scale != m.scale) badStage(format(table::stageScale, stage.scale, m.scale));
      m.stages.push_back(std::move(stage));
    }
  } else {
    m.stages.push_back(checkStage(model, bad));
    m.scale = m.stages[0].scale;
  }
  if (model.has("backProjection")) {
    const std::unique_ptr<Value> rounds = model.get("backProjection");
    if (!isEmpty(rounds.get())) {
      m.rounds = checkRounds(*rounds, "backProjection", bad);
      // The model's own rounds take the place of the last stage's, so both being active would
      // silently drop one. Zero iterations on either side is no conflict.
      if (cascade && m.rounds->iterations > 0 && m.stages.back().rounds && m.stages.back().rounds->iterations > 0)
        bad(table::roundsTwice);
      // A single model is its own last stage, so the rounds are recorded in both places.
      if (!cascade) m.stages[0].rounds = m.rounds;
    }
  }
  return m;
}

// The test for a scalar struct comes first, so that element 0 is there to be read.
Model readModel(const Value& source, const std::string& caller) {
  if (!source.isScalarStruct()) throw ModelError(caller + ": " + table::notScalarStruct);
  return readModel(*source.element(0), caller);
}

// Stages are added in the model's order, the first through the constructor. A model without stages
// yields a null pointer; readModel never returns one.
std::unique_ptr<pipeline::ImageUpscaler> buildUpscaler(const Model& model) {
  std::unique_ptr<pipeline::ImageUpscaler> up;
  for (std::size_t k = 0; k < model.stages.size(); ++k) {
    const Stage& stage = model.stages[k];
    if (k == 0)
      up = std::make_unique<pipeline::ImageUpscaler>(stage.tables.inputs(), model.scale);
    else
      up->addStage(stage.tables.inputs());
    std::optional<pipeline::BackProjection> rounds = stage.rounds;
    // Only active model rounds replace those of the last stage: with 0 iterations in the model and
    // 3 in the stage, the stage's 3 stay.
    if (k + 1 == model.stages.size() && model.rounds && model.rounds->iterations > 0) rounds = model.rounds;
    if (rounds) up->setBackProjection(*rounds);
  }
  return up;
}

}  // namespace velkor::model
