// velkor: the toolbox's upscaling from the command line, on image files.
//
//   velkor upscale INPUT OUTPUT [options]     (either may be "-": standard
//   velkor upscale INPUT -o OUTPUT [options]   input or output)
//   velkor upscale INPUT... --out-dir DIR [options]
//   velkor info [--json]
//   velkor models
//
// The pixels are those of velkor_upscale for the same image, model and
// thread count: the core plans each request (pipeline/upscale_plan.hpp) and
// runs its job (pipeline/image_job.hpp), with the model built as the
// toolbox builds it. Files are done one after another, each on all
// threads, so memory stays that of one image's job.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/geometry.hpp"
#include "cli/job.hpp"
#include "cli/model_file.hpp"
#include "cli/shipped_models.hpp"
#include "cli/streams.hpp"
#include "files/image_file.hpp"
#include "limits/limits.hpp"
#include "memory/limits.hpp"
#include "parallel/interrupt.hpp"
#include "parallel/threads.hpp"
#include "pipeline/upscale_plan.hpp"
#include "simd/level.hpp"

namespace fs = std::filesystem;
using namespace velkor::cli;
using velkor::files::FileError;
using velkor::files::Format;

namespace {

// Exit statuses: every file done; some file failed; nothing could start
// (a wrong command line, a faulty model); stopped by a signal: 128 + it.
constexpr int kDone = 0, kSomeFailed = 1, kUsage = 2;

volatile std::sig_atomic_t gSignal = 0;

extern "C" void onSignal(int sig) { gSignal = sig; }

class Progress;
Progress* gProgress = nullptr;

// The program's interrupt, which the core asks between pieces of work on
// the thread that runs the job: it also brings the progress line's clock
// of the current file up to date.
bool signalPending();

void catchSignals() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Every signal whose default would end the program at once, leaving a
  // temporary file behind, ends it the same way as Ctrl-C: the file being
  // written is removed and the status is 128 + the signal.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU})
    sigaction(sig, &sa, nullptr);
}

void say(const std::string& text) { std::fprintf(stderr, "velkor: %s\n", text.c_str()); }

// "1 file", "2 files".
std::string count(std::size_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

std::string clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// One line on the terminal, rewritten after each file and about once a
// second during one: files done, time so far, an estimate of the time
// left, the current file and the time spent on it so far (the core
// reports no fraction of a file's job, so a large file shows its elapsed
// time alone). Nothing when stderr is not a terminal or with --quiet.
class Progress {
 public:
  Progress(std::size_t total, bool on) : total_(total), on_(on && ::isatty(STDERR_FILENO)) {}
  void start(const std::string& file) {
    file_ = file;
    fileStart_ = std::chrono::steady_clock::now();
    show();
  }
  void fileDone() {
    ++done_;
    file_.clear();
    show();
  }
  // At most once a second.
  void tick() {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - shown_ >= std::chrono::seconds(1)) show();
  }
  // Clears the line, so that a message can take it.
  void clear() {
    if (on_) std::fputs("\r\033[K", stderr);
  }
  void end() {
    clear();
    on_ = false;
  }

 private:
  void show() {
    if (!on_) return;
    shown_ = std::chrono::steady_clock::now();
    const double so = std::chrono::duration<double>(shown_ - start_).count();
    std::string text = std::to_string(done_) + " of " + count(total_, "file") + ", " + clock(so);
    if (done_ > 0 && done_ < total_)
      text += ", about " + clock(so / static_cast<double>(done_) * static_cast<double>(total_ - done_)) + " left";
    if (!file_.empty())
      text += ": " + file_ + " (" + clock(std::chrono::duration<double>(shown_ - fileStart_).count()) + ")";
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
  }
  std::size_t total_, done_ = 0;
  bool on_;
  std::string file_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), fileStart_ = start_, shown_ = start_;
};

bool signalPending() {
  if (gProgress != nullptr) gProgress->tick();
  return gSignal != 0;
}

struct Options {
  std::vector<std::string> inputs;
  std::string output, outDir, scale, size, model, format, suffix;
  bool modelGiven = false;
  int threads = 0, quality = 75;
  bool force = false, quiet = false, failFast = false, recursive = false, dryRun = false;
  // The file layer's options of the inputs and outputs (quality and
  // overwrite aside, which have options of their own).
  velkor::files::ReadOptions read;
  velkor::files::WriteOptions write;
  std::string tiffCompression = velkor::files::tiffCompressionName(velkor::files::WriteOptions().tiffCompression);
};

// "-" as an input or output: standard input or output.
bool isStream(const fs::path& p) { return p == "-"; }

// The model of a run and the upscalers made from it, one per scale, made
// when a file first needs them.
class Models {
 public:
  Models(const ShippedModel* shipped, std::optional<Model> file, std::string fileName, int threads)
      : shipped_(shipped), file_(std::move(file)), fileName_(std::move(fileName)), threads_(threads) {}

  bool fromFile() const { return file_.has_value(); }
  int fileScale() const { return file_->scale; }
  // The scales there are: the file's, or the shipped model's files.
  std::vector<int> scales() const { return file_ ? std::vector<int>{file_->scale} : shippedScales(*shipped_); }
  // The same as the planner takes them, listed once.
  const velkor::pipeline::ModelScales& modelScales() {
    if (!listed_) {
      planned_.scales = scales();
      planned_.single = fromFile();
      listed_ = true;
    }
    return planned_;
  }
  std::string describe() const {
    return file_ ? "the model \"" + fileName_ + "\" has scale " + std::to_string(file_->scale)
                 : std::string("the ") + shipped_->name + " models are " + scaleList(scales());
  }

  // Throws ModelError.
  const velkor::pipeline::ImageUpscaler& upscaler(int scale) {
    auto& up = made_[scale];
    if (!up) {
      up = file_ ? buildUpscaler(*file_) : buildUpscaler(readModelFile(shippedFile(*shipped_, scale)));
      up->setThreads(threads_);
    }
    return *up;
  }

 private:
  const ShippedModel* shipped_;
  std::optional<Model> file_;
  std::string fileName_;
  int threads_;
  std::map<int, std::unique_ptr<velkor::pipeline::ImageUpscaler>> made_;
  velkor::pipeline::ModelScales planned_;
  bool listed_ = false;
};

struct Task {
  fs::path input, output;
  Format format;
};

enum class Outcome { kDone, kSkipped, kFailed, kInterrupted };

// In a batch (--out-dir) an output that exists is skipped, so that a run
// stopped half-way resumes where it stopped; a single named output that
// exists is a failure.
Outcome runTask(const Task& task, Models& models, const velkor::pipeline::UpscaleRequest& request, const Options& opt,
                Progress& progress) {
  const auto fail = [&](const fs::path& file, const std::string& why) {
    progress.clear();
    say(file.string() + ": " + why);
    return Outcome::kFailed;
  };
  const bool batch = !opt.outDir.empty();
  const auto exists = [&] {
    return batch ? Outcome::kSkipped : fail(task.output, "exists already; give --force to overwrite it.");
  };
  const velkor::Interrupt interrupt{signalPending};
  const fs::path& inName = isStream(task.input) ? fs::path("standard input") : task.input;
  const fs::path& outName = isStream(task.output) ? fs::path("standard output") : task.output;
  std::error_code ec;
  if (!isStream(task.output) && !opt.force && fs::exists(fs::symlink_status(task.output, ec))) return exists();
  progress.start(inName.string());
  Image image;
  Format inputFormat = task.format;
  bool turned = false;
  try {
    // Read as stored: a byte copy is of a file whose pixels stand as shown.
    const velkor::files::ReadOptions stored{true};
    image = isStream(task.input)
                ? readStandardInput(interrupt, stored, &inputFormat)
                : velkor::files::readImageFile(task.input.string(), interrupt, nullptr, stored, &inputFormat);
    turned = !opt.read.keepOrientation && velkor::files::exifOrientation(image.metadata) != 1;
    if (turned) velkor::files::applyOrientation(image);
  } catch (const velkor::Interrupted&) {
    return Outcome::kInterrupted;
  } catch (const FileError& e) {
    return fail(inName, e.what());
  }
  if (signalPending()) return Outcome::kInterrupted;
  velkor::files::WriteOptions w = opt.write;
  w.quality = opt.quality;
  w.overwrite = opt.force;

  const velkor::pipeline::UpscalePlan steps =
      velkor::pipeline::planUpscale(request, models.modelScales(), dimsOf(image), velkor::memoryAvailable());
  if (steps.refused()) return fail(inName, steps.why);
  std::string why;
  if (!velkor::files::canWrite(task.format, steps.rows, steps.cols, steps.channels, image.bits, &why))
    return fail(outName, why);
  // The same image in the same format, metadata and all: the file itself.
  const bool copyFile = steps.copies() && steps.channels == image.channels && inputFormat == task.format && !turned &&
                        w.metadata && !isStream(task.input) && !isStream(task.output);

  Image result;
  try {
    const velkor::pipeline::ImageUpscaler* upscaler =
        steps.modelScale == 0 ? nullptr : &models.upscaler(steps.modelScale);
    result = runJob(std::move(image), steps, upscaler, opt.threads, interrupt);
  } catch (const velkor::Interrupted&) {
    return Outcome::kInterrupted;
  } catch (const ModelError& e) {
    return fail(inName, e.what());
  } catch (const velkor::pipeline::NonFiniteResult& e) {
    return fail(inName, e.what());
  } catch (const FileError& e) {
    return fail(inName, e.what());
  } catch (const std::bad_alloc&) {
    return fail(inName, "the job needs more memory than the machine can give.");
  }
  if (signalPending()) return Outcome::kInterrupted;

  try {
    if (isStream(task.output)) {
      writeStandardOutput(result, task.format, w, interrupt);
      return Outcome::kDone;
    }
    // The folders of a mirrored tree are made as their first file is
    // written, so that a run that writes nothing leaves none.
    const fs::path folder = task.output.parent_path();
    std::error_code made;
    if (!folder.empty() && !fs::is_directory(folder, ec) && !fs::create_directories(folder, made) &&
        !fs::is_directory(folder, ec))
      return fail(task.output, "cannot be written: its folder cannot be made: " + made.message() + ".");
    if (copyFile) {
      bool sourceFailed = false;
      try {
        if (velkor::files::copyImageFile(task.input.string(), task.output.string(), w, interrupt, &sourceFailed) ==
            velkor::files::WriteOutcome::kExists)
          return exists();
      } catch (const FileError& e) {
        return fail(sourceFailed ? inName : outName, e.what());
      }
      return Outcome::kDone;
    }
    if (velkor::files::writeImageFile(task.output.string(), result, task.format, w, interrupt) ==
        velkor::files::WriteOutcome::kExists)
      return exists();
  } catch (const velkor::Interrupted&) {
    return Outcome::kInterrupted;
  } catch (const FileError& e) {
    return fail(outName, e.what());
  } catch (const std::bad_alloc&) {
    return fail(outName, "cannot be written: out of memory.");
  }
  return Outcome::kDone;
}

bool readableExtension(const fs::path& p) {
  Format f;
  return velkor::files::formatOf(p.string(), &f);
}

// No output may be a file that the run reads, whatever the names (links,
// a second name of the same file): the identities of the inputs and of the
// outputs that exist, compared.
bool outputsAreNotInputs(const std::vector<Task>& tasks, std::string* why) {
  std::map<velkor::files::FileIdentity, fs::path> inputs;
  for (const Task& t : tasks) {
    velkor::files::FileIdentity id;
    if (!isStream(t.input) && velkor::files::identityOf(t.input.string(), &id)) inputs.emplace(id, t.input);
  }
  for (const Task& t : tasks) {
    velkor::files::FileIdentity id;
    if (isStream(t.output) || !velkor::files::identityOf(t.output.string(), &id)) continue;
    const auto it = inputs.find(id);
    if (it != inputs.end()) {
      *why = "the output \"" + t.output.string() + "\" is the input \"" + it->second.string() +
             "\" (the same file); give another output, so that the input is not overwritten.";
      return false;
    }
  }
  return true;
}

// The image files of a folder, sorted; with `recursive` those of its
// folders too, hidden files and folders left out, and `skip` (the output
// folder, when it is inside) not entered.
std::vector<fs::path> listFolder(const fs::path& folder, bool recursive, const fs::path& skip) {
  std::vector<fs::path> listed;
  std::error_code ec;
  const auto hidden = [](const fs::path& p) { return p.filename().string()[0] == '.'; };
  if (!recursive) {
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.is_regular_file(ec) && readableExtension(e.path()) && !hidden(e.path())) listed.push_back(e.path());
  } else {
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const fs::path& p = it->path();
      if (it->is_directory(ec)) {
        if (hidden(p) || fs::weakly_canonical(p, ec) == skip) it.disable_recursion_pending();
      } else if (it->is_regular_file(ec) && readableExtension(p) && !hidden(p)) {
        listed.push_back(p);
      }
    }
  }
  std::sort(listed.begin(), listed.end());
  return listed;
}

// The tasks of the command line, or a sentence saying why there are none.
bool plan(const Options& opt, std::vector<Task>* tasks, std::string* why) {
  const auto formatFor = [&](fs::path out, Format* f) {
    if (!opt.format.empty()) out.replace_extension("." + opt.format);
    if (!velkor::files::formatOf(out.string(), f)) {
      *why = "the output \"" + out.string() + "\" has no extension of a format that is written (" +
             velkor::files::extensionList() + ").";
      return fs::path();
    }
    return out;
  };
  std::error_code ec;
  if (opt.outDir.empty()) {
    std::vector<std::string> names = opt.inputs;
    if (!opt.output.empty()) names.push_back(opt.output);
    if (names.size() != 2) {
      *why =
          "give an input and an output file (INPUT OUTPUT or INPUT -o OUTPUT), or inputs and --out-dir DIR (see "
          "velkor upscale --help).";
      return false;
    }
    Task t{names[0], names[1], Format::kPng};
    if (isStream(t.input) && !opt.dryRun && ::isatty(STDIN_FILENO)) {
      *why = "the input is standard input, which is a terminal; send it an image from a file or a pipe.";
      return false;
    }
    if (isStream(t.output)) {
      if (opt.format.empty()) {
        *why = "the output is standard output (\"-\"); give its format with --format (" +
               velkor::files::extensionList() + ").";
        return false;
      }
      if (!opt.dryRun && ::isatty(STDOUT_FILENO)) {
        *why = "the output is standard output, which is a terminal; send it to a file or a pipe.";
        return false;
      }
      velkor::files::formatOf("standard-output." + opt.format, &t.format);
    } else if (!opt.format.empty()) {
      *why =
          "--format names the format of the outputs in --out-dir or on standard output; give the output's "
          "extension instead.";
      return false;
    }
    if (!isStream(t.input) && fs::is_directory(t.input, ec)) {
      *why = "\"" + t.input.string() + "\" is a folder; give --out-dir DIR to upscale the images in it.";
      return false;
    }
    if (!isStream(t.output) && formatFor(t.output, &t.format).empty()) return false;
    tasks->push_back(t);
    return outputsAreNotInputs(*tasks, why);
  }
  const fs::path dir(opt.outDir);
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    *why = "the output \"" + opt.outDir + "\" is a file, not a folder.";
    return false;
  }
  const fs::path outside = fs::weakly_canonical(fs::absolute(dir), ec);
  // Each file with the name it takes under the output folder: a folder's
  // files by their path inside it (with --recursive, its tree mirrored),
  // a file given by itself by its name.
  std::vector<std::pair<fs::path, fs::path>> files;
  std::set<fs::path> folders;
  for (const std::string& in : opt.inputs) {
    if (isStream(in)) {
      *why = "standard input (\"-\") has no name for an output in --out-dir; give an output file or \"-\" instead.";
      return false;
    }
    if (fs::is_directory(in, ec)) {
      for (const fs::path& f : listFolder(in, opt.recursive, outside)) files.emplace_back(f, f.lexically_relative(in));
      folders.insert(fs::weakly_canonical(in, ec));
    } else {
      files.emplace_back(in, fs::path(in).filename());
      folders.insert(fs::weakly_canonical(fs::absolute(in).parent_path(), ec));
    }
  }
  if (fs::exists(dir, ec) && folders.count(fs::weakly_canonical(dir, ec)) != 0) {
    *why = "the output folder \"" + opt.outDir +
           "\" holds the inputs; give another folder, so that the originals are not overwritten.";
    return false;
  }
  std::map<fs::path, fs::path> taken;
  for (const auto& [f, name] : files) {
    fs::path out = dir / name;
    if (!opt.suffix.empty()) out.replace_filename(out.stem().string() + opt.suffix + out.extension().string());
    Task t{f, out, Format::kPng};
    t.output = formatFor(t.output, &t.format);
    if (t.output.empty()) return false;
    const auto [it, fresh] = taken.emplace(t.output, f);
    if (!fresh) {
      *why = "\"" + it->second.string() + "\" and \"" + f.string() + "\" would both be written to \"" +
             t.output.string() + "\".";
      return false;
    }
    tasks->push_back(t);
  }
  if (tasks->empty()) {
    *why = "no image files (" + velkor::files::extensionList() + ") among the inputs.";
    return false;
  }
  if (!outputsAreNotInputs(*tasks, why)) return false;
  if (opt.dryRun) return true;
  // Another process may make the folder at the same time (tasks of a job
  // array writing to one folder): a folder that exists after all is taken.
  std::error_code made;
  if (!fs::exists(dir, ec) && !fs::create_directories(dir, made) && !fs::is_directory(dir, ec)) {
    *why = "cannot create the output folder \"" + opt.outDir + "\": " + made.message() + ".";
    return false;
  }
  return true;
}

// Standard output, flushed: false, with a sentence said, when what was
// printed did not all reach it (a full disk, a closed pipe).
bool stdoutWritten() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  say(std::string("standard output cannot be written: ") + std::strerror(errno) + ".");
  return false;
}

int upscale(const Options& opt) {
  // The model.
  // A shipped model by name, or a model file of that name; a model file
  // works without the list of shipped models.
  if (opt.modelGiven && opt.model.empty()) {
    say("--model is empty; give a shipped model's name or a model .mat file.");
    return kUsage;
  }
  const ShippedModel* shipped = nullptr;
  std::optional<Model> file;
  try {
    std::string listFault;
    try {
      shipped = findShipped(opt.model.empty() ? "default" : opt.model);
    } catch (const ModelError& e) {
      listFault = e.what();
    }
    std::error_code ec;
    const fs::file_status status = opt.model.empty() ? fs::file_status() : fs::status(opt.model, ec);
    if (shipped == nullptr && fs::is_directory(status)) {
      say("the model \"" + opt.model + "\" is a folder; give a model .mat file or a shipped model's name.");
      return kUsage;
    } else if (shipped == nullptr && fs::exists(status) && !fs::is_regular_file(status)) {
      say("the model \"" + opt.model + "\" is not a regular file (a device, FIFO or socket); give a model .mat file.");
      return kUsage;
    } else if (shipped == nullptr && fs::exists(status)) {
      file = readModelFile(opt.model);
    } else if (!listFault.empty()) {
      say(listFault);
      return kUsage;
    } else if (shipped == nullptr) {
      say("there is no shipped model named \"" + opt.model +
          "\" and no model file of that name; the shipped models are " + shippedNames() + ".");
      return kUsage;
    }
  } catch (const ModelError& e) {
    say(e.what());
    return kUsage;
  }
  Models models(shipped, std::move(file), opt.model, opt.threads);

  // The scale or the size, for every file alike.
  velkor::pipeline::UpscaleRequest request;
  request.notation = velkor::pipeline::SizeNotation::kTimes;
  request.scale = models.fromFile() ? models.fileScale() : 2;
  std::string why;
  if (!opt.scale.empty()) {
    if (!parseScale(opt.scale, &request.scale, &why)) {
      say(why);
      return kUsage;
    }
    request.scaleText = opt.scale;
  } else if (!opt.size.empty() && !parseSize(opt.size, &request, &why)) {
    say(why);
    return kUsage;
  }
  // The model of a scale it has (and of the scale the run takes without
  // --scale) is read before the first file: a missing or faulty file fails
  // the run, not each file.
  const int own = opt.scale.empty() && opt.size.empty() ? static_cast<int>(request.scale)
                                                        : velkor::pipeline::ownScale(request, models.modelScales());
  if (own > 1) {
    try {
      models.upscaler(own);
    } catch (const ModelError& e) {
      say(e.what());
      return kUsage;
    }
  }

  std::vector<Task> tasks;
  if (!plan(opt, &tasks, &why)) {
    say(why);
    return kUsage;
  }
  const bool batch = !opt.outDir.empty();
  if (opt.dryRun) {
    // What a run would write, one line a file, on standard output.
    for (const Task& t : tasks) {
      std::error_code ec;
      const bool there = !isStream(t.output) && fs::exists(fs::symlink_status(t.output, ec));
      std::printf("%s -> %s%s\n", isStream(t.input) ? "(standard input)" : t.input.c_str(),
                  isStream(t.output) ? "(standard output)" : t.output.c_str(),
                  !there || opt.force ? ""
                  : batch             ? " (exists: skipped)"
                                      : " (exists: refused without --force)");
    }
    return stdoutWritten() ? kDone : kSomeFailed;
  }

  catchSignals();
  Progress progress(tasks.size(), !opt.quiet);
  // The interrupt finds the line while the files run, and no longer after.
  struct Shown {
    explicit Shown(Progress* p) { gProgress = p; }
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;
    ~Shown() { gProgress = nullptr; }
  } shown(&progress);
  std::size_t failed = 0, done = 0, skipped = 0;
  for (std::size_t k = 0; k < tasks.size(); ++k) {
    const Outcome o = signalPending() ? Outcome::kInterrupted : runTask(tasks[k], models, request, opt, progress);
    if (o == Outcome::kInterrupted) {
      progress.end();
      say(std::string("stopped by ") + (gSignal == SIGINT ? "Ctrl-C" : strsignal(gSignal)) + " at \"" +
          (isStream(tasks[k].input) ? std::string("standard input") : tasks[k].input.string()) + "\"; " +
          std::to_string(done) + " of " + count(tasks.size(), "file") + " done, no partial output left.");
      return 128 + gSignal;
    }
    if (o == Outcome::kFailed) {
      ++failed;
      if (opt.failFast) {
        progress.end();
        say("stopped at the first failure (--fail-fast); " + count(tasks.size() - k - 1, "file") + " left undone.");
        return kSomeFailed;
      }
    } else if (o == Outcome::kSkipped) {
      ++skipped;
    } else {
      ++done;
    }
    progress.fileDone();
  }
  progress.end();
  const std::string skips = skipped == 0
                                ? std::string()
                                : count(skipped, "file") +
                                      " skipped: " + (skipped == 1 ? "its output exists" : "their outputs exist") +
                                      " (--force overwrites " + (skipped == 1 ? "it" : "them") + ")";
  if (failed > 0)
    say(std::to_string(failed) + " of " + count(tasks.size(), "file") + " failed" +
        (failed == tasks.size() ? std::string(".")
         : skipped == 0         ? std::string("; the others are done.")
                                : "; " + std::to_string(done) + " done, " + skips + "."));
  else if (!opt.quiet && (tasks.size() > 1 || skipped > 0))
    say(count(done, "file") + " done" + (skipped == 0 ? "." : ", " + skips + "."));
  return failed > 0 ? kSomeFailed : kDone;
}

// A string as JSON writes it, quoted.
std::string json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += e;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int threadCount() {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

// One file of a shipped model: its scale and file, with its number of
// stages, or the sentence of why it cannot be read.
struct ModelFileInfo {
  int scale = 0;
  std::string file, fault;
  std::size_t stages = 0;
};

std::vector<ModelFileInfo> modelFiles(const ShippedModel& m) {
  std::vector<ModelFileInfo> files;
  for (const int scale : shippedScales(m)) {
    ModelFileInfo f;
    f.scale = scale;
    try {
      f.file = shippedFile(m, scale);
      f.stages = readModelFile(f.file).stages.size();
    } catch (const ModelError& e) {
      f.fault = e.what();
    }
    files.push_back(f);
  }
  return files;
}

int info(bool asJson) {
  const velkor::simd::LevelChoice& choice = velkor::simd::activeChoice();
  const double gib = static_cast<double>(velkor::memoryAvailable()) / (1024.0 * 1024.0 * 1024.0);
  if (asJson) {
    std::printf("{\n  \"version\": %s,\n  \"level\": %s,\n  \"best_level\": %s,\n  \"level_forced\": %s,\n",
                json(VELKOR_VERSION).c_str(), json(velkor::simd::levelName(choice.level)).c_str(),
                json(velkor::simd::levelName(choice.best)).c_str(), choice.forced ? "true" : "false");
    std::printf("  \"threads\": %d,\n  \"memory_bytes\": %llu,\n  \"model_folders\": [", threadCount(),
                static_cast<unsigned long long>(velkor::memoryAvailable()));
    const std::vector<std::string> folders = modelFolders();
    for (std::size_t k = 0; k < folders.size(); ++k) {
      std::error_code ec;
      std::printf("%s\n    {\"path\": %s, \"exists\": %s}", k == 0 ? "" : ",", json(folders[k]).c_str(),
                  fs::is_directory(folders[k], ec) ? "true" : "false");
    }
    std::printf("\n  ],\n  \"models\": [");
    try {
      const std::vector<ShippedModel>& shipped = shippedModels();
      for (std::size_t k = 0; k < shipped.size(); ++k) {
        std::printf("%s\n    {\"name\": %s, \"files\": [", k == 0 ? "" : ",", json(shipped[k].name).c_str());
        const std::vector<ModelFileInfo> files = modelFiles(shipped[k]);
        for (std::size_t f = 0; f < files.size(); ++f) {
          std::printf("%s\n      {\"scale\": %d, \"file\": %s, ", f == 0 ? "" : ",", files[f].scale,
                      json(files[f].file).c_str());
          if (files[f].fault.empty())
            std::printf("\"stages\": %zu}", files[f].stages);
          else
            std::printf("\"error\": %s}", json(files[f].fault).c_str());
        }
        std::printf("\n    ]}");
      }
      std::printf("\n  ]\n}\n");
    } catch (const ModelError& e) {
      std::printf("],\n  \"models_error\": %s\n}\n", json(e.what()).c_str());
    }
    return stdoutWritten() ? kDone : kSomeFailed;
  }
  std::printf("velkor %s\n", VELKOR_VERSION);
  std::printf("instruction set: %s", velkor::simd::levelName(choice.level));
  if (choice.forced) std::printf(" (chosen by VELKOR_ISA)");
  if (choice.best != choice.level) std::printf(" (this processor also runs %s)", velkor::simd::levelName(choice.best));
  std::printf("\n");
  if (choice.warning != nullptr) std::printf("  %s\n", choice.warning);
#ifdef _OPENMP
  std::printf("threads: %d (OpenMP; OMP_NUM_THREADS or --threads limit them)\n", threadCount());
#else
  std::printf("threads: 1 (built without OpenMP)\n");
#endif
  std::printf("memory: %.1f GiB available\n", gib);
  std::printf("model folders:\n");
  for (const std::string& f : modelFolders()) {
    std::error_code ec;
    std::printf("  %s%s\n", f.c_str(), fs::is_directory(f, ec) ? "" : " (absent)");
  }
  std::printf("models:\n");
  try {
    for (const ShippedModel& m : shippedModels())
      std::printf("  %s: %s\n", m.name.c_str(), scaleList(shippedScales(m)).c_str());
  } catch (const ModelError& e) {
    std::printf("  %s\n", e.what());
  }
  return stdoutWritten() ? kDone : kSomeFailed;
}

// Each shipped model's files: name, scale, stages and file, one a line.
int listModels() {
  int status = kDone;
  try {
    for (const ShippedModel& m : shippedModels())
      for (const ModelFileInfo& f : modelFiles(m)) {
        if (f.fault.empty()) {
          std::printf("%-10s x%d  %s  %s\n", m.name.c_str(), f.scale, count(f.stages, "stage").c_str(), f.file.c_str());
        } else {
          say(f.fault);
          status = kSomeFailed;
        }
      }
  } catch (const ModelError& e) {
    say(e.what());
    return kUsage;
  }
  return stdoutWritten() ? status : kSomeFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe or past the file-size limit fails with its
  // errno (EPIPE, EFBIG), which the file layer reports, instead of ending
  // the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{"velkor: patch-based single-image super-resolution, as the toolbox's velkor_upscale."};
  app.set_version_flag("--version", "velkor " VELKOR_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 when every file was done (or, in --out-dir, skipped: its output exists), 1 when some failed, 2 "
      "for a wrong command line or model, 128 + "
      "the signal when stopped.");

  Options opt;
  std::string formatNames;
  for (const velkor::files::FormatInfo& f : velkor::files::formats())
    formatNames += (formatNames.empty() ? "" : ", ") + std::string(f.name);
  CLI::App* up = app.add_subcommand("upscale", "Upscale image files (" + formatNames + ") with a model.");
  std::vector<std::string> extensions;
  for (const velkor::files::FormatInfo& f : velkor::files::formats())
    for (const char* e : f.extensions) extensions.emplace_back(e + 1);
  up->add_option("inputs", opt.inputs,
                 "INPUT OUTPUT, or INPUT with -o OUTPUT, or with --out-dir the inputs: image files and folders "
                 "(their " +
                     velkor::files::extensionList() +
                     " files). \"-\" is standard input (its format found from its bytes) or standard output "
                     "(its format given by --format); ./- names a file called -")
      ->required();
  auto* output = up->add_option("-o,--output", opt.output, "The output file (or \"-\" for standard output)");
  auto* outDir = up->add_option("-d,--out-dir", opt.outDir,
                                "Write the outputs to DIR, under the names of the inputs; an output that exists is "
                                "skipped (see --force)")
                     ->excludes(output);
  up->add_flag("-r,--recursive", opt.recursive,
               "With --out-dir: the images in the folders' folders too, their tree mirrored under DIR")
      ->needs(outDir);
  up->add_option("--suffix", opt.suffix,
                 "With --out-dir: add TEXT to each output's name before its extension (--suffix _x2: a.png to "
                 "DIR/a_x2.png)")
      ->needs(outDir);
  up->add_flag("-n,--dry-run", opt.dryRun,
               "List each input and the output it would be written to, on standard output; write nothing");
  auto* scale = up->add_option("-s,--scale", opt.scale,
                               "The scale, a positive number or a percentage (1.5 or 150%; default 2, or a model "
                               "file's own scale): a scale the model has runs it alone, 1 copies, any other the "
                               "model of the nearest scale (2 to 4) and a bicubic resize to ceil(scale x the size), "
                               "as velkor_upscale");
  up->add_option("-g,--size", opt.size,
                 "The size of every output as image tools write it, WIDTH first: WxH fits within W x H pixels "
                 "keeping the aspect ratio, WxH! is exactly W x H, Wx and xH set one side and the other follows "
                 "(rounded up, as velkor_upscale's [ROWS NaN]). The toolbox's velkor_upscale takes [ROWS COLS], "
                 "height first. The model of the nearest scale (2 to 4), then a bicubic resize to the size")
      ->excludes(scale);
  std::string names;
  try {
    names = shippedNames();
  } catch (const ModelError&) {
    names = "their list is not found";
  }
  auto* model = up->add_option("-m,--model", opt.model, "A shipped model by name (" + names + ") or a model .mat file");
  up->add_option("-j,--threads", opt.threads, "Run on at most N threads (default: all cores)")
      ->check(CLI::Range(1, velkor::limits::kMaxThreads));
  up->add_flag("-f,--force", opt.force, "Overwrite outputs that exist");
  up->add_flag("-q,--quiet", opt.quiet, "No progress and no summary; failures are still reported");
  up->add_flag("--fail-fast", opt.failFast, "Stop at the first file that fails");

  // The options of the output formats.
  std::string formatWords;
  for (const std::string& e : extensions) formatWords += (formatWords.empty() ? "" : ", ") + e;
  up->add_option("--format", opt.format,
                 "With --out-dir, or for standard output: write every output in this format (" + formatWords + ")")
      ->check(CLI::IsMember(extensions));
  up->add_option("--quality", opt.quality,
                 "Quality of JPEG and WebP outputs, 1..100 (default 75; WebP at 100 is lossless)")
      ->check(CLI::Range(1, 100));
  // The file layer's options.
  up->add_flag("--keep-orientation", opt.read.keepOrientation,
               "Keep the pixels as stored and the EXIF orientation as it is (default: the pixels turned as the "
               "orientation says, and the orientation set to 1)");
  up->add_flag(
      "--no-metadata", [&](std::int64_t) { opt.write.metadata = false; },
      "Write no metadata (EXIF, XMP, ICC profile, density, text); by default the input's is carried where "
      "the output's format holds it");
  up->add_option("--png-compression", opt.write.pngCompression,
                 "zlib level of PNG outputs, 0 (none, fastest) to 9 (smallest) (default " +
                     std::to_string(velkor::files::WriteOptions().pngCompression) + ")")
      ->check(CLI::Range(0, 9));
  std::vector<std::string> tiffNames(velkor::files::tiffCompressionNames().begin(),
                                     velkor::files::tiffCompressionNames().end());
  up->add_option("--tiff-compression", opt.tiffCompression,
                 "Compression of TIFF outputs (default " + opt.tiffCompression + ")")
      ->check(CLI::IsMember(tiffNames));

  bool asJson = false;
  CLI::App* infoCommand =
      app.add_subcommand("info", "The version, instruction-set level, threads, memory and models found.");
  infoCommand->add_flag("--json", asJson, "The same as a JSON object");
  CLI::App* modelsCommand = app.add_subcommand("models", "Each shipped model's files: name, scale, stages and file.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    if (app.get_subcommands().empty()) {
      std::cout << app.help("", CLI::AppFormatMode::All);
      return kDone;
    }
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kDone : kUsage;
  }
  velkor::files::tiffCompressionOf(opt.tiffCompression, &opt.write.tiffCompression);
  if (up->parsed()) {
    opt.modelGiven = model->count() > 0;
    return upscale(opt);
  }
  if (modelsCommand->parsed()) return listModels();
  return info(asJson);
}
