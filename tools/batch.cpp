// Batch conversion: the plan first (plan.cpp), then worker threads (the
// library is reentrant and keeps no state) take the inputs in turn. Each
// result goes to a temporary file in its output's directory, is flushed to
// the disk and only then takes the output's name, so a run stopped at any
// moment leaves every output whole or absent; on SIGINT or SIGTERM the
// workers finish the file in hand, drop what they have not committed, and
// the run ends with its summary.
#include "batch.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "convert.h"
#include "file_io.h"
#include "plan.h"
#include "platform.h"
#include "progress.h"
#include "text.h"

namespace batch {

const char kUsage[] =
    "  maskjpeg repair-jpeg --out-dir DIR [OPTION...] [--] IN...\n"
    "  maskjpeg decode-mask --out-dir DIR [OPTION...] (--size WxH [--] IN... | --manifest FILE)\n"
    "      Convert many payloads at once into DIR (.jpg, .png). An IN that is a\n"
    "      directory is taken whole, its files keeping their paths below it;\n"
    "      symbolic links met there are skipped. The manifest is CSV of\n"
    "      path,width,height. Options: --jobs N (default: one per core),\n"
    "      --force (replace existing outputs), --follow-symlinks, --quiet,\n"
    "      --verbose (list the files skipped).\n";

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  plan::Settings plan;
  unsigned jobs = 0;  // 0: one per core
  bool force = false;
  bool quiet = false;
  bool verbose = false;
};

enum Outcome { kRepaired, kCopied, kDecoded, kRejected, kFailed, kSkipped, kInterrupted, kOutcomes };

const char* command_name(const Options& o) {
  return o.plan.kind == plan::Kind::kJpeg ? "repair-jpeg" : "decode-mask";
}

int usage_error(const Options& options, const std::string& message) {
  (void)std::fprintf(stderr, "maskjpeg %s: %s\nusage:\n%s", command_name(options), message.c_str(),
                     kUsage);
  return 2;
}

// A batch that cannot be done as asked (a bad manifest row, colliding
// outputs): refused before anything is written, as a usage error is.
int plan_error(const Options& options, const std::string& message) {
  (void)std::fprintf(stderr, "maskjpeg %s: %s\n", command_name(options), message.c_str());
  return 2;
}

// WxH, each read as every number is.
bool parse_size(const std::string& value, int32_t& width, int32_t& height) {
  const size_t x = value.find_first_of("xX");
  return x != std::string::npos && text::parse_positive(value.substr(0, x), width) &&
         text::parse_positive(value.substr(x + 1), height);
}

// Returns 0, or 2 after saying what is wrong with the arguments.
int parse_options(int argc, char** argv, Options& o) {
  plan::Settings& s = o.plan;
  s.kind = std::strcmp(argv[0], "decode-mask") == 0 ? plan::Kind::kMask : plan::Kind::kJpeg;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      if (arg == "-" && !options_end) {
        return usage_error(o, "a batch reads files, not standard input");
      }
      s.inputs.push_back(arg);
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
    int32_t count = 0;
    if (arg == "--out-dir") {
      if (value.empty()) return usage_error(o, "--out-dir needs a directory");
      s.out_dir = value;
    } else if (arg == "--jobs") {
      if (!text::parse_positive(value, count) || count > 1024) {
        return usage_error(o, "--jobs must be from 1 to 1024, not " + text::quote(value));
      }
      o.jobs = static_cast<unsigned>(count);
    } else if (arg == "--force") {
      o.force = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "--follow-symlinks") {
      s.follow_symlinks = true;
    } else if (arg == "--size" && s.kind == plan::Kind::kMask) {
      if (!parse_size(value, s.width, s.height)) {
        return usage_error(o, "--size must be WIDTHxHEIGHT, both positive integers, not " +
                                  text::quote(value));
      }
    } else if (arg == "--manifest" && s.kind == plan::Kind::kMask) {
      s.manifest = value;
    } else {
      return usage_error(o, "unknown option " + text::quote(arg));
    }
  }
  if (s.out_dir.empty()) return usage_error(o, "a batch needs --out-dir DIR");
  if (s.kind == plan::Kind::kMask) {
    if (s.manifest.empty() == (s.width == 0)) {
      return usage_error(o, "give either --size WxH with inputs, or --manifest FILE");
    }
    if (!s.manifest.empty() && !s.inputs.empty()) {
      return usage_error(o, "with --manifest the inputs come from the manifest alone");
    }
  }
  if (s.manifest.empty() && s.inputs.empty()) return usage_error(o, "missing IN");
  if (o.jobs == 0) o.jobs = std::max(1u, std::thread::hardware_concurrency());
  return 0;
}

// Makes every output directory and removes what killed runs left there:
// temporary files of processes that no longer run. Live runs over the same
// directories keep theirs.
void prepare_directories(const std::vector<plan::Job>& jobs, progress::Reporter& reporter,
                         std::vector<std::string>& directories) {
  std::set<std::string> parents;
  for (const plan::Job& job : jobs) parents.insert(fs::u8path(job.out).parent_path().u8string());
  std::vector<std::string> names;
  for (const std::string& dir : parents) {
    const int error = platform::make_directory(dir, true);
    if (error != 0) {
      reporter.message(file_io::io_error("create", dir, error));
      continue;
    }
    directories.push_back(dir);
    int list_error = 0;
    if (!platform::list_directory(dir, names, list_error)) continue;
    for (const std::string& name : names) {
      if (platform::is_stale_temp(dir, name)) {
        platform::remove_file((fs::u8path(dir) / fs::u8path(name)).u8string());
      }
    }
  }
}

// Converts one input. `payload` is the worker's buffer, reused from job to
// job. On anything but success `message` says what happened.
Outcome convert(const plan::Job& job, size_t index, const Options& o, std::atomic<bool>& stop,
                std::vector<uint8_t>& payload, std::string& message) {
  int error = 0;
  const bool mask = o.plan.kind == plan::Kind::kMask;
  if (!o.force && platform::type_of(job.out, false, nullptr, error) != platform::Type::kMissing) {
    message = text::quote(job.out) + " exists, skipped (--force replaces it)";
    return kSkipped;
  }
  const size_t limit = mask ? convert::kMaskPayloadLimit : convert::kJpegPayloadLimit;
  if (!file_io::read_payload(job.in, job.follow, limit, payload, message)) return kFailed;
  convert::Result result;
  Outcome done = kDecoded;
  if (mask) {
    if (!convert::decode(job.in, payload, job.width, job.height, result, message)) {
      return kRejected;
    }
  } else {
    bool unchanged = false;
    if (!convert::repair(job.in, payload, result, unchanged, message)) return kRejected;
    done = unchanged ? kCopied : kRepaired;
  }

  const std::string dir = fs::u8path(job.out).parent_path().u8string();
  platform::TempFile temp;
  if (!platform::create_temp(dir, index, temp, error)) {
    message = file_io::io_error("write", job.out, error);
    return kFailed;
  }
  const bool written =
      mask ? file_io::write_png(temp.file, job.out, result.data, job.width, job.height,
                                PNG_FORMAT_RGBA, message)
           : file_io::write_bytes(temp.file, job.out, result.data,
                                  static_cast<size_t>(result.size), message);
  error = platform::close_file(temp.file, true);
  if (!written || error != 0 || stop) {
    if (written && error != 0) message = file_io::io_error("write", job.out, error);
    platform::remove_file(temp.path);
    return written && error == 0 ? kInterrupted : kFailed;
  }
  switch (platform::commit(temp.path, job.out, o.force, error)) {
    case platform::Commit::kDone:
      return done;
    case platform::Commit::kExists:
      message = text::quote(job.out) + " exists, skipped (--force replaces it)";
      return kSkipped;
    case platform::Commit::kFailed:
      break;
  }
  message = file_io::io_error("write", job.out, error);
  return kFailed;
}

}  // namespace

bool wanted(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (argv[i][0] == '-' && argv[i][1] == '-' && std::strcmp(argv[i], "--help") != 0) {
      return true;
    }
  }
  return false;
}

int run(int argc, char** argv) {
  Options o;
  if (const int status = parse_options(argc, argv, o)) return status;
  platform::catch_interrupts();
  const Clock::time_point start = Clock::now();
  progress::Reporter reporter(!o.quiet && platform::is_terminal(stderr));

  // The plan: every input and its output, before anything is written.
  plan::Plan plan;
  std::string error;
  const auto report = [&](const std::string& text, bool failure) {
    if (failure || !o.quiet) reporter.message(text);
  };
  if (!plan::make(o.plan, plan, report, error)) return plan_error(o, error);
  const std::vector<plan::Job>& jobs = plan.jobs;
  if (jobs.empty() && plan.failures == 0 && !o.quiet) reporter.message("no input files found");

  // An output directory that cannot be made is one error, before any work.
  if (const int made = platform::make_directory(o.plan.out_dir, true)) {
    reporter.message(file_io::io_error("create", o.plan.out_dir, made));
    return 1;
  }
  std::vector<std::string> directories;
  prepare_directories(jobs, reporter, directories);
  uint64_t total_bytes = 0;
  // cppcheck-suppress useStlAlgorithm ; a one-line sum reads plainer than accumulate
  for (const plan::Job& job : jobs) total_bytes += job.size;

  // The workers take the jobs in order through `next`; each job is read,
  // converted and written by one worker alone. Signals reach the main
  // thread only, which tells the workers to stop through `stop`.
  std::atomic<size_t> next{0}, done{0};
  std::atomic<uint64_t> bytes_done{0};
  std::atomic<size_t> counts[kOutcomes] = {};
  std::atomic<bool> stop{false};
  std::mutex finish_mutex;
  std::condition_variable finished_cv;
  unsigned finished = 0;
  const unsigned thread_count =
      static_cast<unsigned>(std::min<size_t>(o.jobs, std::max<size_t>(jobs.size(), 1)));
  auto worker = [&]() {
    std::vector<uint8_t> payload;
    for (size_t i; !stop && (i = next.fetch_add(1)) < jobs.size();) {
      std::string message;
      Outcome outcome;
      try {
        outcome = convert(jobs[i], i, o, stop, payload, message);
      } catch (const std::bad_alloc&) {
        payload = std::vector<uint8_t>();
        outcome = kFailed;
        message = text::quote(jobs[i].in) + ": out of memory";
      }
      if (outcome == kRejected || outcome == kFailed || (outcome == kSkipped && o.verbose)) {
        reporter.message(message);
      }
      ++counts[outcome];
      // The rate counts what was converted, not what was skipped.
      if (outcome == kRepaired || outcome == kCopied || outcome == kDecoded) {
        bytes_done += jobs[i].size;
      }
      ++done;
    }
    std::lock_guard<std::mutex> lock(finish_mutex);
    ++finished;
    finished_cv.notify_all();
  };
  std::vector<std::thread> threads;
  platform::block_interrupts_in_new_threads();
  for (unsigned t = 0; t < thread_count; ++t) threads.emplace_back(worker);
  platform::restore_signals();
  {
    std::unique_lock<std::mutex> lock(finish_mutex);
    while (!finished_cv.wait_for(lock, std::chrono::milliseconds(100),
                                 [&] { return finished == thread_count; })) {
      if (platform::interrupted() != 0) stop = true;
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      lock.unlock();
      reporter.update(done, jobs.size(), bytes_done, total_bytes, elapsed);
      lock.lock();
    }
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& dir : directories) platform::sync_directory(dir);
  reporter.finish();

  const int signal = platform::interrupted();
  const size_t failed = counts[kFailed] + plan.failures;
  if (!o.quiet || signal != 0) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t bytes = bytes_done;
    const std::string converted =
        o.plan.kind == plan::Kind::kJpeg
            ? std::to_string(counts[kRepaired]) + " repaired, " + std::to_string(counts[kCopied]) +
                  " standard and copied"
            : std::to_string(counts[kDecoded]) + " decoded";
    std::string symlinks;
    if (plan.symlinks_skipped != 0) {
      symlinks = ", " + std::to_string(plan.symlinks_skipped) + " symbolic link" +
                 (plan.symlinks_skipped == 1 ? "" : "s") + " not followed";
    }
    const size_t total = jobs.size() + plan.failures;
    std::printf("%s%s, %zu rejected, %zu skipped, %zu failed%s: %zu file%s, %s in %.2f s (%s/s)\n",
                signal != 0 ? "interrupted: " : "", converted.c_str(), counts[kRejected].load(),
                counts[kSkipped].load(), failed, symlinks.c_str(), total, total == 1 ? "" : "s",
                progress::megabytes(bytes).c_str(), seconds,
                progress::megabytes(
                    seconds > 0 ? static_cast<uint64_t>(static_cast<double>(bytes) / seconds) : 0)
                    .c_str());
  }
  if (signal != 0) return 128 + signal;
  return counts[kRejected] + failed == 0 ? 0 : 1;
}

}  // namespace batch
