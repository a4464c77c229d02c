// The shipped models by name, and where their files are found: the
// installed share folder (share/velkor/models beside the program's bin
// folder), then the models/ folder of the source tree the program was built
// from.
#pragma once

#include <string>
#include <vector>

namespace velkor::cli {

// A name and the pattern of its file names, one file per scale
// (the pattern with %d replaced by the scale). The same map as the
// toolbox's (toolbox/private/velkor_shipped_models.m); keep them alike.
struct ShippedModel {
  const char* name;
  const char* pattern;
};
// The toolbox's list (toolbox/private/velkor_shipped_models.m), in its
// order; tests/cli checks that the two agree.
inline constexpr ShippedModel kShippedModels[] = {
    {"fast", "velkor_x%d_fast.mat"}, {"default", "velkor_x%d.mat"}, {"best", "velkor_x%d_best.mat"}};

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
