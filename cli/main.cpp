// velkor: the toolbox's upscaling from the command line, on image files.
//
//   velkor upscale INPUT OUTPUT [options]
//   velkor upscale INPUT... --out-dir DIR [options]
//   velkor info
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

#include "cli/job.hpp"
#include "cli/model_file.hpp"
#include "cli/shipped_models.hpp"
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

bool signalPending() { return gSignal != 0; }

void catchSignals() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

void say(const std::string& text) { std::fprintf(stderr, "velkor: %s\n", text.c_str()); }

std::string clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// One line on the terminal, rewritten after each file: files done, time so
// far and an estimate of the time left. Nothing when stderr is not a
// terminal or with --quiet.
class Progress {
 public:
  Progress(std::size_t total, bool on) : total_(total), on_(on && ::isatty(STDERR_FILENO)) { show(); }
  void fileDone() {
    ++done_;
    show();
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
    const double so = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string text = std::to_string(done_) + " of " + std::to_string(total_) + " files, " + clock(so);
    if (done_ > 0 && done_ < total_)
      text += ", about " + clock(so / static_cast<double>(done_) * static_cast<double>(total_ - done_)) + " left";
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
  }
  std::size_t total_, done_ = 0;
  bool on_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A number of the command line, whole or not: the whole text, finite.
bool parseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(*value);
}

bool parseSize(const std::string& text, std::int64_t* rows, std::int64_t* cols) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  const std::string r = text.substr(0, x), c = text.substr(x + 1);
  const auto whole = [](const std::string& s, std::int64_t* v) {
    if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    *v = std::stoll(s);
    return *v > 0;
  };
  return whole(r, rows) && whole(c, cols);
}

struct Options {
  std::vector<std::string> inputs;
  std::string outDir, scale, size, model, format;
  int threads = 0, quality = 75;
  bool force = false, quiet = false, failFast = false;
};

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

enum class Outcome { kDone, kFailed, kInterrupted };

Outcome runTask(const Task& task, Models& models, const velkor::pipeline::UpscaleRequest& request, const Options& opt,
                Progress& progress) {
  const auto fail = [&](const fs::path& file, const std::string& why) {
    progress.clear();
    say(file.string() + ": " + why);
    return Outcome::kFailed;
  };
  const velkor::Interrupt interrupt{signalPending};
  std::error_code ec;
  if (!opt.force && fs::exists(fs::symlink_status(task.output, ec)))
    return fail(task.output, "exists already; give --force to overwrite it.");
  Image image;
  try {
    image = velkor::files::readImageFile(task.input.string(), interrupt);
  } catch (const velkor::Interrupted&) {
    return Outcome::kInterrupted;
  } catch (const FileError& e) {
    return fail(task.input, e.what());
  }
  if (signalPending()) return Outcome::kInterrupted;

  const velkor::pipeline::UpscalePlan steps =
      velkor::pipeline::planUpscale(request, models.modelScales(), dimsOf(image), velkor::memoryAvailable());
  if (steps.refused()) return fail(task.input, steps.why);
  std::string why;
  if (!velkor::files::canWrite(task.format, steps.rows, steps.cols, steps.channels, image.bits, &why))
    return fail(task.output, why);

  Image result;
  try {
    const velkor::pipeline::ImageUpscaler* upscaler =
        steps.modelScale == 0 ? nullptr : &models.upscaler(steps.modelScale);
    result = runJob(std::move(image), steps, upscaler, opt.threads, interrupt);
  } catch (const velkor::Interrupted&) {
    return Outcome::kInterrupted;
  } catch (const ModelError& e) {
    return fail(task.input, e.what());
  } catch (const velkor::pipeline::NonFiniteResult& e) {
    return fail(task.input, e.what());
  } catch (const FileError& e) {
    return fail(task.input, e.what());
  } catch (const std::bad_alloc&) {
    return fail(task.input, "the job needs more memory than the machine can give.");
  }
  if (signalPending()) return Outcome::kInterrupted;

  try {
    velkor::files::WriteOptions w;
    w.quality = opt.quality;
    w.overwrite = opt.force;
    if (velkor::files::writeImageFile(task.output.string(), result, task.format, w, interrupt) ==
        velkor::files::WriteOutcome::kExists)
      return fail(task.output, "exists already; give --force to overwrite it.");
  } catch (const velkor::Interrupted&) {
    return Outcome::kInterrupted;
  } catch (const FileError& e) {
    return fail(task.output, e.what());
  } catch (const std::bad_alloc&) {
    return fail(task.output, "cannot be written: out of memory.");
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
    if (velkor::files::identityOf(t.input.string(), &id)) inputs.emplace(id, t.input);
  }
  for (const Task& t : tasks) {
    velkor::files::FileIdentity id;
    if (!velkor::files::identityOf(t.output.string(), &id)) continue;
    const auto it = inputs.find(id);
    if (it != inputs.end()) {
      *why = "the output \"" + t.output.string() + "\" is the input \"" + it->second.string() +
             "\" (the same file); give another output, so that the input is not overwritten.";
      return false;
    }
  }
  return true;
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
  if (opt.outDir.empty()) {
    if (opt.inputs.size() != 2) {
      *why = "give an input and an output file, or inputs and --out-dir DIR (see velkor upscale --help).";
      return false;
    }
    if (!opt.format.empty()) {
      *why = "--format names the format of the outputs in --out-dir; give the output's extension instead.";
      return false;
    }
    std::error_code ec;
    if (fs::is_directory(opt.inputs[0], ec)) {
      *why = "\"" + opt.inputs[0] + "\" is a folder; give --out-dir DIR to upscale the images in it.";
      return false;
    }
    Task t{opt.inputs[0], opt.inputs[1], Format::kPng};
    if (formatFor(t.output, &t.format).empty()) return false;
    tasks->push_back(t);
    return outputsAreNotInputs(*tasks, why);
  }
  std::error_code ec;
  const fs::path dir(opt.outDir);
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    *why = "the output \"" + opt.outDir + "\" is a file, not a folder.";
    return false;
  }
  std::vector<fs::path> files;
  std::set<fs::path> folders;
  for (const std::string& in : opt.inputs) {
    if (fs::is_directory(in, ec)) {
      std::vector<fs::path> listed;
      for (const auto& e : fs::directory_iterator(in, ec))
        if (e.is_regular_file(ec) && readableExtension(e.path()) && e.path().filename().string()[0] != '.')
          listed.push_back(e.path());
      std::sort(listed.begin(), listed.end());
      files.insert(files.end(), listed.begin(), listed.end());
      folders.insert(fs::weakly_canonical(in, ec));
    } else {
      files.emplace_back(in);
      folders.insert(fs::weakly_canonical(fs::absolute(in).parent_path(), ec));
    }
  }
  if (fs::exists(dir, ec) && folders.count(fs::weakly_canonical(dir, ec)) != 0) {
    *why = "the output folder \"" + opt.outDir +
           "\" holds the inputs; give another folder, so that the originals are not overwritten.";
    return false;
  }
  std::map<fs::path, fs::path> taken;
  for (const fs::path& f : files) {
    Task t{f, dir / f.filename(), Format::kPng};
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
  // Another process may make the folder at the same time (tasks of a job
  // array writing to one folder): a folder that exists after all is taken.
  std::error_code made;
  if (!fs::exists(dir, ec) && !fs::create_directories(dir, made) && !fs::is_directory(dir, ec)) {
    *why = "cannot create the output folder \"" + opt.outDir + "\": " + made.message() + ".";
    return false;
  }
  return true;
}

int upscale(const Options& opt) {
  // The model.
  // A shipped model by name, or a model file of that name; a model file
  // works without the list of shipped models.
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
    if (shipped == nullptr && !opt.model.empty() && fs::exists(opt.model, ec)) {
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
  if (!opt.scale.empty()) {
    if (!parseNumber(opt.scale, &request.scale) || request.scale <= 0) {
      say("--scale must be a positive number (it is \"" + opt.scale + "\").");
      return kUsage;
    }
    request.scaleText = opt.scale;
  } else if (!opt.size.empty()) {
    std::int64_t rows = 0, cols = 0;
    if (!parseSize(opt.size, &rows, &cols)) {
      say("--size must be ROWSxCOLS, two positive whole numbers (it is \"" + opt.size + "\").");
      return kUsage;
    }
    request.bySize = true;
    request.rows = static_cast<double>(rows);
    request.cols = static_cast<double>(cols);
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
  std::string why;
  if (!plan(opt, &tasks, &why)) {
    say(why);
    return kUsage;
  }

  catchSignals();
  Progress progress(tasks.size(), !opt.quiet);
  std::size_t failed = 0, done = 0;
  for (std::size_t k = 0; k < tasks.size(); ++k) {
    const Outcome o = signalPending() ? Outcome::kInterrupted : runTask(tasks[k], models, request, opt, progress);
    if (o == Outcome::kInterrupted) {
      progress.end();
      say(std::string("stopped by ") + (gSignal == SIGINT ? "Ctrl-C" : strsignal(gSignal)) + " at \"" +
          tasks[k].input.string() + "\"; " + std::to_string(done) + " of " + std::to_string(tasks.size()) +
          " files done, no partial output left.");
      return 128 + gSignal;
    }
    if (o == Outcome::kFailed) {
      ++failed;
      if (opt.failFast) {
        progress.end();
        say("stopped at the first failure (--fail-fast); " + std::to_string(tasks.size() - k - 1) +
            " files left undone.");
        return kSomeFailed;
      }
    } else {
      ++done;
    }
    progress.fileDone();
  }
  progress.end();
  if (failed > 0)
    say(std::to_string(failed) + " of " + std::to_string(tasks.size()) + " files failed; the others are done.");
  else if (!opt.quiet && tasks.size() > 1)
    say(std::to_string(done) + " files done.");
  return failed > 0 ? kSomeFailed : kDone;
}

int info() {
  const velkor::simd::LevelChoice& choice = velkor::simd::activeChoice();
  std::printf("velkor %s\n", VELKOR_VERSION);
  std::printf("instruction set: %s", velkor::simd::levelName(choice.level));
  if (choice.forced) std::printf(" (chosen by VELKOR_ISA)");
  if (choice.best != choice.level) std::printf(" (this processor also runs %s)", velkor::simd::levelName(choice.best));
  std::printf("\n");
  if (choice.warning != nullptr) std::printf("  %s\n", choice.warning);
#ifdef _OPENMP
  std::printf("threads: %d (OpenMP; OMP_NUM_THREADS or --threads limit them)\n", omp_get_max_threads());
#else
  std::printf("threads: 1 (built without OpenMP)\n");
#endif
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
  return kDone;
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
      "Exit status: 0 when every file was done, 1 when some failed, 2 for a wrong command line or model, 128 + "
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
                 "INPUT OUTPUT, or with --out-dir the inputs: image files and folders (their " +
                     velkor::files::extensionList() + " files)")
      ->required();
  up->add_option("--out-dir", opt.outDir, "Write the outputs to DIR, under the names of the inputs");
  auto* scale = up->add_option("--scale", opt.scale,
                               "The scale, any positive number (default 2, or a model file's own scale): a scale "
                               "the model has runs it alone, 1 copies, any other the model of the nearest scale "
                               "(2 to 4) and a bicubic resize to ceil(scale x the size), as velkor_upscale");
  up->add_option("--size", opt.size,
                 "The size ROWSxCOLS of every output: the model of the nearest scale (2 to 4) and a bicubic resize "
                 "to the size, as velkor_upscale")
      ->excludes(scale);
  std::string names;
  try {
    names = shippedNames();
  } catch (const ModelError&) {
    names = "their list is not found";
  }
  up->add_option("--model", opt.model, "A shipped model by name (" + names + ") or a model .mat file");
  up->add_option("--threads", opt.threads, "Run on at most N threads (default: all cores)")
      ->check(CLI::Range(1, velkor::limits::kMaxThreads));
  up->add_option("--quality", opt.quality, "JPEG quality of JPEG outputs, 1..100 (default 75)")
      ->check(CLI::Range(1, 100));
  std::string formatWords;
  for (const std::string& e : extensions) formatWords += (formatWords.empty() ? "" : ", ") + e;
  up->add_option("--format", opt.format, "With --out-dir: write every output in this format (" + formatWords + ")")
      ->check(CLI::IsMember(extensions));
  up->add_flag("--force", opt.force, "Overwrite outputs that exist");
  up->add_flag("--quiet", opt.quiet, "No progress and no summary; failures are still reported");
  up->add_flag("--fail-fast", opt.failFast, "Stop at the first file that fails");

  app.add_subcommand("info", "The version, instruction-set level, threads and models found.");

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
  if (up->parsed()) return upscale(opt);
  return info();
}
