// Which scan kernels a call uses: the first family in the table that this
// CPU runs (within the build's cap), read from the CPU model the runtime
// keeps (cpu_features.h).
#include "scan_kernels.h"

#include "../cpu_features.h"
#include "scan_kernel_families.h"

namespace maskjpeg {
namespace {

bool always(const CpuFeatures&) { return true; }
// Each architecture's predicates only where its kernels are compiled.
#if MASKJPEG_X86_SIMD
bool avx512vbmi(const CpuFeatures& cpu) { return x86_avx512vbmi_family(cpu.x86); }
bool avx512bw(const CpuFeatures& cpu) { return x86_avx512bw_family(cpu.x86); }
bool avx2(const CpuFeatures& cpu) { return x86_avx2_family(cpu.x86); }
#endif
#if MASKJPEG_ARM_NEON
bool neon(const CpuFeatures& cpu) { return arm_neon_family(cpu.arm); }
#endif
#if MASKJPEG_WASM_SIMD128
bool simd128(const CpuFeatures& cpu) { return wasm_simd128_family(cpu.wasm); }
#endif

// Fastest first; the portable kernels, which need nothing, close it.
// AVX-512 CPUs without VBMI count with AVX-512BW and stuff with AVX2.
constexpr struct {
  bool (*supported)(const CpuFeatures&);
  ScanKernels kernels;
} kFamilies[] = {
#if MASKJPEG_X86_SIMD
    {avx512vbmi, {count_ff_avx512, stuff_avx512}}, {avx512bw, {count_ff_avx512, stuff_avx2}},
    {avx2, {count_ff_avx2, stuff_avx2}},
#endif
#if MASKJPEG_ARM_NEON
    {neon, {count_ff_neon, stuff_neon}},
#endif
#if MASKJPEG_WASM_SIMD128
    {simd128, {count_ff_simd128, stuff_simd128}},
#endif
    {always, {count_ff_portable, stuff_portable}},
};
static_assert(sizeof kFamilies / sizeof kFamilies[0] <= kMaxScanKernels, "room for every family");

}  // namespace

ScanKernels portable_scan_kernels() { return {count_ff_portable, stuff_portable}; }

size_t supported_scan_kernels(const CpuFeatures& cpu, ScanKernels kernels[kMaxScanKernels]) {
  size_t n = 0;
  for (const auto& family : kFamilies) {
    if (family.supported(cpu)) kernels[n++] = family.kernels;
  }
  return n;
}

size_t supported_scan_kernels(ScanKernels kernels[kMaxScanKernels]) {
  return supported_scan_kernels(detect_cpu_features(), kernels);
}

// The table's first family this CPU runs. The loop is unrolled, so that
// each predicate is inlined into a few tests of the runtime's feature bits:
// this runs on every call. The last, the portable kernels, needs nothing.
template <size_t I = 0>
inline ScanKernels first_supported(const CpuFeatures& cpu) {
  if constexpr (I + 1 == sizeof kFamilies / sizeof kFamilies[0]) {
    return kFamilies[I].kernels;
  } else {
    return kFamilies[I].supported(cpu) ? kFamilies[I].kernels : first_supported<I + 1>(cpu);
  }
}

ScanKernels best_scan_kernels() { return first_supported(detect_cpu_features()); }

}  // namespace maskjpeg
