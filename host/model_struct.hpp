// A model given as a struct of the host, as the core's model reader
// (model/model_reader.hpp) reads it: the adapter of an mxArray, through
// the documented MEX interface only. The views are valid while the call's
// inputs are.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "host/mex_host.hpp"
#include "model/model_source.hpp"

namespace velkor::host {

class StructValue : public model::Value {
 public:
  explicit StructValue(const mxArray* a) : a_(a) {}

  model::ValueClass cls() const override {
    using model::ValueClass;
    switch (mxGetClassID(a_)) {
      case mxDOUBLE_CLASS:
        return ValueClass::kDouble;
      case mxSINGLE_CLASS:
        return ValueClass::kSingle;
      case mxINT8_CLASS:
        return ValueClass::kInt8;
      case mxUINT8_CLASS:
        return ValueClass::kUint8;
      case mxINT16_CLASS:
        return ValueClass::kInt16;
      case mxUINT16_CLASS:
        return ValueClass::kUint16;
      case mxINT32_CLASS:
        return ValueClass::kInt32;
      case mxUINT32_CLASS:
        return ValueClass::kUint32;
      case mxINT64_CLASS:
        return ValueClass::kInt64;
      case mxUINT64_CLASS:
        return ValueClass::kUint64;
      case mxLOGICAL_CLASS:
        return ValueClass::kLogical;
      case mxCHAR_CLASS:
        return ValueClass::kChar;
      case mxSTRUCT_CLASS:
        return ValueClass::kStruct;
      case mxCELL_CLASS:
        return ValueClass::kCell;
      default:
        return ValueClass::kOther;
    }
  }
  bool isComplex() const override { return mxIsComplex(a_); }
  bool isSparse() const override { return mxIsSparse(a_); }
  std::vector<std::int64_t> dims() const override {
    const mwSize n = mxGetNumberOfDimensions(a_);
    const mwSize* d = mxGetDimensions(a_);
    std::vector<std::int64_t> out(d, d + n);
    while (out.size() < 2) out.push_back(1);
    return out;
  }
  // The host gives a sparse array's first stored value.
  double first() const override {
    if (!model::isNumeric(cls()) || mxGetNumberOfElements(a_) == 0) return std::numeric_limits<double>::quiet_NaN();
    return mxGetScalar(a_);
  }
  const void* data() const override {
    return isSparse() || isComplex() || mxGetNumberOfElements(a_) == 0 ? nullptr : mxGetData(a_);
  }
  bool hasField(const char* name) const override {
    return mxGetClassID(a_) == mxSTRUCT_CLASS && mxGetFieldNumber(a_, name) >= 0;
  }
  std::unique_ptr<model::Fields> element(std::int64_t k) const override;

 private:
  const mxArray* a_;
};

// Element k of a struct array.
class StructFields : public model::Fields {
 public:
  StructFields(const mxArray* structs, std::int64_t index) : structs_(structs), index_(index) {}
  bool has(const char* name) const override {
    return mxGetClassID(structs_) == mxSTRUCT_CLASS && mxGetFieldNumber(structs_, name) >= 0;
  }
  // A field that was never set is there, holding [].
  std::unique_ptr<model::Value> get(const char* name) const override {
    if (!has(name)) return nullptr;
    const mxArray* f = mxGetField(structs_, static_cast<mwIndex>(index_), name);
    if (f == nullptr) return std::make_unique<EmptyValue>();
    return std::make_unique<StructValue>(f);
  }

 private:
  // What a field never set reads as: a 0 x 0 double.
  class EmptyValue : public model::Value {
   public:
    model::ValueClass cls() const override { return model::ValueClass::kDouble; }
    bool isComplex() const override { return false; }
    bool isSparse() const override { return false; }
    std::vector<std::int64_t> dims() const override { return {0, 0}; }
    double first() const override { return std::numeric_limits<double>::quiet_NaN(); }
    const void* data() const override { return nullptr; }
    bool hasField(const char*) const override { return false; }
    std::unique_ptr<model::Fields> element(std::int64_t) const override { return nullptr; }
  };

  const mxArray* structs_;
  std::int64_t index_;
};

inline std::unique_ptr<model::Fields> StructValue::element(std::int64_t k) const {
  return std::make_unique<StructFields>(a_, k);
}

}  // namespace velkor::host
