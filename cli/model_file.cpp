/*
 * Loads an upscaling model from a MAT file, checks it and builds the image upscaler from it. The
 * file's variables, or the fields of its lone struct, are seen through one field view, so the same
 * checks serve both layouts as well as the elements of a stage array. Scalars are checked first
 * because the shapes of the tables follow from them, and the tables are then copied into vectors
 * that the model owns. A failed check throws a ModelError that names the model and, in a cascade,
 * the stage. Building the upscaler is a separate step that hands over pointers into those vectors.
 */
#include "cli/model_file.hpp"

#include <matio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <sys/stat.h>

namespace velkor::cli {

namespace {

using Var = matvar_t;

// printf into a string.
std::string format(const char* f, ...) {
  va_list args;
  va_start(args, f);
  // Longer text is cut to 1023 characters, so a message with a very long path loses its end;
  // vsnprintf still terminates it.
  char text[1024];
  std::vsnprintf(text, sizeof text, f, args);
  va_end(args);
  return text;
}

// A number as Octave's %d writes it: whole numbers as integers.
std::string number(double v) {
  // 3.0 gives "3" and 0.5 gives "0.5". Infinity passes the first test but not the second, and NaN
  // fails the first, so both are written by %g, as is a whole number like 1e20.
  if (v == std::trunc(v) && std::fabs(v) < 1e18) return format("%.0f", v);
  return format("%g", v);
}

// The failure of one model, stage or field, as the toolbox words it:
// "<caller>: <sentence>".
struct Bad {
  std::string prefix;
  // Being noreturn, a call ends the check on the spot: the lines after it may rely on the
  // condition it tested.
  [[noreturn]] void operator()(const std::string& text) const { throw ModelError(prefix + text); }
};

// The product of the dimensions, so one zero dimension makes the array empty whatever the others
// are.
std::int64_t numel(const Var* v) {
  std::int64_t n = 1;
  for (int k = 0; k < v->rank; ++k) n *= static_cast<std::int64_t>(v->dims[k]);
  return n;
}

bool isSparse(const Var* v) { return v->class_type == MAT_C_SPARSE; }

bool isNumeric(const Var* v) {
  // matio keeps the logical flag apart from the class, so it is tested first; by class alone a
  // logical array would pass as a number. Sparse counts as numeric here, and callers that need a
  // full value refuse it themselves with a message of its own.
  if (v->isLogical) return false;
  switch (v->class_type) {
    case MAT_C_DOUBLE:
    case MAT_C_SINGLE:
    case MAT_C_INT8:
    case MAT_C_UINT8:
    case MAT_C_INT16:
    case MAT_C_UINT16:
    case MAT_C_INT32:
    case MAT_C_UINT32:
    case MAT_C_INT64:
    case MAT_C_UINT64:
    case MAT_C_SPARSE:
      return true;
    default:
      return false;
  }
}

// The class name for error messages. Sparse is reported as "double", the class its values have in
// Octave.
std::string className(const Var* v) {
  if (v->isLogical) return "logical";
  switch (v->class_type) {
    case MAT_C_DOUBLE:
    case MAT_C_SPARSE:
      return "double";
    case MAT_C_SINGLE:
      return "single";
    case MAT_C_INT8:
      return "int8";
    case MAT_C_UINT8:
      return "uint8";
    case MAT_C_INT16:
      return "int16";
    case MAT_C_UINT16:
      return "uint16";
    case MAT_C_INT32:
      return "int32";
    case MAT_C_UINT32:
      return "uint32";
    case MAT_C_INT64:
      return "int64";
    case MAT_C_UINT64:
      return "uint64";
    case MAT_C_CHAR:
      return "char";
    case MAT_C_STRUCT:
      return "struct";
    case MAT_C_CELL:
      return "cell";
    default:
      return "object";
  }
}

// Value i of a real numeric array of class `cls` (the class of its data).
double valueAt(const void* data, matio_classes cls, std::int64_t i) {
  switch (cls) {
    case MAT_C_DOUBLE:
      return static_cast<const double*>(data)[i];
    case MAT_C_SINGLE:
      return static_cast<const float*>(data)[i];
    case MAT_C_INT8:
      return static_cast<const std::int8_t*>(data)[i];
    case MAT_C_UINT8:
      return static_cast<const std::uint8_t*>(data)[i];
    case MAT_C_INT16:
      return static_cast<const std::int16_t*>(data)[i];
    case MAT_C_UINT16:
      return static_cast<const std::uint16_t*>(data)[i];
    case MAT_C_INT32:
      return static_cast<const std::int32_t*>(data)[i];
    case MAT_C_UINT32:
      return static_cast<const std::uint32_t*>(data)[i];
    case MAT_C_INT64:
      // A 64-bit integer beyond 2^53 may be rounded here; the fields read this way must fit 32
      // bits or single precision anyway.
      return static_cast<double>(static_cast<const std::int64_t*>(data)[i]);
    case MAT_C_UINT64:
      return static_cast<double>(static_cast<const std::uint64_t*>(data)[i]);
    default:
      // NaN marks an unreadable class: the finiteness tests of the callers turn it into their
      // ordinary error.
      return std::numeric_limits<double>::quiet_NaN();
  }
}

// The class of a sparse variable says only that it is sparse, so the type of its stored values
// must come from its data type. Types without a match give MAT_C_EMPTY, which valueAt reads as
// NaN.
matio_classes classOfType(matio_types t) {
  switch (t) {
    case MAT_T_DOUBLE:
      return MAT_C_DOUBLE;
    case MAT_T_SINGLE:
      return MAT_C_SINGLE;
    case MAT_T_INT8:
      return MAT_C_INT8;
    case MAT_T_UINT8:
      return MAT_C_UINT8;
    case MAT_T_INT16:
      return MAT_C_INT16;
    case MAT_T_UINT16:
      return MAT_C_UINT16;
    case MAT_T_INT32:
      return MAT_C_INT32;
    case MAT_T_UINT32:
      return MAT_C_UINT32;
    case MAT_T_INT64:
      return MAT_C_INT64;
    case MAT_T_UINT64:
      return MAT_C_UINT64;
    default:
      return MAT_C_EMPTY;
  }
}

// The value of a real numeric scalar (a sparse one's too).
double scalarOf(const Var* v) {
  if (v->data == nullptr) return std::numeric_limits<double>::quiet_NaN();
  if (isSparse(v)) {
    const auto* s = static_cast<const mat_sparse_t*>(v->data);
    // A sparse matrix stores just its nonzero values, so a scalar with none stored is 0.
    return s->ndata > 0 ? valueAt(s->data, classOfType(v->data_type), 0) : 0.0;
  }
  return valueAt(v->data, v->class_type, 0);
}

// A scalar struct: the variables of a file, or one element of a struct
// array.
class Fields {
 public:
  // The view has two modes: over a map, or over one element of a struct array. A non-null vars_
  // selects the map. Neither is owned, so the map or array must outlive the view, as must the
  // variables that get returns.
  explicit Fields(const std::map<std::string, Var*>* vars) : vars_(vars) {}
  Fields(Var* array, std::size_t index) : array_(array), index_(index) {}

  bool has(const char* name) const {
    if (vars_ != nullptr) return vars_->count(name) != 0;
    return hasField(array_, name);
  }
  // Null when there is no such field.
  Var* get(const char* name) const {
    if (vars_ != nullptr) {
      const auto it = vars_->find(name);
      return it == vars_->end() ? nullptr : it->second;
    }
    return Mat_VarGetStructFieldByName(array_, name, index_);
  }

  static bool hasField(Var* structs, const char* name) {
    const unsigned n = Mat_VarGetNumberOfFields(structs);
    char* const* names = Mat_VarGetStructFieldnames(structs);
    for (unsigned k = 0; k < n; ++k)
      if (names != nullptr && std::strcmp(names[k], name) == 0) return true;
    return false;
  }

 private:
  const std::map<std::string, Var*>* vars_ = nullptr;
  Var* array_ = nullptr;
  std::size_t index_ = 0;
};

// Null counts as empty, so an optional field that was never filled in is treated like one set to
// [].
bool isEmpty(const Var* v) { return v == nullptr || numel(v) == 0; }
bool isScalarStruct(const Var* v) { return v->class_type == MAT_C_STRUCT && numel(v) == 1; }

// A full real whole number that a 32-bit signed integer holds.
double checkInteger(const Var* v, const std::string& name, const Bad& bad) {
  // x is read only when the variable is a single real number; otherwise it stays 0 and !ok alone
  // triggers the error.
  const bool ok = isNumeric(v) && numel(v) == 1 && !v->isComplex;
  const double x = ok ? scalarOf(v) : 0.0;
  if (!ok || !std::isfinite(x) || x != std::trunc(x))
    bad(format("field \"%s\" must be a real integer scalar.", name.c_str()));
  // Tested after the value, so a sparse 2.5 is reported as not an integer and a sparse 2 as
  // sparse.
  if (isSparse(v)) bad(format("field \"%s\" must be a full scalar, not sparse.", name.c_str()));
  // Both bounds are exact in double, and the upper one is excluded because 2^31 itself does not
  // fit. Callers rely on this range when they cast the result to int32.
  if (x < -2147483648.0 || x >= 2147483648.0)
    bad(format("field \"%s\" must lie in the 32-bit integer range (it is %.15g).", name.c_str(), x));
  return x;
}

// Rounds of back-projection: iterations in 0..1000 and a full, finite step
// that single precision holds.
pipeline::BackProjection checkRounds(Var* bp, const std::string& name, const Bad& bad) {
  if (!isScalarStruct(bp) || !Fields::hasField(bp, "iterations") || !Fields::hasField(bp, "step"))
    bad(format("field \"%s\" must be a struct with fields \"iterations\" and \"step\".", name.c_str()));
  const Fields f(bp, 0);
  const double iterations = checkInteger(f.get("iterations"), name + ".iterations", bad);
  if (iterations < 0 || iterations > 1000)
    bad(format("%s.iterations must lie in 0..1000 (it is %s).", name.c_str(), number(iterations).c_str()));
  const Var* step = f.get("step");
  const bool ok = isNumeric(step) && numel(step) == 1 && !step->isComplex;
  const double s = ok ? scalarOf(step) : 0.0;
  if (!ok || !std::isfinite(s)) bad(format("%s.step must be a finite real scalar.", name.c_str()));
  if (isSparse(step)) bad(format("field \"%s.step\" must be a full scalar, not sparse.", name.c_str()));
  // Checked before the cast to float below, since converting a double outside float's range is
  // undefined. Zero and negative steps pass.
  if (std::fabs(s) > static_cast<double>(std::numeric_limits<float>::max()))
    bad(format("%s.step must lie within the range of single precision, -3.4028e+38 .. 3.4028e+38 (it is %g).",
               name.c_str(), s));
  pipeline::BackProjection rounds;
  rounds.iterations = static_cast<std::int32_t>(iterations);
  rounds.step = static_cast<float>(s);
  return rounds;
}

// Writes {9, 9, 24} as "9 x 9 x 24" for the shape messages.
std::string joinShape(const std::vector<double>& shape) {
  std::string text;
  for (std::size_t k = 0; k < shape.size(); ++k) text += (k > 0 ? " x " : "") + number(shape[k]);
  return text;
}

// Whether v has this shape: a table of no values may be any empty array, a
// column may be given as a row, trailing dimensions of one may be left out.
bool hasShape(const Var* v, const std::vector<double>& shape) {
  double count = 1;
  for (double d : shape) count *= d;
  const std::int64_t n = numel(v);
  // With {25, 0} expected, a 0 x 0 array passes as well as a 25 x 0 one.
  if (count == 0) return n == 0;
  // For {8, 1} both 8 x 1 and 1 x 8 pass, since the values lie in the same order in memory. This
  // also covers a two-dimensional table that happens to have one column, such as the anchors when
  // anchorCount is 1.
  if (shape.back() == 1 && shape.size() == 2)
    return v->rank == 2 && (v->dims[0] == 1 || v->dims[1] == 1) && static_cast<double>(n) == shape[0];
  // MAT files drop trailing dimensions of one: a 25 x 25 x 1 table arrives as 25 x 25 and is
  // padded back before comparing.
  std::vector<double> sz(v->dims, v->dims + v->rank);
  while (sz.size() < shape.size()) sz.push_back(1);
  if (sz.size() != shape.size()) return false;
  for (std::size_t k = 0; k < sz.size(); ++k)
    if (sz[k] != shape[k]) return false;
  return true;
}

// Copies a table out of the file in its stored column-major order, once class, count, shape and
// values pass. T must be the element type of cls (float for single, int32 for MAT_C_INT32),
// because the data pointer is cast on the strength of the class test alone. That test also turns
// away sparse tables.
template <class T>
std::vector<T> checkTable(const Var* v, const char* name, matio_classes cls, const std::vector<double>& shape,
                          const Bad& bad) {
  const char* clsName = cls == MAT_C_SINGLE ? "single" : "int32";
  if (v->class_type != cls || v->isLogical || v->isComplex)
    bad(format("field \"%s\" must be real %s (it is %s).", name, clsName, className(v).c_str()));
  // The count is kept in double, as the product of dimensions derived from 32-bit fields can
  // exceed what an integer holds.
  double count = 1;
  for (double d : shape) count *= d;
  const std::int64_t n = numel(v);
  // The count is compared before the shape to give the more telling message: 5 values for {6, 4}
  // fail here, while a 4 x 6 table has the right 24 values and fails on its shape below.
  if (static_cast<double>(n) != count)
    bad(format("field \"%s\" must hold %s values (%s) but holds %s.", name, number(count).c_str(),
               joinShape(shape).c_str(), number(static_cast<double>(n)).c_str()));
  if (!hasShape(v, shape)) {
    const std::vector<double> sz(v->dims, v->dims + v->rank);
    bad(format("field \"%s\" must be %s but is %s.", name, joinShape(shape).c_str(), joinShape(sz).c_str()));
  }
  const T* data = static_cast<const T*>(v->data);
  if (n > 0 && data == nullptr) bad(format("field \"%s\" holds values that are not finite.", name));
  std::vector<T> values(data, data + n);
  // Matters for float tables; an int32 value is finite by nature.
  for (const T x : values)
    if (!std::isfinite(static_cast<double>(x))) bad(format("field \"%s\" holds values that are not finite.", name));
  return values;
}

// Runs in a fixed order: presence of the fields, scalars, their ranges, tables shaped by those
// scalars, and last the bucket ranges that tie tables to each other. Later steps use earlier
// results without testing them again.
StageTables checkStage(const Fields& model, const Bad& bad) {
  static const char* const kFields[] = {
      "anchors",  "regressors",     "anchorCount",  "defaultRegressor", "stride", "margin",  "reserved", "hashCentres",
      "hashBits", "hashThresholds", "bucketCounts", "bucketStarts",     "side",   "filters", "scale"};
  // A field that exists but has no variable counts as missing too, which lets the code below
  // dereference what get returns.
  for (const char* f : kFields)
    if (!model.has(f) || model.get(f) == nullptr) bad(format("field \"%s\" is missing.", f));

  StageTables t;
  const auto integer = [&](const char* name) { return checkInteger(model.get(name), name, bad); };
  const double anchorCount = integer("anchorCount"), stride = integer("stride"), margin = integer("margin"),
               reserved = integer("reserved"), hashBits = integer("hashBits"), side = integer("side"),
               scale = integer("scale");
  if (side < 0) bad(format("side must be at least 0 (it is %s).", number(side).c_str()));
  if (stride < 1) bad(format("stride must be at least 1 (it is %s).", number(stride).c_str()));
  if (margin < 0) bad(format("margin must be at least 0 (it is %s).", number(margin).c_str()));
  if (anchorCount < 0) bad(format("anchorCount must be at least 0 (it is %s).", number(anchorCount).c_str()));
  // The limit of 30 keeps both 2^hashBits and the one larger length of bucketStarts within 32
  // bits.
  if (hashBits < 0 || hashBits > 30) bad(format("hashBits must lie in 0..30 (it is %s).", number(hashBits).c_str()));
  if (scale < 1 || scale > 100) bad(format("scale must lie in 1..100 (it is %s).", number(scale).c_str()));
  // With side 5 and hashBits 4, dim is 25 and buckets 16: regressors must be 25 x 25 x
  // anchorCount, bucketCounts 16 long and bucketStarts 17. With hashBits 0 there is one bucket,
  // and hashCentres and hashThresholds are empty.
  const double dim = side * side, buckets = std::ldexp(1.0, static_cast<int>(hashBits));

  t.anchors = checkTable<float>(model.get("anchors"), "anchors", MAT_C_SINGLE, {dim, anchorCount}, bad);
  t.regressors = checkTable<float>(model.get("regressors"), "regressors", MAT_C_SINGLE, {dim, dim, anchorCount}, bad);
  t.defaultRegressor =
      checkTable<float>(model.get("defaultRegressor"), "defaultRegressor", MAT_C_SINGLE, {dim, dim}, bad);
  t.hashCentres = checkTable<float>(model.get("hashCentres"), "hashCentres", MAT_C_SINGLE, {dim, hashBits}, bad);
  t.hashThresholds = checkTable<float>(model.get("hashThresholds"), "hashThresholds", MAT_C_SINGLE, {hashBits, 1}, bad);
  t.bucketCounts = checkTable<std::int32_t>(model.get("bucketCounts"), "bucketCounts", MAT_C_INT32, {buckets, 1}, bad);
  t.bucketStarts =
      checkTable<std::int32_t>(model.get("bucketStarts"), "bucketStarts", MAT_C_INT32, {buckets + 1, 1}, bad);
  t.filters = checkTable<float>(model.get("filters"), "filters", MAT_C_SINGLE, {3, dim}, bad);

  const auto b = static_cast<std::size_t>(buckets);
  for (std::size_t k = 0; k < b; ++k)
    if (t.bucketCounts[k] < 0) bad("bucketCounts must not be negative.");
  for (std::size_t k = 0; k < b; ++k) {
    // Starts count from zero, and the sum is taken in double so it cannot overflow. With 100
    // anchors, start 90 and count 10 just fit, while count 11 is refused. The start of an empty
    // bucket is not checked, as it refers to no anchors.
    const double count = t.bucketCounts[k], start = t.bucketStarts[k];
    if (count > 0 && (start < 0 || start + count > anchorCount))
      bad(format("the anchors of bucket %s (start %s, count %s) leave the anchor table of %s anchors.",
                 number(static_cast<double>(k)).c_str(), number(start).c_str(), number(count).c_str(),
                 number(anchorCount).c_str()));
  }
  t.anchorCount = static_cast<std::int32_t>(anchorCount);
  t.stride = static_cast<std::int32_t>(stride);
  t.margin = static_cast<std::int32_t>(margin);
  // Checked as every integer field and passed on as it is: the pass never
  // reads it (see ModelInputs).
  t.reserved = static_cast<std::int32_t>(reserved);
  t.hashBits = static_cast<std::int32_t>(hashBits);
  t.side = static_cast<std::int32_t>(side);
  t.scale = static_cast<std::int32_t>(scale);
  return t;
}

// The presence of "stages" decides the layout: with it the model is a cascade with its own scale,
// without it the model's fields are themselves the single stage.
Model checkModel(const Fields& model, const std::string& caller) {
  const Bad bad{caller + ": "};
  Model m;
  Var* stagesVar = model.has("stages") ? model.get("stages") : nullptr;
  const bool cascade = model.has("stages");
  if (cascade) {
    if (!model.has("scale")) bad("field \"scale\" is missing.");
    const double scale = checkInteger(model.get("scale"), "scale", bad);
    if (scale < 1 || scale > 100) bad(format("scale must lie in 1..100 (it is %s).", number(scale).c_str()));
    m.scale = static_cast<std::int32_t>(scale);
    const bool vector =
        stagesVar != nullptr && stagesVar->rank == 2 && (stagesVar->dims[0] == 1 || stagesVar->dims[1] == 1);
    if (stagesVar == nullptr || stagesVar->class_type != MAT_C_STRUCT || isEmpty(stagesVar) || !vector)
      bad("field \"stages\" must be a non-empty struct array of stages.");
    const auto count = static_cast<std::size_t>(numel(stagesVar));
    // All elements of a struct array share their field names, so one look is enough; a stage
    // without rounds leaves the field empty.
    const bool stageRounds = Fields::hasField(stagesVar, "backProjection");
    for (std::size_t k = 0; k < count; ++k) {
      // Stages are numbered from one in messages, as Octave indexes them.
      const Bad badStage{caller + format(": stage %zu of %zu: ", k + 1, count)};
      const Fields stage(stagesVar, k);
      StageTables t = checkStage(stage, badStage);
      if (stageRounds && !isEmpty(stage.get("backProjection")))
        t.rounds = checkRounds(stage.get("backProjection"), "backProjection", badStage);
      if (t.scale != m.scale) badStage(format("scale %d differs from the model's scale %d.", t.scale, m.scale));
      m.stages.push_back(std::move(t));
    }
  } else {
    m.stages.push_back(checkStage(model, bad));
    m.scale = m.stages[0].scale;
  }
  if (model.has("backProjection") && !isEmpty(model.get("backProjection"))) {
    m.rounds = checkRounds(model.get("backProjection"), "backProjection", bad);
    // Rounds with 0 iterations do not count as given, so a clash needs more than 0 on both sides.
    if (cascade && m.rounds->iterations > 0 && m.stages.back().rounds && m.stages.back().rounds->iterations > 0)
      bad("the rounds after the last stage are given twice, in \"backProjection\" and in the last stage's.");
    if (!cascade) m.stages[0].rounds = m.rounds;
  }
  return m;
}

// Swallows matio's own log output; failures reach the user through ModelError instead.
void quietLog(int, char*) {}

// Owns the open file and the variables read from it, and releases both on return or throw. Copying
// is disabled because two owners would free the same variables twice.
struct MatFile {
  mat_t* mat = nullptr;
  std::vector<Var*> vars;
  MatFile() = default;
  MatFile(const MatFile&) = delete;
  MatFile& operator=(const MatFile&) = delete;
  ~MatFile() {
    for (Var* v : vars) Mat_VarFree(v);
    if (mat != nullptr) Mat_Close(mat);
  }
};

}  // namespace

// The pointers lead into this object's vectors, so they hold only while it lives and its tables
// are not resized. Scale and rounds are not part of the result; buildUpscaler passes them on
// separately.
ModelInputs StageTables::inputs() const noexcept {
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

Model readModelFile(const std::string& path) {
  struct stat st {};
  // Tested before opening so that a missing file and a file of the wrong format get different
  // messages. A directory is treated as missing.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    throw ModelError(format("cannot find model file \"%s\".", path.c_str()));
  // The static initialiser runs once per process, before the first Mat_Open here, so matio is
  // already quiet when opening fails.
  static const bool logged = [] {
    Mat_LogInitFunc("velkor", quietLog);
    return true;
  }();
  (void)logged;
  MatFile file;
  file.mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (file.mat == nullptr)
    throw ModelError(format("cannot read \"%s\": it is not a MAT file (velkor_save_model writes them).", path.c_str()));
  std::map<std::string, Var*> byName;
  while (Var* v = Mat_VarReadNext(file.mat)) {
    // Kept in the list as well as the map: the map holds just the last variable of a repeated name
    // and none without a name, but all of them must be freed.
    file.vars.push_back(v);
    if (v->name != nullptr) byName[v->name] = v;
  }
  const std::string caller = format("model \"%s\"", path.c_str());
  // A file saved as save(FILE, 'model') holds the struct as its one
  // variable.
  if (byName.size() == 1 && isScalarStruct(byName.begin()->second))
    return checkModel(Fields(byName.begin()->second, 0), caller);
  // Otherwise the variables of the file are the model's fields. Tables are copied during the
  // checks, so the result does not depend on the file, which is closed on return.
  return checkModel(Fields(&byName), caller);
}

// Returns null for a model without stages; the models from readModelFile have at least one.
std::unique_ptr<pipeline::ImageUpscaler> buildUpscaler(const Model& model) {
  std::unique_ptr<pipeline::ImageUpscaler> up;
  for (std::size_t k = 0; k < model.stages.size(); ++k) {
    const StageTables& stage = model.stages[k];
    if (k == 0)
      up = std::make_unique<pipeline::ImageUpscaler>(stage.inputs(), model.scale);
    else
      up->addStage(stage.inputs());
    std::optional<pipeline::BackProjection> rounds = stage.rounds;
    // After the last stage the model's rounds win if they have iterations. With 0 iterations there
    // and 5 in the stage, the stage's 5 stay.
    if (k + 1 == model.stages.size() && model.rounds && model.rounds->iterations > 0) rounds = model.rounds;
    // The call takes no stage number, so it has to come after its own stage is added and before
    // the next one.
    if (rounds) up->setBackProjection(*rounds);
  }
  return up;
}

}  // namespace velkor::cli
