#include "transform/batch.hpp"

#include "parallel/threads.hpp"

namespace velkor {

void applyTransfPar(const Velkor& transform, float* outPatches, std::uint8_t* outFlags, const float* in,
                    std::int64_t n) noexcept {
  const std::int64_t dim = transform.dim();
  // Columns are independent: each thread writes only the columns of its own
  // contiguous block, so there is nothing to synchronise. The moves need no
  // scratch because the outputs never alias the input.
  parallelFor(n, omp_get_max_threads(), [&](std::int64_t c, int) {
    std::uint8_t* flags = outFlags + kFlagCount * c;
    transform.obtainTransfElement(flags, in + dim * c);
    transform.applyInto(outPatches + dim * c, flags, in + dim * c);
  });
}

}  // namespace velkor
