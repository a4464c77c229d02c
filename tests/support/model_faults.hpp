// Models as plain trees of named values, free of any host, and one table of
// faulty models with the sentence each must be refused with: the tests
// write the same trees as host structs (tests/cpp/test_model_struct.cpp)
// and as MAT files (tests/cli/test_model_file.cpp), so that both adapters
// of the core's model reader are held to the same sentences.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/model_source.hpp"

namespace velkor::support {

// A numeric, char or struct array: its class, dimensions and values (the
// bytes of the class's type, in column order; a complex array's imaginary
// parts in `imag`), or for a struct array its field names and, element by
// element, its field values.
struct Node {
  // A new Node is a real 0 x 0 double, the same value that empty() builds, so a field just added
  // by operator[] is a valid empty array until it is assigned.
  model::ValueClass cls = model::ValueClass::kDouble;
  std::vector<std::size_t> dims{0, 0};
  // Both hold raw bytes, not elements, so a reader divides by the size of the class's type. `imag`
  // stays empty for a real array.
  std::vector<unsigned char> bytes, imag;
  // names[k] labels elements[i][k] for every i, so each row must be as long as `names`. Code that
  // adds or removes a field has to change the list and all rows together.
  std::vector<std::string> names;
  std::vector<std::vector<Node>> elements;

  // This comes from `dims` alone and not from the bytes: a zero dimension gives 0, and an empty
  // `dims` gives 1.
  std::size_t count() const {
    std::size_t n = 1;
    for (const std::size_t d : dims) n *= d;
    return n;
  }
  // Field `name` of element 0 of a struct.
  Node& operator[](const std::string& name) {
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return elements.at(0)[k];
    // An unknown name becomes a new field of every element, which keeps the rows as long as
    // `names`. The rows may reallocate here, so a reference from an earlier lookup must not be
    // used after a field is added.
    names.push_back(name);
    for (std::vector<Node>& e : elements) e.emplace_back();
    return elements.at(0).back();
  }
  void remove(const std::string& name) {
    // An absent name changes nothing. The loop must end after the erase, since k and the size no
    // longer describe the shortened list.
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) {
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(k));
        for (std::vector<Node>& e : elements) e.erase(e.begin() + static_cast<std::ptrdiff_t>(k));
        return;
      }
  }
};

// T must be the storage type of `cls`, and the product of `dims` should equal the number of
// values; neither is checked here. Eight floats become 32 bytes.
template <class T>
Node array(model::ValueClass cls, std::vector<std::size_t> dims, const std::vector<T>& values) {
  Node n;
  n.cls = cls;
  n.dims = std::move(dims);
  const auto* first = reinterpret_cast<const unsigned char*>(values.data());
  n.bytes.assign(first, first + values.size() * sizeof(T));
  return n;
}
inline Node number(double v) { return array(model::ValueClass::kDouble, {1, 1}, std::vector<double>{v}); }
inline Node singles(std::vector<std::size_t> dims, const std::vector<float>& v) {
  return array(model::ValueClass::kSingle, std::move(dims), v);
}
inline Node int32s(std::vector<std::size_t> dims, const std::vector<std::int32_t>& v) {
  return array(model::ValueClass::kInt32, std::move(dims), v);
}
// One byte is stored per character. text("x") is therefore 1 x 1, so as a scale only its class,
// not its shape, sets it apart from a scalar.
inline Node text(const std::string& s) {
  Node n;
  n.cls = model::ValueClass::kChar;
  n.dims = {1, s.size()};
  n.bytes.assign(s.begin(), s.end());
  return n;
}
inline Node empty() { return array(model::ValueClass::kDouble, {0, 0}, std::vector<double>{}); }
// A struct array of `count` elements in a row, with no fields yet.
inline Node structs(std::size_t count) {
  Node n;
  n.cls = model::ValueClass::kStruct;
  n.dims = {1, count};
  // Each element starts as an empty row, matching the empty `names`; operator[] later lengthens
  // all rows at once.
  n.elements.resize(count);
  return n;
}
// Both values are doubles, so a test can pass ones the reader must refuse. The bound in the table
// concerns the pair: step 3 over 100 iterations gives |1 - 3|^100 = 2^100, about 1.3e30 and above
// 1e23, while step 0.5 over 2 gives 0.25.
inline Node rounds(double iterations, double step) {
  Node n = structs(1);
  n["iterations"] = number(iterations);
  n["step"] = number(step);
  return n;
}

// A small valid stage of scale 2: patches of side 2 (dim 4), two anchors,
// one hash bit (two buckets of one anchor each).
inline Node validStage() {
  Node s = structs(1);
  // The sizes follow from dim 4 and two anchors: 4 x 2 = 8, 4 x 4 x 2 = 32 and 4 x 4 = 16.
  // Changing the side or the anchor count means changing these and the dimensions below.
  std::vector<float> anchors(8), regressors(32), identity(16, 0.0f);
  for (std::size_t i = 0; i < anchors.size(); ++i) anchors[i] = 0.5f * (i % 2 == 0 ? 1.0f : -1.0f);
  // In column order the first 4 x 4 matrix gets ones at 0, 5, 10 and 15, the identity. The second
  // starts at 16, so 20, 25 and 30 fall on its offsets 4, 9 and 14, just above the diagonal.
  for (std::size_t i = 0; i < regressors.size(); ++i) regressors[i] = i % 5 == 0 ? 1.0f : 0.0f;
  for (std::size_t i = 0; i < 4; ++i) identity[i * 5] = 1.0f;
  s["anchors"] = singles({4, 2}, anchors);
  s["regressors"] = singles({4, 4, 2}, regressors);
  s["anchorCount"] = number(2);
  s["defaultRegressor"] = singles({4, 4}, identity);
  s["stride"] = number(1);
  s["margin"] = number(0);
  s["reserved"] = number(0);
  s["hashCentres"] = singles({4, 1}, {0.5f, 0.5f, -0.5f, -0.5f});
  // One bit gives 2^1 = 2 buckets, hence one column of centres, one threshold, two counts and
  // three starts.
  s["hashBits"] = number(1);
  s["hashThresholds"] = singles({1, 1}, {0.25f});
  s["bucketCounts"] = int32s({2, 1}, {1, 1});
  // Bucket 0 takes anchor 0 and bucket 1 takes anchor 1; the extra last entry is the total, 2.
  s["bucketStarts"] = int32s({3, 1}, {0, 1, 2});
  s["side"] = number(2);
  // Three rows by side x side = 4 columns, stored by column: (1, 0, 0), (0, 1, 0), (0, 0, 1) and
  // (0.5, 0.5, 0.5).
  s["filters"] = singles({3, 4}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0.5f, 0.5f});
  s["scale"] = number(2);
  return s;
}

// A cascade of two such stages, the first with rounds of its own.
inline Node validCascade() {
  Node c = structs(1);
  c["scale"] = number(2);
  const Node stage = validStage();
  Node stages = structs(2);
  stages.names = stage.names;
  stages.elements = {stage.elements[0], stage.elements[0]};
  // The field is added by hand because operator[] reaches only element 0 and the two stages need
  // different values. Each row must get exactly one value to stay in step with `names`.
  stages.names.push_back("backProjection");
  stages.elements[0].push_back(rounds(2, 0.5));
  // Elements of a struct array share their fields, so a stage with no rounds of its own still
  // carries the field, as an empty array.
  stages.elements[1].push_back(empty());
  c["stages"] = stages;
  return c;
}

// Field `name` of stage k of a cascade.
inline Node& stageField(Node& cascade, std::size_t k, const std::string& name) {
  // k counts from 0 while the sentences count from 1, so k = 1 is "stage 2 of 2".
  Node& stages = cascade["stages"];
  for (std::size_t f = 0; f < stages.names.size(); ++f)
    if (stages.names[f] == name) return stages.elements.at(k)[f];
  // Unlike operator[], an unknown name throws instead of adding a field, so a misspelt name in a
  // fault cannot pass unnoticed.
  throw std::out_of_range(name);
}

// `make` builds a new tree on each call, so a test may alter its copy without touching the table.
struct ModelFault {
  const char* what;
  std::function<Node()> make;
  // The sentence after "<caller>: ".
  const char* sentence;
};

inline const std::vector<ModelFault>& modelFaults() {
  using model::ValueClass;
  // Each fault is one change to a fresh valid stage, so nothing else in the tree should cause a
  // refusal. `change` is captured by copy because the returned function outlives the argument it
  // refers to.
  const auto stage = [](const std::function<void(Node&)>& change) {
    return [change] {
      Node s = validStage();
      change(s);
      return s;
    };
  };
  const auto cascade = [](const std::function<void(Node&)>& change) {
    return [change] {
      Node c = validCascade();
      change(c);
      return c;
    };
  };
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const std::vector<ModelFault> faults = {
      {"a table left out", stage([](Node& s) { s.remove("anchors"); }), "field \"anchors\" is missing."},
      {"a table of another class", stage([](Node& s) {
         // The shape and count stay right, so only the class can be refused.
         s["anchors"] = array(ValueClass::kDouble, {4, 2}, std::vector<double>(8, 0.5));
       }),
       "field \"anchors\" must be real single (it is double)."},
      {"a table of too few values", stage([](Node& s) {
         s["anchors"] = singles({4, 1}, {1, 0, 0, 0});
       }),
       "field \"anchors\" must hold 8 values (4 x 2) but holds 4."},
      {"a table of another shape", stage([](Node& s) {
         // Still 8 values, so a check of the count alone would accept it; only the order of the
         // dimensions is wrong.
         s["anchors"] = singles({2, 4}, std::vector<float>(8, 0.5f));
       }),
       "field \"anchors\" must be 4 x 2 but is 2 x 4."},
      {"a complex table", stage([](Node& s) { s["regressors"].imag.assign(s["regressors"].bytes.size(), 0); }),
       "field \"regressors\" must be real single (it is single)."},
      {"a value that is not finite", stage([](Node& s) {
         const float nan = std::numeric_limits<float>::quiet_NaN();
         // Overwrites the first value only. memcpy is used because the buffer holds bytes, not
         // float objects.
         std::memcpy(s["filters"].bytes.data(), &nan, sizeof nan);
       }),
       "field \"filters\" holds values that are not finite."},
      {"hash bits beyond the limit", stage([](Node& s) { s["hashBits"] = number(31); }),
       "hashBits must lie in 0..30 (it is 31)."},
      {"a stride that is no whole number", stage([](Node& s) { s["stride"] = number(1.5); }),
       "field \"stride\" must be a real integer scalar."},
      {"a stride of 0", stage([](Node& s) { s["stride"] = number(0); }), "stride must be at least 1 (it is 0)."},
      {"a margin beyond 32 bits", stage([](Node& s) { s["margin"] = number(1099511627776.0); }),
       "field \"margin\" must lie in the 32-bit integer range (it is 1099511627776)."},
      {"a scale given as text", stage([](Node& s) { s["scale"] = text("x"); }),
       "field \"scale\" must be a real integer scalar."},
      {"a scale beyond the limit", stage([](Node& s) { s["scale"] = number(101); }),
       "scale must lie in 1..100 (it is 101)."},
      {"a negative bucket count", stage([](Node& s) {
         s["bucketCounts"] = int32s({2, 1}, {-1, 1});
       }),
       "bucketCounts must not be negative."},
      {"a bucket past the anchors", stage([](Node& s) {
         // Bucket 0 would end at 2 + 1 = 3, past the 2 anchors, though its start is no larger than
         // the total.
         s["bucketStarts"] = int32s({3, 1}, {2, 1, 2});
       }),
       "the anchors of bucket 0 (start 2, count 1) leave the anchor table of 2 anchors."},
      {"rounds beyond the limit", stage([](Node& s) { s["backProjection"] = rounds(1001, 1); }),
       "backProjection.iterations must lie in 0..1000 (it is 1001)."},
      {"a step beyond single precision", stage([](Node& s) { s["backProjection"] = rounds(1, 1e39); }),
       "backProjection.step must lie within the range of single precision, -3.4028e+38 .. 3.4028e+38 (it is "
       "1e+39)."},
      {"a step of 3e38, whose one round passes single precision",
       stage([](Node& s) { s["backProjection"] = rounds(1, 3e38); }),
       "backProjection.step must keep |1 - step|^iterations at most 1e+23, so that the rounds stay finite (step "
       "3e+38, 1 iterations)."},
      {"a step of 3 over 100 rounds, growing 2^100", stage([](Node& s) { s["backProjection"] = rounds(100, 3); }),
       "backProjection.step must keep |1 - step|^iterations at most 1e+23, so that the rounds stay finite (step 3, "
       "100 iterations)."},
      {"a stage's step of -2 over 60 rounds, growing 3^60",
       cascade([](Node& c) { stageField(c, 0, "backProjection") = rounds(60, -2); }),
       "stage 1 of 2: backProjection.step must keep |1 - step|^iterations at most 1e+23, so that the rounds stay "
       "finite (step -2, 60 iterations)."},
      {"regressors times 1e30", stage([](Node& s) {
         Node& r = s["regressors"];
         std::vector<float> v(r.bytes.size() / sizeof(float));
         std::memcpy(v.data(), r.bytes.data(), r.bytes.size());
         // The ones become 1e30, still finite in single precision, so it is the magnitude limit
         // that refuses them and not the check for finite values.
         for (float& x : v) x *= 1e30f;
         std::memcpy(r.bytes.data(), v.data(), r.bytes.size());
       }),
       "field \"regressors\" must hold values of magnitude at most 1e+15, as an image's (it holds 1e+30)."},
      {"a filter of -2e15", stage([](Node& s) {
         const float big = -2e15f;
         // Skips four floats to the fifth value, a 1 in the valid bank. The sentence reports the
         // value with its sign.
         std::memcpy(s["filters"].bytes.data() + 4 * sizeof(float), &big, sizeof big);
       }),
       "field \"filters\" must hold values of magnitude at most 1e+15, as an image's (it holds -2e+15)."},
      {"rounds that are no struct", stage([](Node& s) { s["backProjection"] = number(3); }),
       "field \"backProjection\" must be a struct with fields \"iterations\" and \"step\"."},
      {"a cascade without its scale", cascade([](Node& c) { c.remove("scale"); }), "field \"scale\" is missing."},
      {"a cascade's scale beyond the limit", cascade([](Node& c) { c["scale"] = number(200); }),
       "scale must lie in 1..100 (it is 200)."},
      {"a cascade without stages", cascade([](Node& c) { c["stages"] = empty(); }),
       "field \"stages\" must be a non-empty struct array of stages."},
      {"a stage of another scale", cascade([](Node& c) { stageField(c, 1, "scale") = number(3); }),
       "stage 2 of 2: scale 3 differs from the model's scale 2."},
      {"a stage of a negative side", cascade([](Node& c) { stageField(c, 1, "side") = number(-1); }),
       "stage 2 of 2: side must be at least 0 (it is -1)."},
      {"a stage's rounds of text", cascade([](Node& c) {
         // Built by hand because rounds() takes only numbers.
         Node r = structs(1);
         r["iterations"] = text("a");
         r["step"] = number(1);
         stageField(c, 0, "backProjection") = r;
       }),
       "stage 1 of 2: field \"backProjection.iterations\" must be a real integer scalar."},
      {"the last rounds given twice", cascade([](Node& c) {
         // The valid cascade leaves the last stage's rounds empty, so both places are filled here.
         // Each pair is acceptable alone, since |1 - 1| is 0; only having both is the fault.
         stageField(c, 1, "backProjection") = rounds(1, 1);
         c["backProjection"] = rounds(2, 1);
       }),
       "the rounds after the last stage are given twice, in \"backProjection\" and in the last stage's."},
  };
  return faults;
}

}  // namespace velkor::support
