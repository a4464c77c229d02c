/*
 * Passes images through standard input and output by way of a temporary file, since the image
 * reader and writer called here take a path. Input is copied to the file until its end and then
 * decoded; output is encoded in full and then copied out. Both directions share one copy loop, and
 * a Scratch removes the file and its folder on return or on a caught exception.
 */
#include "cli/streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/descriptor.hpp"

namespace velkor::cli {

namespace {

// A folder of its own under $TMPDIR (or /tmp), removed with the one file
// it may hold when it goes; `id` is the identifier of a failure to make it.
class Scratch {
 public:
  explicit Scratch(const char* id) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velkor-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminating
    // zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
      throw files::FileError(id, std::string("cannot be held in a temporary folder: ") + std::strerror(errno) + ".");
    folder_ = name.data();
  }
  // A copy would remove the same folder a second time, while the first owner may still be using
  // it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // The file goes first because rmdir removes only an empty folder. Results are ignored: the file
  // may never have been made, and a destructor has nobody to report to.
  ~Scratch() {
    ::unlink(file().c_str());
    ::rmdir(folder_.c_str());
  }
  std::string file() const { return folder_ + "/image"; }

 private:
  std::string folder_;
};

using files::Fd;

// Copies `from` to `to` until the end of `from`; the errno of the first
// failure, with whether it was the read's, or 0.
int copy(int from, int to, bool* reading, const Interrupt& interrupt) {
  std::vector<char> block(1 << 16);
  for (;;) {
    // Asked before each read, and again after a read broken off by a signal, as EINTR continues to
    // here. A read that is waiting for data delays the answer.
    if (interrupt.asked()) throw Interrupted();
    const ssize_t got = ::read(from, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *reading = true;
      return errno;
    }
    if (got == 0) return 0;
    // write may take fewer bytes than offered. With 65536 read and 4096 taken, the next turn
    // offers the remaining 61440 from offset 4096; EINTR repeats the write with `done` unchanged.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, block.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        *reading = false;
        return errno;
      }
      done += put;
    }
  }
}

}  // namespace

files::Image readStandardInput(const Interrupt& interrupt, const files::ReadOptions& options, files::Format* format) {
  Scratch scratch("velkor:fileRead");
  {
    // O_EXCL refuses a file that already exists, and 0600 keeps the image to its owner. The inner
    // scope ends the life of `out` before the file is opened again by its path.
    Fd out(::open(scratch.file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
      throw files::FileError("velkor:fileRead",
                             std::string("cannot be held in a temporary file: ") + std::strerror(errno) + ".");
    bool reading = false;
    if (const int error = copy(STDIN_FILENO, out.get(), &reading, interrupt))
      throw files::FileError("velkor:fileRead",
                             std::string(reading ? "cannot be read: " : "cannot be held in a temporary file: ") +
                                 std::strerror(error) + ".");
  }
  return files::readImageFile(scratch.file(), interrupt, nullptr, options, format);
}

void writeStandardOutput(const files::Image& image, files::Format format, const files::WriteOptions& options,
                         const Interrupt& interrupt) {
  Scratch scratch("velkor:fileWrite");
  // Encoding ends before the first byte goes to standard output, so an image that cannot be
  // encoded leaves the output empty. A failure in the later copy can leave part of it written.
  files::writeImageFile(scratch.file(), image, format, options, interrupt);
  Fd in(::open(scratch.file().c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0)
    throw files::FileError("velkor:fileWrite", std::string("cannot be written: its temporary file cannot be read: ") +
                                                   std::strerror(errno) + ".");
  bool reading = false;
  if (const int error = copy(in.get(), STDOUT_FILENO, &reading, interrupt))
    throw files::FileError(
        "velkor:fileWrite",
        std::string(reading ? "cannot be written: its temporary file cannot be read: " : "cannot be written: ") +
            std::strerror(error) + ".");
}

}  // namespace velkor::cli
