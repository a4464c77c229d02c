// Velkor_interface_mex: the patch orientation transform for MATLAB and Octave.
//
//   h = Velkor_interface_mex('new', side, filterBank)   % 3 x side^2 single
//   d = Velkor_interface_mex('getDim', h)               % int32
//   s = Velkor_interface_mex('getSide', h)              % int32
//   f = Velkor_interface_mex('obtainTransfElement', h, patch)
//   q = Velkor_interface_mex('applyTransfElement', h, flags, patch)
//   p = Velkor_interface_mex('revertTransfElement', h, flags, q)
//   [Q, F] = Velkor_interface_mex('applyTransfPar', h, patches)  % dim x N, one per column
//   Velkor_interface_mex('delete', h)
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

// One patch per column: the batch must be a dim x N matrix. Read as flat
// memory, a matrix of another height would give patches that straddle its
// columns, and an array of more dimensions a result of another shape, so
// both are refused. A dim x N batch holds exactly the values read, so the
// least count of kBatch never refuses it.
constexpr const char* kBatchShape = "Patches (input 3) must be a two-dimensional dim x N array, one patch per column.";

void applyPar(const Call& call, const Velkor& v) {
  const float* in = singleData(call, kBatch, 0);
  const mxArray* batch = call.input(kBatch.index);
  if (mxGetNumberOfDimensions(batch) != 2 || static_cast<std::int64_t>(mxGetM(batch)) != v.dim()) fail(kBatchShape);
  const std::int64_t n = mxGetN(batch);
  mxArray* patches = createSingle(v.dim(), n);
  mxArray* flags = createLogical(velkor::kFlagCount, n);
  velkor::applyTransfPar(v, dataOf<float>(patches), dataOf<std::uint8_t>(flags), in, n);
  call.setOutput(1, patches);
  // The host has a second output slot only when two outputs were asked for.
  if (call.nlhs >= 2) call.setOutput(2, flags);
}

// Inputs after those a command reads are not looked at; outputs beyond
// those it makes are refused, before anything is read.
constexpr Gateway kGateway{build,
                           kAnyInputs,
                           {{"getDim", counts("Get dim", kAnyInputs, 1), getDim},
                            {"obtainTransfElement", counts("Obtain transform", kAnyInputs, 1), obtain},
                            {"applyTransfElement", counts("Apply transform", kAnyInputs, 1), applyOrRevert<false>},
                            {"revertTransfElement", counts("Revert transform", kAnyInputs, 1), applyOrRevert<true>},
                            {"applyTransfPar", counts("Apply transform to patches", kAnyInputs, 2), applyPar},
                            {"getSide", counts("Get side", kAnyInputs, 1), getSide}}};

}  // namespace

extern "C" VELKOR_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  runGateway(kGateway, nlhs, plhs, nrhs, prhs);
}
