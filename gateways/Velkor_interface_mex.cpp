// Velkor_interface_mex: the patch orientation transform for MATLAB and Octave.
//
//   h = Velkor_interface_mex('new', side, filterBank)   % 3 x side^2 single
//   d = Velkor_interface_mex('getDim', h)               % int32
//   s = Velkor_interface_mex('getSide', h)              % int32
//   f = Velkor_interface_mex('obtainTransfElement', h, patch)
//   q = Velkor_interface_mex('applyTransfElement', h, flags, patch)
//   p = Velkor_interface_mex('revertTransfElement', h, flags, q)
//   [Q, F] = Velkor_interface_mex('applyTransfPar', h, patches)  % one per column
//   Velkor_interface_mex('delete', h)
#include <limits>

#include "host/gateway.hpp"
#include "transform/batch.hpp"
#include "transform/velkor.hpp"

namespace {

using velkor::Velkor;
using namespace velkor::host;

constexpr ScalarInput kSide = VELKOR_SCALAR_INPUT("New: Patch side", 2);
constexpr DataInput kFilters = VELKOR_DATA_INPUT("New: Filter bank", 3, "single", "3 x side x side");
constexpr DataInput kPatch = VELKOR_DATA_INPUT("Patch", 3, "single", "dim");
constexpr DataInput kFlags = VELKOR_DATA_INPUT("Flags", 3, "logical, uint8 or int8", "4");
constexpr DataInput kFlaggedPatch = VELKOR_DATA_INPUT("Patch", 4, "single", "dim");
constexpr DataInput kBatch = VELKOR_DATA_INPUT("Patches", 3, "single", "dim x N");

std::unique_ptr<Velkor> build(const Call& call) {
  const std::int32_t side = scalarValue(call, kSide);
  if (side < 0) fail("New: Patch side (input 2) must not be negative.");
  if (side > velkor::kMaxSide)
    fail("New: Patch side (input 2) is too large: 3 x side x side must fit a 32-bit signed integer.");
  const float* filters = singleData(call, kFilters, 3LL * side * side);
  return std::make_unique<Velkor>(side, filters);
}

void getDim(const Call& call, const Velkor& v) { call.setOutput(1, createInt32Scalar(v.dim())); }

void getSide(const Call& call, const Velkor& v) { call.setOutput(1, createInt32Scalar(v.side())); }

void obtain(const Call& call, const Velkor& v) {
  const float* patch = singleData(call, kPatch, v.dim());
  mxArray* flags = createLogical(velkor::kFlagCount, 1);
  v.obtainTransfElement(dataOf<std::uint8_t>(flags), patch);
  call.setOutput(1, flags);
}

template <bool Revert>
void applyOrRevert(const Call& call, const Velkor& v) {
  const std::uint8_t* flags = byteData(call, kFlags, velkor::kFlagCount);
  const float* patch = singleData(call, kFlaggedPatch, v.dim());
  mxArray* out = createSingle(v.dim(), 1);
  // The output is a fresh array, so the moves need no working copy.
  if (Revert)
    v.revertInto(dataOf<float>(out), flags, patch);
  else
    v.applyInto(dataOf<float>(out), flags, patch);
  call.setOutput(1, out);
}

void applyPar(const Call& call, const Velkor& v) {
  const std::int64_t n = call.has(kBatch.index) ? mxGetN(call.input(kBatch.index)) : 0;
  const std::int64_t dim = v.dim();
  // A count that does not fit in 64 bits can never be held by the input.
  const bool fits = n == 0 || dim <= std::numeric_limits<std::int64_t>::max() / n;
  const float* in = singleData(call, kBatch, fits ? dim * n : -1);
  mxArray* patches = createSingle(v.dim(), n);
  mxArray* flags = createLogical(velkor::kFlagCount, n);
  velkor::applyTransfPar(v, dataOf<float>(patches), dataOf<std::uint8_t>(flags), in, n);
  call.setOutput(1, patches);
  // The host has a second output slot only when two outputs were asked for.
  if (call.nlhs >= 2) call.setOutput(2, flags);
}

constexpr Gateway kGateway{build,
                           {{"getDim", getDim},
                            {"obtainTransfElement", obtain},
                            {"applyTransfElement", applyOrRevert<false>},
                            {"revertTransfElement", applyOrRevert<true>},
                            {"applyTransfPar", applyPar},
                            {"getSide", getSide}}};

}  // namespace

extern "C" VELKOR_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  runGateway(kGateway, nlhs, plhs, nrhs, prhs);
}
