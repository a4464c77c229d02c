// The image files of the system: PNG, JPEG and TIFF, read through one
// descriptor of a regular file and written so that no data is lost (a
// temporary file beside the output, synced, then put in place at once).
// Free of any host: the program and the MEX modules both call it.
//
// Failures are FileError; the identifiers of their kinds:
//   velkor:fileOpen        the file cannot be opened
//   velkor:fileNotRegular  a folder, FIFO, device or socket was given to read
//   velkor:fileRead        reading failed (an error of the system)
//   velkor:fileDamaged     a file of a known format whose contents are faulty
//   velkor:fileKind        a file of a kind that is not read (not PNG, JPEG or
//                          TIFF; CMYK; a TIFF layout that is not read)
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

enum class Format { kPng, kJpeg, kTiff };

// One format as the layer knows it.
struct FormatInfo {
  Format format;
  const char* name;                     // "PNG"
  std::vector<const char*> extensions;  // lower case, with the dot; the first is the usual one
  std::int64_t maxSide;                 // the most pixels a side that the format holds
  bool sixteenBits;                     // whether it holds 16 bits a value (else 8 alone)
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
// reason, as a sentence of its own.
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

// Reads a PNG, JPEG or TIFF file, chosen by its first bytes; the first
// image of a file of several. Only a regular file is read (a FIFO, device
// or folder is refused at once, without waiting on it). Bit depth is kept
// (8 or 16); 1, 2 and 4-bit grey comes as 8 bits (black and white as 0
// and 255), palettes as RGB or RGBA. When `identity` is given it receives
// the identity of the file read. Throws FileError, or Interrupted when
// `interrupt` asked to stop.
Image readImageFile(const std::string& path, const Interrupt& interrupt = {}, FileIdentity* identity = nullptr);

struct WriteOptions {
  int quality = 75;        // JPEG quality, 1..100
  bool overwrite = false;  // replace an existing file (or link) of the output's name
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
WriteOutcome writeImageFile(const std::string& path, const Image& image, Format format, const WriteOptions& options,
                            const Interrupt& interrupt = {});

}  // namespace velkor::files
