#include "file_io.h"

#include <cerrno>
#include <climits>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace file_io {

std::string io_error(const char* what, const std::string& path, int error) {
  return std::string("cannot ") + what + " " + path + ": " + std::strerror(error);
}

bool read_payload(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  const bool stdin_ = path == "-";
  std::FILE* file = stdin_ ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = io_error("read", path, errno);
    return false;
  }
  bytes.clear();
  // One read of the whole file when its size is known up front (a regular
  // file), in chunks otherwise; either way the loop stops once the payload
  // passes the library's 32-bit length.
  constexpr size_t kLimit = static_cast<size_t>(INT32_MAX);
  if (!stdin_ && std::fseek(file, 0, SEEK_END) == 0) {
    const long end = std::ftell(file);
    if (end > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
      bytes.reserve(static_cast<unsigned long>(end) < kLimit ? static_cast<size_t>(end) + 1
                                                             : kLimit + 1);
    } else {
      std::rewind(file);
    }
  }
  uint8_t chunk[1 << 16];
  size_t got = 0;
  while (bytes.size() <= kLimit && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  const int read_error = std::ferror(file) ? errno : 0;
  if (!stdin_) std::fclose(file);
  if (read_error != 0) {
    error = io_error("read", path, read_error);
    return false;
  }
  if (bytes.size() > kLimit) {
    bytes.clear();
    bytes.shrink_to_fit();
    error = path + " is too large for a payload (2 GiB at most)";
    return false;
  }
  return true;
}

bool write_bytes(std::FILE* file, const std::string& path, const uint8_t* data, size_t size,
                 std::string& error) {
  errno = 0;
  if (std::fwrite(data, 1, size, file) == size) return true;
  error = io_error("write", path, errno != 0 ? errno : EIO);
  return false;
}

bool write_png(std::FILE* file, const std::string& path, const uint8_t* pixels, int32_t width,
               int32_t height, png_uint_32 format, std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  errno = 0;
  const int ok = png_image_write_to_stdio(&image, file, 0, pixels, 0, nullptr);
  const int write_error = errno;
  if (!ok) {
    // A failed write of the file has a system reason; anything else is
    // libpng's own.
    error = write_error != 0 ? io_error("write", path, write_error)
                             : "cannot write " + path + ": " + image.message;
  }
  png_image_free(&image);
  return ok != 0;
}

bool close_output(std::FILE* file, const std::string& path, bool sync, std::string& error) {
  int failure = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  if (std::fflush(file) != 0 && failure == 0) failure = errno;
#if defined(_WIN32)
  if (sync && failure == 0 && _commit(_fileno(file)) != 0) failure = errno;
#else
  if (sync && failure == 0 && fsync(fileno(file)) != 0) failure = errno;
#endif
  if (file != stdout && std::fclose(file) != 0 && failure == 0) failure = errno;
  if (failure != 0) error = io_error("write", path, failure);
  return failure == 0;
}

}  // namespace file_io
