// A model's fourteen inputs as tables of its own: what the tests, the
// benchmarks and the fingerprints build or read, and then hand to a model
// through inputs(). The core's owned tables (model/model_reader.hpp),
// with the small model the tests start from: patches of side 3, stride 1,
// two hash bits.
#pragma once

#include "model/model_reader.hpp"

namespace velkor::support {

struct ModelTables : model::Tables {
  ModelTables() {
    side = 3;
    stride = 1;
    hashBits = 2;
  }
};

}  // namespace velkor::support
