// The image files of the system: PNG, JPEG, TIFF and WebP, read through one
// descriptor of a regular file and written so that no data is lost (a
// temporary file beside the output, synced, then put in place at once).
// Free of any host: the program and the MEX modules both call it.
//
// Failures are FileError; the identifiers of their kinds:
//   velkor:fileOpen        the file cannot be opened
//   velkor:fileNotRegular  a folder, FIFO, device or socket was given to read
//   velkor:fileRead        reading failed (an error of the system)
//   velkor:fileDamaged     a file of a known format whose contents are faulty
//   velkor:fileKind        a file of a kind that is not read (not PNG, JPEG,
//                          TIFF or WebP; CMYK; a TIFF layout that is not read;
//                          an animated WebP)
//   velkor:outOfMemory     the image needs more memory than the machine gives
//   velkor:fileFormat      the format cannot hold the image (canWrite)
//   velkor:diskFull        the disk (or the quota) is full
//   velkor:fileTooLarge    the process's file-size limit was reached
//   velkor:fileWrite       writing failed otherwise
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/image.hpp"
#include "parallel/interrupt.hpp"

namespace velkor::files {

enum class Format { kPng, kJpeg, kTiff, kWebp };

// One format as the layer knows it.
struct FormatInfo {
  Format format;
  const char* name;                     // "PNG"
  std::vector<const char*> extensions;  // lower case, with the dot; the first is the usual one
  std::int64_t maxSide;                 // the most pixels a side that the format holds
  bool sixteenBits;                     // whether it holds 16 bits a value (else 8: 16 are converted)
  bool alpha;                           // whether it holds an alpha channel
};

// The formats, in the order the sentences list them.
const std::vector<FormatInfo>& formats();
const FormatInfo& formatInfo(Format format);

// The format an extension names (any letter case). False for any other.
bool formatOf(const std::string& path, Format* format);
const char* formatName(Format format);
// Every extension of the table, as a sentence lists them: ".png, .jpg, ...".
std::string extensionList();

// Whether `format` can hold an image of that size and kind; when not, the
// reason, as a sentence of its own. A 16-bit image can go to a format of 8
// bits a value, which writeImageFile converts (to8Bits).
bool canWrite(Format format, std::int64_t rows, std::int64_t cols, int channels, int bits, std::string* why);
bool canWrite(Format format, const Image& image, std::string* why);

// Which file a path names: its device and inode.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
  }
  friend bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }
  friend bool operator<(const FileIdentity& a, const FileIdentity& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  }
};

// The identity of the file `path` names, links followed. False when there
// is none (or it cannot be reached).
bool identityOf(const std::string& path, FileIdentity* identity);

struct ReadOptions {
  // Keep the pixels as stored and the EXIF orientation as it is, instead
  // of turning the pixels as the orientation says (applyOrientation).
  bool keepOrientation = false;
};

// Reads a PNG, JPEG, TIFF or WebP file, chosen by its first bytes; the
// first image of a file of several, with its metadata (EXIF, XMP, ICC
// profile, density, text) where the format holds them; the pixels turned
// as the EXIF orientation says unless `options` keep it. Only a regular file is read (a FIFO, device
// or folder is refused at once, without waiting on it). Bit depth is kept
// (8 or 16); 1, 2 and 4-bit grey comes as 8 bits (black and white as 0
// and 255), palettes as RGB or RGBA. When `identity` is given it receives
// the identity of the file read. Throws FileError, or Interrupted when
// `interrupt` asked to stop. `format`, when given, receives the format of
// the file read.
Image readImageFile(const std::string& path, const Interrupt& interrupt = {}, FileIdentity* identity = nullptr,
                    const ReadOptions& options = {}, Format* format = nullptr);

enum class TiffCompression { kNone, kLzw, kDeflate, kPackBits };

// The names of the TIFF compressions ("none", "lzw", "deflate",
// "packbits"), in the order of the enumeration; the one a name gives
// (false for none).
const std::vector<const char*>& tiffCompressionNames();
bool tiffCompressionOf(const std::string& name, TiffCompression* compression);
const char* tiffCompressionName(TiffCompression compression);

struct WriteOptions {
  int quality = 75;        // JPEG and WebP quality, 1..100 (WebP at 100 is lossless)
  bool overwrite = false;  // replace an existing file (or link) of the output's name
  // zlib's level for PNG, 0 (stored) to 9, and the TIFF compression: the
  // defaults chosen by time against size on 4K outputs (docs/files.md).
  int pngCompression = 4;
  TiffCompression tiffCompression = TiffCompression::kLzw;
  bool metadata = true;  // write the image's metadata where the format holds it
};

enum class WriteOutcome {
  kWritten,  // the file holds the image
  kExists,   // without overwrite: a file of that name exists; nothing was written
};

// Writes `image` to `path` in `format`: into a new temporary file in the
// output's folder, every write, the flush, the sync and the close checked,
// then put in place under `path` at once (without overwrite by an
// operation that fails when `path` exists, so that of two writers one
// alone succeeds). On failure or interrupt the temporary file is removed
// and a file that was at `path` is left as it was. Throws FileError, or
// Interrupted when `interrupt` asked to stop.
// A 16-bit image to a format of 8 bits a value is written as to8Bits gives it.
WriteOutcome writeImageFile(const std::string& path, const Image& image, Format format, const WriteOptions& options,
                            const Interrupt& interrupt = {});

// Copies the file `from` byte for byte to `path` by the same safe path as
// writeImageFile (a temporary file put in place, overwrite as `options`
// say); `from` must be a regular file. Throws FileError ("velkor:fileOpen",
// "velkor:fileRead", "velkor:fileNotRegular" for `from`; the write's
// identifiers for `path`: `sourceFailed` tells which) or Interrupted.
WriteOutcome copyImageFile(const std::string& from, const std::string& path, const WriteOptions& options,
                           const Interrupt& interrupt = {}, bool* sourceFailed = nullptr);

}  // namespace velkor::files
