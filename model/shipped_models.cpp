/*
 * Turns a plain text list into name and pattern pairs, then a pattern and a scale into a file
 * name. The path found in the folders is meant for the reader, which trims and filters each line
 * before parsing it. Parsing admits a pattern only in a form that can later serve as a printf
 * format.
 */
#include "model/shipped_models.hpp"

#include <cstdio>
#include <fstream>

#include "model/model_reader.hpp"

namespace velkor::model {

namespace {

bool nameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }
bool patternChar(char c) { return nameChar(c) || (c >= 'A' && c <= 'Z') || c == '.'; }

// A line of the list: a name of lower-case letters, digits, "_" and "-",
// starting with a letter; blanks; a pattern of letters, digits, "_", "-"
// and "." that holds "%d" once and ends in ".mat".
bool parseLine(const std::string& line, ShippedModel* model) {
  const std::size_t end = line.find_first_of(" \t");
  if (end == std::string::npos || end == 0) return false;
  // Finds a character because the caller has already stripped trailing blanks; a bare name has
  // failed above.
  const std::size_t start = line.find_first_not_of(" \t", end);
  model->name = line.substr(0, end);
  model->pattern = line.substr(start);
  if (!(model->name[0] >= 'a' && model->name[0] <= 'z')) return false;
  for (char c : model->name)
    if (!nameChar(c)) return false;
  const std::string& p = model->pattern;
  const std::size_t d = p.find("%d");
  // Six characters is the shortest pattern, "%d.mat".
  if (d == std::string::npos || p.size() < 6 || p.compare(p.size() - 4, 4, ".mat") != 0) return false;
  // In "velkor_x%d.mat" d is 8, so only positions 8 and 9 may hold the percent sign; an earlier
  // one fails here, a later one below.
  for (std::size_t i = 0; i < p.size(); ++i)
    if (!(patternChar(p[i]) || ((i == d || i == d + 1) && (p[i] == '%' || p[i] == 'd')))) return false;
  return p.find('%', d + 1) == std::string::npos;
}

}  // namespace

std::string findShippedList(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    const std::string file = folder + "/" + kShippedList;
    // A folder of that name is no list: reading it fails.
    std::ifstream in(file);
    std::string line;
    // An empty file hits end of file and still counts as found, ending the search.
    if (in && (std::getline(in, line) || in.eof())) return file;
  }
  return "";
}

std::vector<ShippedModel> readShippedList(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw ModelError("The list of shipped models " + file + " cannot be read.");
  std::vector<ShippedModel> models;
  std::string line;
  // Skipped lines count too, so the number in an error matches the file.
  for (int number = 1; std::getline(in, line); ++number) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    ShippedModel m;
    if (!parseLine(line.substr(first), &m))
      throw ModelError("Line " + std::to_string(number) + " of the list of shipped models " + file +
                       " must be a name and the pattern of its file names, such as \"default velkor_x%d.mat\".");
    models.push_back(m);
  }
  if (models.empty()) throw ModelError("The list of shipped models " + file + " names no model.");
  return models;
}

std::string shippedFileName(const ShippedModel& model, int scale) {
  char name[256];
  // The pattern is the format itself, so it must have passed parseLine: "velkor_x%d.mat" with
  // scale 2 gives "velkor_x2.mat".
  std::snprintf(name, sizeof name, model.pattern.c_str(), scale);
  return name;
}

}  // namespace velkor::model
