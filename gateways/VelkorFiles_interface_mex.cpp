// VelkorFiles_interface_mex: the image files of the system (files/), for
// MATLAB and Octave. A module without instances: every command reads its
// inputs alone.
//
//   extensions = VelkorFiles_interface_mex('formats')  % {'png', 'jpg', ...}
//   [img, info] = VelkorFiles_interface_mex('read', path)
//   [status, why] = VelkorFiles_interface_mex('write', path, img, quality, overwrite)  % quality []: the layer's
//   id = VelkorFiles_interface_mex('identity', path)   % [device inode], or [] for no file
//
// 'read' gives the image as the file holds it: uint8 or uint16, M x N x C
// column-major, C = 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA; info holds
// the bits a value, the channels and the identity of the file read. A file that cannot be read raises an error of the
// file layer's identifier whose text is the file's name and the layer's sentence. 'write' puts the image under `path`
// in the format its extension names, through the layer's safe path; its status is 'written', 'exists' (without
// overwrite: a file of that name exists, nothing was written) or 'failed', and `why` the layer's sentence ('' unless
// failed). Ctrl-C stops a read or a write ('velkor:interrupted'), and a stopped write leaves no temporary file.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include <tiffio.h>

#include "files/image_file.hpp"
#include "host/gateway.hpp"

namespace {

using namespace velkor::host;
namespace files = velkor::files;

// libtiff's error and warning handlers are one pair for the whole process,
// and the host's own image functions set theirs for each of their calls,
// pointing into state that lives only for that call (Octave's, through
// GraphicsMagick, abort the process when called later). For the length of
// a command of this module the host's pair is put aside and the layer's
// own pair is in place, as it stood at the end of the first command in
// which the layer set it; the host's pair is put back at the end.
class TiffHandlers {
 public:
  TiffHandlers() noexcept {
    hostError_ = TIFFSetErrorHandler(layerError());
    hostWarning_ = TIFFSetWarningHandler(layerWarning());
  }
  ~TiffHandlers() {
    const TIFFErrorHandler error = TIFFSetErrorHandler(hostError_);
    const TIFFErrorHandler warning = TIFFSetWarningHandler(hostWarning_);
    if (layerError() == nullptr && error != hostError_) layerError() = error;
    if (layerWarning() == nullptr && warning != hostWarning_) layerWarning() = warning;
  }
  TiffHandlers(const TiffHandlers&) = delete;
  TiffHandlers& operator=(const TiffHandlers&) = delete;

 private:
  static TIFFErrorHandler& layerError() noexcept {
    static TIFFErrorHandler h = nullptr;
    return h;
  }
  static TIFFErrorHandler& layerWarning() noexcept {
    static TIFFErrorHandler h = nullptr;
    return h;
  }
  TIFFErrorHandler hostError_, hostWarning_;
};

constexpr ScalarInput kReadPath = {2, "Read: Path (input 2) is missing.",
                                   "Read: Path (input 2) must be a file name (a character row)."};
constexpr ScalarInput kWritePath = {2, "Write: Path (input 2) is missing.",
                                    "Write: Path (input 2) must be a file name (a character row)."};
constexpr ScalarInput kIdentityPath = {2, "Identity: Path (input 2) is missing.",
                                       "Identity: Path (input 2) must be a file name (a character row)."};
constexpr ScalarInput kQuality = {4, "Write: Quality (input 4) is missing.",
                                  "Write: Quality (input 4) must be a whole number from 1 to 100, or [] for the "
                                  "file layer's own."};
constexpr ScalarInput kOverwrite = {5, "Write: Overwrite (input 5) is missing.",
                                    "Write: Overwrite (input 5) must be true or false."};

constexpr const char* kImageMissing = "Write: Image (input 3) is missing.";
constexpr const char* kImageClass = "Write: Image (input 3) must be a real uint8 or uint16 array.";
constexpr const char* kImageShape =
    "Write: Image (input 3) must be grey (M x N), grey and alpha (M x N x 2), RGB (M x N x 3) or RGBA (M x N x 4).";
constexpr const char* kImageEmpty = "Write: Image (input 3) must not be empty.";
constexpr const char* kNoFormat = "Write: Path (input 2) must end in the extension of a format the module writes.";

void listFormats(const Call& call) {
  std::int64_t count = 0;
  for (const files::FormatInfo& f : files::formats()) count += static_cast<std::int64_t>(f.extensions.size());
  mxArray* list = mxCreateCellMatrix(1, static_cast<mwSize>(count));
  mwIndex k = 0;
  for (const files::FormatInfo& f : files::formats())
    for (const char* ext : f.extensions) mxSetCell(list, k++, mxCreateString(ext[0] == '.' ? ext + 1 : ext));
  call.setOutput(1, list);
}

mxArray* identityArray(const files::FileIdentity& id) {
  mxArray* a = mxCreateNumericMatrix(1, 2, mxUINT64_CLASS, mxREAL);
  dataOf<std::uint64_t>(a)[0] = id.device;
  dataOf<std::uint64_t>(a)[1] = id.inode;
  return a;
}

void identity(const Call& call) {
  const std::string path = textValue(call, kIdentityPath);
  files::FileIdentity id;
  if (files::identityOf(path, &id))
    call.setOutput(1, identityArray(id));
  else
    call.setOutput(1, mxCreateNumericMatrix(0, 0, mxUINT64_CLASS, mxREAL));
}

void read(const Call& call) {
  const std::string path = textValue(call, kReadPath);
  files::Image image;
  files::FileIdentity id;
  try {
    const TiffHandlers handlers;
    image = files::readImageFile(path, velkor::Interrupt{interruptPending}, &id);
  } catch (const files::FileError& e) {
    failText(path + ": " + e.what(), e.id());
  }
  const std::int64_t dims[3] = {image.rows, image.cols, image.channels};
  mxArray* img = createNumeric(image.bits == 8 ? mxUINT8_CLASS : mxUINT16_CLASS, dims, image.channels == 1 ? 2 : 3);
  if (!image.bytes.empty()) std::memcpy(mxGetData(img), image.bytes.data(), image.bytes.size());
  if (call.nlhs >= 2) {
    const char* fields[] = {"bits", "channels", "identity"};
    mxArray* info = mxCreateStructMatrix(1, 1, 3, fields);
    mxSetField(info, 0, "bits", mxCreateDoubleScalar(image.bits));
    mxSetField(info, 0, "channels", mxCreateDoubleScalar(image.channels));
    mxSetField(info, 0, "identity", identityArray(id));
    call.setOutput(2, info);
  }
  call.setOutput(1, img);
}

// The image of input 3 as the layer takes it, copied.
files::Image imageInput(const Call& call) {
  if (!call.has(3)) fail(kImageMissing);
  const mxArray* a = call.input(3);
  const mxClassID cls = mxGetClassID(a);
  if (mxIsComplex(a) || mxIsSparse(a) || (cls != mxUINT8_CLASS && cls != mxUINT16_CLASS)) fail(kImageClass);
  const mwSize ndim = mxGetNumberOfDimensions(a);
  const mwSize* d = mxGetDimensions(a);
  const std::int64_t channels = ndim >= 3 ? static_cast<std::int64_t>(d[2]) : 1;
  if (ndim > 3 || channels < 1 || channels > 4) fail(kImageShape);
  if (d[0] == 0 || d[1] == 0) fail(kImageEmpty);
  const int bits = cls == mxUINT8_CLASS ? 8 : 16;
  files::Image image;
  try {
    image = files::makeImage(static_cast<std::int64_t>(d[0]), static_cast<std::int64_t>(d[1]),
                             static_cast<int>(channels), bits);
  } catch (const files::FileError&) {
    throw std::bad_alloc();
  }
  std::memcpy(image.bytes.data(), mxGetData(a), image.bytes.size());
  return image;
}

void write(const Call& call) {
  const std::string path = textValue(call, kWritePath);
  files::Format format;
  if (!files::formatOf(path, &format)) fail(kNoFormat);
  const files::Image image = imageInput(call);
  files::WriteOptions options;
  // An empty quality keeps the layer's own.
  if (!call.has(kQuality.index) || mxGetClassID(call.input(kQuality.index)) != mxDOUBLE_CLASS ||
      mxGetNumberOfElements(call.input(kQuality.index)) != 0)
    options.quality = wholeValue(call, kQuality, 1, 100);
  options.overwrite = flagValue(call, kOverwrite);
  const char* status = "written";
  std::string why;
  try {
    const TiffHandlers handlers;
    if (files::writeImageFile(path, image, format, options, velkor::Interrupt{interruptPending}) ==
        files::WriteOutcome::kExists) {
      status = "exists";
    }
  } catch (const files::FileError& e) {
    status = "failed";
    why = e.what();
  }
  mxArray* outputs[2] = {mxCreateString(status), call.nlhs >= 2 ? mxCreateString(why.c_str()) : nullptr};
  call.setOutput(1, outputs[0]);
  if (outputs[1] != nullptr) call.setOutput(2, outputs[1]);
}

constexpr FreeGateway kGateway{{{"formats", counts("Formats", 1, 1), listFormats},
                                {"read", counts("Read", 2, 2), read},
                                {"write", counts("Write", 5, 2), write},
                                {"identity", counts("Identity", 2, 1), identity}}};

}  // namespace

extern "C" VELKOR_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  runGateway(kGateway, nlhs, plhs, nrhs, prhs);
}
