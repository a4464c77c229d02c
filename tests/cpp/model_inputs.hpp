// The inputs of "new" of the three modules as host arrays, for the
// reliability tests: the transform's side and filter bank, the pass's
// fourteen model inputs, and the whole-image job's model and scale.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "standin.hpp"
#include "superres/model_layout.hpp"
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

// The fourteen model inputs of `t` as host arrays, in the order of the
// model's table: scalars as doubles, tables as 1 x n rows.
inline std::vector<standin::Array> modelArrays(const ModelTables& t) {
  std::vector<standin::Array> arrays;
  forEachModelInput(t, [&](const ModelInput&, const auto& member) {
    using Member = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<Member, std::int32_t>)
      arrays.push_back(standin::makeDouble(member));
    else if constexpr (std::is_same_v<Member, std::vector<float>>)
      arrays.push_back(standin::makeSingle(1, member.size(), member));
    else
      arrays.push_back(standin::makeInt32(1, member.size(), member));
  });
  return arrays;
}

inline Inputs superResNew(const ModelTables& t) {
  Inputs in;
  in.add(standin::makeString("new"));
  for (standin::Array& a : modelArrays(t)) in.add(std::move(a));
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
