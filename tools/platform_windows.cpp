// The platform layer on Windows: the wide-character calls, with paths
// turned from UTF-8 and errors turned into errno values.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>

#include "platform.h"
#include "platform_internal.h"

namespace platform {
namespace internal {
extern const char kSeparator = '\\';
}  // namespace internal

using internal::caught_signal;
using internal::joined;
using internal::temp_name;
using internal::temp_owner;

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  return w;
}

std::string narrow(const wchar_t* w, size_t size) {
  if (size == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), &s[0], n, nullptr, nullptr);
  return s;
}

// The path as the wide calls take it. A path whose absolute form passes
// MAX_PATH (248 characters for a directory) is given in that form with the
// \\?\ prefix (\\?\UNC\ for a share), which lifts the limit, whatever
// the long-path setting of the machine; other paths keep their spelling,
// so that relative paths and device names mean what they always do.
std::wstring long_form(const std::string& path) {
  std::wstring w = wide(path);
  if (w.empty() || w.rfind(L"\\\\?\\", 0) == 0) return w;
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
  if (got == 0 || got >= n || got < 248) return w;
  full.resize(got);
  if (full.rfind(L"\\\\.\\", 0) == 0) return w;  // a device
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The errno closest to a Windows error, for messages worded as on POSIX.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_ALREADY_EXISTS: case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME: case ERROR_BAD_PATHNAME:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A symbolic link or a junction; other reparse points (cloud files,
// deduplicated files) are the files they stand for.
bool is_link(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// What an open handle is: anything but a file or directory on a disk (a
// console, NUL, a pipe) is kOther.
Type describe(HANDLE h, bool follow, FileId* id, uint64_t* size) {
  if (GetFileType(h) != FILE_TYPE_DISK) return Type::kOther;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return Type::kOther;
  if (id != nullptr) {
    id->device = info.dwVolumeSerialNumber;
    id->inode = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  }
  if (size != nullptr) *size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  if (!follow && is_link(h)) return Type::kSymlink;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Type::kDirectory;
  return Type::kRegular;
}

UINT message_code_page = CP_UTF8;
UINT saved_code_page = 0;

void restore_code_page() {
  if (saved_code_page != 0) SetConsoleOutputCP(saved_code_page);
}

}  // namespace

Type type_of(const std::string& path, bool follow, FileId* id, int& error, uint64_t* size) {
  error = 0;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(long_form(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD last = GetLastError();
    if (last != ERROR_FILE_NOT_FOUND && last != ERROR_PATH_NOT_FOUND) error = errno_of(last);
    return Type::kMissing;
  }
  const Type type = describe(h, follow, id, size);
  CloseHandle(h);
  return type;
}

bool list_directory(const std::string& dir, std::vector<std::string>& names, int& error) {
  names.clear();
  WIN32_FIND_DATAW data;
  const std::string pattern = dir.empty() ? "*" : dir.back() == '/' || dir.back() == '\\'
                                                      ? dir + "*" : dir + "\\*";
  HANDLE h = FindFirstFileExW(long_form(pattern).c_str(), FindExInfoBasic, &data,
                              FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD last = GetLastError();
    if (last == ERROR_FILE_NOT_FOUND) return true;  // no entry at all
    error = errno_of(last);
    return false;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name.data(), name.size()));
  } while (FindNextFileW(h, &data));
  const DWORD last = GetLastError();
  FindClose(h);
  if (last != ERROR_NO_MORE_FILES) {
    error = errno_of(last);
    return false;
  }
  return true;
}

int make_directory(const std::string& path, bool parents) {
  int error = 0;
  const Type type = type_of(path, true, nullptr, error);
  if (type == Type::kDirectory) return 0;
  if (type != Type::kMissing) return EEXIST;
  if (error != 0) return error;
  if (parents) {
    const fs::path p = fs::u8path(path);
    const fs::path parent = p.parent_path();
    if (!parent.empty() && parent != p && p.has_relative_path()) {
      const int parent_error = make_directory(parent.u8string(), true);
      // A parent that exists and is no directory (a file, NUL).
      if (parent_error != 0) return parent_error == EEXIST ? ENOTDIR : parent_error;
    }
  }
  if (CreateDirectoryW(long_form(path).c_str(), nullptr)) return 0;
  const DWORD last = GetLastError();
  if (last == ERROR_ALREADY_EXISTS && type_of(path, true, nullptr, error) == Type::kDirectory) return 0;
  return errno_of(last);
}

void remove_file(const std::string& path) { DeleteFileW(long_form(path).c_str()); }

std::FILE* open_device(const std::string& path, int& error) {
  std::FILE* file = _wfopen(wide(path).c_str(), L"wb");
  if (file == nullptr) error = errno;
  return file;
}

std::string reserved_name(const std::string& path) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    // The device is named by what comes before the first dot, trailing
    // blanks dropped: "aux.jpg" and "NUL .png" open the device too.
    std::string stem = path.substr(start, std::min(path.find('.', start), end) - start);
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::string upper = stem;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    bool device = false;
    for (const char* d : kDevices) device = device || upper == d;
    if (upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
        upper[3] >= '1' && upper[3] <= '9') {
      device = true;
    }
    if (device) {
      return "\"" + path.substr(start, end - start) + "\" names the device " + upper +
             " on Windows, not a file";
    }
    start = end + 1;
  }
  return std::string();
}

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wargv == nullptr) {
    args.assign(argv, argv + argc);
    return args;
  }
  for (int i = 0; i < count; ++i) args.push_back(narrow(wargv[i], std::wcslen(wargv[i])));
  LocalFree(wargv);
  return args;
}

void prepare_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  DWORD mode = 0;
  const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
                       GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
  const UINT page = console ? GetConsoleOutputCP() : 0;
  if (page == 0 || page == CP_UTF8) return;
  message_code_page = page;
  if (SetConsoleOutputCP(CP_UTF8)) {
    saved_code_page = page;
    std::atexit(restore_code_page);
  }
}

bool shows(uint32_t code_point) {
  if (message_code_page == CP_UTF8 || code_point < 0x80) return true;
  wchar_t w[2];
  int n = 1;
  if (code_point >= 0x10000) {
    w[0] = static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10));
    w[1] = static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    n = 2;
  } else {
    w[0] = static_cast<wchar_t>(code_point);
  }
  char out[8];
  BOOL defaulted = FALSE;
  const int got = WideCharToMultiByte(message_code_page, WC_NO_BEST_FIT_CHARS, w, n, out,
                                      sizeof out, nullptr, &defaulted);
  return got > 0 && !defaulted;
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
      errno = EIO;  // the file shrank after it was sized
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

bool open_input(const std::string& path, bool follow, Input& input, std::string& why) {
  // As on POSIX: the type looked at before the open, so that a device is
  // never opened for reading, and again on the open handle.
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
  HANDLE h = CreateFileW(long_form(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = std::strerror(errno_of(GetLastError()));
    return false;
  }
  const Type opened = describe(h, follow, &input.id, &input.size);
  if (opened != Type::kRegular) {
    CloseHandle(h);
    why = opened == Type::kSymlink ? "is a symbolic link" : "not a regular file";
    return false;
  }
  input.fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (input.fd < 0) {
    CloseHandle(h);
    why = std::strerror(EMFILE);
    return false;
  }
  return true;
}

bool create_temp(const std::string& dir, uint64_t n, TempFile& temp, int& error) {
  temp.path = joined(dir, temp_name(process_id(), std::to_string(n)));
  const std::wstring name = long_form(temp.path);
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    // Left by a process that had this pid and is gone.
    DeleteFileW(name.c_str());
    h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    error = errno_of(GetLastError());
    return false;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  temp.file = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (temp.file == nullptr) {
    error = EMFILE;
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(h);
    }
    DeleteFileW(name.c_str());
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
  const std::wstring from = long_form(temp), to = long_form(out);
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name,
  // as a hard link does on POSIX; with it, the name is replaced in one
  // step. MOVEFILE_WRITE_THROUGH returns once the move is on the disk.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  // Replacing a name that another process holds open, or is replacing at
  // the same moment (another run over the same out-dir with --force), is
  // refused for that moment with ERROR_ACCESS_DENIED or a sharing
  // violation; the move is tried again for about half a second before it
  // counts as failed.
  DWORD last = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return Commit::kDone;
    last = GetLastError();
    const bool held = last == ERROR_ACCESS_DENIED || last == ERROR_SHARING_VIOLATION ||
                      last == ERROR_LOCK_VIOLATION;
    if (!replace || !held) break;
    Sleep(attempt < 10 ? 1 : 10);
  }
  DeleteFileW(from.c_str());
  if (!replace && (last == ERROR_ALREADY_EXISTS || last == ERROR_FILE_EXISTS)) return Commit::kExists;
  error = errno_of(last);
  return Commit::kFailed;
}

void sync_directory(const std::string&) {}

Folding probe_folding(const std::string& dir) {
  // NTFS folds case (unless a directory is marked case-sensitive), and
  // normalises no names; found as on POSIX, by looking a new file up
  // under its other spelling.
  Folding f;
  const unsigned long pid = process_id();
  struct Probe {
    const char* made;
    const char* looked_up;
    bool Folding::*result;
  } probes[] = {
      {"probe-A", "probe-a", &Folding::case_},
      {"probe-\xC3\xA9", "probe-e\xCC\x81", &Folding::unicode},
  };
  for (const Probe& p : probes) {
    const std::string made = joined(dir, temp_name(pid, p.made));
    HANDLE h = CreateFileW(long_form(made).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    FileId a, b;
    int error = 0;
    if (describe(h, true, &a, nullptr) == Type::kRegular &&
        type_of(joined(dir, temp_name(pid, p.looked_up)), false, &b, error) == Type::kRegular &&
        a == b) {
      f.*p.result = true;
    }
    CloseHandle(h);
  }
  return f;
}

// A console; _isatty() would also take NUL and any other character device.
bool is_terminal(std::FILE* stream) {
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode) != 0;
}

unsigned long process_id() { return static_cast<unsigned long>(_getpid()); }

namespace {
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (caught_signal != 0) return FALSE;  // a second one ends the process
      caught_signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: it waits for the run to clean
      // up and exit (Windows allows a few seconds).
      caught_signal = SIGTERM;
      Sleep(20000);
      return TRUE;
    default:
      return FALSE;
  }
}
}  // namespace

void catch_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }
void report_broken_pipes() {}
void block_interrupts_in_new_threads() {}
void restore_signals() {}

namespace internal {
int sync_file(std::FILE* file) {
  return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))
             ? 0 : errno_of(GetLastError());
}
}  // namespace internal

}  // namespace platform
