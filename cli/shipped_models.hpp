// The shipped models of the program (the list read by the core,
// model/shipped_models.hpp), and where their files and their list are
// found: the installed share folder (share/velkor/models beside the
// program's bin folder), then the models/ folder of the source tree the
// program was built from.
#pragma once

#include <string>
#include <vector>

#include "model/shipped_models.hpp"

namespace velkor::cli {

// A name and the pattern of its file names, one file per scale (the
// pattern with %d replaced by the scale), as the core reads the list.
using model::ShippedModel;

// The shipped models, in the order of the list shipped_models.txt in the
// first model folder that holds it (the list the toolbox reads too), read
// on first use. Throws ModelError when no folder holds it or a line of it
// is faulty, with a sentence that says which.
const std::vector<ShippedModel>& shippedModels();

// The model named `name` (any letter case); null when none is.
const ShippedModel* findShipped(const std::string& name);

// "default", "a" and "b", ...: the names, quoted, as a list for a sentence.
std::string shippedNames();

// The folders searched, in order, whether they exist or not.
std::vector<std::string> modelFolders();

// The file of `model` for `scale`. Throws ModelError with the toolbox's
// sentence when there is none, listing the scales there are.
std::string shippedFile(const ShippedModel& model, int scale);

// The scales that `model` has a file for, in increasing order.
std::vector<int> shippedScales(const ShippedModel& model);

// Scales as a list for a sentence: "x2, x3 and x4", or "none".
std::string scaleList(const std::vector<int>& scales);

}  // namespace velkor::cli
