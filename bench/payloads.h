// The benchmarks' cases and the payloads they run on, shared by
// maskjpeg_bench (each call against its floors) and maskjpeg_bench_compare
// (one build of the library against another).
#ifndef MASKJPEG_BENCH_PAYLOADS_H
#define MASKJPEG_BENCH_PAYLOADS_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct JpegCase {
  const char* label;
  size_t scan_bytes;  // unused for the demo's photo
  enum Scan { kRandom, kAllFF, kHalfFF, kDemoPhoto } scan;
  bool half_page_apart;    // input placed half a page from the result
  double target;           // with SIMD kernels; 0: reported without a target
  double portable_target;  // with the portable ones
};

// Most real payloads are a few KiB: the small cases are held to 3x of
// malloc + memcpy, the fixed cost of a call (argument check, one
// allocation, the marker walk) on top of the copy.
inline constexpr JpegCase kJpegCases[] = {
    {"1KiB", size_t{1} << 10, JpegCase::kRandom, false, 3.0, 3.0},
    {"4KiB", size_t{4} << 10, JpegCase::kRandom, false, 3.0, 3.0},
    {"16KiB", size_t{16} << 10, JpegCase::kRandom, false, 3.0, 3.0},
    {"demo_photo", 0, JpegCase::kDemoPhoto, false, 3.0, 3.0},
    {"64KiB", size_t{64} << 10, JpegCase::kRandom, false, 1.5, 0},
    {"64KiB_half_page_apart", size_t{64} << 10, JpegCase::kRandom, true, 0, 0},
    {"1MiB", size_t{1} << 20, JpegCase::kRandom, false, 1.5, 2.0},
    {"16MiB", size_t{16} << 20, JpegCase::kRandom, false, 1.5, 2.0},
    {"1MiB_all_FF", size_t{1} << 20, JpegCase::kAllFF, false, 3.0, 4.0},
    {"16MiB_all_FF", size_t{16} << 20, JpegCase::kAllFF, false, 3.0, 4.0},
    {"1MiB_half_FF", size_t{1} << 20, JpegCase::kHalfFF, false, 0, 0},
};

// Where the scan starts in a generated stored image and in its repair: the
// repair drops the FF A0 and adds three bytes to the scan header.
inline constexpr size_t kStoredScanStart = 8 + 0x41 + 11;
inline constexpr size_t kRepairedScanStart = kStoredScanStart - 2 + 3;

// SOI, FF A0, a DQT-sized segment, the shortened three-component scan
// header, the scan, EOI; or the demo's stored photo.
std::vector<uint8_t> make_stored(const JpegCase& c);

struct MaskCase {
  const char* label;
  int width;
  int height;
  bool demo;      // the demo's mask payload (its own size) instead of a generated one
  double target;  // 0: reported without a target
};

inline constexpr MaskCase kMaskCases[] = {
    {"64x64", 64, 64, false, 1.25},           {"256x256", 256, 256, false, 1.25},
    {"demo_mask_256x256", 256, 256, true, 1.25}, {"512x512", 512, 512, false, 1.25},
    {"4096x4096", 4096, 4096, false, 0.45},   {"4097x1000", 4097, 1000, false, 0},
};

inline size_t packed_size(int w, int h) { return (static_cast<size_t>(w) + 3) / 4 * h; }

// Pseudo-random runs of codes compressed with lzo1x_1, or the demo's mask.
std::vector<uint8_t> make_mask_stream(const MaskCase& c);

#endif  // MASKJPEG_BENCH_PAYLOADS_H
