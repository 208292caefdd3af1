// repair_jpeg against its floor: malloc + memcpy + free of a buffer the
// result's size. Scans of 1 to 16 KiB and the demo's photo, where the fixed
// cost of a call shows, are held to 3x. Larger stored images with random scans (about one byte in 256 is
// FF) are held to 1.5x with the SIMD kernels (2x at 1 and 16 MiB with the
// portable ones), all-FF scans to 3x (4x). Scans where every byte is FF at
// even odds, the worst case for kernels that work FF by FF, are reported
// without a target.
//
// The SIMD kernels' speed depends on where the result lies relative to the
// input, modulo 4 KiB (loads of the input seem to wait on stores to the
// result that match them in their low address bits), and the slow
// placements are not the same from run to run. The plain cases take
// whatever the allocator gives; the half_page case places the input so
// that the two scans start half a page apart, most often a fast placement,
// and is reported without a target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "maskjpeg.h"
#include "payloads.h"
#include "ratio_table.h"

namespace {

bool portable_kernels() {
#if defined(__x86_64__)
  return std::strcmp(MASKJPEG_BENCH_FAMILY, "portable") == 0;
#else
  return true;
#endif
}

int32_t repaired_size(const std::vector<uint8_t>& stored) {
  int32_t size = 0;
  free_jpeg_buffer(repair_jpeg(stored.data(), static_cast<int32_t>(stored.size()), &size));
  return size;
}

constexpr size_t kPage = 4096;

void bm_repair_jpeg(benchmark::State& state, JpegCase c) {
  const std::vector<uint8_t> stored = make_stored(c);
  const auto n = static_cast<int32_t>(stored.size());
  std::vector<uint8_t> room;  // the placed copy of the input, if any
  const uint8_t* input = stored.data();
  if (c.half_page_apart) {
    room.resize(stored.size() + kPage);
    // The allocator hands the same block back on every call: find it, then
    // copy the input to where its scan starts half a page from the result's.
    int32_t size = 0;
    uint8_t* probe = repair_jpeg(input, n, &size);
    const auto result_scan = reinterpret_cast<uintptr_t>(probe) + kRepairedScanStart;
    free_jpeg_buffer(probe);
    const auto base = reinterpret_cast<uintptr_t>(room.data()) + kStoredScanStart;
    const size_t offset = (result_scan - kPage / 2 - base) % kPage;
    std::memcpy(room.data() + offset, stored.data(), stored.size());
    input = room.data() + offset;
    uint8_t* again = repair_jpeg(input, n, &size);
    free_jpeg_buffer(again);
    if (again != probe) state.SkipWithError("the result moved; the placement does not hold");
  }
  for (auto _ : state) {
    int32_t size = 0;
    uint8_t* out = repair_jpeg(input, n, &size);
    if (out == nullptr) state.SkipWithError("repair_jpeg failed");
    benchmark::DoNotOptimize(out);
    free_jpeg_buffer(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stored.size()));
}

void bm_floor_memcpy(benchmark::State& state, JpegCase c) {
  const std::vector<uint8_t> source(static_cast<size_t>(repaired_size(make_stored(c))), 0x5A);
  for (auto _ : state) {
    auto* out = static_cast<uint8_t*>(std::malloc(source.size()));
    benchmark::DoNotOptimize(out);
    std::memcpy(out, source.data(), source.size());
    benchmark::ClobberMemory();
    std::free(out);
  }
}

// The same copy into a buffer faulted in once.
void bm_warm_memcpy(benchmark::State& state, JpegCase c) {
  const std::vector<uint8_t> source(static_cast<size_t>(repaired_size(make_stored(c))), 0x5A);
  std::vector<uint8_t> out(source.size(), 1);
  for (auto _ : state) {
    std::memcpy(out.data(), source.data(), source.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

int register_jpeg_benchmarks() {
  for (const JpegCase& c : kJpegCases) {
    const std::string repair = std::string("repair_jpeg/") + c.label;
    const std::string floor = std::string("floor_malloc_memcpy_free/") + c.label;
    benchmark::RegisterBenchmark(repair.c_str(), bm_repair_jpeg, c);
    benchmark::RegisterBenchmark(floor.c_str(), bm_floor_memcpy, c);
    const std::string warm = std::string("warm_memcpy/") + c.label;
    benchmark::RegisterBenchmark(warm.c_str(), bm_warm_memcpy, c);
    ratio_rows().push_back({std::string("repair_jpeg ") + c.label,
                            repair,
                            {floor},
                            {warm},
                            portable_kernels() ? c.portable_target : c.target});
  }
  return 0;
}

const int registered = register_jpeg_benchmarks();

}  // namespace
