// The main of every C++ test program.
#include <gtest/gtest.h>

#include "process_end.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return velkor::testing::endProcess(RUN_ALL_TESTS());
}
