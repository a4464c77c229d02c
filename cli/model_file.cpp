#include "cli/model_file.hpp"

#include <matio.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "memory/limits.hpp"
#include "model/model_source.hpp"

namespace velkor::cli {

namespace {

using model::ValueClass;
using Var = matvar_t;

ValueClass classOf(const Var* v) {
  if (v->isLogical) return ValueClass::kLogical;
  switch (v->class_type) {
    case MAT_C_DOUBLE:
    case MAT_C_SPARSE:
      return ValueClass::kDouble;
    case MAT_C_SINGLE:
      return ValueClass::kSingle;
    case MAT_C_INT8:
      return ValueClass::kInt8;
    case MAT_C_UINT8:
      return ValueClass::kUint8;
    case MAT_C_INT16:
      return ValueClass::kInt16;
    case MAT_C_UINT16:
      return ValueClass::kUint16;
    case MAT_C_INT32:
      return ValueClass::kInt32;
    case MAT_C_UINT32:
      return ValueClass::kUint32;
    case MAT_C_INT64:
      return ValueClass::kInt64;
    case MAT_C_UINT64:
      return ValueClass::kUint64;
    case MAT_C_CHAR:
      return ValueClass::kChar;
    case MAT_C_STRUCT:
      return ValueClass::kStruct;
    case MAT_C_CELL:
      return ValueClass::kCell;
    default:
      return ValueClass::kOther;
  }
}

// Value i of a real numeric array whose data is of type `t`.
double valueAt(const void* data, matio_types t, std::int64_t i) {
  switch (t) {
    case MAT_T_DOUBLE:
      return static_cast<const double*>(data)[i];
    case MAT_T_SINGLE:
      return static_cast<const float*>(data)[i];
    case MAT_T_INT8:
      return static_cast<const std::int8_t*>(data)[i];
    case MAT_T_UINT8:
      return static_cast<const std::uint8_t*>(data)[i];
    case MAT_T_INT16:
      return static_cast<const std::int16_t*>(data)[i];
    case MAT_T_UINT16:
      return static_cast<const std::uint16_t*>(data)[i];
    case MAT_T_INT32:
      return static_cast<const std::int32_t*>(data)[i];
    case MAT_T_UINT32:
      return static_cast<const std::uint32_t*>(data)[i];
    case MAT_T_INT64:
      return static_cast<double>(static_cast<const std::int64_t*>(data)[i]);
    case MAT_T_UINT64:
      return static_cast<double>(static_cast<const std::uint64_t*>(data)[i]);
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

bool hasStructField(const Var* structs, const char* name) {
  if (structs->class_type != MAT_C_STRUCT) return false;
  const unsigned n = Mat_VarGetNumberOfFields(const_cast<Var*>(structs));
  char* const* names = Mat_VarGetStructFieldnames(structs);
  for (unsigned k = 0; k < n; ++k)
    if (names != nullptr && names[k] != nullptr && std::strcmp(names[k], name) == 0) return true;
  return false;
}

// A variable of the file, or a field of one: owned by the variable read
// from the file that holds it.
class MatValue : public model::Value {
 public:
  explicit MatValue(const Var* v) : v_(v) {}

  ValueClass cls() const override { return classOf(v_); }
  bool isComplex() const override { return v_->isComplex != 0; }
  bool isSparse() const override { return v_->class_type == MAT_C_SPARSE; }
  std::vector<std::int64_t> dims() const override {
    std::vector<std::int64_t> d(v_->dims, v_->dims + v_->rank);
    while (d.size() < 2) d.push_back(1);
    return d;
  }
  double first() const override {
    if (v_->data == nullptr || isComplex()) return std::numeric_limits<double>::quiet_NaN();
    if (isSparse()) {
      const auto* s = static_cast<const mat_sparse_t*>(v_->data);
      return s->ndata > 0 ? valueAt(s->data, v_->data_type, 0) : 0.0;
    }
    return valueAt(v_->data, v_->data_type, 0);
  }
  const void* data() const override { return isSparse() || isComplex() ? nullptr : v_->data; }
  bool hasField(const char* name) const override { return hasStructField(v_, name); }
  std::unique_ptr<model::Fields> element(std::int64_t k) const override;

 private:
  const Var* v_;
};

// One element of a struct array.
class MatElement : public model::Fields {
 public:
  MatElement(const Var* structs, std::int64_t index) : structs_(structs), index_(index) {}
  bool has(const char* name) const override { return hasStructField(structs_, name); }
  std::unique_ptr<model::Value> get(const char* name) const override {
    const Var* f = Mat_VarGetStructFieldByName(const_cast<Var*>(structs_), name, static_cast<std::size_t>(index_));
    return f == nullptr ? nullptr : std::make_unique<MatValue>(f);
  }

 private:
  const Var* structs_;
  std::int64_t index_;
};

std::unique_ptr<model::Fields> MatValue::element(std::int64_t k) const { return std::make_unique<MatElement>(v_, k); }

struct VarFree {
  void operator()(Var* v) const noexcept { Mat_VarFree(v); }
};
using VarPtr = std::unique_ptr<Var, VarFree>;

struct MatClose {
  void operator()(mat_t* m) const noexcept { Mat_Close(m); }
};

// The variables of a file as the fields of a model: their names are known
// from the file's directory; a variable's data is read when it is asked
// for, so that variables a model does not have are never read.
// What libmatio last reported on this thread, for the sentence of a
// variable it could not read.
thread_local std::string lastReport;

void quietLog(int, char* message) { lastReport = message != nullptr ? message : ""; }

// A variable that the file's directory lists but that cannot be read (a
// damaged file, dimensions that are negative or beyond memory): said as
// such, not as a missing field.
[[noreturn]] void unreadable(const std::string& caller, const std::string& name) {
  throw ModelError(caller + ": variable \"" + name + "\" cannot be read from the file" +
                   (lastReport.empty() ? std::string(".") : " (" + lastReport + ")."));
}

// The bytes of the values of a numeric, logical or character variable as
// its directory entry declares them (0 for structs and cells, whose fields
// are declared with them), saturating.
std::uint64_t declaredBytes(const Var* info) {
  std::uint64_t count = 1;
  for (int k = 0; k < info->rank; ++k) count = velkor::bytesOf(count, info->dims[k]);
  std::uint64_t size = 0;
  switch (info->class_type) {
    case MAT_C_DOUBLE:
    case MAT_C_INT64:
    case MAT_C_UINT64:
    case MAT_C_SPARSE:
      size = 8;
      break;
    case MAT_C_SINGLE:
    case MAT_C_INT32:
    case MAT_C_UINT32:
      size = 4;
      break;
    case MAT_C_INT16:
    case MAT_C_UINT16:
    case MAT_C_CHAR:
      size = 2;
      break;
    case MAT_C_INT8:
    case MAT_C_UINT8:
      size = 1;
      break;
    default:
      return 0;
  }
  return velkor::bytesOf(count, info->isComplex ? 2 * size : size);
}

// A variable whose declared values need more memory than the machine can
// give (a crafted or damaged size, dimensions that are negative as
// stored) is refused before libmatio is asked to read it.
struct Declared {
  std::uint64_t bytes = 0;
  std::string dims;  // "4 x 4294967294"
};

Declared declaredOf(const Var* info) {
  Declared d;
  d.bytes = declaredBytes(info);
  for (int k = 0; k < info->rank; ++k) d.dims += (k > 0 ? " x " : "") + std::to_string(info->dims[k]);
  return d;
}

void requireVariable(const std::string& caller, const std::string& name, const Declared& declared) {
  if (declared.bytes > velkor::memoryAvailable())
    throw ModelError(caller + ": variable \"" + name + "\" is declared " + declared.dims +
                     ", more values than the machine can give memory for.");
}

class MatVariables : public model::Fields {
 public:
  // `names` and what each variable's directory entry declares.
  MatVariables(mat_t* mat, const std::map<std::string, Declared>& names, const std::string& caller)
      : mat_(mat), caller_(caller), declared_(names) {
    for (const auto& n : names) read_.emplace(n.first, nullptr);
  }
  bool has(const char* name) const override { return read_.count(name) != 0; }
  std::unique_ptr<model::Value> get(const char* name) const override {
    const auto it = read_.find(name);
    if (it == read_.end()) return nullptr;
    if (it->second == nullptr) {
      requireVariable(caller_, name, declared_.at(name));
      lastReport.clear();
      it->second.reset(Mat_VarRead(mat_, name));
      if (it->second == nullptr) unreadable(caller_, name);
    }
    return std::make_unique<MatValue>(it->second.get());
  }

 private:
  mat_t* mat_;
  std::string caller_;
  std::map<std::string, Declared> declared_;
  mutable std::map<std::string, VarPtr> read_;
};

}  // namespace

Model readModelFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    throw ModelError("cannot find model file \"" + path + "\".");
  static const bool logged = [] {
    Mat_LogInitFunc("velkor", quietLog);
    return true;
  }();
  (void)logged;
  // A device, a pipe or the like holds no model (and a pipe would keep
  // the reader waiting).
  if (!S_ISREG(st.st_mode)) throw ModelError("cannot read \"" + path + "\": it is not a regular file.");
  const std::unique_ptr<mat_t, MatClose> mat(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
  if (mat == nullptr)
    throw ModelError("cannot read \"" + path + "\": it is not a MAT file (velkor_save_model writes them).");
  // The directory of the file: the names, classes and sizes of its
  // variables, without their data.
  std::vector<std::string> names;
  std::map<std::string, Declared> declared;
  bool oneScalarStruct = false;
  while (const VarPtr info{Mat_VarReadNextInfo(mat.get())}) {
    if (info->name == nullptr) continue;
    names.emplace_back(info->name);
    declared[info->name] = declaredOf(info.get());
    std::size_t count = 1;
    for (int k = 0; k < info->rank; ++k) count *= info->dims[k];
    oneScalarStruct = info->class_type == MAT_C_STRUCT && count == 1;
  }
  if (names.empty())
    throw ModelError("cannot read \"" + path +
                     "\": it holds no variables (it is empty or not a MAT file; velkor_save_model writes them).");
  const std::string caller = "model \"" + path + "\"";
  // A file saved as save(FILE, 'model') holds the struct as its one
  // variable.
  if (names.size() == 1 && oneScalarStruct) {
    lastReport.clear();
    const VarPtr whole{Mat_VarRead(mat.get(), names[0].c_str())};
    if (whole == nullptr) unreadable(caller, names[0]);
    return model::readModel(MatElement(whole.get(), 0), caller);
  }
  return model::readModel(MatVariables(mat.get(), declared, caller), caller);
}

}  // namespace velkor::cli
