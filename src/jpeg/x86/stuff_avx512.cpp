// AVX-512 scan stuffing (VBMI) and FF count (BW). A stuffing step reads
// below 127 bytes past its start and writes below 128 past the output's
// end, so it runs only while 128 bytes of input and of room remain; the
// rest goes by single blocks under load and store masks, and the portable
// kernel, which checks every run, does what those leave (the bounds are
// spelt out in stuff_avx512).
#include <algorithm>

#include "../scan_kernel_families.h"

#if MASKJPEG_X86_SIMD
#include "stuff_dense_avx2.h"

namespace maskjpeg {

MASKJPEG_AVX512_BEGIN

__attribute__((target("avx512f,avx512bw,popcnt,bmi2"))) size_t count_ff_avx512(const uint8_t* in,
                                                                               size_t n) {
  const __m512i ff = _mm512_set1_epi8(static_cast<char>(kFF));
  size_t count = 0;
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    count +=
        static_cast<size_t>(_mm_popcnt_u64(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(in + i), ff)));
  }
  // The last 0 to 63 bytes with a masked load, which reads none of the
  // lanes left out. (Calling the portable count here instead lets clang
  // inline and re-vectorise it for AVX-512, which its back end cannot
  // select.)
  const __mmask64 tail = _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n - i));
  const __m512i last = _mm512_maskz_loadu_epi8(tail, in + i);
  return count + static_cast<size_t>(_mm_popcnt_u64(_mm512_mask_cmpeq_epi8_mask(tail, last, ff)));
}

// Permute indexes that insert a 00 after lane k of a vector (entry 63:
// nothing inserted): lanes up to k stay, and later lanes take the byte
// before them; the last lane's byte is pushed out. Lane k + 1 holds 64,
// which a one-source permute reads as lane 0 (it uses the index's low six
// bits) and the write mask `keep[k]`, every lane but k + 1, then clears.
// One source is one micro-op on the shuffle port, which also takes the
// compares, where a two-source permute with a zero vector is two or three.
struct InsertZeroTable {
  uint8_t index[64][64];
  uint64_t keep[64];
};

constexpr InsertZeroTable make_insert_zero_table() {
  InsertZeroTable t{};
  for (size_t k = 0; k < 64; ++k) {
    for (size_t j = 0; j < 64; ++j) {
      t.index[k][j] = static_cast<uint8_t>(k == 63 || j <= k ? j : j == k + 1 ? 64 : j - 1);
    }
    t.keep[k] = k == 63 ? ~uint64_t{0} : ~(uint64_t{1} << (k + 1));
  }
  return t;
}

alignas(64) constexpr InsertZeroTable kInsertZero = make_insert_zero_table();

constexpr size_t kStep = 63;  // input bytes a block; with a 00, one vector
constexpr uint64_t kStepLanes = (uint64_t{1} << kStep) - 1;
constexpr uint64_t kNoLane = uint64_t{1} << kStep;  // tzcnt sentinel: entry 63

// A block of up to 63 bytes holding at most one FF (`ff_bits`) with its 00
// inserted, with no data-dependent branch: the table-driven permute of a
// block without an FF (entry 63) leaves it as it is.
__attribute__((target("avx512f,avx512bw,avx512vbmi,bmi"), always_inline)) inline __m512i
stuffed_sparse_block(__m512i block, uint64_t ff_bits) {
  const size_t lane = _tzcnt_u64(ff_bits | kNoLane);
  const __m512i index = _mm512_load_si512(kInsertZero.index[lane]);
  return _mm512_maskz_permutexvar_epi8(kInsertZero.keep[lane], index, block);
}

// Stuffs one 63-byte block holding at most one FF: one store writes the 63
// or 64 bytes. Returns the output's new end.
__attribute__((target("avx512f,avx512bw,avx512vbmi,bmi"), always_inline)) inline uint8_t*
stuff_sparse_block(__m512i block, uint64_t ff_bits, uint8_t* out) {
  _mm512_storeu_si512(out, stuffed_sparse_block(block, ff_bits));
  return out + kStep + (ff_bits != 0);
}

// 63 input bytes a block, two blocks a step, so the loop's own compares and
// branches are shared. Blocks with at most one FF (about 97% of blocks in
// entropy-coded data) go through stuff_sparse_block; a step that meets a
// denser block stuffs the 64 bytes from its start with the AVX2 kernel's
// stuff_dense_block_avx2 instead.
//
// What is left when fewer than 128 bytes of input or of room remain (all of
// a scan shorter than that) goes the same way one block at a time, each
// block read by a masked load and written by a masked store, which touch
// only the lanes in their masks: a short scan costs a few vector steps
// instead of the portable kernel's calls per run. The portable kernel does
// whatever these blocks leave: a block with two or more FF bytes, or one
// whose output does not fit the room left.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx2,bmi,bmi2"))) StuffProgress stuff_avx512(
    const uint8_t* in, size_t n, uint8_t* out, size_t capacity) {
  constexpr size_t kInputMargin = 128;
  constexpr size_t kOutputMargin = 128;
  const __m512i ff = _mm512_set1_epi8(static_cast<char>(kFF));
  auto several = [](uint64_t bits) { return (bits & (bits - 1)) != 0; };

  const uint8_t* p = in;
  uint8_t* o = out;
  const uint8_t* const end = in + n;
  uint8_t* const out_end = out + capacity;
  if (n >= kInputMargin && capacity >= kOutputMargin) {
    // Bounds: a step reads below p + 127 (its second block ends at p + 63 +
    // 64) and writes below o + 128 (a dense step; two sparse blocks write
    // 64 + 64), and it runs only while p + 128 <= end and o + 128 <= out_end.
    const uint8_t* const p_last = in + (n - kInputMargin);
    uint8_t* const o_last = out + (capacity - kOutputMargin);
    while (p <= p_last && o <= o_last) {
      const __m512i first = _mm512_loadu_si512(p);
      const __m512i second = _mm512_loadu_si512(p + kStep);
      const uint64_t first_bits = _mm512_cmpeq_epi8_mask(first, ff);  // all 64 lanes
      const uint64_t ff_first = first_bits & kStepLanes;
      const uint64_t ff_second = _mm512_cmpeq_epi8_mask(second, ff) & kStepLanes;
      if (__builtin_expect(several(ff_first) || several(ff_second), 0)) {
        o = stuff_dense_block_avx2(p, first_bits, o);
        p += 64;
        continue;
      }
      o = stuff_sparse_block(first, ff_first, o);
      o = stuff_sparse_block(second, ff_second, o);
      p += 2 * kStep;
    }
  }
  // Bounds: a block takes take = min(63, end - p) input bytes, loaded under
  // a mask of `take` lanes, so it reads in [p, end); its output, take bytes
  // plus one for an FF, is stored under a mask of that many lanes only once
  // it is checked to fit in [o, out_end).
  while (p < end) {
    const size_t take = std::min(static_cast<size_t>(end - p), kStep);
    const __mmask64 lanes = _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(take));
    const __m512i block = _mm512_maskz_loadu_epi8(lanes, p);
    const uint64_t ff_bits = _mm512_mask_cmpeq_epi8_mask(lanes, block, ff);
    const size_t length = take + (ff_bits != 0);
    if (several(ff_bits) || length > static_cast<size_t>(out_end - o)) break;
    const __mmask64 written = _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(length));
    _mm512_mask_storeu_epi8(o, written, stuffed_sparse_block(block, ff_bits));
    p += take;
    o += length;
  }
  return finish_portably(in, n, out, capacity, p, o);
}

MASKJPEG_AVX512_END

}  // namespace maskjpeg
#endif  // MASKJPEG_X86_SIMD
