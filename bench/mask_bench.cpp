// decode_mask against its floors: (a) bare lzo1x_decompress_safe of the same
// stream into a fresh buffer, (b) malloc + memset + free of a buffer the
// result's size. A whole call, release included, is held to 1.25x (a)+(b),
// from the 64x64 and 256x256 masks that most payloads are to 512x512, and
// the 4096x4096 case, whose result gets huge pages, to 0.45x. The warm
// floor does (a) and (b) into buffers faulted in once.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "maskjpeg.h"
#include "payloads.h"
#include "ratio_table.h"

namespace {

void bm_decode_mask(benchmark::State& state, MaskCase c) {
  const std::vector<uint8_t> stream = make_mask_stream(c);
  for (auto _ : state) {
    int32_t size = 0;
    uint8_t* out =
        decode_mask(stream.data(), static_cast<int32_t>(stream.size()), c.width, c.height, &size);
    if (out == nullptr) state.SkipWithError("decode_mask failed");
    benchmark::DoNotOptimize(out);
    free_mask_buffer(out);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{c.width} * c.height * 4);
}

void bm_floor_lzo(benchmark::State& state, MaskCase c) {
  const std::vector<uint8_t> stream = make_mask_stream(c);
  const size_t size = packed_size(c.width, c.height);
  for (auto _ : state) {
    auto* out = static_cast<uint8_t*>(std::malloc(size));
    lzo_uint len = size;
    lzo1x_decompress_safe(stream.data(), stream.size(), out, &len, nullptr);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    std::free(out);
  }
}

// The same decompression into a buffer allocated (and faulted in) once.
void bm_warm_lzo(benchmark::State& state, MaskCase c) {
  const std::vector<uint8_t> stream = make_mask_stream(c);
  std::vector<uint8_t> out(packed_size(c.width, c.height), 1);
  for (auto _ : state) {
    lzo_uint len = out.size();
    lzo1x_decompress_safe(stream.data(), stream.size(), out.data(), &len, nullptr);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// The same fill into a buffer faulted in once: memory bandwidth alone.
void bm_warm_memset(benchmark::State& state, MaskCase c) {
  std::vector<uint8_t> out(static_cast<size_t>(c.width) * c.height * 4, 1);
  for (auto _ : state) {
    std::memset(out.data(), 0xFF, out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void bm_floor_memset(benchmark::State& state, MaskCase c) {
  const size_t size = static_cast<size_t>(c.width) * c.height * 4;
  for (auto _ : state) {
    auto* out = static_cast<uint8_t*>(std::malloc(size));
    benchmark::DoNotOptimize(out);
    std::memset(out, 0xFF, size);
    benchmark::ClobberMemory();
    std::free(out);
  }
}

int register_mask_benchmarks() {
  for (const MaskCase& c : kMaskCases) {
    const std::string dims = c.label;
    const std::string decode = "decode_mask/" + dims;
    const std::string lzo = "floor_lzo1x_decompress_safe/" + dims;
    const std::string fill = "floor_malloc_memset_free/" + dims;
    benchmark::RegisterBenchmark(decode.c_str(), bm_decode_mask, c);
    benchmark::RegisterBenchmark(lzo.c_str(), bm_floor_lzo, c);
    benchmark::RegisterBenchmark(fill.c_str(), bm_floor_memset, c);
    const std::string warm_lzo = "warm_lzo1x_decompress_safe/" + dims;
    const std::string warm_fill = "warm_memset/" + dims;
    benchmark::RegisterBenchmark(warm_lzo.c_str(), bm_warm_lzo, c);
    benchmark::RegisterBenchmark(warm_fill.c_str(), bm_warm_memset, c);
    ratio_rows().push_back(
        {"decode_mask " + dims, decode, {lzo, fill}, {warm_lzo, warm_fill}, c.target});
  }
  return 0;
}

const int registered = register_mask_benchmarks();

}  // namespace
