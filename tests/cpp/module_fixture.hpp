// Shared helpers of the tests that call the modules through the stand-in host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "standin.hpp"

extern "C" void Velkor_interface_mex_entry(int, mxArray*[], int, const mxArray*[]);
extern "C" void VelkorSuperRes_interface_mex_entry(int, mxArray*[], int, const mxArray*[]);
extern "C" void VelkorUpscale_interface_mex_entry(int, mxArray*[], int, const mxArray*[]);

namespace velkor::testing {

inline standin::Module& transformModule() {
  static standin::Module m{"Velkor_interface_mex", Velkor_interface_mex_entry};
  return m;
}
inline standin::Module& superResModule() {
  static standin::Module m{"VelkorSuperRes_interface_mex", VelkorSuperRes_interface_mex_entry};
  return m;
}

inline standin::Module& upscaleModule() {
  static standin::Module m{"VelkorUpscale_interface_mex", VelkorUpscale_interface_mex_entry};
  return m;
}

inline std::uint64_t handleValue(const mxArray* h) { return standin::values<std::uint64_t>(h).at(0); }

// Asserts that the call failed with exactly this message.
#define EXPECT_HOST_ERROR(result, text)                          \
  do {                                                           \
    const auto& r_ = (result);                                   \
    ASSERT_TRUE(r_.error.has_value()) << "expected: " << (text); \
    EXPECT_EQ(*r_.error, std::string(text));                     \
    EXPECT_TRUE(r_.outputs.empty());                             \
  } while (0)

// Asserts that the call failed with exactly this message and identifier.
#define EXPECT_HOST_ERROR_ID(result, id, text)          \
  do {                                                  \
    const auto& rid_ = (result);                        \
    EXPECT_HOST_ERROR(rid_, text);                      \
    EXPECT_EQ(rid_.errorId, std::string(id)) << (text); \
  } while (0)

}  // namespace velkor::testing
