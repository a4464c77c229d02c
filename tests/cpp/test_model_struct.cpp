// The whole-image module's "model": a model struct read by the core's
// reader through the host's struct adapter, refused with the table's
// sentence for each fault (the MAT files of the program meet the same
// table in tests/cli/test_model_file.cpp), and a valid model built in one
// call as "new", "addStage" and "backProjection" build it; and the list of
// shipped models as the module reads it for the toolbox.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "module_fixture.hpp"
#include "tests/support/model_faults.hpp"

namespace {

using namespace velkor::testing;
using standin::Array;
using standin::makeDouble;
using standin::makeString;
using velkor::model::ValueClass;
using velkor::support::Node;

// Only the three numeric classes get this far, because toArray handles structs and text before it
// calls this. A class outside the switch throws, so a new entry in the fault table that uses one
// fails its test instead of reaching the module as the wrong type.
mxClassID classId(ValueClass cls) {
  switch (cls) {
    case ValueClass::kDouble:
      return mxDOUBLE_CLASS;
    case ValueClass::kSingle:
      return mxSINGLE_CLASS;
    case ValueClass::kInt32:
      return mxINT32_CLASS;
    default:
      throw std::invalid_argument("a class the tests do not write");
  }
}

// The node as the host would hold it.
Array toArray(const Node& n) {
  // Structs are built recursively: elements[i][k] is the value of field names[k] in element i, so
  // each element must hold at least as many values as there are names.
  if (n.cls == ValueClass::kStruct) {
    Array a = standin::makeStruct(n.dims, n.names);
    for (std::size_t i = 0; i < n.elements.size(); ++i)
      for (std::size_t k = 0; k < n.names.size(); ++k)
        standin::setField(a.get(), i, n.names[k], toArray(n.elements[i][k]));
    return a;
  }
  // Text takes its length from the bytes alone; the node's dims are not passed on.
  if (n.cls == ValueClass::kChar) return makeString(std::string(n.bytes.begin(), n.bytes.end()));
  // A non-empty imag only makes the array complex. The imaginary values themselves are not copied.
  Array a = standin::makeArray(classId(n.cls), n.dims, !n.imag.empty());
  // The guard matters because an empty vector's data() may be null, which memcpy does not allow
  // even for zero bytes.
  if (!n.bytes.empty()) std::memcpy(mxGetData(a.get()), n.bytes.data(), n.bytes.size());
  return a;
}

// The buffer has one character more than the array, for the terminating null that mxGetString
// writes. Returning through c_str() drops that null again; otherwise the result would be one
// longer than the literals it is compared with.
std::string textOf(const mxArray* a) {
  std::string text(mxGetNumberOfElements(a) + 1, '\0');
  mxGetString(a, text.data(), text.size());
  return text.c_str();
}

// Puts the command name first, so after[0] is input 2 and after[1] is input 3, as the error
// sentences number them. The arrays are passed as raw pointers and must outlive the call.
standin::Result buildFromModel(const std::vector<const mxArray*>& after, int nlhs = 1) {
  const Array cmd = makeString("model");
  std::vector<const mxArray*> in{cmd.get()};
  in.insert(in.end(), after.begin(), after.end());
  return standin::call(upscaleModule(), nlhs, in);
}

TEST(ModelStruct, FaultsAreRefusedWithTheSentencesOfTheTable) {
  const Array caller = makeString("caller");
  for (const velkor::support::ModelFault& f : velkor::support::modelFaults()) {
    SCOPED_TRACE(f.what);
    const Array model = toArray(f.make());
    EXPECT_HOST_ERROR_ID(buildFromModel({model.get(), caller.get()}), "velkor:badModel",
                         std::string("caller: ") + f.sentence);
  }
}

TEST(ModelStruct, TheCommandsInputsAreChecked) {
  const Array model = toArray(velkor::support::validStage()), three = makeDouble(3);
  // Without a caller, the sentences start with "model".
  EXPECT_HOST_ERROR_ID(buildFromModel({three.get()}), "velkor:badModel", "model: a model must be a scalar struct.");
  // A struct of the wrong size gets the same sentence as a value that is no struct.
  const Array pair = toArray(velkor::support::structs(2));
  EXPECT_HOST_ERROR_ID(buildFromModel({pair.get()}), "velkor:badModel", "model: a model must be a scalar struct.");
  EXPECT_HOST_ERROR_ID(buildFromModel({}), "velkor:badInput", "Model: The model (input 2) is missing.");
  EXPECT_HOST_ERROR_ID(buildFromModel({model.get(), three.get()}), "velkor:badInput",
                       "Model: Caller (input 3) must be a string of fewer than 256 characters.");
  // 255 characters is the longest name the sentence allows, so 300 is over the limit.
  const Array longName = makeString(std::string(300, 'a'));
  EXPECT_HOST_ERROR_ID(buildFromModel({model.get(), longName.get()}), "velkor:badInput",
                       "Model: Caller (input 3) must be a string of fewer than 256 characters.");
  // The long name is itself a faulty caller, so getting the usage error here shows that the number
  // of inputs is checked before their contents.
  EXPECT_HOST_ERROR_ID(buildFromModel({model.get(), longName.get(), three.get()}), "velkor:usage",
                       "Model: At most 3 inputs expected.");
  EXPECT_HOST_ERROR_ID(buildFromModel({model.get()}, 0), "velkor:usage", "Model: One output expected.");
}

// The image upscaled by the instance of handle h, and the handle deleted.
std::vector<std::uint8_t> upscaleAndDelete(const mxArray* h, const Array& image) {
  const Array up = makeString("upscale"), del = makeString("delete");
  standin::Result r = standin::call(upscaleModule(), 1, {up.get(), h, image.get()});
  // EXPECT instead of ASSERT, which cannot be used in a function that returns a value. Going on
  // also means the handle is deleted when the upscaling fails.
  EXPECT_TRUE(r.ok()) << r.error.value_or("");
  std::vector<std::uint8_t> pixels = r.ok() ? standin::values<std::uint8_t>(r.out(0)) : std::vector<std::uint8_t>{};
  EXPECT_TRUE(standin::call(upscaleModule(), 0, {del.get(), h}).ok());
  return pixels;
}

TEST(ModelStruct, AModelBuildsWhatItsStagesBuildOneByOne) {
  // The fixed seed gives the same image on every run.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> values(12 * 10);
  for (std::uint8_t& v : values) v = static_cast<std::uint8_t>(rng() % 256);
  const Array image = standin::makeBytes(mxUINT8_CLASS, 12, 10, values);

  Node cascade = velkor::support::validCascade();
  // The comparison below reads these rounds as the cascade's third field, elements[0][2], so the
  // field order matters.
  cascade["backProjection"] = velkor::support::rounds(3, 0.25);
  for (const Node& model : {velkor::support::validStage(), cascade}) {
    const bool isCascade = model.names.front() == "scale";
    SCOPED_TRACE(isCascade ? "cascade" : "stage");
    const Array m = toArray(model);
    standin::Result made = buildFromModel({m.get()});
    ASSERT_TRUE(made.ok()) << made.error.value_or("");
    const std::vector<std::uint8_t> got = upscaleAndDelete(made.out(0), image);

    // The same stages through "new", "addStage" and "backProjection".
    const Node& stages = isCascade ? model.elements[0][1] : model;
    // Owns the converted fields, since the input lists hold only raw pointers to them.
    std::vector<Array> keep;
    const Array cmdNew = makeString("new"), cmdAdd = makeString("addStage"), cmdRounds = makeString("backProjection");
    const mxArray* h = nullptr;
    // Declared outside the loop because h points at its output, which the later stages still need.
    standin::Result first;
    for (std::size_t k = 0; k < stages.elements.size(); ++k) {
      const std::vector<Node>& fields = stages.elements[k];
      std::vector<const mxArray*> in{k == 0 ? cmdNew.get() : cmdAdd.get()};
      if (k > 0) in.push_back(h);
      // The first 14 fields are passed by position, so their order in the node must be the order
      // of the command's inputs. Both commands end up with 16 inputs: "new", 14 fields and the
      // scale, or "addStage", the handle and 14 fields.
      for (std::size_t f = 0; f < 14; ++f) {
        keep.push_back(toArray(fields[f]));
        in.push_back(keep.back().get());
      }
      if (k == 0) {
        keep.push_back(makeDouble(2));
        in.push_back(keep.back().get());
        first = standin::call(upscaleModule(), 1, in);
        ASSERT_TRUE(first.ok()) << first.error.value_or("");
        h = first.out(0);
      } else {
        ASSERT_TRUE(standin::call(upscaleModule(), 0, in).ok());
      }
      // A stage's own rounds; the cascade's after its last stage.
      const Node* rounds = fields.size() > 15 && fields[15].cls == ValueClass::kStruct ? &fields[15] : nullptr;
      // On the last stage the cascade's rounds replace any that the stage has of its own.
      if (isCascade && k + 1 == stages.elements.size()) rounds = &model.elements[0][2];
      if (rounds != nullptr) {
        const Array it = toArray(rounds->elements[0][0]), step = toArray(rounds->elements[0][1]);
        ASSERT_TRUE(standin::call(upscaleModule(), 0, {cmdRounds.get(), h, it.get(), step.get()}).ok());
      }
    }
    EXPECT_EQ(got, upscaleAndDelete(h, image));
  }
}

// The list of shipped models as the module reads it for the toolbox: the
// list of the first folder that holds one, one name and pattern a line.
TEST(ModelStruct, ShippedModelsAreTheListOfTheFirstFolderHoldingOne) {
  const std::string none = ::testing::TempDir() + "velkor_no_list", here = ::testing::TempDir() + "velkor_list";
  std::filesystem::create_directories(here);
  const std::string file = here + "/shipped_models.txt";
  // A null names marks a faulty list; the * in its sentence stands for the path of the list file.
  struct Row {
    const char* list;
    const char* names;     // the names, one a line
    const char* patterns;  // or, when the list is faulty, the sentence after the file's name
  };
  // The first list mixes a comment, a blank line, tabs, stray spaces and a CRLF ending, none of
  // which may show in the result. The third and fourth have two %d and none, where one is
  // required.
  const Row rows[] = {
      {"# name pattern\ndefault velkor_x%d.mat\n\n  fast \t velkor_x%d_fast.mat \r\n", "default\nfast",
       "velkor_x%d.mat\nvelkor_x%d_fast.mat"},
      {"default velkor_x%d.mat\nBest velkor_x%d_best.mat\n", nullptr,
       "Line 2 of the list of shipped models * must be a name and the pattern of its file names, such as "
       "\"default velkor_x%d.mat\"."},
      {"default velkor_x%d%d.mat\n", nullptr,
       "Line 1 of the list of shipped models * must be a name and the pattern of its file names, such as "
       "\"default velkor_x%d.mat\"."},
      {"default velkor_x.mat\n", nullptr,
       "Line 1 of the list of shipped models * must be a name and the pattern of its file names, such as "
       "\"default velkor_x%d.mat\"."},
      {"# nothing\n", nullptr, "The list of shipped models * names no model."},
  };
  // The folder without a list comes first, so every row also checks that it is passed over.
  const Array cmd = makeString("shippedModels"), folders = makeString(none + "\n" + here);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.list);
    {
      // Binary mode keeps the line endings exactly as the row has them. The inner block closes the
      // file, and so flushes it, before the module reads it.
      std::ofstream out(file, std::ios::binary);
      out << row.list;
    }
    const standin::Result r = standin::call(upscaleModule(), 2, {cmd.get(), folders.get()});
    if (row.names != nullptr) {
      ASSERT_TRUE(r.ok()) << r.error.value_or("");
      EXPECT_EQ(textOf(r.out(0)), row.names);
      EXPECT_EQ(textOf(r.out(1)), row.patterns);
    } else {
      std::string sentence = row.patterns;
      // Each faulty row's sentence needs its *: without one, find returns npos and replace throws.
      sentence.replace(sentence.find('*'), 1, file);
      EXPECT_HOST_ERROR_ID(r, "velkor:badModel", sentence);
    }
  }
  // No folder holds a list: no models, for the caller to say so.
  const Array noFolders = makeString(none);
  const standin::Result r = standin::call(upscaleModule(), 2, {cmd.get(), noFolders.get()});
  ASSERT_TRUE(r.ok()) << r.error.value_or("");
  EXPECT_EQ(textOf(r.out(0)), "");
  EXPECT_EQ(textOf(r.out(1)), "");
  const Array three = makeDouble(3);
  EXPECT_HOST_ERROR_ID(standin::call(upscaleModule(), 1, {cmd.get(), three.get()}), "velkor:badInput",
                       "Shipped models: Folders (input 2) must be a row of text, one folder a line.");
  EXPECT_HOST_ERROR_ID(standin::call(upscaleModule(), 1, {cmd.get()}), "velkor:badInput",
                       "Shipped models: Folders (input 2) is missing.");
  // A failed ASSERT returns before this and leaves the folder behind. The next run copes, as
  // create_directories accepts an existing folder and each row overwrites the file.
  std::filesystem::remove_all(here);
}

}  // namespace
