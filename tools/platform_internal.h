// What platform.cpp shares with the file of each platform,
// platform_posix.cpp or platform_windows.cpp, whichever the build compiles.
#ifndef MASKJPEG_TOOLS_PLATFORM_INTERNAL_H
#define MASKJPEG_TOOLS_PLATFORM_INTERNAL_H

#include <csignal>
#include <cstdio>
#include <string>

namespace platform {
namespace internal {

// What joins a directory and a name: \ on Windows, where a path of the
// \\?\ form takes no /.
extern const char kSeparator;

// `name` in `dir`, with no separator added after one `dir` ends in.
std::string joined(const std::string& dir, const std::string& name);

// A temporary file's name: ".maskjpeg-tmp-<pid>-<suffix>".
std::string temp_name(unsigned long pid, const std::string& suffix);

// The pid a temporary name carries: "...maskjpeg-tmp-<pid>-<rest>"; 0 if none.
unsigned long temp_owner(const std::string& name);

// The signal caught, or 0: set by the platform's handler, read by
// interrupted().
extern volatile std::sig_atomic_t caught_signal;

// Puts what was written to `file` (already flushed) on the disk: 0 or the
// errno of what failed.
int sync_file(std::FILE* file);

}  // namespace internal
}  // namespace platform

#endif  // MASKJPEG_TOOLS_PLATFORM_INTERNAL_H
