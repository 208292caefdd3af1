#include "progress.h"

#include <cmath>
#include <cstdio>

namespace progress {

// Progress goes to standard error, where a line that cannot be written has
// nowhere else to go: the writes' results are discarded ((void)), as are
// those of snprintf into buffers the texts fit.
std::string megabytes(uint64_t bytes) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string clock_time(double seconds) {
  const long s = std::lround(seconds);
  char text[32];
  if (s >= 3600) {
    (void)std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    (void)std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

void Reporter::message(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  clear_line();
  (void)std::fprintf(stderr, "maskjpeg: %s\n", text.c_str());
  (void)std::fflush(stderr);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): done before total, for files and bytes
void Reporter::update(size_t done, size_t total, uint64_t bytes, uint64_t total_bytes,
                      double seconds) {
  if (!line_) return;
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  std::string line = std::to_string(done) + "/" + std::to_string(total) + " files, " +
                     megabytes(bytes) + ", " + megabytes(static_cast<uint64_t>(rate)) + "/s, ";
  const uint64_t left = total_bytes > bytes ? total_bytes - bytes : 0;
  line += rate > 0 ? clock_time(static_cast<double>(left) / rate) + " left" : "--:-- left";
  show(line);
}

void Reporter::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  clear_line();
}

void Reporter::show(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  (void)std::fprintf(stderr, "\r%s", line.c_str());
  if (line.size() < shown_)
    (void)std::fprintf(stderr, "%*s", static_cast<int>(shown_ - line.size()), "");
  (void)std::fflush(stderr);
  shown_ = line.size() > shown_ ? line.size() : shown_;
}

void Reporter::clear_line() {
  if (shown_ == 0) return;
  (void)std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
  (void)std::fflush(stderr);
  shown_ = 0;
}

}  // namespace progress
