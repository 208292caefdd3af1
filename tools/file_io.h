// The CLI's file handling, shared by the one-file commands and the batch:
// every failure comes back as a message naming the file and the system's
// reason, never as an exception, and the caller decides where it goes.
#ifndef MASKJPEG_TOOLS_FILE_IO_H
#define MASKJPEG_TOOLS_FILE_IO_H

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace file_io {

// "cannot <what> <path>: <reason>"
std::string io_error(const char* what, const std::string& path, int error);

// Reads a whole payload for the library, whose lengths are 32-bit: at most
// INT32_MAX bytes are kept, so a larger file costs no more memory than
// that. "-" is standard input.
bool read_payload(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Writes `size` bytes to `file`; the error names `path`.
bool write_bytes(std::FILE* file, const std::string& path, const uint8_t* data, size_t size,
                 std::string& error);

// Writes a width x height image in libpng's simplified `format` to `file`.
bool write_png(std::FILE* file, const std::string& path, const uint8_t* pixels, int32_t width,
               int32_t height, png_uint_32 format, std::string& error);

// Flushes and closes `file` (standard output is flushed only), reporting a
// write that failed: a full disk shows only here, when the buffered bytes
// go out. With `sync`, the bytes are also on the disk before it returns.
bool close_output(std::FILE* file, const std::string& path, bool sync, std::string& error);

}  // namespace file_io

#endif  // MASKJPEG_TOOLS_FILE_IO_H
