// What the batch says while it runs: one message a line on standard error,
// and on a terminal a progress line kept below them.
#ifndef MASKJPEG_TOOLS_PROGRESS_H
#define MASKJPEG_TOOLS_PROGRESS_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace progress {

class Reporter {
 public:
  // `line`: whether to keep a progress line (standard error is a terminal
  // and the run is not quiet).
  explicit Reporter(bool line) : line_(line) {}

  // "maskjpeg: <text>"; names in `text` are quoted by whoever wrote it.
  void message(const std::string& text);

  // Replaces the progress line: files done of all, the megabytes converted,
  // their rate and the time left for the bytes still to convert.
  void update(size_t done, size_t total, uint64_t bytes, uint64_t total_bytes, double seconds);

  // Ends the progress line, leaving the cursor at the start of an empty line.
  void finish();

 private:
  void show(const std::string& line);
  void clear_line();

  bool line_;
  std::mutex mutex_;
  size_t shown_ = 0;
};

std::string megabytes(uint64_t bytes);
std::string clock_time(double seconds);

}  // namespace progress

#endif  // MASKJPEG_TOOLS_PROGRESS_H
