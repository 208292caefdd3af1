#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <filesystem>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

constexpr char kTempTag[] = "maskjpeg-tmp-";

std::string temp_name(unsigned long pid, const std::string& suffix) {
  return std::string(".") + kTempTag + std::to_string(pid) + "-" + suffix;
}

std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  return last == '/' || last == '\\' ? dir + name : dir + "/" + name;
}

// The pid a temporary name carries: "...maskjpeg-tmp-<pid>-<rest>"; 0 if none.
unsigned long temp_owner(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return 0;
  const size_t tag = name.rfind(kTempTag);
  if (tag == std::string::npos) return 0;
  unsigned long pid = 0;
  size_t i = tag + sizeof kTempTag - 1;
  const size_t digits = i;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i - digits < 10; ++i) {
    pid = pid * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  return i > digits && i < name.size() && name[i] == '-' ? pid : 0;
}

volatile std::sig_atomic_t caught_signal = 0;

}  // namespace

#if defined(_WIN32)

namespace fs = std::filesystem;

Type type_of(const std::string& path, bool follow, FileId* id, int& error) {
  std::error_code ec;
  const fs::path p = fs::u8path(path);
  const fs::file_status st = follow ? fs::status(p, ec) : fs::symlink_status(p, ec);
  error = 0;
  if (ec || !fs::exists(st)) {
    if (ec && ec != std::errc::no_such_file_or_directory) error = ec.value();
    return Type::kMissing;
  }
  if (id != nullptr) {
    *id = FileId();
    HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                           nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
      id->device = info.dwVolumeSerialNumber;
      id->inode = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (fs::is_symlink(st)) return Type::kSymlink;
  if (fs::is_regular_file(st)) return Type::kRegular;
  if (fs::is_directory(st)) return Type::kDirectory;
  return Type::kOther;
}

Input::~Input() {
  if (fd >= 0) _close(fd);
}

bool Input::read_exactly(uint8_t* data, size_t n) {
  size_t got = 0;
  while (got < n) {
    const unsigned chunk = n - got < (1u << 30) ? static_cast<unsigned>(n - got) : 1u << 30;
    const int r = _read(fd, data + got, chunk);
    if (r < 0) return false;
    if (r == 0) {
      errno = EIO;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

bool open_input(const std::string& path, bool follow, Input& input, std::string& why) {
  int error = 0;
  const Type type = type_of(path, follow, &input.id, error);
  if (type == Type::kSymlink) {
    why = "is a symbolic link";
    return false;
  }
  if (type != Type::kRegular) {
    why = type == Type::kMissing ? std::strerror(error != 0 ? error : ENOENT) : "not a regular file";
    return false;
  }
  input.fd = _wopen(fs::u8path(path).c_str(), _O_RDONLY | _O_BINARY);
  if (input.fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct _stat64 st;
  if (_fstat64(input.fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    why = "not a regular file";
    return false;
  }
  input.size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool create_temp(const std::string& dir, uint64_t n, TempFile& temp, int& error) {
  temp.path = joined(dir, temp_name(process_id(), std::to_string(n)));
  const int fd = _wopen(fs::u8path(temp.path).c_str(),
                        _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    error = errno;
    return false;
  }
  temp.file = _fdopen(fd, "wb");
  if (temp.file == nullptr) {
    error = errno;
    _close(fd);
    _wremove(fs::u8path(temp.path).c_str());
    return false;
  }
  return true;
}

bool is_stale_temp(const std::string&, const std::string& name) {
  const unsigned long pid = temp_owner(name);
  if (pid == 0 || pid == process_id()) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return !running;
}

Commit commit(const std::string& temp, const std::string& out, bool replace, int& error) {
  const fs::path from = fs::u8path(temp), to = fs::u8path(out);
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(from.c_str(), to.c_str(), flags)) return Commit::kDone;
  const DWORD last = GetLastError();
  _wremove(from.c_str());
  if (last == ERROR_ALREADY_EXISTS || last == ERROR_FILE_EXISTS) return Commit::kExists;
  error = last == ERROR_DISK_FULL ? ENOSPC : last == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return Commit::kFailed;
}

void sync_directory(const std::string&) {}

Folding probe_folding(const std::string& dir) {
  // NTFS and FAT compare names without case; neither normalises them.
  (void)dir;
  Folding f;
  f.case_ = true;
  return f;
}

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

unsigned long process_id() { return static_cast<unsigned long>(_getpid()); }

namespace {
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (caught_signal != 0) return FALSE;  // a second one ends the process
  caught_signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
  return TRUE;
}
}  // namespace

void catch_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }
void report_broken_pipes() {}
void block_interrupts_in_new_threads() {}
void restore_signals() {}

#else  // POSIX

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

Type type_of(const std::string& path, bool follow, FileId* id, int& error) {
  struct stat st;
  error = 0;
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
    if (errno != ENOENT) error = errno;
    return Type::kMissing;
  }
  if (id != nullptr) *id = id_of(st);
  if (S_ISLNK(st.st_mode)) return Type::kSymlink;
  if (S_ISREG(st.st_mode)) return Type::kRegular;
  if (S_ISDIR(st.st_mode)) return Type::kDirectory;
  return Type::kOther;
}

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
  } probes[] = {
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

void report_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void block_interrupts_in_new_threads() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &saved_mask);
}

void restore_signals() { pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr); }

#endif

int interrupted() { return caught_signal; }

int close_file(std::FILE* file, bool sync) {
  int failure = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  if (std::fflush(file) != 0 && failure == 0) failure = errno;
#if defined(_WIN32)
  if (sync && failure == 0 && _commit(_fileno(file)) != 0) failure = errno;
#else
  if (sync && failure == 0 && fsync(fileno(file)) != 0) failure = errno;
#endif
  if (file != stdout && std::fclose(file) != 0 && failure == 0) failure = errno;
  return failure;
}

}  // namespace platform
