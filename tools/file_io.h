// How the CLI reads a payload and writes an output, for the one-file
// commands and the batch alike: every failure comes back as a message
// naming the file (quoted for a terminal) and the system's reason, never
// as an exception, and the caller decides where it goes.
#ifndef MASKJPEG_TOOLS_FILE_IO_H
#define MASKJPEG_TOOLS_FILE_IO_H

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace file_io {

// "cannot <what> <path>: <reason>", the path quoted.
std::string io_error(const char* what, const std::string& path, int error);

// Reads a whole payload of at most `limit` bytes. A file must be a regular
// one (a FIFO or a device is refused without being read or waited on), and
// its size, taken from the open file, is checked against `limit` before a
// byte is read. Unless `follow`, a symlink is refused. "-" is standard
// input, read in chunks up to the limit.
bool read_payload(const std::string& path, bool follow, size_t limit, std::vector<uint8_t>& bytes,
                  std::string& error);

// Writes `size` bytes to `file`; the error names `path`.
bool write_bytes(std::FILE* file, const std::string& path, const uint8_t* data, size_t size,
                 std::string& error);

// Writes a width x height image in libpng's simplified `format` to `file`.
bool write_png(std::FILE* file, const std::string& path, const uint8_t* pixels, int32_t width,
               int32_t height, png_uint_32 format, std::string& error);

// Writes what `write` puts in a file to `path`, the one way every output is
// written: into a temporary file in the output's directory, flushed to the
// disk, then renamed onto `path`. On any failure `path` is as it was and no
// temporary file is left; so `path` may even be the input just read. A
// symlink at `path` is written through (its target replaced); a FIFO or
// device there is written to directly; "-" is standard output, refused
// while it is a terminal. A name Windows keeps for a device (NUL, aux.jpg)
// is refused there.
using Writer = std::function<bool(std::FILE* file, std::string& error)>;
bool write_output(const std::string& path, const Writer& write, std::string& error);

// Flushes standard output and says whether everything written to it
// arrived (a full disk, a closed pipe, /dev/full show only here).
bool flush_stdout(std::string& error);

}  // namespace file_io

#endif  // MASKJPEG_TOOLS_FILE_IO_H
