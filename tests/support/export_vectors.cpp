// Writes, as JSON on standard output, the vectors that the other hosts'
// suites (the npm package's, in Node.js and in a browser) hold the
// WebAssembly module to: the native suite's repair_jpeg table
// (jpeg_cases.h); masks of every width from 1 to 70 and a few heights, of
// random codes, compressed by liblzo2; a stream liblzo2 refuses; and the
// demo's two payloads. Each comes with what this native build's library
// returns for it, as hex (null where it refuses).
// usage: export_vectors > vectors.json
#include <lzo/lzo1x.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../../tools/demo_samples.h"
#include "jpeg_cases.h"
#include "maskjpeg.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex_of(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string expected(const uint8_t* out, int32_t size) {
  if (out == nullptr) return "\"expected\": null";
  return "\"expected\": \"" + hex_of(out, static_cast<size_t>(size)) + "\"";
}

std::string quoted(const char* text) {
  std::string s = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') s += '\\';
    s += *c;
  }
  return s + "\"";
}

void jpeg_vector(const char* what, const Bytes& input, bool& first) {
  int32_t size = 0;
  uint8_t* out = repair_jpeg(input.data(), static_cast<int32_t>(input.size()), &size);
  std::printf("%s\n    {\"what\": %s, \"input\": \"%s\", %s}", first ? "" : ",", quoted(what).c_str(),
              hex_of(input.data(), input.size()).c_str(), expected(out, size).c_str());
  free_jpeg_buffer(out);
  first = false;
}

void mask_vector(const std::string& what, const Bytes& input, int width, int height, bool& first) {
  int32_t size = 0;
  uint8_t* out = decode_mask(input.data(), static_cast<int32_t>(input.size()), width, height, &size);
  std::printf("%s\n    {\"what\": %s, \"input\": \"%s\", \"width\": %d, \"height\": %d, %s}",
              first ? "" : ",", quoted(what.c_str()).c_str(), hex_of(input.data(), input.size()).c_str(),
              width, height, expected(out, size).c_str());
  free_mask_buffer(out);
  first = false;
}

Bytes compressed(const Bytes& raw) {
  Bytes out(raw.size() + raw.size() / 16 + 64 + 3);
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint out_len = 0;
  lzo1x_1_compress(raw.data(), raw.size(), out.data(), &out_len, work.data());
  out.resize(out_len);
  return out;
}

}  // namespace

int main() {
  if (lzo_init() != LZO_E_OK) return 1;
  std::printf("{\n  \"version\": \"%d.%d.%d\",\n  \"repair_jpeg\": [", MASKJPEG_VERSION_MAJOR,
              MASKJPEG_VERSION_MINOR, MASKJPEG_VERSION_PATCH);
  bool first = true;
  for (const jpeg_cases::Case& c : jpeg_cases::cases()) jpeg_vector(c.what, c.input, first);
  jpeg_vector("the demo's photo",
              Bytes(kDemoStoredPhoto, kDemoStoredPhoto + sizeof kDemoStoredPhoto), first);
  std::printf("\n  ],\n  \"decode_mask\": [");
  first = true;
  std::mt19937 rng(2026);
  for (int width = 1; width <= 70; ++width) {
    for (int height : {1, 3, 8}) {
      Bytes raw(static_cast<size_t>((width + 3) / 4 * height));
      for (uint8_t& b : raw) b = static_cast<uint8_t>(rng());
      mask_vector(std::to_string(width) + "x" + std::to_string(height) + " of random codes",
                  compressed(raw), width, height, first);
    }
  }
  mask_vector("a stream cut short", hex("1D FF FE"), 8, 8, first);
  mask_vector("the demo's mask", Bytes(kDemoMask, kDemoMask + sizeof kDemoMask), kDemoMaskWidth,
              kDemoMaskHeight, first);
  std::printf("\n  ]\n}\n");
  return 0;
}
