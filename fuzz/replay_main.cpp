// Runs a fuzz target over files and directories of inputs without libFuzzer,
// so the seed corpus doubles as an ordinary test (and a sanitizer test in
// the sanitizer build). WASI's C++ library has no std::filesystem, so there
// the directories are listed with POSIX's dirent instead.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__wasi__)
#include <dirent.h>
#include <sys/stat.h>
#else
#include <filesystem>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int run_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}

// The regular files of `dir`, or no list when `dir` is no directory.
static bool regular_files(const std::string& dir, std::vector<std::string>& files) {
#if defined(__wasi__)
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  while (const dirent* entry = readdir(d)) {
    const std::string path = dir + "/" + entry->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
  }
  closedir(d);
  return true;
#else
  namespace fs = std::filesystem;
  if (!fs::is_directory(dir)) return false;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  return true;
#endif
}

int main(int argc, char** argv) {
  int failures = 0;
  int inputs = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::string> files;
    if (!regular_files(argv[i], files)) files.push_back(argv[i]);
    for (const std::string& file : files) {
      failures += run_file(file);
      ++inputs;
    }
  }
  std::printf("replayed %d inputs\n", inputs);
  return failures == 0 && inputs > 0 ? 0 : 1;
}
