// Every call the CLI makes to the operating system about files, processes
// and terminals. platform_posix.cpp and platform_windows.cpp implement it,
// the build compiling the one of its target beside platform.cpp, which
// holds what they share. The rest of the CLI speaks of paths as UTF-8
// strings (bytes on POSIX) and of errors as errno values.
#ifndef MASKJPEG_TOOLS_PLATFORM_H
#define MASKJPEG_TOOLS_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Which file a path leads to: two paths name the same file exactly when
// their identities are equal, whatever their spelling.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
  bool operator<(const FileId& o) const {
    return device != o.device ? device < o.device : inode < o.inode;
  }
};

enum class Type { kMissing, kRegular, kDirectory, kSymlink, kOther };

// What `path` is; a symlink itself unless `follow` (on Windows a symbolic
// link or a junction, and no other kind of reparse point). On failure
// kMissing, with the reason in `error` (0 when the path does not exist).
// `size`, when given, gets a regular file's size.
Type type_of(const std::string& path, bool follow, FileId* id, int& error,
             uint64_t* size = nullptr);

// The names in `dir` but . and .., in no order; false with `error`.
bool list_directory(const std::string& dir, std::vector<std::string>& names, int& error);

// Makes the directory `path` (with its missing parents when `parents`);
// one that exists already is fine. Returns 0 or the errno of what failed.
int make_directory(const std::string& path, bool parents);

// Removes a file, quietly: the caller has nothing left to say about it.
void remove_file(const std::string& path);

// Opens what is not a regular file (a FIFO, a device) for writing.
std::FILE* open_device(const std::string& path, int& error);

// Empty, or why `path` cannot name an output here: on Windows a component
// that is a device's name (CON, NUL, AUX, PRN, COM1-9, LPT1-9, with any
// extension and in any case) opens that device and not a file.
std::string reserved_name(const std::string& path);

// The command line as UTF-8 strings: argv itself on POSIX; on Windows the
// UTF-16 command line, which holds every name the ANSI code page cannot.
std::vector<std::string> arguments(int argc, char** argv);

// Standard input and output carry bytes unchanged (Windows: binary mode,
// so that a JPEG piped through keeps its bytes and messages end in LF).
// On a Windows console the run's text is written as UTF-8 (the console's
// code page is restored at exit), and names are shown in it only as far as
// the console's own code page has their characters (see shows()).
void prepare_streams();

// Whether messages show the character `code_point` as it is: always on
// POSIX and wherever Windows writes UTF-8 (a file, a pipe); on a Windows
// console, when its code page has the character. text::quote escapes the
// others.
bool shows(uint32_t code_point);

// An input file open for reading: a regular file, its size taken from the
// open file itself.
class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();
  uint64_t size = 0;
  FileId id;
  // Reads exactly `n` bytes; false with errno (EIO if the file shrank).
  bool read_exactly(uint8_t* data, size_t n);
  int fd = -1;
};

// Opens `path` without blocking, whatever it is (a FIFO, a device), and
// keeps it only if it is a regular file: otherwise false with `why`,
// "not a regular file" or the system's reason. Unless `follow`, a path
// whose last component is a symlink is refused as one.
bool open_input(const std::string& path, bool follow, Input& input, std::string& why);

// Temporary output files: ".maskjpeg-tmp-<pid>-<n>" in the output's
// directory, a name of fixed length whatever the output's (so that every
// legal output name can be written), created exclusively and named by
// the process that writes it.
struct TempFile {
  std::string path;
  std::FILE* file = nullptr;
};
bool create_temp(const std::string& dir, uint64_t n, TempFile& temp, int& error);
// True for a temporary file of a process that is no longer running on this
// machine (or of an earlier version's naming, ".<output>.maskjpeg-tmp-<pid>-<n>").
bool is_stale_temp(const std::string& dir, const std::string& name);

// Flushes and closes `file`, with its bytes on the disk first when `sync`.
// Returns 0 or the errno of what failed.
int close_file(std::FILE* file, bool sync);

enum class Commit { kDone, kExists, kFailed };
// Gives the finished temporary file the output's name. Unless `replace`, an
// output that appeared meanwhile is kept (kExists). On Windows a
// replace-rename (MoveFileEx, replacing an existing file, written through). The temporary file is
// gone whatever happens; on kFailed `error` holds the reason.
Commit commit(const std::string& temp, const std::string& out, bool replace, int& error);

// Makes the names written into `dir` durable (POSIX; on Windows the rename
// itself is written through).
void sync_directory(const std::string& dir);

// Whether names that differ only in case, or only in Unicode normalisation
// form, name one file in `dir`, found by creating a file there and looking
// it up under the other spelling. False where the probe cannot be made.
struct Folding {
  bool case_ = false;
  bool unicode = false;
};
Folding probe_folding(const std::string& dir);

bool is_terminal(std::FILE* stream);

unsigned long process_id();

// SIGINT and SIGTERM set a flag that interrupted() reads, instead of
// ending the process, so that the caller can clean up; a second signal
// ends it at once. On Windows the console's control events do the same:
// Ctrl-C is SIGINT; Ctrl-Break, closing the console and shutting down are
// SIGTERM (the last two wait for the clean-up, as Windows allows).
void catch_interrupts();
// Writes to a closed pipe fail with EPIPE, to be reported, instead of
// killing the process.
void report_broken_pipes();
// 0, or the number of the signal caught.
int interrupted();
// Keeps SIGINT and SIGTERM off threads started after it (so that they reach
// the main thread); restore_signals() undoes it for the caller.
void block_interrupts_in_new_threads();
void restore_signals();

}  // namespace platform

#endif  // MASKJPEG_TOOLS_PLATFORM_H
