// The expansion kernels: every one this CPU can run within the build's
// kernel cap (not only the one it picks) is checked against a plain
// pixel-by-pixel expansion, at every run length around their step sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mask/expand_mask.h"

namespace {

std::vector<uint8_t> reference_run(const std::vector<uint8_t>& packed) {
  static const uint8_t kAlpha[4] = {0, 1, 1, 128};
  std::vector<uint8_t> out;
  for (uint8_t byte : packed) {
    for (int p = 0; p < 4; ++p)
      out.insert(out.end(), {0xFF, 0xFF, 0xFF, kAlpha[(byte >> (2 * p)) & 3]});
  }
  return out;
}

TEST(ExpandRun, EveryKernelMatchesTheReference) {
  std::mt19937 rng(42);
  maskjpeg::ExpandRun kernels[maskjpeg::kMaxExpandRuns];
  const size_t supported = maskjpeg::supported_expand_runs(kernels);
  for (size_t which = 0; which < supported; ++which) {
    const maskjpeg::ExpandRun kernel = kernels[which];
    for (size_t count = 0; count <= 70; ++count) {
      std::vector<uint8_t> packed(count);
      for (auto& b : packed) b = static_cast<uint8_t>(rng());
      if (count == 64) {
        for (size_t i = 0; i < count; ++i) packed[i] = static_cast<uint8_t>(i * 4 + 3);
      }
      // The kernels expand a few bytes first to align their stores: the
      // run starts at every 16-byte offset from a 64-byte line, and at an
      // odd one. One guard byte on each side catches a write outside it.
      for (size_t offset : {0, 1, 16, 32, 48}) {
        std::vector<uint8_t> room(count * 16 + 128, 0xA5);
        const auto line = reinterpret_cast<uintptr_t>(room.data() + 1 + 63) / 64 * 64;
        uint8_t* const out = reinterpret_cast<uint8_t*>(line) + offset;
        kernel(packed.data(), count, out);
        EXPECT_EQ(out[-1], 0xA5);
        EXPECT_EQ(out[count * 16], 0xA5);
        EXPECT_EQ(std::vector<uint8_t>(out, out + count * 16), reference_run(packed))
            << "kernel " << which << ", count " << count << ", offset " << offset;
      }
    }
  }
}

TEST(ExpandRun, AllByteValues) {
  std::vector<uint8_t> packed(256);
  for (size_t i = 0; i < 256; ++i) packed[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> out(256 * 16);
  maskjpeg::best_expand_run()(packed.data(), packed.size(), out.data());
  EXPECT_EQ(out, reference_run(packed));
}

}  // namespace
