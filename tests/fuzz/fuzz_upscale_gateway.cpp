// Fuzz target: the upscaling module's gateway through the stand-in host.
#include "driver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velkor::fuzz::runOne(velkor::fuzz::Target::Upscale, data, size);
}
