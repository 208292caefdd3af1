// WebAssembly SIMD128 scan stuffing, the NEON kernel's steps in SIMD128's
// words. A step reads 32 bytes and writes below 64 bytes past the output's
// end, so it runs only while that much input and room remain (the bounds
// are spelt out above stuff_simd128); the portable kernel, which checks
// every run, does the rest.
#include "../scan_kernel_families.h"

#if MASKJPEG_WASM_SIMD128
#include "../group_stuffing.h"

namespace maskjpeg {

// One bit per byte of `block`: bit i set when byte i is FF.
inline uint32_t ff_mask(v128_t block) {
  return wasm_i8x16_bitmask(wasm_i8x16_eq(block, wasm_u8x16_splat(kFF)));
}

size_t count_ff_simd128(const uint8_t* in, size_t n) {
  size_t count = 0;
  size_t i = 0;
  for (; n - i >= 16; i += 16) {
    count += static_cast<size_t>(__builtin_popcount(ff_mask(wasm_v128_load(in + i))));
  }
  for (; i < n; ++i) count += in[i] == kFF;
  return count;
}

// A 16-byte block by table, as two groups of eight (kGroupStuffing): each
// group is swizzled into a 16-byte store at the output's end, which then
// moves on by the group's output length. A swizzle index past 15 gives a
// zero, as the table's 0x80 does (and 0x88 for the high group). Writes
// below out + 32.
inline uint8_t* stuff_groups_simd128(v128_t block, uint32_t mask, uint8_t* out) {
  const uint32_t low = mask & 0xFF;
  const uint32_t high = mask >> 8;
  const v128_t low_index = wasm_v128_load(kGroupStuffing.index[low]);
  // The high group's bytes are lanes 8 to 15.
  const v128_t high_index =
      wasm_i8x16_add(wasm_v128_load(kGroupStuffing.index[high]), wasm_u8x16_splat(8));
  wasm_v128_store(out, wasm_i8x16_swizzle(block, low_index));
  out += kGroupStuffing.length[low];
  wasm_v128_store(out, wasm_i8x16_swizzle(block, high_index));
  return out + kGroupStuffing.length[high];
}

// SIMD128: 32 input bytes a step, in two 16-byte blocks stored as they
// are. A step without FF (seven in eight in entropy-coded data) ends there.
// One with a single FF has written the bytes before it correctly; FF 00
// follows in a 16-byte pattern store, and the next step starts after the
// FF. A step with more goes by table, eight bytes at a time, and an all-FF
// step is four pattern stores.
//
// Bounds: a step reads 32 bytes from its start and writes below out + 64
// (the blocks end at 32; the pairs for an FF at k < 32 end at k + 16; the
// groups and the all-FF pairs at 64), so it runs only while 32 bytes of
// input and 64 of room remain; the rest is left to the portable kernel,
// which checks every run against the room.
StuffProgress stuff_simd128(const uint8_t* in, size_t n, uint8_t* out, size_t capacity) {
  constexpr size_t kBlock = 16;
  constexpr size_t kInputMargin = 2 * kBlock;
  constexpr size_t kOutputMargin = 4 * kBlock;
  const v128_t pairs = wasm_u16x8_splat(0x00FF);  // FF 00 in memory order

  const uint8_t* p = in;
  uint8_t* o = out;
  if (n >= kInputMargin && capacity >= kOutputMargin) {
    const uint8_t* const p_last = in + (n - kInputMargin);
    uint8_t* const o_last = out + (capacity - kOutputMargin);
    while (p <= p_last && o <= o_last) {
      const v128_t first = wasm_v128_load(p);
      const v128_t second = wasm_v128_load(p + kBlock);
      const uint32_t ff_first = ff_mask(first);
      const uint32_t ff_second = ff_mask(second);
      wasm_v128_store(o, first);
      wasm_v128_store(o + kBlock, second);
      const uint32_t ff = ff_first | ff_second << kBlock;  // bit i: byte i of the step
      if (ff == 0) {
        p += kInputMargin;
        o += kInputMargin;
        continue;
      }
      if ((ff & (ff - 1)) == 0) {  // a single FF
        const size_t plain = static_cast<size_t>(__builtin_ctz(ff));
        wasm_v128_store(o + plain, pairs);
        p += plain + 1;
        o += plain + 2;
      } else if (ff == 0xFFFFFFFFu) {
        for (size_t i = 0; i < kOutputMargin; i += kBlock) wasm_v128_store(o + i, pairs);
        p += kInputMargin;
        o += kOutputMargin;
      } else {
        o = stuff_groups_simd128(second, ff_second, stuff_groups_simd128(first, ff_first, o));
        p += kInputMargin;
      }
    }
  }
  return finish_portably(in, n, out, capacity, p, o);
}

}  // namespace maskjpeg
#endif  // MASKJPEG_WASM_SIMD128
