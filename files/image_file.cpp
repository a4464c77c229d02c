// Opening the files: an input through one descriptor of a regular file, an
// output through a temporary file of its folder put in place at once.
#include "files/image_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "files/codecs.hpp"
#include "files/descriptor.hpp"

namespace velkor::files {

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

}  // namespace

bool identityOf(const std::string& path, FileIdentity* identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  identity->device = static_cast<std::uint64_t>(st.st_dev);
  identity->inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

namespace {

// The format of a file by its first bytes; false for none that is read.
bool sniff(const unsigned char* head, ssize_t got, Format* format) {
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got >= 8 && std::memcmp(head, kPngSignature, 8) == 0)
    *format = Format::kPng;
  else if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff)
    *format = Format::kJpeg;
  else if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                        (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)))
    *format = Format::kTiff;
  else if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
    *format = Format::kWebp;
  else
    return false;
  return true;
}

}  // namespace

Image readImageFile(const std::string& path, const Interrupt& interrupt, FileIdentity* identity,
                    const ReadOptions& options, Format* format) {
  // Without O_NONBLOCK a FIFO would wait here for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw FileError("velkor:fileOpen", std::string("cannot be opened: ") + std::strerror(errno) + ".");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    throw FileError("velkor:fileOpen", std::string("cannot be opened: ") + std::strerror(errno) + ".");
  if (!S_ISREG(st.st_mode))
    throw FileError("velkor:fileNotRegular",
                    std::string("is not a regular file but ") + kindOf(st.st_mode) + "; only regular files are read.");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (identity != nullptr) {
    identity->device = static_cast<std::uint64_t>(st.st_dev);
    identity->inode = static_cast<std::uint64_t>(st.st_ino);
  }
  unsigned char head[12] = {};
  ssize_t got;
  do got = ::pread(fd.get(), head, sizeof head, 0);
  while (got < 0 && errno == EINTR);
  if (got < 0) throw FileError("velkor:fileRead", std::string("cannot be read: ") + std::strerror(errno) + ".");
  const detail::Source source{fd.get(), static_cast<std::uint64_t>(st.st_size)};
  Format found;
  if (sniff(head, got, &found)) {
    if (format != nullptr) *format = found;
    Image image;
    switch (found) {
      case Format::kPng:
        image = detail::readPng(source, interrupt);
        break;
      case Format::kJpeg:
        image = detail::readJpeg(source, interrupt);
        break;
      case Format::kTiff:
        image = detail::readTiff(source, interrupt);
        break;
      case Format::kWebp:
        image = detail::readWebp(source, interrupt);
        break;
    }
    if (!options.keepOrientation) applyOrientation(image);
    return image;
  }
  std::string names;
  for (std::size_t k = 0; k < formats().size(); ++k)
    names += std::string(k == 0 ? "" : k + 1 == formats().size() ? " or " : ", ") + formats()[k].name;
  throw FileError("velkor:fileKind", "is not a " + names + " file.");
}

namespace {

// The temporary file of one write, in the output's folder: removed unless
// it was put in place.
class Temporary {
 public:
  explicit Temporary(int folder) : folder_(folder) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }

  // Makes a new file of a short random name that no file has: O_EXCL and
  // O_NOFOLLOW refuse any name that exists, a link included. The mode is
  // 0666 less the umask, as for any new file.
  void create() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random(
        std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()) << 32 ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = ".vk-";
      for (int k = 0; k < 6; ++k) name += kLetters[random() % (sizeof kLetters - 1)];
      const int fd = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = fd;
        name_ = name;
        return;
      }
      if (errno != EEXIST) detail::throwWriteError(errno);
    }
    throw FileError("velkor:fileWrite", "cannot be written: no free name for its temporary file was found.");
  }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // The errno of a failed close, or 0.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }
  // Put in place: nothing is left to remove.
  void placed() { name_.clear(); }

 private:
  int folder_;
  int fd_ = -1;
  std::string name_;
};

// Gives `from` the name `to` in one step unless `to` exists: 0, EEXIST
// when it does, or the errno of another failure. renameat2 where the
// kernel has it; else a hard link, which fails on an existing name too.
int placeNoReplace(int folder, const char* from, const char* to) {
#if defined(__linux__) && defined(SYS_renameat2)
  if (::syscall(SYS_renameat2, folder, from, folder, to, 1u /* RENAME_NOREPLACE */) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
#endif
  if (::linkat(folder, from, folder, to, 0) != 0) return errno;
  ::unlinkat(folder, from, 0);
  return 0;
}

// The folder of `path` opened, and the name in it; false, without
// overwrite, when a file of that name exists.
bool openFolder(const std::string& path, const WriteOptions& options, Fd* dir, std::string* name) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name->empty() || *name == "." || *name == "..")
    throw FileError("velkor:fileWrite", "cannot be written: it names a folder, not a file.");
  dir->reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir->get() < 0)
    throw FileError("velkor:fileWrite",
                    std::string("cannot be written: its folder cannot be opened: ") + std::strerror(errno) + ".");
  struct stat st {};
  return options.overwrite || ::fstatat(dir->get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
}

// The temporary file, of `size` bytes written, synced, checked and put in
// place under `name`.
WriteOutcome place(const Fd& dir, Temporary& temporary, const std::string& name, std::uint64_t size,
                   const WriteOptions& options, const Interrupt& interrupt) {
  struct stat st {};
  if (::fsync(temporary.fd()) != 0) detail::throwWriteError(errno);
  if (::fstat(temporary.fd(), &st) != 0) detail::throwWriteError(errno);
  if (static_cast<std::uint64_t>(st.st_size) != size)
    throw FileError("velkor:fileWrite", "cannot be written: the file on disk is not of the size that was written.");
  if (const int error = temporary.close()) detail::throwWriteError(error);
  if (interrupt.asked()) throw Interrupted();

  if (options.overwrite) {
    // rename replaces a link of that name, never writes through it.
    if (::renameat(dir.get(), temporary.name().c_str(), dir.get(), name.c_str()) != 0) detail::throwWriteError(errno);
  } else {
    const int error = placeNoReplace(dir.get(), temporary.name().c_str(), name.c_str());
    if (error == EEXIST) return WriteOutcome::kExists;
    if (error != 0) detail::throwWriteError(error);
  }
  temporary.placed();
  // The new name on disk too; a folder that cannot be synced (some file
  // systems) keeps the file all the same.
  ::fsync(dir.get());
  return WriteOutcome::kWritten;
}

}  // namespace

WriteOutcome writeImageFile(const std::string& path, const Image& image, Format format, const WriteOptions& options,
                            const Interrupt& interrupt) {
  std::string why;
  if (!canWrite(format, image, &why)) throw FileError("velkor:fileFormat", why);
  Fd dir(-1);
  std::string name;
  if (!openFolder(path, options, &dir, &name)) return WriteOutcome::kExists;

  Temporary temporary(dir.get());
  temporary.create();
  std::uint64_t size = 0;
  switch (format) {
    case Format::kPng:
      size = detail::writePng(temporary.fd(), image, options, interrupt);
      break;
    case Format::kJpeg:
      size = image.bits == 8 ? detail::writeJpeg(temporary.fd(), image, options, interrupt)
                             : detail::writeJpeg(temporary.fd(), to8Bits(image), options, interrupt);
      break;
    case Format::kTiff:
      size = detail::writeTiff(temporary.fd(), image, options, interrupt);
      break;
    case Format::kWebp:
      size = image.bits == 8 ? detail::writeWebp(temporary.fd(), image, options, interrupt)
                             : detail::writeWebp(temporary.fd(), to8Bits(image), options, interrupt);
      break;
  }
  return place(dir, temporary, name, size, options, interrupt);
}

WriteOutcome copyImageFile(const std::string& from, const std::string& path, const WriteOptions& options,
                           const Interrupt& interrupt, bool* sourceFailed) {
  if (sourceFailed != nullptr) *sourceFailed = true;
  Fd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) throw FileError("velkor:fileOpen", std::string("cannot be opened: ") + std::strerror(errno) + ".");
  struct stat st {};
  if (::fstat(in.get(), &st) != 0)
    throw FileError("velkor:fileOpen", std::string("cannot be opened: ") + std::strerror(errno) + ".");
  if (!S_ISREG(st.st_mode))
    throw FileError("velkor:fileNotRegular",
                    std::string("is not a regular file but ") + kindOf(st.st_mode) + "; only regular files are read.");
  const std::vector<unsigned char> bytes =
      detail::slurp(detail::Source{in.get(), static_cast<std::uint64_t>(st.st_size)}, interrupt);
  if (sourceFailed != nullptr) *sourceFailed = false;
  Fd dir(-1);
  std::string name;
  if (!openFolder(path, options, &dir, &name)) return WriteOutcome::kExists;
  Temporary temporary(dir.get());
  temporary.create();
  const std::uint64_t size = detail::writeAll(temporary.fd(), bytes.data(), bytes.size(), interrupt);
  return place(dir, temporary, name, size, options, interrupt);
}

}  // namespace velkor::files
