// What a model reader asks of the place a model comes from (a struct of
// the host, the variables of a MAT file): whether a field is there, and of
// each value its class, its dimensions and its values. Each host has one
// adapter; the reader (model/model_reader.hpp) checks and copies from
// any of them the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velkor::model {

// The classes a value may have, as the hosts name them.
enum class ValueClass {
  kDouble,
  kSingle,
  kInt8,
  kUint8,
  kInt16,
  kUint16,
  kInt32,
  kUint32,
  kInt64,
  kUint64,
  kLogical,
  kChar,
  kStruct,
  kCell,
  kOther
};

// The class's name as the hosts' class() gives it ("object" for any other).
const char* className(ValueClass cls) noexcept;

// Whether a value of this class is a number (not logical, char or a
// container).
bool isNumeric(ValueClass cls) noexcept;

class Fields;

// One value. A view: valid while the source it comes from lives.
class Value {
 public:
  virtual ~Value() = default;

  virtual ValueClass cls() const = 0;
  virtual bool isComplex() const = 0;
  virtual bool isSparse() const = 0;
  // At least two dimensions.
  virtual std::vector<std::int64_t> dims() const = 0;
  // The first value of a numeric array as a double (of a sparse one, its
  // first stored value, 0 when it stores none); NaN when it has none.
  virtual double first() const = 0;
  // The values of a full real array in column order, of the class's own
  // type (float for single, std::int32_t for int32, ...); null when it
  // holds none.
  virtual const void* data() const = 0;

  // A struct array: whether its elements have field `name`, and element k
  // (from 0) as fields.
  virtual bool hasField(const char* name) const = 0;
  virtual std::unique_ptr<Fields> element(std::int64_t k) const = 0;

  std::int64_t count() const;
  bool isEmpty() const { return count() == 0; }
  bool isVector() const;
  bool isScalarStruct() const { return cls() == ValueClass::kStruct && count() == 1; }
};

// A scalar struct: a model, a stage, or the rounds of back-projection.
class Fields {
 public:
  virtual ~Fields() = default;
  virtual bool has(const char* name) const = 0;
  // Null when there is no such field. Only the fields asked for are read.
  virtual std::unique_ptr<Value> get(const char* name) const = 0;
};

}  // namespace velkor::model
