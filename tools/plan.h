// The batch's plan, made before anything is written: every input found or
// named, the output each one writes, and the refusal of a batch whose
// outputs would collide.
#ifndef MASKJPEG_TOOLS_PLAN_H
#define MASKJPEG_TOOLS_PLAN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"

namespace plan {

enum class Kind { kJpeg, kMask };

struct Settings {
  Kind kind = Kind::kJpeg;
  std::string out_dir;
  bool follow_symlinks = false;   // in the walk; what is named is always followed
  int32_t width = 0, height = 0;  // --size
  std::string manifest;
  std::vector<std::string> inputs;
};

struct Job {
  std::string in;   // as found or named
  std::string out;  // below the output directory
  bool follow = true;  // read through a symlink (named inputs, --follow-symlinks)
  int32_t width = 0, height = 0;
  uint64_t size = 0;  // the input's bytes, for the progress line
};

struct Plan {
  std::vector<Job> jobs;
  size_t failures = 0;          // inputs refused or unreadable while planning
  size_t symlinks_skipped = 0;  // found in the walk and not followed
  platform::Folding folding;    // of the output directory's file system
};

// Reports a planning failure that does not stop the batch ("cannot read
// DIR: ...", "... not a regular file"), or a notice (a symlink skipped).
using Report = std::function<void(const std::string& text, bool failure)>;

// Makes the plan. Returns true, or false with `error` when the batch cannot
// be done as asked (a bad manifest row, colliding outputs): then nothing
// may be written.
bool make(const Settings& settings, Plan& plan, const Report& report, std::string& error);

// The folded spelling of `name` under which a file system that folds case
// or normalisation forms stores it: two names with one key are one file.
std::string folded(const std::string& name, const platform::Folding& folding);

}  // namespace plan

#endif  // MASKJPEG_TOOLS_PLAN_H
