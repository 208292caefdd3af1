// Writes the conformance table that every binding's own test runner reads
// (Python's, node --test, cargo test, go test, the Java and C# checks), as
// tab-separated lines on standard output:
//
//   call  what  input  width  height  outcome  expected
//
// - call: decode_mask or repair_jpeg;
// - what: the case's name;
// - input: the payload as hex, or zeros:N for N zero bytes the host makes;
// - width, height: decimal (any integer, even one no 32-bit type holds),
//   empty for repair_jpeg;
// - outcome: ok (expected is the result as hex), rejected (the library
//   returns no result; expected is the binding's message) or limit (an
//   argument the binding refuses before the call; expected is its message).
//
// The rows: the native suite's repair_jpeg table (jpeg_cases.h); masks of
// every width from 1 to 70 and a few heights, of random codes, compressed
// by liblzo2; a stream liblzo2 refuses; the demo's two payloads; and the
// arguments past each limit. Every ok and rejected row is what this native
// build's library returns, so the bindings are held to the library itself.
// usage: export_vectors > conformance.tsv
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

// One row; `what` and messages never hold a tab or a line end.
void row(const char* call, const std::string& what, const std::string& input, const std::string& width,
         const std::string& height, const char* outcome, const std::string& expected) {
  std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", call, what.c_str(), input.c_str(), width.c_str(),
              height.c_str(), outcome, expected.c_str());
}

void jpeg_vector(const std::string& what, const Bytes& input) {
  const std::string in = hex_of(input.data(), input.size());
  if (input.empty()) {
    row("repair_jpeg", what, in, "", "", "limit", "empty payload");
    return;
  }
  int32_t size = 0;
  uint8_t* out = repair_jpeg(input.data(), static_cast<int32_t>(input.size()), &size);
  if (out == nullptr) {
    row("repair_jpeg", what, in, "", "", "rejected",
        "not a JPEG stream that can be repaired (" + std::to_string(input.size()) + " bytes)");
  } else {
    row("repair_jpeg", what, in, "", "", "ok", hex_of(out, static_cast<size_t>(size)));
  }
  free_jpeg_buffer(out);
}

void mask_vector(const std::string& what, const Bytes& input, int width, int height) {
  int32_t size = 0;
  uint8_t* out = decode_mask(input.data(), static_cast<int32_t>(input.size()), width, height, &size);
  const std::string w = std::to_string(width), h = std::to_string(height);
  if (out == nullptr) {
    row("decode_mask", what, hex_of(input.data(), input.size()), w, h, "rejected",
        "not a valid " + w + "x" + h + " mask payload (" + std::to_string(input.size()) + " bytes)");
  } else {
    row("decode_mask", what, hex_of(input.data(), input.size()), w, h, "ok",
        hex_of(out, static_cast<size_t>(size)));
  }
  free_mask_buffer(out);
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
  std::printf("# maskjpeg %d.%d.%d conformance table: call, what, input, width, height, outcome, "
              "expected\n",
              MASKJPEG_VERSION_MAJOR, MASKJPEG_VERSION_MINOR, MASKJPEG_VERSION_PATCH);
  for (const jpeg_cases::Case& c : jpeg_cases::cases()) jpeg_vector(c.what, c.input);
  jpeg_vector("the demo's photo", Bytes(kDemoStoredPhoto, kDemoStoredPhoto + sizeof kDemoStoredPhoto));
  std::mt19937 rng(2026);
  for (int width = 1; width <= 70; ++width) {
    for (int height : {1, 3, 8}) {
      Bytes raw(static_cast<size_t>((width + 3) / 4 * height));
      for (uint8_t& b : raw) b = static_cast<uint8_t>(rng());
      mask_vector(std::to_string(width) + "x" + std::to_string(height) + " of random codes", compressed(raw),
                  width, height);
    }
  }
  mask_vector("a stream cut short", hex("1D FF FE"), 8, 8);
  // Streams the decompressor must refuse whole, and one it must accept
  // although bytes follow its end marker.
  Bytes packed(10 * 40);
  for (uint8_t& b : packed) b = static_cast<uint8_t>(rng());
  const Bytes good = compressed(packed);
  mask_vector("a 40x40 stream cut inside", Bytes(good.begin(), good.end() - 4), 40, 40);
  mask_vector("a 40x40 stream for a 40x39 mask", good, 40, 39);
  Bytes followed = good;
  followed.insert(followed.end(), {0x11, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF});
  mask_vector("a 40x40 stream followed by bytes after its end", followed, 40, 40);
  mask_vector("a literal run longer than a one-byte mask", hex("13 01 02 11 00 00"), 1, 1);
  mask_vector("a back-reference before the start", hex("12 03 40 10 11 00 00"), 8, 8);
  mask_vector("no end marker after a full mask", hex("12 03"), 1, 1);
  mask_vector("the demo's mask", Bytes(kDemoMask, kDemoMask + sizeof kDemoMask), kDemoMaskWidth,
              kDemoMaskHeight);

  // The arguments each binding refuses before it calls the library, one
  // fault a row, with a payload that is otherwise good (a 5x3 mask).
  const std::string mask = "17e4031b02fffe110000";
  for (const char* bad : {"0", "-1", "2147483648"}) {
    row("decode_mask", std::string("width ") + bad, mask, bad, "3", "limit",
        std::string("width must be a positive 32-bit integer, not ") + bad);
    row("decode_mask", std::string("height ") + bad, mask, "5", bad, "limit",
        std::string("height must be a positive 32-bit integer, not ") + bad);
  }
  row("decode_mask", "one pixel past the limit", mask, "65536", "8193", "limit",
      "a 65536x8193 mask has 536936448 pixels; the library's limit is " +
          std::to_string(MASKJPEG_MAX_MASK_PIXELS));
  row("decode_mask", "an empty mask payload", "", "5", "3", "limit", "empty payload");
  row("repair_jpeg", "an empty JPEG payload", "", "", "", "limit", "empty payload");
  const std::string too_long = std::to_string(static_cast<int64_t>(MASKJPEG_MAX_JPEG_INPUT) + 1);
  row("repair_jpeg", "a JPEG one byte past the limit", "zeros:" + too_long, "", "", "limit",
      "a payload of " + too_long + " bytes is larger than the library's limit of " +
          std::to_string(MASKJPEG_MAX_JPEG_INPUT));
  return 0;
}
