#include "progress.h"

#include <cstdio>

namespace progress {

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

void Reporter::message(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  clear_line();
  std::fprintf(stderr, "maskjpeg: %s\n", text.c_str());
  std::fflush(stderr);
}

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
  std::fprintf(stderr, "\r%s", line.c_str());
  if (line.size() < shown_) std::fprintf(stderr, "%*s", static_cast<int>(shown_ - line.size()), "");
  std::fflush(stderr);
  shown_ = line.size() > shown_ ? line.size() : shown_;
}

void Reporter::clear_line() {
  if (shown_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
  std::fflush(stderr);
  shown_ = 0;
}

}  // namespace progress
