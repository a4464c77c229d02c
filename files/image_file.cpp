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

namespace velkor::files {

namespace {

// A descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes it now; the errno of a failed close, or 0.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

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

Image readImageFile(const std::string& path, const Interrupt& interrupt, FileIdentity* identity) {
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
  unsigned char head[8] = {};
  ssize_t got;
  do got = ::pread(fd.get(), head, sizeof head, 0);
  while (got < 0 && errno == EINTR);
  if (got < 0) throw FileError("velkor:fileRead", std::string("cannot be read: ") + std::strerror(errno) + ".");
  const detail::Source source{fd.get(), static_cast<std::uint64_t>(st.st_size)};
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got == 8 && std::memcmp(head, kPngSignature, 8) == 0) return detail::readPng(source, interrupt);
  if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return detail::readJpeg(source, interrupt);
  if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)))
    return detail::readTiff(source, interrupt);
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

}  // namespace

WriteOutcome writeImageFile(const std::string& path, const Image& image, Format format, const WriteOptions& options,
                            const Interrupt& interrupt) {
  std::string why;
  if (!canWrite(format, image, &why)) throw FileError("velkor:fileFormat", why);
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..")
    throw FileError("velkor:fileWrite", "cannot be written: it names a folder, not a file.");
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0)
    throw FileError("velkor:fileWrite",
                    std::string("cannot be written: its folder cannot be opened: ") + std::strerror(errno) + ".");
  struct stat st {};
  if (!options.overwrite && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return WriteOutcome::kExists;

  Temporary temporary(dir.get());
  temporary.create();
  std::uint64_t size = 0;
  switch (format) {
    case Format::kPng:
      size = detail::writePng(temporary.fd(), image, interrupt);
      break;
    case Format::kJpeg:
      size = detail::writeJpeg(temporary.fd(), image, options.quality, interrupt);
      break;
    case Format::kTiff:
      size = detail::writeTiff(temporary.fd(), image, interrupt);
      break;
  }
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

}  // namespace velkor::files
