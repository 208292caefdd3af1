// The platform layer on POSIX systems.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform.h"
#include "platform_internal.h"

namespace platform {
namespace internal {
extern const char kSeparator = '/';
}  // namespace internal

using internal::caught_signal;
using internal::joined;
using internal::temp_name;
using internal::temp_owner;

namespace {

sigset_t saved_mask;

extern "C" void on_signal(int signal) {
  caught_signal = signal;  // the handler was reset: a second signal ends the process
}

FileId id_of(const struct stat& st) {
  FileId id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  return id;
}

}  // namespace

Type type_of(const std::string& path, bool follow, FileId* id, int& error, uint64_t* size) {
  struct stat st;
  error = 0;
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
    if (errno != ENOENT) error = errno;
    return Type::kMissing;
  }
  if (id != nullptr) *id = id_of(st);
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  if (S_ISLNK(st.st_mode)) return Type::kSymlink;
  if (S_ISREG(st.st_mode)) return Type::kRegular;
  if (S_ISDIR(st.st_mode)) return Type::kDirectory;
  return Type::kOther;
}

bool list_directory(const std::string& dir, std::vector<std::string>& names, int& error) {
  names.clear();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  error = ec.value();
  return !ec;
}

int make_directory(const std::string& path, bool parents) {
  std::error_code ec;
  if (parents) {
    std::filesystem::create_directories(path, ec);
  } else {
    std::filesystem::create_directory(path, ec);
  }
  return ec.value();
}

void remove_file(const std::string& path) { unlink(path.c_str()); }

std::FILE* open_device(const std::string& path, int& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) error = errno;
  return file;
}

std::string reserved_name(const std::string&) { return std::string(); }

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void prepare_streams() {}

bool shows(uint32_t) { return true; }

Input::~Input() {
  if (fd >= 0) close(fd);
}

bool Input::read_exactly(uint8_t* data, size_t n) {
  size_t got = 0;
  while (got < n) {
    const size_t chunk = n - got < (size_t{1} << 30) ? n - got : size_t{1} << 30;
    const ssize_t r = read(fd, data + got, chunk);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) {
      errno = EIO;  // the file shrank after it was sized
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

bool open_input(const std::string& path, bool follow, Input& input, std::string& why) {
  // The type is looked at before the open, so that nothing but a regular
  // file is ever opened, and again on the open file, in case the path was
  // swapped meanwhile. O_NONBLOCK keeps even that open from waiting on a
  // FIFO; O_NOFOLLOW refuses a symlink put in place meanwhile.
  int error = 0;
  const Type type = type_of(path, follow, nullptr, error);
  if (type == Type::kSymlink) {
    why = "is a symbolic link";
    return false;
  }
  if (type != Type::kRegular) {
    why = type == Type::kMissing ? std::strerror(error != 0 ? error : ENOENT) : "not a regular file";
    return false;
  }
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  const int fd = open(path.c_str(), flags);
  if (fd < 0) {
    why = !follow && errno == ELOOP ? "is a symbolic link" : std::strerror(errno);
    return false;
  }
  input.fd = fd;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  input.size = static_cast<uint64_t>(st.st_size);
  input.id = id_of(st);
  return true;
}

bool create_temp(const std::string& dir, uint64_t n, TempFile& temp, int& error) {
  temp.path = joined(dir, temp_name(process_id(), std::to_string(n)));
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(temp.path.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST) {
    // A name with this process's pid and a number it has not used yet was
    // left by a process that had the same pid and is gone.
    unlink(temp.path.c_str());
    fd = open(temp.path.c_str(), flags, 0666);
  }
  if (fd < 0) {
    error = errno;
    return false;
  }
  temp.file = fdopen(fd, "wb");
  if (temp.file == nullptr) {
    error = errno;
    close(fd);
    unlink(temp.path.c_str());
    return false;
  }
  return true;
}

bool is_stale_temp(const std::string&, const std::string& name) {
  const unsigned long pid = temp_owner(name);
  if (pid == 0 || pid == process_id() || pid > static_cast<unsigned long>(INT32_MAX)) return false;
  // A live process, ours or another user's, keeps its files.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

Commit commit(const std::string& temp, const std::string& out, bool replace, int& error) {
  if (replace) {
    if (rename(temp.c_str(), out.c_str()) == 0) return Commit::kDone;
  } else {
    // A hard link, unlike a rename, fails on an existing name.
    if (link(temp.c_str(), out.c_str()) == 0) {
      unlink(temp.c_str());
      return Commit::kDone;
    }
    if (errno == EPERM || errno == ENOTSUP || errno == EXDEV || errno == EMLINK) {
      // A file system without hard links: a rename after a check, which
      // leaves a moment in which another writer's file could be replaced.
      struct stat st;
      if (lstat(out.c_str(), &st) != 0 && errno == ENOENT && rename(temp.c_str(), out.c_str()) == 0) {
        return Commit::kDone;
      }
      if (lstat(out.c_str(), &st) == 0) errno = EEXIST;
    }
  }
  error = errno;
  unlink(temp.c_str());
  return error == EEXIST ? Commit::kExists : Commit::kFailed;
}

void sync_directory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

Folding probe_folding(const std::string& dir) {
  Folding f;
  const unsigned long pid = process_id();
  struct Probe {
    const char* made;
    const char* looked_up;
    bool Folding::*result;
  } const probes[] = {
      {"probe-A", "probe-a", &Folding::case_},
      // U+00E9 composed, looked up as e + U+0301
      {"probe-\xC3\xA9", "probe-e\xCC\x81", &Folding::unicode},
  };
  for (const Probe& p : probes) {
    const std::string made = joined(dir, temp_name(pid, p.made));
    const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    struct stat a, b;
    if (fstat(fd, &a) == 0 && lstat(joined(dir, temp_name(pid, p.looked_up)).c_str(), &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
      f.*p.result = true;
    }
    close(fd);
    unlink(made.c_str());
  }
  return f;
}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

void catch_interrupts() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// (SIG_IGN for SIGPIPE cannot be refused.)
void report_broken_pipes() { (void)std::signal(SIGPIPE, SIG_IGN); }

void block_interrupts_in_new_threads() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &saved_mask);
}

void restore_signals() { pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr); }

namespace internal {
int sync_file(std::FILE* file) { return fsync(fileno(file)) != 0 ? errno : 0; }
}  // namespace internal

}  // namespace platform
