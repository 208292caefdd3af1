// WebAssembly SIMD128 mask expansion: 4 packed bytes a step make 64 output
// bytes; the steps stop while fewer than 4 packed bytes remain, and the
// portable kernel expands those, so `count` packed bytes write exactly
// 16 * count.
#include "../expansion_table.h"

#if MASKJPEG_WASM_SIMD128
#include <cstring>

namespace maskjpeg {

// SIMD128 has no per-lane shift, so the codes are found without one. Each
// of 16 lanes takes its pixel's packed byte and keeps that pixel's two bits
// where they are (mask 03, 0C, 30 or C0). Folding the high nibble onto the
// low one (v | v >> 4, low four bits) leaves the code for pixels 0 and 2
// of a byte (0 to 3) and four times the code for pixels 1 and 3 (0, 4, 8,
// 12): sixteen indices that never clash, so one 16-entry swizzle turns
// each into its alpha. Four more swizzles put each alpha in the top byte
// of its pixel (indices past 15 give zeros), under FF FF FF.
void expand_run_simd128(const uint8_t* packed, size_t count, uint8_t* out) {
  const v128_t spread = wasm_i8x16_const(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const v128_t pixel_bits = wasm_u8x16_const(0x03, 0x0C, 0x30, 0xC0, 0x03, 0x0C, 0x30, 0xC0, 0x03,
                                             0x0C, 0x30, 0xC0, 0x03, 0x0C, 0x30, 0xC0);
  // alpha of code c at index c (pixels 0, 2) and 4c (pixels 1, 3)
  const v128_t alpha_of_index =
      wasm_u8x16_const(0, 1, 1, 128, 1, 0, 0, 0, 1, 0, 0, 0, 128, 0, 0, 0);
  const v128_t white = wasm_u32x4_splat(0x00FFFFFF);
  const v128_t place[4] = {
      wasm_i8x16_const(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3),
      wasm_i8x16_const(-1, -1, -1, 4, -1, -1, -1, 5, -1, -1, -1, 6, -1, -1, -1, 7),
      wasm_i8x16_const(-1, -1, -1, 8, -1, -1, -1, 9, -1, -1, -1, 10, -1, -1, -1, 11),
      wasm_i8x16_const(-1, -1, -1, 12, -1, -1, -1, 13, -1, -1, -1, 14, -1, -1, -1, 15)};
  size_t i = 0;
  // Bounds: a step reads packed[i, i + 4) and writes out[16 i, 16 i + 64),
  // and runs only while i + 4 <= count.
  for (; i + 4 <= count; i += 4) {
    uint32_t word;
    std::memcpy(&word, packed + i, 4);
    const v128_t bits =
        wasm_v128_and(wasm_i8x16_swizzle(wasm_u32x4_splat(word), spread), pixel_bits);
    const v128_t index =
        wasm_v128_and(wasm_v128_or(bits, wasm_u8x16_shr(bits, 4)), wasm_u8x16_splat(0x0F));
    const v128_t alpha = wasm_i8x16_swizzle(alpha_of_index, index);
    uint8_t* const o = out + i * kBytesPerPacked;
    for (size_t q = 0; q < 4; ++q) {
      wasm_v128_store(o + 16 * q, wasm_v128_or(wasm_i8x16_swizzle(alpha, place[q]), white));
    }
  }
  expand_run_portable(packed + i, count - i, out + i * kBytesPerPacked);
}

}  // namespace maskjpeg
#endif  // MASKJPEG_WASM_SIMD128
