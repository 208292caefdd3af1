/*
 * Builds the benchmark payloads: a stored JPEG around a generated scan (or the demo's photo), and
 * an LZO1X-1 stream of pseudo-random 2-bit code runs (or the demo's mask). Each generator is
 * seeded from its case's size, so every run and every host gets the same bytes.
 */
#include "payloads.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "demo_samples.h"

std::vector<uint8_t> make_stored(const JpegCase& c) {
  if (c.scan == JpegCase::kDemoPhoto) {
    return {kDemoStoredPhoto, kDemoStoredPhoto + sizeof kDemoStoredPhoto};
  }
  std::vector<uint8_t> s = {0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDB, 0x00, 0x43};
  // The DQT length 0x43 counts its own two bytes, so 0x41 bytes follow.
  s.resize(s.size() + 0x41, 0x10);
  const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11};
  s.insert(s.end(), sos, sos + sizeof sos);
  std::mt19937_64 rng(c.scan_bytes);
  const size_t start = s.size();
  // kAllFF keeps this fill as it is.
  s.resize(start + c.scan_bytes, 0xFF);
  if (c.scan == JpegCase::kRandom) {
    for (size_t i = start; i < s.size(); i += 8) {
      const uint64_t v = rng();
      // The last word is cut short when scan_bytes is not a multiple of 8.
      std::memcpy(&s[i], &v, std::min<size_t>(8, s.size() - i));
    }
  } else if (c.scan == JpegCase::kHalfFF) {
    for (size_t i = start; i < s.size(); ++i) {
      const uint64_t v = rng();
      if (v & 1) s[i] = static_cast<uint8_t>(v >> 8 & 0x7F);  // anything but FF
    }
  }
  s.insert(s.end(), {0xFF, 0xD9});
  return s;
}

std::vector<uint8_t> make_mask_stream(const MaskCase& c) {
  if (c.demo) return {kDemoMask, kDemoMask + sizeof kDemoMask};
  std::mt19937 rng(static_cast<uint32_t>(c.width * 31 + c.height));
  std::vector<uint8_t> packed(packed_size(c.width, c.height));
  int code = 0, run = 0;
  for (size_t i = 0; i < packed.size(); ++i) {
    uint8_t byte = 0;
    for (int p = 0; p < 4; ++p) {
      // A run value r covers r + 1 pixels, so runs are 1 to 64 pixels long.
      if (run-- <= 0) {
        code = static_cast<int>(rng() % 4);
        run = static_cast<int>(rng() % 64);
      }
      // Pixel p takes bits 2p and 2p + 1, the first pixel lowest.
      byte = static_cast<uint8_t>(byte | code << (2 * p));
    }
    packed[i] = byte;
  }
  // LZO1X's worst-case output for incompressible input: size + size/16 + 64 + 3.
  std::vector<uint8_t> stream(packed.size() + packed.size() / 16 + 67);
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint len = stream.size();
  lzo1x_1_compress(packed.data(), packed.size(), stream.data(), &len, work.data());
  stream.resize(len);
  return stream;
}
