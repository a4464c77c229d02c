// The ways an output could lose data or hurt another file, each reproduced
// through the program: links at the names it might write to, an output
// that is an input under another name, two programs writing one output, a
// full disk, the file-size limit, a FIFO as input, a long name, a signal
// during a write. After every run no temporary file may be left.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/image_file.hpp"

namespace {

namespace vf = velkor::files;
using Clock = std::chrono::steady_clock;

// Absolute path of the program under test, set by `main`. It must be absolute because `start`
// changes the child's folder before `execv`, where a relative path would be looked up from the
// test folder.
std::string gProgram;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a
// difference from the expected bytes rather than as an error of its own.
std::string readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// An RGB image of the pattern `seed`, or of noise (which no format packs)
// when `noise`.
vf::Image picture(std::int64_t rows, std::int64_t cols, unsigned seed, bool noise) {
  vf::Image image = vf::makeImage(rows, cols, 3, 8);
  std::mt19937 random(seed);
  // The pattern wraps to eight bits: with seed 1, byte 13 is 481 + 11 + 5 = 497, stored as 241.
  // Seeds 1 and 9 differ by 88 in every byte, so the inputs of the two competing writers cannot be
  // mistaken for each other. Noise is repeatable too, since the seed fixes the generator's
  // sequence.
  for (std::size_t i = 0; i < image.bytes.size(); ++i)
    image.bytes[i] = static_cast<unsigned char>(noise ? random() : i * 37 + seed * 11 + i / 12 * 5);
  return image;
}

void writePicture(const std::string& path, const vf::Image& image) {
  // A failed ASSERT leaves only this helper. The caller goes on unless it looks at
  // `HasFatalFailure` itself.
  ASSERT_EQ(vf::writeImageFile(path, image, vf::Format::kPng, {}), vf::WriteOutcome::kWritten) << path;
}

// A started program: its process and the file of what it printed.
struct Started {
  pid_t pid = -1;
  std::string log;
};

// Returns as soon as the child is forked, so that a test can run two programs at once or signal
// one while it works. Each result is then passed to `finish`, which reaps the process. The counter
// gives every run its own log, also when several share a folder.
Started start(const std::string& dir, const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY) {
  static int runs = 0;
  Started s;
  s.log = dir + "/log" + std::to_string(runs++) + ".txt";
  std::vector<std::string> words = {gProgram};
  words.insert(words.end(), args.begin(), args.end());
  s.pid = ::fork();
  if (s.pid == 0) {
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, so `words` must not change between here and
    // `execv`. The null pointer ends the list, as `execv` requires.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int log = ::open(s.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 120 (no log or folder) and 121 (`execv` failed) are statuses that no test expects, so a
    // failed start is not taken for an answer of the program. `_exit` keeps the child from running
    // the test process's exit handlers or flushing its copied buffers.
    if (log < 0 || ::chdir(dir.c_str()) != 0) ::_exit(120);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    // Set in the child after the fork, so the test process keeps its own limit, and kept across
    // `execv`. It applies to each file the program writes, its log included.
    const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::execv(argv[0], argv.data());
    ::_exit(121);
  }
  return s;
}

// The exit status of a started program (-1 when it ran past `seconds`
// and was killed, -2 when a signal ended it).
int finish(const Started& s, double seconds = 60) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  int raw = 0;
  // With WNOHANG, `waitpid` gives 0 while the child runs, which lets the loop watch the deadline.
  // A child that is too late is killed and then waited for without WNOHANG, so that no zombie
  // stays behind.
  while (::waitpid(s.pid, &raw, WNOHANG) == 0) {
    if (Clock::now() > end) {
      ::kill(s.pid, SIGKILL);
      ::waitpid(s.pid, &raw, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A program that catches SIGTERM and exits with 143 gives 143 here, while one that the signal
  // itself kills gives -2. `SignalDuringWrite` relies on this difference.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -2;
}

// The temporary files of the layer under `dir`, folders included.
std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> found;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return found;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    // A program may still be running during the scan, so a file can vanish between `readdir` and
    // `lstat`. The zeroed `st` then counts as neither folder nor link, and a ".vk-" name is still
    // reported as seen.
    struct stat st {};
    // `lstat` does not follow links, so a link to a folder is not entered and the recursion stays
    // inside `dir`.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const std::vector<std::string> inner = temporaries(path);
      found.insert(found.end(), inner.begin(), inner.end());
    } else if (name.rfind(".vk-", 0) == 0 && !S_ISLNK(st.st_mode)) {
      // Links are left out because one of the rows plants links with ".vk-" names itself, and
      // those may remain after the run.
      found.push_back(path);
    }
  }
  ::closedir(d);
  return found;
}

bool isRegular(const std::string& path) {
  struct stat st {};
  // A link to a regular file gives false, which is how the rows tell an output that replaced a
  // link from a link that is still there.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void expectImage(const std::string& path, std::int64_t rows, std::int64_t cols) {
  try {
    // Decoding the whole file also catches a truncated or damaged output. A read error is recorded
    // as a non-fatal failure, so the checks after it still run.
    const vf::Image image = vf::readImageFile(path);
    EXPECT_EQ(image.rows, rows) << path;
    EXPECT_EQ(image.cols, cols) << path;
  } catch (const vf::FileError& e) {
    ADD_FAILURE() << path << ": " << e.what();
  }
}

class CliOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/velkor-outputs-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    writePicture(at("small.png"), picture(12, 10, 1, false));
    // These bytes serve twice: as proof that an input was not touched, and as the old output that
    // a failed run must leave in place.
    original_ = readBytes(at("small.png"));
  }
  // The unmount comes first because `rm` cannot remove a folder on which a file system is mounted.
  // Where nothing is mounted the call fails, and its result is not used.
  void TearDown() override {
    ::umount(at("disk").c_str());
    std::system(("rm -rf " + root_).c_str());
  }

  std::string at(const std::string& name) const { return root_ + "/" + name; }

  std::string root_, original_;
};

// One reproduction a row: what is made before the run, the command line,
// the exit status and a part of what it prints, and what must hold after.
struct Row {
  const char* name;
  std::function<void(const CliOutputs&)> before;
  // Paths are relative to the test folder, in which `start` runs the program.
  std::vector<std::string> args;
  int status;
  // An empty string is found in any text, so a row without a message checks only the status and
  // what `after` looks at.
  std::string message;
  std::function<void(const CliOutputs&)> after;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  double seconds = 60;  // the most the run may take
};

// Friends of the fixture's helpers, for the rows.
struct Access : CliOutputs {
  static std::string at(const CliOutputs& t, const std::string& name) {
    return static_cast<const Access&>(t).CliOutputs::at(name);
  }
  static const std::string& original(const CliOutputs& t) { return static_cast<const Access&>(t).original_; }
};

// 246 + 4 = 250 characters, just under the 255 bytes that common Linux file systems allow. A
// temporary name built from it, such as "." + name + ".velkor-partial", would need 266 and could
// not be created.
const std::string kLongName = std::string(246, 'n') + ".png";

std::vector<Row> rows() {
  // The lambdas capture `at` by value because they run after this function has returned.
  const auto at = Access::at;
  std::vector<Row> r;
  r.push_back({"links at the names a temporary file could have",
               [at](const CliOutputs& t) {
                 writeBytes(at(t, "victim.txt"), "keep");
                 // All the links lead to victim.txt, so a write through any of them would change
                 // its "keep".
                 for (const char* name : {".o.png.velkor-partial", ".vk-000000", ".vk-aaaaaa", ".o.png", "o.png.tmp"})
                   ASSERT_EQ(::symlink("victim.txt", at(t, name).c_str()), 0);
               },
               {"upscale", "small.png", "o.png"},
               0,
               "",
               [at](const CliOutputs& t) {
                 EXPECT_EQ(readBytes(at(t, "victim.txt")), "keep");
                 EXPECT_TRUE(isRegular(at(t, "o.png")));
                 expectImage(at(t, "o.png"), 24, 20);
               }});
  r.push_back({"the input as the output, with --force",
               nullptr,
               {"upscale", "small.png", "small.png", "--force"},
               2,
               "the output \"small.png\" is the input \"small.png\" (the same file); give another output",
               [at](const CliOutputs& t) { EXPECT_EQ(readBytes(at(t, "small.png")), Access::original(t)); }});
  // A hard link has a path of its own but the same inode, so comparing names, even resolved ones,
  // would not reveal that output and input are one file.
  r.push_back(
      {"a second name of the input as the output, with --force",
       [at](const CliOutputs& t) { ASSERT_EQ(::link(at(t, "small.png").c_str(), at(t, "hard.png").c_str()), 0); },
       {"upscale", "small.png", "hard.png", "--force"},
       2,
       "is the input \"small.png\" (the same file)",
       [at](const CliOutputs& t) { EXPECT_EQ(readBytes(at(t, "hard.png")), Access::original(t)); }});
  r.push_back({"an input that is a link to a file in --out-dir, with --force",
               [at](const CliOutputs& t) {
                 ::mkdir(at(t, "out").c_str(), 0755);
                 ::mkdir(at(t, "in").c_str(), 0755);
                 writeBytes(at(t, "out/a.png"), Access::original(t));
                 // The target is resolved from the folder of the link, in/, hence the "../".
                 ASSERT_EQ(::symlink("../out/a.png", at(t, "in/a.png").c_str()), 0);
               },
               {"upscale", "in/a.png", "--out-dir", "out", "--force"},
               2,
               "the output \"out/a.png\" is the input \"in/a.png\" (the same file)",
               [at](const CliOutputs& t) { EXPECT_EQ(readBytes(at(t, "out/a.png")), Access::original(t)); }});
  r.push_back({"a link at the output's name, with --force: the link is replaced",
               [at](const CliOutputs& t) {
                 writeBytes(at(t, "victim.png"), Access::original(t));
                 ASSERT_EQ(::symlink("victim.png", at(t, "o.png").c_str()), 0);
               },
               {"upscale", "small.png", "o.png", "--force"},
               0,
               "",
               [at](const CliOutputs& t) {
                 // Writing through the link would have changed victim.png and left o.png a link.
                 EXPECT_EQ(readBytes(at(t, "victim.png")), Access::original(t));
                 EXPECT_TRUE(isRegular(at(t, "o.png")));
                 expectImage(at(t, "o.png"), 24, 20);
               }});
  r.push_back({"a link at the output's name, without --force",
               [at](const CliOutputs& t) {
                 writeBytes(at(t, "victim.png"), Access::original(t));
                 ASSERT_EQ(::symlink("victim.png", at(t, "o.png").c_str()), 0);
               },
               {"upscale", "small.png", "o.png"},
               1,
               "o.png: exists already; give --force to overwrite it.",
               [at](const CliOutputs& t) {
                 EXPECT_EQ(readBytes(at(t, "victim.png")), Access::original(t));
                 EXPECT_FALSE(isRegular(at(t, "o.png")));
               }});
  r.push_back({"the file-size limit",
               [at](const CliOutputs& t) {
                 // The upscaled noise has 200 x 200 x 3 = 120000 bytes of pixels and packs badly,
                 // so the output passes the row's limit of 40000 bytes. The test process writes
                 // the input itself, without that limit.
                 writePicture(at(t, "noise.png"), picture(100, 100, 2, true));
                 writeBytes(at(t, "o.png"), Access::original(t));
               },
               {"upscale", "noise.png", "o.png", "--force"},
               1,
               "o.png: cannot be written: it would pass the file-size limit of the process.",
               [at](const CliOutputs& t) { EXPECT_EQ(readBytes(at(t, "o.png")), Access::original(t)); },
               40000});
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The limit
  // of 5 seconds turns such a hang into status -1.
  r.push_back({"a FIFO as the input: refused at once",
               [at](const CliOutputs& t) { ASSERT_EQ(::mkfifo(at(t, "pipe.png").c_str(), 0644), 0); },
               {"upscale", "pipe.png", "o.png"},
               1,
               "pipe.png: is not a regular file but a FIFO; only regular files are read.",
               [at](const CliOutputs& t) { EXPECT_FALSE(exists(at(t, "o.png"))); },
               RLIM_INFINITY,
               5});
  r.push_back({"an output name of 250 characters",
               nullptr,
               {"upscale", "small.png", kLongName},
               0,
               "",
               [at](const CliOutputs& t) { expectImage(at(t, kLongName), 24, 20); }});
  return r;
}

TEST_F(CliOutputs, EachReproduction) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh folder. The first pass removes the one that GoogleTest's own `SetUp`
    // made, and the last row's folder is left to its final `TearDown`.
    TearDown();
    SetUp();
    if (row.before) row.before(*this);
    // An ASSERT inside `before` ends only that lambda, so this check keeps the program from
    // running on a half-made setup.
    if (HasFatalFailure()) return;
    const auto begun = Clock::now();
    const Started s = start(root_, row.args, row.fileSizeLimit);
    const int status = finish(s, row.seconds);
    const double took = std::chrono::duration<double>(Clock::now() - begun).count();
    const std::string printed = readBytes(s.log);
    EXPECT_EQ(status, row.status) << printed << " after " << took << " s";
    EXPECT_NE(printed.find(row.message), std::string::npos) << printed;
    if (row.after) row.after(*this);
    EXPECT_EQ(temporaries(root_), std::vector<std::string>{});
  }
}

// Two programs writing one output at once, without --force, eight times:
// one of them writes it, the other finds it written, and the file is the
// whole image of the one that wrote it.
TEST_F(CliOutputs, TwoWritersAtOnce) {
  writePicture(at("other.png"), picture(12, 10, 9, false));
  const char* inputs[2] = {"small.png", "other.png"};
  std::string expected[2];
  for (int k = 0; k < 2; ++k) {
    const std::string ref = "ref" + std::to_string(k) + ".png";
    // One thread here and in the rounds below, because the upscaling pass may round differently on
    // one thread than on several. The comparison is of decoded pixels, not of file bytes.
    ASSERT_EQ(finish(start(root_, {"upscale", inputs[k], ref, "--threads", "1"})), 0);
    expected[k] = std::string(reinterpret_cast<const char*>(vf::readImageFile(at(ref)).bytes.data()),
                              vf::readImageFile(at(ref)).bytes.size());
  }
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ::unlink(at("o.png").c_str());
    const Started a = start(root_, {"upscale", inputs[0], "o.png", "--threads", "1"});
    // Both programs are started before either is waited for, so that their runs can overlap.
    const Started b = start(root_, {"upscale", inputs[1], "o.png", "--threads", "1"});
    const int statusA = finish(a), statusB = finish(b);
    ASSERT_TRUE((statusA == 0 && statusB == 1) || (statusA == 1 && statusB == 0))
        << statusA << " and " << statusB << ": " << readBytes(a.log) << readBytes(b.log);
    const std::string& loser = statusA == 1 ? a.log : b.log;
    EXPECT_NE(readBytes(loser).find("o.png: exists already"), std::string::npos) << readBytes(loser);
    const vf::Image written = vf::readImageFile(at("o.png"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.bytes.data()), written.bytes.size()),
              expected[statusA == 0 ? 0 : 1]);
    EXPECT_EQ(temporaries(root_), std::vector<std::string>{});
  }
}

// A disk that fills during the write: a tmpfs of 64 KiB (mounting takes
// root), an output that needs more, an old output in its place.
TEST_F(CliOutputs, FullDisk) {
  const std::string disk = at("disk");
  ::mkdir(disk.c_str(), 0755);
  // The skip still runs `TearDown`. The 64 KiB must hold the old output as well as the new one,
  // whose 120000 bytes of noise pixels hardly shrink.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno) << "); the full disk is not tried.";
  writePicture(at("noise.png"), picture(100, 100, 3, true));
  writeBytes(disk + "/o.png", original_);
  const Started s = start(root_, {"upscale", "noise.png", "disk/o.png", "--force"});
  const int status = finish(s);
  EXPECT_EQ(status, 1) << readBytes(s.log);
  EXPECT_NE(readBytes(s.log).find("disk/o.png: cannot be written: the disk is full."), std::string::npos)
      << readBytes(s.log);
  EXPECT_EQ(readBytes(disk + "/o.png"), original_);
  EXPECT_EQ(temporaries(disk), std::vector<std::string>{});
}

// SIGTERM while the output is being written (its temporary file seen):
// the program ends within a second, the old output as it was, no
// temporary file left.
TEST_F(CliOutputs, SignalDuringWrite) {
  // 2000 x 2000 x 3 bytes of noise make a file of about 12 MB, whose write lasts long enough for
  // the polling below to see the temporary file.
  writePicture(at("big.png"), picture(2000, 2000, 4, true));
  writeBytes(at("o.png"), original_);
  const Started s = start(root_, {"upscale", "big.png", "o.png", "--scale", "1", "--force", "--quiet"});
  const auto end = Clock::now() + std::chrono::seconds(30);
  bool writing = false;
  while (!writing && Clock::now() < end) {
    int raw = 0;
    // A nonzero result means that the program has ended and may already be reaped. `writing` stays
    // false, so the assertion below stops the test before a signal goes to a process id no longer
    // in use.
    if (::waitpid(s.pid, &raw, WNOHANG) != 0) break;
    writing = !temporaries(root_).empty();
    if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ASSERT_TRUE(writing) << "the program ended or took 30 s before its write began: " << readBytes(s.log);
  ::kill(s.pid, SIGTERM);
  const auto sent = Clock::now();
  // The wait of 10 seconds is longer than the second allowed below, so a slow ending is reported
  // with its time and not just as a kill.
  const int status = finish(s, 10);
  const double took = std::chrono::duration<double>(Clock::now() - sent).count();
  EXPECT_EQ(status, 128 + SIGTERM) << readBytes(s.log);
  EXPECT_LT(took, 1.0);
  EXPECT_NE(readBytes(s.log).find("no partial output left"), std::string::npos) << readBytes(s.log);
  EXPECT_EQ(readBytes(at("o.png")), original_);
  EXPECT_EQ(temporaries(root_), std::vector<std::string>{});
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // `InitGoogleTest` has already taken its own flags out of `argv`, so only the program's path may
  // remain.
  if (argc != 2) {
    std::fprintf(stderr, "usage: test_cli_outputs PROGRAM\n");
    return 2;
  }
  // The runs start in a folder of their own.
  char* program = ::realpath(argv[1], nullptr);
  if (program == nullptr) {
    std::fprintf(stderr, "test_cli_outputs: no program at %s\n", argv[1]);
    return 2;
  }
  gProgram = program;
  // `realpath` allocated the string, and `gProgram` holds its own copy by now.
  std::free(program);
  return RUN_ALL_TESTS();
}
