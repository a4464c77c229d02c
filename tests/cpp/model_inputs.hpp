// The inputs of "new" of both modules as host arrays, for the reliability
// tests.
#pragma once

#include <cstdint>
#include <vector>

#include "standin.hpp"
#include "superres_models.hpp"

namespace velkor::testing {

// Owns a command's input arrays; args() gives them in the host's order.
struct Inputs {
  std::vector<standin::Array> arrays;

  Inputs& add(standin::Array a) {
    arrays.push_back(std::move(a));
    return *this;
  }
  std::vector<const mxArray*> args() const {
    std::vector<const mxArray*> a;
    for (const standin::Array& x : arrays) a.push_back(x.get());
    return a;
  }
};

inline Inputs transformNew(std::int32_t side, std::mt19937& rng) {
  Inputs in;
  in.add(standin::makeString("new")).add(standin::makeDouble(side));
  in.add(standin::makeSingle(3, static_cast<std::size_t>(side * side),
                             randomValues(static_cast<std::size_t>(3 * side * side), rng)));
  return in;
}

inline Inputs superResNew(const ModelTables& t) {
  const auto s = [](const std::vector<float>& v) { return standin::makeSingle(1, v.size(), v); };
  const auto i = [](const std::vector<std::int32_t>& v) { return standin::makeInt32(1, v.size(), v); };
  Inputs in;
  in.add(standin::makeString("new"))
      .add(s(t.anchors))
      .add(s(t.regressors))
      .add(standin::makeDouble(t.anchorCount))
      .add(s(t.defaultRegressor))
      .add(standin::makeDouble(t.stride))
      .add(standin::makeDouble(t.margin))
      .add(standin::makeDouble(t.reserved))
      .add(s(t.hashCentres))
      .add(standin::makeDouble(t.hashBits))
      .add(s(t.hashThresholds))
      .add(i(t.bucketCounts))
      .add(i(t.bucketStarts))
      .add(standin::makeDouble(t.side))
      .add(s(t.filters));
  return in;
}

// "new" of the whole-image module: the fourteen model inputs, then the
// scale (left out when null).
inline Inputs upscaleNew(const ModelTables& t, standin::Array scale) {
  Inputs in = superResNew(t);
  if (scale) in.add(std::move(scale));
  return in;
}

}  // namespace velkor::testing
