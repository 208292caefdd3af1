// Batch conversion. The whole batch is planned before anything is written:
// inputs walked, output paths worked out, collisions refused. Then worker
// threads (the library is reentrant and keeps no state) take the inputs in
// turn; each writes its result to a temporary file beside the output,
// flushes it to the disk and only then moves it into place, so a run
// stopped at any moment leaves every output whole or absent.
#include "batch.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "convert.h"
#include "file_io.h"
#include "manifest.h"

namespace batch {

const char kUsage[] =
    "  maskjpeg repair-jpeg --out-dir DIR [--jobs N] [--force] [--quiet] IN...\n"
    "  maskjpeg decode-mask --out-dir DIR [--jobs N] [--force] [--quiet]\n"
    "                       (--size WxH IN... | --manifest FILE)\n"
    "      Convert many payloads at once into DIR (.jpg, .png), N at a time\n"
    "      (default: one per core). An IN that is a directory is taken whole,\n"
    "      its files keeping their paths below it; the manifest is CSV of\n"
    "      path,width,height. Existing outputs are skipped without --force.\n";

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Temporary files are named ".<output name>" + this + "<pid>-<job>".
constexpr char kTempTag[] = ".maskjpeg-tmp-";

enum class Kind { kJpeg, kMask };

struct Options {
  Kind kind = Kind::kJpeg;
  std::string out_dir;
  unsigned jobs = 0;  // 0: one per core
  bool force = false;
  bool quiet = false;
  int32_t width = 0, height = 0;  // --size
  std::string manifest;
  std::vector<std::string> inputs;
};

struct Job {
  fs::path in;
  fs::path out;
  int32_t width = 0, height = 0;
  uint64_t size = 0;  // the input's bytes, for the progress line
};

enum Outcome { kRepaired, kCopied, kDecoded, kRejected, kFailed, kSkipped, kOutcomes };

int usage_error(const Options& options, const std::string& message) {
  const char* command = options.kind == Kind::kJpeg ? "repair-jpeg" : "decode-mask";
  std::fprintf(stderr, "maskjpeg %s: %s\nusage:\n%s", command, message.c_str(), kUsage);
  return 2;
}

// A batch that cannot be done as asked (a bad manifest row, colliding
// outputs): refused before anything is written, as a usage error is.
int plan_error(const Options& options, const std::string& message) {
  const char* command = options.kind == Kind::kJpeg ? "repair-jpeg" : "decode-mask";
  std::fprintf(stderr, "maskjpeg %s: %s\n", command, message.c_str());
  return 2;
}

bool parse_count(const std::string& text, unsigned& value) {
  int32_t count = 0;
  if (!manifest::parse_dimension(text, count) || count > 1024) return false;
  value = static_cast<unsigned>(count);
  return true;
}

// WxH, each a positive 32-bit integer.
bool parse_size(const std::string& text, int32_t& width, int32_t& height) {
  const size_t x = text.find_first_of("xX");
  return x != std::string::npos && manifest::parse_dimension(text.substr(0, x), width) &&
         manifest::parse_dimension(text.substr(x + 1), height);
}

// Returns 0, or 2 after saying what is wrong with the arguments.
int parse_options(int argc, char** argv, Options& o) {
  o.kind = std::strcmp(argv[0], "decode-mask") == 0 ? Kind::kMask : Kind::kJpeg;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      if (arg == "-") return usage_error(o, "a batch reads files, not standard input");
      o.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // --name=value or --name value
    std::string value;
    bool has_value = false;
    const size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
      has_value = true;
    }
    const bool takes_value =
        arg == "--out-dir" || arg == "--jobs" || arg == "--size" || arg == "--manifest";
    if (takes_value && !has_value) {
      if (i + 1 >= argc) return usage_error(o, arg + " needs a value");
      value = argv[++i];
    } else if (!takes_value && has_value) {
      return usage_error(o, arg + " takes no value");
    }
    if (arg == "--out-dir") {
      if (value.empty()) return usage_error(o, "--out-dir needs a directory");
      o.out_dir = value;
    } else if (arg == "--jobs") {
      if (!parse_count(value, o.jobs)) {
        return usage_error(o, "--jobs must be from 1 to 1024, not '" + value + "'");
      }
    } else if (arg == "--force") {
      o.force = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--size" && o.kind == Kind::kMask) {
      if (!parse_size(value, o.width, o.height)) {
        return usage_error(
            o, "--size must be WIDTHxHEIGHT, both positive integers, not '" + value + "'");
      }
    } else if (arg == "--manifest" && o.kind == Kind::kMask) {
      o.manifest = value;
    } else {
      return usage_error(o, "unknown option '" + arg + "'");
    }
  }
  if (o.out_dir.empty()) return usage_error(o, "a batch needs --out-dir DIR");
  if (o.kind == Kind::kMask) {
    if (o.manifest.empty() == (o.width == 0)) {
      return usage_error(o, "give either --size WxH with inputs, or --manifest FILE");
    }
    if (!o.manifest.empty() && !o.inputs.empty()) {
      return usage_error(o, "with --manifest the inputs come from the manifest alone");
    }
  }
  if (o.manifest.empty() && o.inputs.empty()) return usage_error(o, "missing IN");
  if (o.jobs == 0) o.jobs = std::max(1u, std::thread::hardware_concurrency());
  return 0;
}

// Says what happens to each file, one line at a time, and keeps the
// progress line (on a terminal) below the messages.
class Reporter {
 public:
  explicit Reporter(bool progress) : progress_(progress) {}

  void message(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    clear_line();
    std::fprintf(stderr, "maskjpeg: %s\n", text.c_str());
    std::fflush(stderr);
  }

  void progress(const std::string& line) {
    if (!progress_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stderr, "\r%s", line.c_str());
    if (line.size() < shown_)
      std::fprintf(stderr, "%*s", static_cast<int>(shown_ - line.size()), "");
    std::fflush(stderr);
    shown_ = line.size() > shown_ ? line.size() : shown_;
  }

  void finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    clear_line();
  }

 private:
  void clear_line() {
    if (shown_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
    shown_ = 0;
  }

  bool progress_;
  std::mutex mutex_;
  size_t shown_ = 0;
};

bool is_hidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name[0] == '.';
}

std::string shown(const fs::path& path) { return path.string(); }

// The inputs found under a directory IN, each with its output path below
// `out_dir` keeping its path relative to IN. Hidden files and directories
// are left out, and so is the output directory if it lies inside IN, so
// that a second run does not take the first one's results as inputs.
void walk_directory(const fs::path& in, const fs::path& out_dir, const std::string& extension,
                    const Options& o, std::vector<Job>& jobs, Reporter& reporter,
                    size_t& walk_failures) {
  std::error_code ec;
  fs::recursive_directory_iterator it(in, ec);
  const size_t first = jobs.size();
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    const bool directory = entry.is_directory(type_ec);
    if (is_hidden(entry.path()) || (directory && fs::equivalent(entry.path(), out_dir, type_ec))) {
      if (directory) it.disable_recursion_pending();
      continue;
    }
    if (directory || !entry.is_regular_file(type_ec)) continue;
    Job job;
    job.in = entry.path();
    job.out = out_dir / entry.path().lexically_relative(in);
    job.out.replace_extension(extension);
    job.width = o.width;
    job.height = o.height;
    job.size = entry.file_size(type_ec);
    jobs.push_back(std::move(job));
  }
  if (ec) {
    reporter.message(file_io::io_error("read", shown(in), ec.value()));
    ++walk_failures;
  }
  std::sort(jobs.begin() + static_cast<std::ptrdiff_t>(first), jobs.end(),
            [](const Job& a, const Job& b) { return a.in < b.in; });
}

// The jobs of a manifest; returns 0, or 2 after naming a bad row.
int read_manifest(const Options& o, const fs::path& out_dir, std::vector<Job>& jobs) {
  std::vector<uint8_t> text;
  std::string error;
  if (!file_io::read_payload(o.manifest, text, error)) return plan_error(o, error);
  std::vector<manifest::Row> rows;
  if (!manifest::parse(reinterpret_cast<const char*>(text.data()), text.size(), rows, error)) {
    return plan_error(o, o.manifest + " " + error);
  }
  const fs::path base = fs::path(o.manifest).parent_path();
  for (const manifest::Row& row : rows) {
    const fs::path path(row.path);
    const std::string where = o.manifest + " line " + std::to_string(row.line) + ": ";
    Job job;
    job.width = row.width;
    job.height = row.height;
    if (!path.has_filename()) return plan_error(o, where + "'" + row.path + "' names no file");
    if (path.has_root_path()) {
      // An absolute path keeps its file name alone.
      job.in = path;
      job.out = out_dir / path.filename();
    } else {
      // A relative one keeps its path, which must stay below the
      // manifest's directory so that its output stays below DIR.
      const fs::path relative = path.lexically_normal();
      if (relative.empty() || *relative.begin() == "..") {
        return plan_error(o, where + "'" + row.path + "' leaves the manifest's directory");
      }
      job.in = base / path;
      job.out = out_dir / relative;
    }
    job.out.replace_extension(".png");
    std::error_code ec;
    job.size = fs::file_size(job.in, ec);
    if (ec) job.size = 0;
    jobs.push_back(std::move(job));
  }
  return 0;
}

// Two inputs that would write the same output, and an output that would
// replace an input, are refused before anything is written.
int refuse_collisions(const Options& o, const std::vector<Job>& jobs) {
  std::map<std::string, size_t> outputs;
  std::map<std::string, size_t> inputs;
  for (size_t i = 0; i < jobs.size(); ++i) {
    std::error_code ec;
    inputs.emplace(fs::absolute(jobs[i].in, ec).lexically_normal().string(), i);
  }
  std::vector<std::string> clashes;
  for (size_t i = 0; i < jobs.size(); ++i) {
    std::error_code ec;
    const std::string out = fs::absolute(jobs[i].out, ec).lexically_normal().string();
    const auto [it, added] = outputs.emplace(out, i);
    if (!added) {
      clashes.push_back(shown(jobs[it->second].in) + " and " + shown(jobs[i].in) +
                        " would both write " + shown(jobs[i].out));
    }
    const auto input = inputs.find(out);
    if (input != inputs.end()) {
      clashes.push_back(shown(jobs[i].in) + " would write over the input " +
                        shown(jobs[input->second].in));
    }
  }
  if (clashes.empty()) return 0;
  const size_t listed = std::min<size_t>(clashes.size(), 10);
  for (size_t i = 0; i < listed; ++i) std::fprintf(stderr, "maskjpeg: %s\n", clashes[i].c_str());
  if (clashes.size() > listed) {
    std::fprintf(stderr, "maskjpeg: and %zu more\n", clashes.size() - listed);
  }
  return plan_error(o, "output paths collide; nothing was written");
}

// Makes every output directory, and removes the temporary files an
// earlier run stopped midway left beside this batch's outputs.
void prepare_directories(const std::vector<Job>& jobs, Reporter& reporter,
                         std::vector<fs::path>& directories) {
  std::unordered_set<std::string> planned;
  std::set<fs::path> parents;
  for (const Job& job : jobs) {
    planned.insert(job.out.filename().string());
    parents.insert(job.out.parent_path());
  }
  for (const fs::path& dir : parents) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      reporter.message("cannot create " + shown(dir) + ": " + ec.message());
      continue;
    }
    directories.push_back(dir);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const size_t tag = name.rfind(kTempTag);
      if (name.size() < 2 || name[0] != '.' || tag == std::string::npos) continue;
      if (planned.count(name.substr(1, tag - 1)) == 0) continue;
      std::error_code remove_ec;
      fs::remove(it->path(), remove_ec);
    }
  }
}

void remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Creates `path` for writing, failing if it exists.
std::FILE* create_new(const fs::path& path) {
#if defined(_WIN32)
  const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0666);
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
  if (fd < 0) return nullptr;
#if defined(_WIN32)
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
#else
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
#endif
  return file;
}

enum class Commit { kDone, kExists, kFailed };

// Moves the finished temporary file onto the output. Without `force` an
// output that appeared meanwhile is kept: a hard link, unlike a rename,
// fails on an existing name. On kFailed `message` says why; the temporary
// file is gone whatever happens.
Commit commit(const fs::path& temp, const fs::path& out, bool force, std::string& message) {
#if defined(_WIN32)
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (force ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(temp.c_str(), out.c_str(), flags)) return Commit::kDone;
  const DWORD error = GetLastError();
  remove_file(temp);
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return Commit::kExists;
  message =
      "cannot write " + shown(out) + ": " + std::system_category().message(static_cast<int>(error));
  return Commit::kFailed;
#else
  if (force) {
    if (std::rename(temp.c_str(), out.c_str()) == 0) return Commit::kDone;
  } else {
    if (link(temp.c_str(), out.c_str()) == 0) {
      remove_file(temp);
      return Commit::kDone;
    }
    if (errno == EPERM || errno == ENOTSUP || errno == EXDEV || errno == EMLINK) {
      // A file system without hard links: a rename after a check, which
      // leaves a moment in which another writer's file could be replaced.
      std::error_code ec;
      if (!fs::exists(out, ec) && !ec && std::rename(temp.c_str(), out.c_str()) == 0) {
        return Commit::kDone;
      }
      if (fs::exists(out, ec)) errno = EEXIST;
    }
  }
  const int error = errno;
  remove_file(temp);
  if (error == EEXIST) return Commit::kExists;
  message = file_io::io_error("write", shown(out), error);
  return Commit::kFailed;
#endif
}

unsigned long process_id() {
#if defined(_WIN32)
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// Converts one input. `payload` is the worker's buffer, reused from job to
// job. On anything but success `message` says what happened.
Outcome convert(const Job& job, size_t index, const Options& o, std::vector<uint8_t>& payload,
                std::string& message) {
  std::error_code ec;
  if (!o.force && fs::exists(job.out, ec)) {
    message = shown(job.out) + " exists, skipped (--force replaces it)";
    return kSkipped;
  }
  const std::string in = shown(job.in);
  if (!file_io::read_payload(in, payload, message)) return kFailed;
  convert::Result result;
  Outcome done = kDecoded;
  if (o.kind == Kind::kMask) {
    if (!convert::decode(in, payload, job.width, job.height, result, message)) return kRejected;
  } else {
    bool unchanged = false;
    if (!convert::repair(in, payload, result, unchanged, message)) return kRejected;
    done = unchanged ? kCopied : kRepaired;
  }

  // The result goes to ".<name>.maskjpeg-tmp-<pid>-<job>" beside the
  // output, which no other job and no other run names, and is on the disk
  // before it takes the output's name.
  const fs::path temp =
      job.out.parent_path() / ("." + job.out.filename().string() + kTempTag +
                               std::to_string(process_id()) + "-" + std::to_string(index));
  const std::string out = shown(job.out);
  std::FILE* file = create_new(temp);
  if (file == nullptr) {
    message = file_io::io_error("write", out, errno);
    return kFailed;
  }
  const bool written =
      o.kind == Kind::kMask
          ? file_io::write_png(file, out, result.data, job.width, job.height, PNG_FORMAT_RGBA,
                               message)
          : file_io::write_bytes(file, out, result.data, static_cast<size_t>(result.size), message);
  if (!file_io::close_output(file, out, true, message) || !written) {
    remove_file(temp);
    return kFailed;
  }
  switch (commit(temp, job.out, o.force, message)) {
    case Commit::kDone:
      return done;
    case Commit::kExists:
      message = out + " exists, skipped (--force replaces it)";
      return kSkipped;
    case Commit::kFailed:
      break;
  }
  return kFailed;
}

std::string megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string clock_time(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

bool stderr_is_terminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// Makes the renames into each output directory durable too.
void sync_directories(const std::vector<fs::path>& directories) {
#if !defined(_WIN32)
  for (const fs::path& dir : directories) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) continue;
    fsync(fd);
    close(fd);
  }
#else
  (void)directories;
#endif
}

}  // namespace

bool wanted(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] == '-') return true;
  }
  return false;
}

int run(int argc, char** argv) {
  Options o;
  if (const int status = parse_options(argc, argv, o)) return status;
  const Clock::time_point start = Clock::now();
  Reporter reporter(!o.quiet && stderr_is_terminal());

  // The plan: every input and its output, before anything is written.
  const fs::path out_dir(o.out_dir);
  const std::string extension = o.kind == Kind::kJpeg ? ".jpg" : ".png";
  std::vector<Job> jobs;
  size_t walk_failures = 0;
  if (!o.manifest.empty()) {
    if (const int status = read_manifest(o, out_dir, jobs)) return status;
  }
  for (const std::string& input : o.inputs) {
    const fs::path in(input);
    std::error_code ec;
    if (fs::is_directory(in, ec)) {
      walk_directory(in, out_dir, extension, o, jobs, reporter, walk_failures);
      continue;
    }
    // A file named directly keeps its file name; one that cannot be read
    // fails when its turn comes, with the reason.
    Job job;
    job.in = in;
    job.out = out_dir / in.filename();
    job.out.replace_extension(extension);
    job.width = o.width;
    job.height = o.height;
    job.size = fs::file_size(in, ec);
    if (ec) job.size = 0;
    jobs.push_back(std::move(job));
  }
  if (const int status = refuse_collisions(o, jobs)) return status;
  if (jobs.empty() && !o.quiet) reporter.message("no input files found");

  std::vector<fs::path> directories;
  prepare_directories(jobs, reporter, directories);
  uint64_t total_bytes = 0;
  for (const Job& job : jobs) total_bytes += job.size;

  // The workers take the jobs in order through `next`; each job is read,
  // converted and written by one worker alone.
  std::atomic<size_t> next{0}, done{0};
  std::atomic<uint64_t> bytes_done{0};
  std::atomic<size_t> counts[kOutcomes] = {};
  std::mutex finish_mutex;
  std::condition_variable finished_cv;
  unsigned finished = 0;
  const unsigned thread_count =
      static_cast<unsigned>(std::min<size_t>(o.jobs, std::max<size_t>(jobs.size(), 1)));
  auto worker = [&]() {
    std::vector<uint8_t> payload;
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      std::string message;
      Outcome outcome;
      try {
        outcome = convert(jobs[i], i, o, payload, message);
      } catch (const std::bad_alloc&) {
        payload = std::vector<uint8_t>();
        outcome = kFailed;
        message = shown(jobs[i].in) + ": out of memory";
      }
      if (outcome == kRejected || outcome == kFailed || (outcome == kSkipped && !o.quiet)) {
        reporter.message(message);
      }
      ++counts[outcome];
      bytes_done += jobs[i].size;
      ++done;
    }
    std::lock_guard<std::mutex> lock(finish_mutex);
    ++finished;
    finished_cv.notify_all();
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < thread_count; ++t) threads.emplace_back(worker);
  {
    std::unique_lock<std::mutex> lock(finish_mutex);
    while (!finished_cv.wait_for(lock, std::chrono::milliseconds(200),
                                 [&] { return finished == thread_count; })) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const uint64_t bytes = bytes_done;
      const double rate = elapsed > 0 ? static_cast<double>(bytes) / elapsed : 0;
      std::string line = std::to_string(done) + "/" + std::to_string(jobs.size()) + " files, " +
                         megabytes(bytes) + ", " + megabytes(static_cast<uint64_t>(rate)) + "/s, ";
      line +=
          rate > 0
              ? clock_time(static_cast<double>(total_bytes - std::min(bytes, total_bytes)) / rate) +
                    " left"
              : "--:-- left";
      lock.unlock();
      reporter.progress(line);
      lock.lock();
    }
  }
  for (std::thread& thread : threads) thread.join();
  sync_directories(directories);
  reporter.finish();

  const size_t failed = counts[kFailed] + walk_failures;
  if (!o.quiet) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t bytes = bytes_done;
    const std::string converted = o.kind == Kind::kJpeg
                                      ? std::to_string(counts[kRepaired]) + " repaired, " +
                                            std::to_string(counts[kCopied]) + " standard and copied"
                                      : std::to_string(counts[kDecoded]) + " decoded";
    std::printf(
        "%s, %zu rejected, %zu skipped, %zu failed: %zu file%s, %s in %.2f s (%s/s)\n",
        converted.c_str(), counts[kRejected].load(), counts[kSkipped].load(), failed, jobs.size(),
        jobs.size() == 1 ? "" : "s", megabytes(bytes).c_str(), seconds,
        megabytes(seconds > 0 ? static_cast<uint64_t>(static_cast<double>(bytes) / seconds) : 0)
            .c_str());
  }
  return counts[kRejected] + failed == 0 ? 0 : 1;
}

}  // namespace batch
