// repair_jpeg at the marker level: one table of stored inputs and what each
// must become, failures included (support/jpeg_cases.h, which the other
// hosts' suites run too).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "jpeg_cases.h"
#include "maskjpeg.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(RepairJpeg, MarkerTable) {
  for (const jpeg_cases::Case& c : jpeg_cases::cases()) {
    // Copy into an exactly sized buffer so a read past the end is caught by
    // the sanitizer build.
    const Bytes input = c.input;
    EXPECT_EQ(repair(input), c.expected) << c.what;
  }
}

TEST(RepairJpeg, ArgumentChecks) {
  const Bytes soi = hex("FF D8 FF D9");
  int32_t size = -1;
  EXPECT_EQ(repair_jpeg(nullptr, 4, &size), nullptr);
  EXPECT_EQ(size, 0);
  for (int32_t len : {0, -1, INT32_MIN, int32_t{1} << 30, INT32_MAX}) {
    size = -1;
    EXPECT_EQ(repair_jpeg(soi.data(), len, &size), nullptr) << len;
    EXPECT_EQ(size, 0);
  }
  EXPECT_EQ(repair_jpeg(soi.data(), 4, nullptr), nullptr);
}

// Tiny all-FF scans give the largest results relative to the input; each
// length around the kernels' step sizes must be exact (and stay inside the
// result, which the sanitizer build checks).
TEST(RepairJpeg, AllFFScansOfEveryLength) {
  for (size_t k = 0; k <= 600; ++k) {
    Bytes stored = hex("FF DA 00 02");
    stored.resize(4 + k, 0xFF);
    Bytes expected = hex("FF DA 00 05 00 3F 00");
    for (size_t i = 0; i < k; ++i) expected.insert(expected.end(), {0xFF, 0x00});
    expected.insert(expected.end(), {0xFF, 0xD9});
    ASSERT_EQ(repair(stored), expected) << k << " FF bytes";
  }
}

// Scans from FF-free to all-FF, sized so the stuffing outgrows the first
// allocation early, late or not at all: the result is always the whole scan
// stuffed, nothing lost at the point where the buffer had to grow.
TEST(RepairJpeg, ScansOfEveryDensity) {
  std::mt19937 rng(99);
  for (unsigned one_in : {0u, 256u, 64u, 40u, 16u, 2u, 1u}) {
    for (size_t length : {size_t{1000}, size_t{100000}, size_t{1} << 20}) {
      Bytes stored = hex("FF D8 FF A0 FF DA 00 05 01 01 00");
      Bytes expected = hex("FF D8 FF DA 00 08 01 01 00 00 3F 00");
      for (size_t i = 0; i < length; ++i) {
        uint8_t b = static_cast<uint8_t>(rng() % 255);  // never FF by itself
        if (one_in != 0 && rng() % one_in == 0) b = 0xFF;
        stored.push_back(b);
        expected.push_back(b);
        if (b == 0xFF) expected.push_back(0x00);
      }
      stored.insert(stored.end(), {0xFF, 0xD9});
      expected.insert(expected.end(), {0xFF, 0xD9});
      ASSERT_EQ(repair(stored), expected) << "one FF in " << one_in << ", " << length << " bytes";
    }
  }
}

TEST(RepairJpeg, EitherNameReleasesAJpegResult) {
  for (auto release : {free_jpeg_buffer, free_mask_buffer}) {
    int32_t size = 0;
    const Bytes soi = hex("FF D8 FF D9");
    uint8_t* out = repair_jpeg(soi.data(), 4, &size);
    ASSERT_NE(out, nullptr);
    release(out);
  }
}

}  // namespace
