// The list of shipped models (models/shipped_models.txt): the one reader
// of it, for the program and, through the whole-image module, the
// toolbox. One model a line, a name and the pattern of its file names
// (one file per scale, the pattern's %d replaced by the scale); blank
// lines and lines starting with # are skipped.
#pragma once

#include <string>
#include <vector>

namespace velkor::model {

struct ShippedModel {
  std::string name;
  std::string pattern;
};

// The list's file name in each model folder.
inline constexpr const char* kShippedList = "shipped_models.txt";

// The list in the first of `folders` that holds one; "" when none does.
std::string findShippedList(const std::vector<std::string>& folders);

// The models of the list `file`, in its order. Throws ModelError, with a
// sentence naming the file, when it cannot be read, a line of it is faulty
// or it names no model.
std::vector<ShippedModel> readShippedList(const std::string& file);

// The file name of `model` for `scale`.
std::string shippedFileName(const ShippedModel& model, int scale);

}  // namespace velkor::model
