// VelkorFiles_interface_mex: the image files of the system (files/), for
// MATLAB and Octave. A module without instances: every command reads its
// inputs alone.
//
//   extensions = VelkorFiles_interface_mex('formats')  % {'png', 'jpg', ...}
//   [img, info] = VelkorFiles_interface_mex('read', path, options)  % options optional
//   [status, why] = VelkorFiles_interface_mex('write', path, img, quality, overwrite, options)
//                                                      % quality []: the layer's; options optional
//   [status, why] = VelkorFiles_interface_mex('copy', from, path, overwrite)
//   id = VelkorFiles_interface_mex('identity', path)   % [device inode], or [] for no file
//
// 'read' gives the image as the file holds it: uint8 or uint16, M x N x C
// column-major, C = 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA, turned as its
// EXIF orientation says unless options.KeepOrientation is true; info holds
// the bits a value, the channels, the identity of the file read, its
// format ('png', 'jpg', 'tif', 'webp') and its metadata, a struct of
//   exif, xmp, icc   uint8 rows of the EXIF block, XMP packet and ICC
//                    profile (1 x 0 for none)
//   density          [x y], pixels a unit, or [] for none
//   densityUnit      'none' (an aspect ratio alone), 'inch' or 'centimetre'
//   text             K x 2 cell of keywords and their text
// The options of 'write' are a struct of any of Metadata (such a struct,
// written where the format holds it; [] or absent for none),
// PngCompression (0 to 9) and TiffCompression ('none', 'lzw', 'deflate',
// 'packbits'). 'copy' puts a byte copy of the file `from` under `path` by
// the same safe path as 'write', with the same status and sentence. A file that cannot be read raises an error of the
// file layer's identifier whose text is the file's name and the layer's sentence. 'write' puts the image under `path`
// in the format its extension names, through the layer's safe path; its status is 'written', 'exists' (without
// overwrite: a file of that name exists, nothing was written) or 'failed', and `why` the layer's sentence ('' unless
// failed). Ctrl-C stops a read or a write ('velkor:interrupted'), and a stopped write leaves no temporary file.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <vector>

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

constexpr const char* kReadOptions = "Read: Options (input 3) must be a scalar struct.";
constexpr const char* kReadOptionField = "Read: Options (input 3) may hold the field KeepOrientation alone.";
constexpr const char* kKeepOrientation = "Read: Options.KeepOrientation must be true or false.";
constexpr const char* kWriteOptions = "Write: Options (input 6) must be a scalar struct.";
constexpr const char* kWriteOptionField =
    "Write: Options (input 6) may hold the fields Metadata, PngCompression and TiffCompression alone.";
constexpr const char* kPngCompression = "Write: Options.PngCompression must be a whole number from 0 to 9.";
constexpr const char* kTiffCompression =
    "Write: Options.TiffCompression must be 'none', 'lzw', 'deflate' or 'packbits'.";
constexpr const char* kMetadata = "Write: Options.Metadata must be a scalar struct as 'read' gives it, or [].";
constexpr const char* kMetadataField =
    "Write: Options.Metadata may hold the fields exif, xmp, icc, density, densityUnit and text alone.";
constexpr const char* kMetadataBytes = "Write: Options.Metadata.exif, .xmp and .icc must be uint8 vectors.";
constexpr const char* kDensity = "Write: Options.Metadata.density must be [x y] of two positive numbers, or [].";
constexpr const char* kDensityUnit = "Write: Options.Metadata.densityUnit must be 'none', 'inch' or 'centimetre'.";
constexpr const char* kText =
    "Write: Options.Metadata.text must be a K x 2 cell array of keywords and their text (character rows).";
constexpr ScalarInput kCopyFrom = {2, "Copy: From (input 2) is missing.",
                                   "Copy: From (input 2) must be a file name (a character row)."};
constexpr ScalarInput kCopyPath = {3, "Copy: Path (input 3) is missing.",
                                   "Copy: Path (input 3) must be a file name (a character row)."};
constexpr ScalarInput kCopyOverwrite = {4, "Copy: Overwrite (input 4) is missing.",
                                        "Copy: Overwrite (input 4) must be true or false."};

// The text of a character row (an empty one included); false for any
// other array.
bool charRow(const mxArray* a, std::string* text) {
  if (a == nullptr || !mxIsChar(a) || mxGetNumberOfDimensions(a) != 2 ||
      (mxGetM(a) != 1 && mxGetNumberOfElements(a) != 0))
    return false;
  const std::size_t n = mxGetNumberOfElements(a);
  std::vector<char> buffer(n * 4 + 1);
  if (mxGetString(a, buffer.data(), buffer.size()) != 0) return false;
  *text = buffer.data();
  return true;
}

bool logicalScalar(const mxArray* a, bool* value) {
  if (a == nullptr || mxGetNumberOfElements(a) != 1 || mxIsComplex(a) || (!mxIsLogical(a) && !mxIsNumeric(a)))
    return false;
  const double v = mxGetScalar(a);
  if (v != 0 && v != 1) return false;
  *value = v != 0;
  return true;
}

// The fields of `a` are among `names`.
bool onlyFields(const mxArray* a, std::initializer_list<const char*> names) {
  for (int k = 0; k < mxGetNumberOfFields(a); ++k) {
    const char* field = mxGetFieldNameByNumber(a, k);
    bool known = false;
    for (const char* name : names) known = known || std::strcmp(field, name) == 0;
    if (!known) return false;
  }
  return true;
}

bool isEmptyDouble(const mxArray* a) { return mxIsDouble(a) && mxGetNumberOfElements(a) == 0; }

mxArray* bytesRow(const std::vector<unsigned char>& bytes) {
  mxArray* a = mxCreateNumericMatrix(1, bytes.size(), mxUINT8_CLASS, mxREAL);
  if (!bytes.empty()) std::memcpy(mxGetData(a), bytes.data(), bytes.size());
  return a;
}

const char* const kUnitNames[] = {"none", "inch", "centimetre"};

mxArray* metadataStruct(const files::Metadata& m) {
  const char* fields[] = {"exif", "xmp", "icc", "density", "densityUnit", "text"};
  mxArray* s = mxCreateStructMatrix(1, 1, 6, fields);
  mxSetField(s, 0, "exif", bytesRow(m.exif));
  mxSetField(s, 0, "xmp", bytesRow(m.xmp));
  mxSetField(s, 0, "icc", bytesRow(m.icc));
  mxArray* density = mxCreateDoubleMatrix(m.hasDensity() ? 1 : 0, m.hasDensity() ? 2 : 0, mxREAL);
  if (m.hasDensity()) {
    mxGetPr(density)[0] = m.densityX;
    mxGetPr(density)[1] = m.densityY;
  }
  mxSetField(s, 0, "density", density);
  mxSetField(s, 0, "densityUnit", mxCreateString(kUnitNames[static_cast<int>(m.unit)]));
  mxArray* text = mxCreateCellMatrix(m.text.size(), 2);
  for (std::size_t k = 0; k < m.text.size(); ++k) {
    mxSetCell(text, k, mxCreateString(m.text[k].key.c_str()));
    mxSetCell(text, k + m.text.size(), mxCreateString(m.text[k].value.c_str()));
  }
  mxSetField(s, 0, "text", text);
  return s;
}

void bytesField(const mxArray* s, const char* name, std::vector<unsigned char>* bytes) {
  const mxArray* a = mxGetField(s, 0, name);
  if (a == nullptr || isEmptyDouble(a)) return;
  if (mxGetClassID(a) != mxUINT8_CLASS || mxIsComplex(a) || mxGetNumberOfDimensions(a) != 2 ||
      (mxGetM(a) > 1 && mxGetN(a) > 1))
    fail(kMetadataBytes);
  const auto* data = static_cast<const unsigned char*>(mxGetData(a));
  bytes->assign(data, data + mxGetNumberOfElements(a));
}

files::Metadata metadataInput(const mxArray* s) {
  files::Metadata m;
  if (isEmptyDouble(s)) return m;
  if (!mxIsStruct(s) || mxGetNumberOfElements(s) != 1) fail(kMetadata);
  if (!onlyFields(s, {"exif", "xmp", "icc", "density", "densityUnit", "text"})) fail(kMetadataField);
  bytesField(s, "exif", &m.exif);
  bytesField(s, "xmp", &m.xmp);
  bytesField(s, "icc", &m.icc);
  if (const mxArray* d = mxGetField(s, 0, "density"); d != nullptr && !isEmptyDouble(d)) {
    if (!mxIsDouble(d) || mxIsComplex(d) || mxGetNumberOfElements(d) != 2 || !(mxGetPr(d)[0] > 0) ||
        !(mxGetPr(d)[1] > 0) || !std::isfinite(mxGetPr(d)[0]) || !std::isfinite(mxGetPr(d)[1]))
      fail(kDensity);
    m.densityX = mxGetPr(d)[0];
    m.densityY = mxGetPr(d)[1];
  }
  if (const mxArray* u = mxGetField(s, 0, "densityUnit"); u != nullptr) {
    std::string unit;
    if (!charRow(u, &unit)) fail(kDensityUnit);
    bool known = false;
    for (int k = 0; k < 3; ++k)
      if (unit == kUnitNames[k]) {
        m.unit = static_cast<files::Metadata::Unit>(k);
        known = true;
      }
    if (!known) fail(kDensityUnit);
  }
  if (const mxArray* t = mxGetField(s, 0, "text"); t != nullptr && !isEmptyDouble(t)) {
    if (!mxIsCell(t) || mxGetNumberOfDimensions(t) != 2 || (mxGetN(t) != 2 && mxGetNumberOfElements(t) != 0))
      fail(kText);
    const std::size_t rows = mxGetM(t);
    for (std::size_t k = 0; k < rows && mxGetN(t) == 2; ++k) {
      files::Metadata::Text entry;
      if (!charRow(mxGetCell(t, k), &entry.key) || !charRow(mxGetCell(t, k + rows), &entry.value)) fail(kText);
      m.text.push_back(std::move(entry));
    }
  }
  return m;
}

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
  files::ReadOptions options;
  if (call.has(3)) {
    const mxArray* o = call.input(3);
    if (!mxIsStruct(o) || mxGetNumberOfElements(o) != 1) fail(kReadOptions);
    if (!onlyFields(o, {"KeepOrientation"})) fail(kReadOptionField);
    if (const mxArray* keep = mxGetField(o, 0, "KeepOrientation"))
      if (!logicalScalar(keep, &options.keepOrientation)) fail(kKeepOrientation);
  }
  files::Image image;
  files::FileIdentity id;
  files::Format format = files::Format::kPng;
  try {
    const TiffHandlers handlers;
    image = files::readImageFile(path, velkor::Interrupt{interruptPending}, &id, options, &format);
  } catch (const files::FileError& e) {
    failText(path + ": " + e.what(), e.id());
  }
  const std::int64_t dims[3] = {image.rows, image.cols, image.channels};
  mxArray* img = createNumeric(image.bits == 8 ? mxUINT8_CLASS : mxUINT16_CLASS, dims, image.channels == 1 ? 2 : 3);
  if (!image.bytes.empty()) std::memcpy(mxGetData(img), image.bytes.data(), image.bytes.size());
  if (call.nlhs >= 2) {
    const char* fields[] = {"bits", "channels", "identity", "format", "metadata"};
    mxArray* info = mxCreateStructMatrix(1, 1, 5, fields);
    mxSetField(info, 0, "bits", mxCreateDoubleScalar(image.bits));
    mxSetField(info, 0, "channels", mxCreateDoubleScalar(image.channels));
    mxSetField(info, 0, "identity", identityArray(id));
    mxSetField(info, 0, "format", mxCreateString(files::formatInfo(format).extensions.front() + 1));
    mxSetField(info, 0, "metadata", metadataStruct(image.metadata));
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
  files::Image image = imageInput(call);
  files::WriteOptions options;
  if (call.has(6)) {
    const mxArray* o = call.input(6);
    if (!mxIsStruct(o) || mxGetNumberOfElements(o) != 1) fail(kWriteOptions);
    if (!onlyFields(o, {"Metadata", "PngCompression", "TiffCompression"})) fail(kWriteOptionField);
    if (const mxArray* m = mxGetField(o, 0, "Metadata")) image.metadata = metadataInput(m);
    if (const mxArray* level = mxGetField(o, 0, "PngCompression")) {
      if (!mxIsNumeric(level) || mxIsComplex(level) || mxGetNumberOfElements(level) != 1) fail(kPngCompression);
      const double v = mxGetScalar(level);
      if (!(v >= 0 && v <= 9) || v != std::floor(v)) fail(kPngCompression);
      options.pngCompression = static_cast<int>(v);
    }
    if (const mxArray* c = mxGetField(o, 0, "TiffCompression")) {
      std::string name;
      if (!charRow(c, &name) || !files::tiffCompressionOf(name, &options.tiffCompression)) fail(kTiffCompression);
    }
  }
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

void copy(const Call& call) {
  const std::string from = textValue(call, kCopyFrom);
  const std::string path = textValue(call, kCopyPath);
  files::WriteOptions options;
  options.overwrite = flagValue(call, kCopyOverwrite);
  const char* status = "written";
  std::string why;
  bool sourceFailed = false;
  try {
    if (files::copyImageFile(from, path, options, velkor::Interrupt{interruptPending}, &sourceFailed) ==
        files::WriteOutcome::kExists)
      status = "exists";
  } catch (const files::FileError& e) {
    status = "failed";
    why = sourceFailed ? from + ": " + e.what() : std::string(e.what());
  }
  mxArray* outputs[2] = {mxCreateString(status), call.nlhs >= 2 ? mxCreateString(why.c_str()) : nullptr};
  call.setOutput(1, outputs[0]);
  if (outputs[1] != nullptr) call.setOutput(2, outputs[1]);
}

constexpr FreeGateway kGateway{{{"formats", counts("Formats", 1, 1), listFormats},
                                {"read", counts("Read", 3, 2), read},
                                {"write", counts("Write", 6, 2), write},
                                {"copy", counts("Copy", 4, 2), copy},
                                {"identity", counts("Identity", 2, 1), identity}}};

}  // namespace

extern "C" VELKOR_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  runGateway(kGateway, nlhs, plhs, nrhs, prhs);
}
