// The three modules as the DLLs (.mexw64) that a host loads on Windows:
// each is loaded by name from the folder of this program, its entry found
// by the exported name mexFunction, and called through the stand-in
// host's DLL as a host would call it. Results equal those of the core
// linked into this program, and errors reach the host as its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bits.hpp"
#include "images.hpp"
#include "model_inputs.hpp"
#include "superres_models.hpp"
#include "win32.hpp"
#include "tests/support/sentences.hpp"

namespace {

namespace say = velkor::support::sentences;

using namespace velkor::testing;
using standin::Array;
using standin::call;

// A loaded module. It is never unloaded: the OpenMP runtime linked into
// it keeps worker threads that run its code until the process ends.
standin::Module& load(const char* name) {
  static std::vector<std::unique_ptr<standin::Module>> loaded;
  const std::string file = std::string(name) + ".mexw64";
  HMODULE library = LoadLibraryA(file.c_str());
  if (library == nullptr) ADD_FAILURE() << file << " does not load (error " << GetLastError() << ")";
  const FARPROC entry = library != nullptr ? GetProcAddress(library, "mexFunction") : nullptr;
  if (library != nullptr && entry == nullptr) ADD_FAILURE() << file << " exports no mexFunction";
  loaded.push_back(std::make_unique<standin::Module>(
      standin::Module{name, reinterpret_cast<standin::Entry>(reinterpret_cast<void*>(entry))}));
  return *loaded.back();
}

TEST(WindowsModules, TransformModule) {
  standin::Module& mod = load("Velkor_interface_mex");
  ASSERT_NE(mod.entry, nullptr);
  std::mt19937 rng(5);
  standin::Result created = call(mod, 1, transformNew(4, rng).args());
  ASSERT_TRUE(created.ok()) << created.error.value_or("");
  const mxArray* h = created.out(0);
  Array getDim = standin::makeString("getDim"), bogus = standin::makeString("bogus");
  standin::Result dim = call(mod, 1, {getDim.get(), h});
  ASSERT_TRUE(dim.ok()) << dim.error.value_or("");
  EXPECT_EQ(mxGetScalar(dim.out(0)), 16.0);
  const standin::Result wrong = call(mod, 1, {bogus.get(), h});
  ASSERT_TRUE(wrong.error.has_value());
  EXPECT_EQ(*wrong.error, say::kUnknownCommand);
  Array del = standin::makeString("delete");
  EXPECT_TRUE(call(mod, 0, {del.get(), h}).ok());
}

TEST(WindowsModules, SuperResPassIsTheCores) {
  standin::Module& mod = load("VelkorSuperRes_interface_mex");
  ASSERT_NE(mod.entry, nullptr);
  std::mt19937 rng(6);
  const ModelTables t = randomModel(3, 1, 1, 2, rng);
  standin::Result created = call(mod, 1, superResNew(t).args());
  ASSERT_TRUE(created.ok()) << created.error.value_or("");
  const std::vector<float> pixels = randomValues(40 * 37, rng, 0, 1);
  Array img = standin::makeSingle(40, 37, pixels), cmd = standin::makeString("upscaleImagePar");
  standin::Result r = call(mod, 1, {cmd.get(), created.out(0), img.get()});
  ASSERT_TRUE(r.ok()) << r.error.value_or("");
  std::vector<float> expected(pixels.size());
  // The module's OpenMP runtime and this program's both take all cores.
  velkor::VelkorSuperRes(t.inputs()).upscaleImagePar(expected.data(), pixels.data(), 40, 37);
  EXPECT_EQ(bitsOf(standin::values<float>(r.out(0))), bitsOf(expected));
  Array del = standin::makeString("delete");
  EXPECT_TRUE(call(mod, 0, {del.get(), created.out(0)}).ok());
}

TEST(WindowsModules, WholeJobIsTheCores) {
  standin::Module& mod = load("VelkorUpscale_interface_mex");
  ASSERT_NE(mod.entry, nullptr);
  std::mt19937 rng(7);
  const ModelTables t = randomModel(3, 1, 1, 2, rng);
  standin::Result created = call(mod, 1, upscaleNew(t, standin::makeDouble(2)).args());
  ASSERT_TRUE(created.ok()) << created.error.value_or("");
  const velkor::pipeline::ImageShape shape{21, 17, 3};
  const std::vector<std::uint8_t> pixels = randomImage<std::uint8_t>(shape, rng);
  Array img = hostImage(pixels, shape), cmd = standin::makeString("upscale");
  standin::Result r = call(mod, 1, {cmd.get(), created.out(0), img.get()});
  ASSERT_TRUE(r.ok()) << r.error.value_or("");
  std::vector<std::uint8_t> expected(pixels.size() * 4);
  velkor::pipeline::ImageUpscaler(t.inputs(), 2)
      .upscale(expected.data(), pixels.data(), velkor::pipeline::PixelClass::kUint8, shape, true);
  EXPECT_EQ(bytesOf(r.out(0)), bytesOf(expected));
  Array del = standin::makeString("delete");
  EXPECT_TRUE(call(mod, 0, {del.get(), created.out(0)}).ok());
}

}  // namespace
