// Runs every benchmark case through two builds of the library, each loaded
// from its own file, and prints their times side by side: a change is held
// to the build it started from (make bench-compare). The two are called in
// turns, round by round, the order swapped each round, so that what the
// machine does meanwhile falls on both alike; each time is the median of
// the rounds. A report, not a test: it flags what got slower and exits 0.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "payloads.h"

namespace {

struct Library {
  const char* path;
  void* handle;
  uint8_t* (*decode_mask)(const uint8_t*, int32_t, int32_t, int32_t, int32_t*);
  uint8_t* (*repair_jpeg)(const uint8_t*, int32_t, int32_t*);
  void (*free_mask_buffer)(void*);
  void (*free_jpeg_buffer)(void*);
};

template <typename F>
bool bind(void* handle, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(handle, name));
  return f != nullptr;
}

bool load(const char* path, Library& lib) {
  lib.path = path;
  // RTLD_LOCAL keeps each build's names to itself, so both can be loaded.
  lib.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib.handle == nullptr) {
    std::fprintf(stderr, "maskjpeg_bench_compare: %s\n", dlerror());
    return false;
  }
  return bind(lib.handle, "decode_mask", lib.decode_mask) &&
         bind(lib.handle, "repair_jpeg", lib.repair_jpeg) &&
         bind(lib.handle, "free_mask_buffer", lib.free_mask_buffer) &&
         bind(lib.handle, "free_jpeg_buffer", lib.free_jpeg_buffer);
}

// One call as a host makes it: call, release. False if the call failed.
using Call = bool (*)(const Library&, const std::vector<uint8_t>&, const MaskCase*);

bool call_repair(const Library& lib, const std::vector<uint8_t>& in, const MaskCase*) {
  int32_t size = 0;
  uint8_t* out = lib.repair_jpeg(in.data(), static_cast<int32_t>(in.size()), &size);
  lib.free_jpeg_buffer(out);
  return out != nullptr;
}

bool call_decode(const Library& lib, const std::vector<uint8_t>& in, const MaskCase* c) {
  int32_t size = 0;
  uint8_t* out =
      lib.decode_mask(in.data(), static_cast<int32_t>(in.size()), c->width, c->height, &size);
  lib.free_mask_buffer(out);
  return out != nullptr;
}

using Clock = std::chrono::steady_clock;

// Nanoseconds per call over `iterations` calls.
double batch(Call call, const Library& lib, const std::vector<uint8_t>& in, const MaskCase* c,
             long iterations) {
  const auto start = Clock::now();
  for (long i = 0; i < iterations; ++i) call(lib, in, c);
  const std::chrono::duration<double, std::nano> took = Clock::now() - start;
  return took.count() / static_cast<double>(iterations);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Options {
  int rounds = 15;
  double batch_ms = 4;  // the length of one library's turn
};

int flagged = 0;

void compare(const std::string& label, Call call, const Library& ref, const Library& now,
             const std::vector<uint8_t>& in, const MaskCase* c, const Options& opt) {
  if (!call(ref, in, c) || !call(now, in, c)) {
    std::printf("| %s | failed | | | |\n", label.c_str());
    return;
  }
  // As many calls a turn as fill batch_ms with the faster of the two.
  const double one = std::min(batch(call, ref, in, c, 3), batch(call, now, in, c, 3));
  const long iterations = std::max(1L, static_cast<long>(opt.batch_ms * 1e6 / std::max(one, 1.0)));
  std::vector<double> ref_times, now_times;
  for (int round = 0; round < opt.rounds; ++round) {
    if (round % 2 == 0) {
      ref_times.push_back(batch(call, ref, in, c, iterations));
      now_times.push_back(batch(call, now, in, c, iterations));
    } else {
      now_times.push_back(batch(call, now, in, c, iterations));
      ref_times.push_back(batch(call, ref, in, c, iterations));
    }
  }
  const double r = median(ref_times), n = median(now_times), ratio = n / r;
  const bool slower = ratio > 1.10;
  flagged += slower;
  std::printf("| %s | %.2f | %.2f | %.2f | %s |\n", label.c_str(), r / 1000, n / 1000, ratio,
              slower ? "SLOWER" : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr,
                 "usage: maskjpeg_bench_compare REF_LIBRARY NOW_LIBRARY [ROUNDS [BATCH_MS]]\n");
    return 2;
  }
  Options opt;
  if (argc > 3) opt.rounds = std::max(1, std::atoi(argv[3]));
  if (argc > 4) opt.batch_ms = std::max(0.1, std::atof(argv[4]));
  Library ref{}, now{};
  if (!load(argv[1], ref) || !load(argv[2], now)) return 2;
  if (ref.handle == now.handle) {
    std::fprintf(stderr, "maskjpeg_bench_compare: both paths loaded the same library\n");
    return 2;
  }
  std::printf("medians of %d rounds; us per call, release included\n\n", opt.rounds);
  std::printf("| case | REF (us) | now (us) | now/REF | |\n|---|---:|---:|---:|---|\n");
  for (const JpegCase& c : kJpegCases) {
    // The placed input is the benchmark's probe of the allocator, not a payload.
    if (c.half_page_apart) continue;
    compare(std::string("repair_jpeg ") + c.label, call_repair, ref, now, make_stored(c), nullptr,
            opt);
  }
  for (const MaskCase& c : kMaskCases) {
    compare(std::string("decode_mask ") + c.label, call_decode, ref, now, make_mask_stream(c), &c,
            opt);
  }
  std::printf("\n%d of the cases more than 10 %% slower than REF\n", flagged);
  return 0;
}
