/*
 * Shared by the POSIX and Windows builds: the temporary names create_temp makes with temp_name,
 * which is_stale_temp reads back with temp_owner; the signal flag both handlers set; and closing
 * an output so that its first failure is the one reported.
 */
#include "platform.h"

#include <cerrno>
#include <string>

#include "platform_internal.h"

namespace platform {
namespace internal {

namespace {
constexpr char kTempTag[] = "maskjpeg-tmp-";
}  // namespace

volatile std::sig_atomic_t caught_signal = 0;

std::string temp_name(unsigned long pid, const std::string& suffix) {
  return std::string(".") + kTempTag + std::to_string(pid) + "-" + suffix;
}

std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  return last == '/' || last == '\\' ? dir + name : dir + kSeparator + name;
}

unsigned long temp_owner(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return 0;
  // The last tag is taken, so the older ".<output>.maskjpeg-tmp-<pid>-<n>" names parse too.
  const size_t tag = name.rfind(kTempTag);
  if (tag == std::string::npos) return 0;
  unsigned long pid = 0;
  size_t i = tag + sizeof kTempTag - 1;
  const size_t digits = i;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i - digits < 10; ++i) {
    pid = pid * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  // ".maskjpeg-tmp-4242-7" gives 4242; ".maskjpeg-tmp-4242" gives 0, with no '-' after the digits.
  return i > digits && i < name.size() && name[i] == '-' ? pid : 0;
}

}  // namespace internal

int interrupted() { return internal::caught_signal; }

int close_file(std::FILE* file, bool sync) {
  // A failed earlier write is reported before anything the flush or sync adds.
  int failure = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  if (std::fflush(file) != 0 && failure == 0) failure = errno;
  if (sync && failure == 0) failure = internal::sync_file(file);
  // Standard output is flushed, maybe synced, and left open.
  if (file != stdout && std::fclose(file) != 0 && failure == 0) failure = errno;
  return failure;
}

}  // namespace platform
