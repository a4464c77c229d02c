// The program's model files: the table of faulty models
// (tests/support/model_faults.hpp) written as MAT files of version 5 and
// 7.3, one variable per field as velkor_save_model writes them and as one
// struct variable, each refused with the table's sentence (the host's
// structs meet the same table in tests/cpp/test_model_struct.cpp); valid
// models read as written; and a file whose unrelated variable is far too
// large to read is read, as only the model's variables are.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <matio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/model_file.hpp"
#include "tests/support/model_faults.hpp"

namespace {

using velkor::model::ValueClass;
using velkor::support::Node;

struct Format {
  const char* what;
  mat_ft version;
  matio_compression compression;
};
const Format kFormats[] = {{"MAT 5, compressed", MAT_FT_MAT5, MAT_COMPRESSION_ZLIB},
                           {"MAT 7.3", MAT_FT_MAT73, MAT_COMPRESSION_NONE}};

matvar_t* toVar(const std::string& name, const Node& n) {
  std::vector<std::size_t> dims = n.dims;
  const int rank = static_cast<int>(dims.size());
  if (n.cls == ValueClass::kStruct) {
    std::vector<const char*> names;
    for (const std::string& f : n.names) names.push_back(f.c_str());
    matvar_t* s = Mat_VarCreateStruct(name.c_str(), rank, dims.data(), names.empty() ? nullptr : names.data(),
                                      static_cast<unsigned>(names.size()));
    for (std::size_t i = 0; i < n.elements.size(); ++i)
      for (std::size_t k = 0; k < n.names.size(); ++k)
        Mat_VarSetStructFieldByName(s, n.names[k].c_str(), i, toVar(n.names[k], n.elements[i][k]));
    return s;
  }
  matio_classes cls = MAT_C_DOUBLE;
  matio_types type = MAT_T_DOUBLE;
  if (n.cls == ValueClass::kSingle) cls = MAT_C_SINGLE, type = MAT_T_SINGLE;
  if (n.cls == ValueClass::kInt32) cls = MAT_C_INT32, type = MAT_T_INT32;
  if (n.cls == ValueClass::kChar) cls = MAT_C_CHAR, type = MAT_T_UINT8;
  void* data = n.bytes.empty() ? nullptr : const_cast<unsigned char*>(n.bytes.data());
  if (n.imag.empty()) return Mat_VarCreate(name.c_str(), cls, type, rank, dims.data(), data, 0);
  mat_complex_split_t split{data, const_cast<unsigned char*>(n.imag.data())};
  return Mat_VarCreate(name.c_str(), cls, type, rank, dims.data(), &split, MAT_F_COMPLEX);
}

// Writes the model's fields as variables of the file, or (asStruct) the
// model as its one variable.
void writeModel(const std::string& path, const Node& model, const Format& format, bool asStruct) {
  std::remove(path.c_str());
  mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, format.version);
  ASSERT_NE(mat, nullptr);
  std::vector<std::pair<std::string, const Node*>> vars;
  if (asStruct)
    vars.emplace_back("model", &model);
  else
    for (std::size_t k = 0; k < model.names.size(); ++k) vars.emplace_back(model.names[k], &model.elements[0][k]);
  for (const auto& [name, node] : vars) {
    matvar_t* v = toVar(name, *node);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(Mat_VarWrite(mat, v, format.compression), 0) << name;
    Mat_VarFree(v);
  }
  Mat_Close(mat);
}

std::string tempFile(const char* name) { return ::testing::TempDir() + name; }

// The sentence of readModelFile, or "" when it takes the file.
std::string refusal(const std::string& path) {
  try {
    velkor::cli::readModelFile(path);
  } catch (const velkor::cli::ModelError& e) {
    return e.what();
  }
  return "";
}

TEST(ModelFile, FaultsAreRefusedWithTheSentencesOfTheTable) {
  const std::string path = tempFile("velkor_fault.mat");
  for (const Format& format : kFormats)
    for (const bool asStruct : {false, true})
      for (const velkor::support::ModelFault& f : velkor::support::modelFaults()) {
        SCOPED_TRACE(std::string(format.what) + (asStruct ? ", one struct: " : ", fields: ") + f.what);
        writeModel(path, f.make(), format, asStruct);
        EXPECT_EQ(refusal(path), "model \"" + path + "\": " + f.sentence);
      }
  std::remove(path.c_str());
}

template <class T>
std::vector<T> valuesOf(const Node& n) {
  std::vector<T> v(n.bytes.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), n.bytes.data(), n.bytes.size());
  return v;
}

TEST(ModelFile, AValidCascadeReadsAsWritten) {
  const std::string path = tempFile("velkor_cascade.mat");
  Node cascade = velkor::support::validCascade();
  cascade["backProjection"] = velkor::support::rounds(0, 2);
  const Node& stage = velkor::support::stageField(cascade, 0, "anchors");
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.what);
    writeModel(path, cascade, format, false);
    const velkor::cli::Model m = velkor::cli::readModelFile(path);
    EXPECT_EQ(m.scale, 2);
    ASSERT_EQ(m.stages.size(), 2u);
    EXPECT_EQ(m.stages[0].tables.anchors, valuesOf<float>(stage));
    EXPECT_EQ(m.stages[1].tables.bucketStarts, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(m.stages[1].tables.side, 2);
    ASSERT_TRUE(m.stages[0].rounds.has_value());
    EXPECT_EQ(m.stages[0].rounds->iterations, 2);
    EXPECT_EQ(m.stages[0].rounds->step, 0.5f);
    // An empty backProjection in a stage is none.
    EXPECT_FALSE(m.stages[1].rounds.has_value());
    ASSERT_TRUE(m.rounds.has_value());
    EXPECT_EQ(m.rounds->iterations, 0);
    EXPECT_EQ(m.rounds->step, 2.0f);
  }
  std::remove(path.c_str());
}

// A dataset of the file declared as 40000 x 40000 doubles (12.8 GB) that
// holds no data: reading it would take that memory and fill it.
void addHugeVariable(const std::string& path) {
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  const hsize_t dims[2] = {40000, 40000}, chunk[2] = {1000, 1000};
  const hid_t space = H5Screate_simple(2, dims, nullptr);
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(dcpl, 2, chunk);
  const hid_t set = H5Dcreate2(file, "unrelated", H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  ASSERT_GE(set, 0);
  const hid_t text = H5Tcopy(H5T_C_S1);
  H5Tset_size(text, 6);
  const hid_t scalar = H5Screate(H5S_SCALAR);
  const hid_t cls = H5Acreate2(set, "MATLAB_class", text, scalar, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(cls, text, "double");
  H5Aclose(cls);
  H5Sclose(scalar);
  H5Tclose(text);
  H5Dclose(set);
  H5Pclose(dcpl);
  H5Sclose(space);
  H5Fclose(file);
}

TEST(ModelFile, AnUnrelatedHugeVariableIsNotRead) {
  const std::string path = tempFile("velkor_huge.mat");
  writeModel(path, velkor::support::validStage(), kFormats[1], false);
  addHugeVariable(path);
  // The file's directory lists it, and the model is taken.
  mat_t* mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  ASSERT_NE(mat, nullptr);
  matvar_t* info = Mat_VarReadInfo(mat, "unrelated");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dims[0] * info->dims[1], std::size_t{40000} * 40000);
  Mat_VarFree(info);
  Mat_Close(mat);
  const velkor::cli::Model m = velkor::cli::readModelFile(path);
  EXPECT_EQ(m.stages.size(), 1u);
  EXPECT_EQ(m.scale, 2);
  std::remove(path.c_str());
}

// Files that hold no model that can be read say why, not that a field is
// missing: a device, an empty file, and a model whose table's dimensions
// are made negative in the file (an uncompressed MAT 5 file, where the
// dimensions stand as 32-bit integers just before the variable's name),
// refused from its declared size before any of it is read.
TEST(ModelFile, FilesWithoutAReadableModelSayWhy) {
  const std::string empty = tempFile("velkor_empty.mat"), negative = tempFile("velkor_negative.mat");
  std::fclose(std::fopen(empty.c_str(), "wb"));
  writeModel(negative, velkor::support::validStage(), {"MAT 5", MAT_FT_MAT5, MAT_COMPRESSION_NONE}, false);
  {
    std::FILE* f = std::fopen(negative.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::vector<char> bytes(1 << 16);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    // The name's tag (type 1, length 7) before "anchors", the two
    // dimensions in the 8 bytes before the tag.
    const std::string name = std::string("\x01\x00\x00\x00\x07\x00\x00\x00", 8) + "anchors";
    const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end()) - bytes.begin();
    ASSERT_LT(static_cast<std::size_t>(at), bytes.size());
    const std::int32_t minusTwo[2] = {-2, -2};
    std::fseek(f, static_cast<long>(at - 8), SEEK_SET);
    std::fwrite(minusTwo, sizeof minusTwo, 1, f);
    std::fclose(f);
  }
  const struct {
    std::string path;
    std::string sentence;
  } rows[] = {
      {"/dev/null", "cannot read \"/dev/null\": it is not a regular file."},
      {empty, "cannot read \"" + empty +
                  "\": it holds no variables (it is empty or not a MAT file; velkor_save_model writes them)."},
      {negative, "model \"" + negative +
                     "\": variable \"anchors\" is declared 4294967294 x 4294967294, more values than the machine "
                     "can give memory for."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(refusal(row.path).rfind(row.sentence, 0), 0u) << refusal(row.path);
  }
  std::remove(empty.c_str());
  std::remove(negative.c_str());
}

}  // namespace
