// The readers and writers of each format, which image_file.cpp picks from,
// and what they share: the descriptor they write through, the sentences of
// the system's errors. Internal to the file layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/image.hpp"
#include "files/image_file.hpp"
#include "parallel/interrupt.hpp"

namespace velkor::files::detail {

// The file being read: an open descriptor of a regular file and its size.
struct Source {
  int fd = -1;
  std::uint64_t size = 0;
};

// Writes through a descriptor, in blocks, keeping the first failure's
// errno; counts the bytes that reached the file.
class Sink {
 public:
  explicit Sink(int fd) : fd_(fd) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  // False once any write failed; `error()` is then its errno.
  bool write(const void* data, std::size_t n) noexcept;
  bool flush() noexcept;
  int error() const noexcept { return error_; }
  std::uint64_t written() const noexcept { return written_; }

 private:
  int fd_;
  int error_ = 0;
  std::uint64_t written_ = 0;
  std::size_t used_ = 0;
  unsigned char buffer_[1 << 16];
};

// Throws FileError "velkor:outOfMemory" when an image of that size, and
// the rows of a file beside it, cannot be had.
void requireImage(std::int64_t rows, std::int64_t cols, int channels, int bits);

// The sentence of a failed write of errno `error`.
[[noreturn]] void throwWriteError(int error);

// Each returns the image with the metadata the file holds, as stored (the
// orientation not applied); throws FileError or Interrupted.
Image readPng(const Source& source, const Interrupt& interrupt);
Image readJpeg(const Source& source, const Interrupt& interrupt);
Image readTiff(const Source& source, const Interrupt& interrupt);
Image readWebp(const Source& source, const Interrupt& interrupt);

// The whole file in memory (FileError "velkor:outOfMemory" when it cannot
// be had, "velkor:fileRead" when reading fails).
std::vector<unsigned char> slurp(const Source& source, const Interrupt& interrupt);
// Writes `n` bytes through `fd` in blocks, seeing the interrupt between
// them; returns the bytes written. Throws FileError or Interrupted.
std::uint64_t writeAll(int fd, const unsigned char* data, std::size_t n, const Interrupt& interrupt);

// Each writes the whole file through `fd` (positioned at 0, empty), with
// the image's metadata unless `options` leave it out, and returns the size
// the file must have; throws FileError or Interrupted.
std::uint64_t writePng(int fd, const Image& image, const WriteOptions& options, const Interrupt& interrupt);
std::uint64_t writeJpeg(int fd, const Image& image, const WriteOptions& options, const Interrupt& interrupt);
std::uint64_t writeTiff(int fd, const Image& image, const WriteOptions& options, const Interrupt& interrupt);
std::uint64_t writeWebp(int fd, const Image& image, const WriteOptions& options, const Interrupt& interrupt);

}  // namespace velkor::files::detail
