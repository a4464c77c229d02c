// VelkorSuperRes_interface_mex: the trained upscaler for MATLAB and Octave.
//
//   h = VelkorSuperRes_interface_mex('new', anchors, regressors, anchorCount, ...
//         defaultRegressor, stride, margin, reserved, hashCentres, hashBits, ...
//         hashThresholds, bucketCounts, bucketStarts, side, filters)
//   out = VelkorSuperRes_interface_mex('upscaleImagePar', h, img)  % M x N single
//   VelkorSuperRes_interface_mex('delete', h)
#include "gateways/model_input.hpp"
#include "host/gateway.hpp"
#include "superres/velkor_superres.hpp"

namespace {

using velkor::VelkorSuperRes;
using namespace velkor::host;

constexpr DataInput kImage = VELKOR_DATA_INPUT("Image", 3, "single", "M x N");

std::unique_ptr<VelkorSuperRes> build(const Call& call) {
  return std::make_unique<VelkorSuperRes>(velkor::gateways::readModel(call));
}

void upscale(const Call& call, const VelkorSuperRes& model) {
  const float* in = singleData(call, kImage, 0);
  const mxArray* image = call.input(kImage.index);
  if (mxGetNumberOfDimensions(image) != 2) fail("Image (input 3) must be a two-dimensional M x N array.");
  const std::int64_t m = mxGetM(image), n = mxGetN(image);
  mxArray* out = createSingle(m, n);
  model.upscaleImagePar(dataOf<float>(out), in, m, n, velkor::Interrupt{interruptPending});
  call.setOutput(1, out);
}

// Inputs after those a command reads are not looked at; outputs beyond
// the one it makes are refused, before anything is read.
constexpr Gateway kGateway{build, kAnyInputs, {{"upscaleImagePar", counts("Upscale image", kAnyInputs, 1), upscale}}};

}  // namespace

extern "C" VELKOR_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  runGateway(kGateway, nlhs, plhs, nrhs, prhs);
}
