/*
 * Looks up the shipped models by name and by scale, going through the folders of modelFolders in
 * order. The list of models comes from the first folder that holds one and is kept after its first
 * reading. shippedFile settles for the first folder with a matching regular file, while
 * shippedScales gathers the scales of every folder that opens. What cannot be found is thrown as a
 * ModelError, except an unknown name, which gives null.
 */
#include "cli/shipped_models.hpp"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/model_file.hpp"

namespace velkor::cli {

namespace {

std::string fileName(const ShippedModel& model, int scale) { return model::shippedFileName(model, scale); }

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `words` must not be empty, since back() needs a last word; scaleList answers "none" before it
// would get here. For a, b, c the loop builds "a, b" and the return adds " and c".
std::string listWords(const std::vector<std::string>& words) {
  if (words.size() == 1) return words[0];
  std::string text;
  for (std::size_t k = 0; k + 1 < words.size(); ++k) text += (k > 0 ? ", " : "") + words[k];
  return text + " and " + words.back();
}

// The folder of the running program.
std::string programFolder() {
  char path[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string p(path, static_cast<std::size_t>(n));
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

}  // namespace

namespace {

// The list of the first model folder that holds one.
std::vector<ShippedModel> readList() {
  const std::string file = model::findShippedList(modelFolders());
  if (file.empty()) {
    throw ModelError("The list of shipped models (shipped_models.txt) is in none of the model folders (" +
                     listWords(modelFolders()) + ").");
  }
  return model::readShippedList(file);
}

}  // namespace

const std::vector<ShippedModel>& shippedModels() {
  // A readList that throws leaves the static unset, so the next call tries again. Once set, it
  // lives until the program ends, which keeps the pointers from findShipped valid.
  static const std::vector<ShippedModel> models = readList();
  return models;
}

const ShippedModel* findShipped(const std::string& name) {
  for (const ShippedModel& m : shippedModels())
    if (::strcasecmp(m.name.c_str(), name.c_str()) == 0) return &m;
  return nullptr;
}

std::string shippedNames() {
  std::vector<std::string> names;
  for (const ShippedModel& m : shippedModels()) names.push_back("\"" + m.name + "\"");
  return listWords(names);
}

std::vector<std::string> modelFolders() {
  std::vector<std::string> folders;
  const std::string bin = programFolder();
  // Without a program folder only the source folder is searched. lexically_normal works on the
  // text alone, so the folder need not exist.
  if (!bin.empty())
    folders.push_back(std::filesystem::path(bin + "/" VELKOR_INSTALLED_MODELS).lexically_normal().string());
  folders.push_back(VELKOR_SOURCE_MODELS);
  return folders;
}

std::vector<int> shippedScales(const ShippedModel& model) {
  std::vector<int> scales;
  for (const std::string& folder : modelFolders()) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* e = ::readdir(dir)) {
      int scale = 0;
      // sscanf returns 1 as soon as the number is read, whatever follows it. Rebuilding the name
      // and comparing drops the rest: with the pattern "m%d.mat", "m2.mat.bak" gives 2 but is not
      // "m2.mat".
      if (std::sscanf(e->d_name, model.pattern.c_str(), &scale) == 1 && fileName(model, scale) == e->d_name &&
          isFile(folder + "/" + e->d_name))
        scales.push_back(scale);
    }
    ::closedir(dir);
  }
  // Two folders can hold the same scale, and unique drops only neighbouring duplicates, so the
  // sort comes first.
  std::sort(scales.begin(), scales.end());
  scales.erase(std::unique(scales.begin(), scales.end()), scales.end());
  return scales;
}

std::string scaleList(const std::vector<int>& scales) {
  if (scales.empty()) return "none";
  std::vector<std::string> words;
  for (int s : scales) words.push_back("x" + std::to_string(s));
  return listWords(words);
}

std::string shippedFile(const ShippedModel& model, int scale) {
  std::string file;
  for (const std::string& folder : modelFolders()) {
    file = folder + "/" + fileName(model, scale);
    if (isFile(file)) return file;
  }
  // Here `file` is the path tried in the last folder, so the sentence names that one alone.
  throw ModelError("There is no " + model.name + " model for scale " + std::to_string(scale) + " (looked for " + file +
                   "); the " + model.name + " models are " + scaleList(shippedScales(model)) + ".");
}

}  // namespace velkor::cli
