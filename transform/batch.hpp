// The batch transform: decides and applies the flags of every column of a
// dim x n matrix of patches, on all threads.
#pragma once

#include <cstdint>

#include "transform/velkor.hpp"

namespace velkor {

// Column c of `in` (values dim * c on) is patch c; its transformed patch goes
// to column c of `outPatches` and its flags to bytes 4c .. 4c + 3 of
// `outFlags`. The outputs must not overlap the input. Results do not depend
// on the number of threads.
void applyTransfPar(const Velkor& transform, float* outPatches, std::uint8_t* outFlags, const float* in,
                    std::int64_t n) noexcept;

}  // namespace velkor
