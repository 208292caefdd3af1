/*
 * Reads payloads and writes outputs for the CLI, turning each failure into a message instead of an
 * exception. read_payload hands "-" to read_stdin and other paths to platform::open_input.
 * write_output takes a Writer callback, such as write_bytes or write_png. Except for "-" and
 * devices, it has the callback fill a temporary file in the target's directory, closes that file,
 * then commits it onto the target. flush_stdout is the final check that standard output received
 * everything.
 */
#include "file_io.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform.h"
#include "text.h"

namespace file_io {

std::string io_error(const char* what, const std::string& path, int error) {
  return std::string("cannot ") + what + " " + text::quote(path) + ": " + std::strerror(error);
}

namespace {

// The loop goes on while the buffer is at most `limit`, so a stream of exactly `limit` bytes reads
// once more, gets 0 at end of file, and is accepted. With a 100-byte limit and a 150-byte stream,
// one read gets all 150 bytes and the check below refuses them.
bool read_stdin(size_t limit, std::vector<uint8_t>& bytes, std::string& error) {
  uint8_t chunk[1 << 16];
  size_t got = 0;
  // Stops once the payload passes the limit, so a larger stream costs no
  // more memory than that.
  while (bytes.size() <= limit && (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  if (std::ferror(stdin)) {
    // When the stream error leaves errno at 0, EIO supplies the reason text.
    error = io_error("read", "-", errno != 0 ? errno : EIO);
    return false;
  }
  if (bytes.size() > limit) {
    bytes.clear();
    bytes.shrink_to_fit();
    error = "standard input is too large for a payload (" + std::to_string(limit) +
            " bytes at most)";
    return false;
  }
  return true;
}

}  // namespace

bool read_payload(const std::string& path, bool follow, size_t limit, std::vector<uint8_t>& bytes,
                  std::string& error) {
  bytes.clear();
  if (path == "-") return read_stdin(limit, bytes, error);
  platform::Input input;
  std::string why;
  if (!platform::open_input(path, follow, input, why)) {
    error = "cannot read " + text::quote(path) + ": " + why;
    return false;
  }
  if (input.size > limit) {
    error = text::quote(path) + " is too large for a payload (" + std::to_string(input.size) +
            " bytes; " + std::to_string(limit) + " at most)";
    return false;
  }
  bytes.resize(static_cast<size_t>(input.size));
  if (!input.read_exactly(bytes.data(), bytes.size())) {
    error = io_error("read", path, errno != 0 ? errno : EIO);
    bytes.clear();
    return false;
  }
  return true;
}

bool write_bytes(std::FILE* file, const std::string& path, const uint8_t* data, size_t size,
                 std::string& error) {
  // errno is cleared so that a nonzero value afterwards comes from this write; a short write with
  // errno still 0 is reported as EIO.
  errno = 0;
  if (std::fwrite(data, 1, size, file) == size) return true;
  error = io_error("write", path, errno != 0 ? errno : EIO);
  return false;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): width, then height, as in the API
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
  // errno is saved at once, before png_image_free can change it.
  const int write_error = errno;
  if (!ok) {
    // A failed write of the file has a system reason; anything else is
    // libpng's own.
    error = write_error != 0 ? io_error("write", path, write_error)
                             : "cannot write " + text::quote(path) + ": " + image.message;
  }
  png_image_free(&image);
  return ok != 0;
}

bool write_output(const std::string& path, const Writer& write, std::string& error) {
  if (path == "-") {
    if (platform::is_terminal(stdout)) {
      error = "not writing binary data to a terminal: redirect standard output, or name a file";
      return false;
    }
    return write(stdout, error);
  }
  namespace fs = std::filesystem;
  const std::string reserved = platform::reserved_name(path);
  if (!reserved.empty()) {
    error = "cannot write " + text::quote(path) + ": " + reserved;
    return false;
  }
  int type_error = 0;
  platform::FileId id;
  std::string target = path;
  // A directory is refused and a device is written directly; every other type continues below
  // through a temporary file, and only a regular file changes `target`.
  switch (platform::type_of(path, true, &id, type_error)) {
    case platform::Type::kDirectory:
      error = io_error("write", path, EISDIR);
      return false;
    case platform::Type::kOther: {
      // A FIFO or a device (/dev/null, a terminal named by path) takes the
      // bytes as they come; there is nothing to replace.
      int open_error = 0;
      std::FILE* file = platform::open_device(path, open_error);
      if (file == nullptr) {
        error = io_error("write", path, open_error);
        return false;
      }
      const bool written = write(file, error);
      const int closed = platform::close_file(file, false);
      if (written && closed != 0) error = io_error("write", path, closed);
      return written && closed == 0;
    }
    case platform::Type::kRegular: {
      // Through a symlink, the file it leads to is the one replaced.
      std::error_code ec;
      const fs::path resolved = fs::canonical(fs::u8path(path), ec);
      if (!ec) target = resolved.u8string();
      break;
    }
    default:
      break;
  }
  // The temporary file is made in the target's directory. A bare name like out.png has an empty
  // parent, which becomes ".".
  std::string dir = fs::u8path(target).parent_path().u8string();
  if (dir.empty()) dir = ".";
  platform::TempFile temp;
  int create_error = 0;
  if (!platform::create_temp(dir, 0, temp, create_error)) {
    error = io_error("write", path, create_error);
    return false;
  }
  const bool written = write(temp.file, error);
  // The file is closed even after a failed write, so that it can then be removed. A close error
  // replaces the message only when the write succeeded, so the writer's own reason is kept
  // otherwise.
  const int closed = platform::close_file(temp.file, true);
  if (!written || closed != 0) {
    if (written) error = io_error("write", path, closed);
    platform::remove_file(temp.path);
    return false;
  }
  int commit_error = 0;
  if (platform::commit(temp.path, target, true, commit_error) != platform::Commit::kDone) {
    error = io_error("write", path, commit_error);
    return false;
  }
  // The directory sync's result is not checked; the output is already in place once commit returns
  // kDone.
  platform::sync_directory(dir);
  return true;
}

bool flush_stdout(std::string& error) {
  errno = 0;
  // ferror also catches an error left by an earlier write that fflush itself did not hit.
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (failed) {
    error = std::string("write error on standard output: ") +
            std::strerror(errno != 0 ? errno : EIO);
  }
  return !failed;
}

}  // namespace file_io
