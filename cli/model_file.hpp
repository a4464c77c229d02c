// Models from the .mat files that velkor_save_model writes (one variable
// per field of the model; or a file whose one variable is the model
// struct, as velkor_load_model also takes), in MAT version 5 or 7.3, read
// with libmatio and checked by the core's model reader
// (model/model_reader.hpp). Only the model's own variables are read.
#pragma once

#include <string>

#include "model/model_reader.hpp"

namespace velkor::cli {

using model::buildUpscaler;
using model::Model;
using model::ModelError;

// Reads and checks `path`; the sentences start with `model "<path>"`.
// Throws ModelError.
Model readModelFile(const std::string& path);

}  // namespace velkor::cli
