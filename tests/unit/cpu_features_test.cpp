// The kernel dispatch: each family's predicate needs every CPU feature its
// kernels are compiled for and the OS state of their registers, and taking
// the best family's feature away makes the dispatch pick the next one.
#include "cpu_features.h"

#include <gtest/gtest.h>

#include <initializer_list>
#if MASKJPEG_X86_SIMD
#include <cpuid.h>
#endif
#include <vector>

#include "jpeg/scan_kernels.h"
#include "mask/expand_mask.h"

namespace {

using maskjpeg::CpuFeatures;
using maskjpeg::X86Features;
using Bit = bool X86Features::*;

X86Features every_x86_feature() {
  X86Features f;
  for (Bit bit : {&X86Features::popcnt, &X86Features::bmi, &X86Features::bmi2, &X86Features::avx2,
                  &X86Features::avx512f, &X86Features::avx512bw, &X86Features::avx512vbmi,
                  &X86Features::os_avx, &X86Features::os_avx512}) {
    f.*bit = true;
  }
  return f;
}

TEST(CpuFeatures, EachPredicateNeedsEveryFeatureOfItsKernels) {
  const struct {
    const char* family;
    bool (*predicate)(const X86Features&);
    std::vector<Bit> needs;
  } families[] = {
      {"avx2",
       maskjpeg::x86_avx2_family,
       {&X86Features::avx2, &X86Features::bmi, &X86Features::popcnt, &X86Features::os_avx}},
      {"avx512bw",
       maskjpeg::x86_avx512bw_family,
       {&X86Features::avx2, &X86Features::bmi, &X86Features::popcnt, &X86Features::os_avx,
        &X86Features::avx512f, &X86Features::avx512bw, &X86Features::bmi2,
        &X86Features::os_avx512}},
      {"avx512vbmi",
       maskjpeg::x86_avx512vbmi_family,
       {&X86Features::avx2, &X86Features::bmi, &X86Features::popcnt, &X86Features::os_avx,
        &X86Features::avx512f, &X86Features::avx512bw, &X86Features::bmi2, &X86Features::os_avx512,
        &X86Features::avx512vbmi}},
  };
  for (const auto& family : families) {
    const X86Features all = every_x86_feature();
    // A family above the build's kernel cap is never picked.
    if (!family.predicate(all)) continue;
    for (Bit bit : family.needs) {
      X86Features without = all;
      without.*bit = false;
      EXPECT_FALSE(family.predicate(without)) << family.family;
    }
  }
  // The dispatch asks the same: without any one feature, it offers the
  // families that do not need it and the portable kernels. (Expansion has
  // AVX-512 VBMI and AVX2 kernels; the scan has all three families.)
  for (Bit bit : families[2].needs) {
    CpuFeatures cpu;
    cpu.x86 = every_x86_feature();
    cpu.x86.*bit = false;
    size_t scan_expected = 1;
    size_t expand_expected = 1;
    if (MASKJPEG_X86_SIMD) {
      for (const auto& family : families) scan_expected += family.predicate(cpu.x86);
      expand_expected += maskjpeg::x86_avx512vbmi_family(cpu.x86) +
                         maskjpeg::x86_avx2_family(cpu.x86);
    }
    maskjpeg::ScanKernels scan[maskjpeg::kMaxScanKernels];
    maskjpeg::ExpandRun expand[maskjpeg::kMaxExpandRuns];
    EXPECT_EQ(maskjpeg::supported_scan_kernels(cpu, scan), scan_expected);
    EXPECT_EQ(maskjpeg::supported_expand_runs(cpu, expand), expand_expected);
  }
}

bool same(const maskjpeg::ScanKernels& a, const maskjpeg::ScanKernels& b) {
  return a.stuff == b.stuff && a.count_ff == b.count_ff;
}

// Taking away, one after the other, what the AVX-512 VBMI, AVX-512BW and
// AVX2 families need leaves the families after it, best first.
TEST(CpuFeatures, WithoutTheBestFamilyTheNextIsChosen) {
  CpuFeatures cpu;
  cpu.x86 = every_x86_feature();
  cpu.arm.neon = true;
  cpu.wasm.simd128 = true;
  for (Bit bit : {&X86Features::avx512vbmi, &X86Features::os_avx512, &X86Features::os_avx}) {
    maskjpeg::ScanKernels scan[maskjpeg::kMaxScanKernels];
    maskjpeg::ExpandRun expand[maskjpeg::kMaxExpandRuns];
    const size_t scan_families = maskjpeg::supported_scan_kernels(cpu, scan);
    const size_t expand_families = maskjpeg::supported_expand_runs(cpu, expand);
    cpu.x86.*bit = false;
    maskjpeg::ScanKernels scan_after[maskjpeg::kMaxScanKernels];
    maskjpeg::ExpandRun expand_after[maskjpeg::kMaxExpandRuns];
    const size_t scan_left = maskjpeg::supported_scan_kernels(cpu, scan_after);
    const size_t expand_left = maskjpeg::supported_expand_runs(cpu, expand_after);
    // At most one family goes (none above the cap, or on another CPU
    // architecture), and what is left is what came after it.
    ASSERT_LE(scan_families - scan_left, 1u);
    ASSERT_LE(expand_families - expand_left, 1u);
    for (size_t i = 0; i < scan_left; ++i) {
      EXPECT_TRUE(same(scan_after[i], scan[i + scan_families - scan_left]));
    }
    for (size_t i = 0; i < expand_left; ++i) {
      EXPECT_EQ(expand_after[i], expand[i + expand_families - expand_left]);
    }
  }
  // Nothing but the portable kernels is left on x86; NEON and SIMD128 go
  // the same way.
  cpu.arm.neon = false;
  cpu.wasm.simd128 = false;
  maskjpeg::ScanKernels scan[maskjpeg::kMaxScanKernels];
  maskjpeg::ExpandRun expand[maskjpeg::kMaxExpandRuns];
  ASSERT_EQ(maskjpeg::supported_scan_kernels(cpu, scan), 1u);
  EXPECT_TRUE(same(scan[0], maskjpeg::portable_scan_kernels()));
  EXPECT_EQ(maskjpeg::supported_expand_runs(cpu, expand), 1u);
}

#if MASKJPEG_X86_SIMD && MASKJPEG_KERNEL_CAP >= MASKJPEG_KERNELS_AVX512
// With every feature, each step above takes one family away.
TEST(CpuFeatures, EveryX86FamilyIsInTheDispatch) {
  CpuFeatures cpu;
  cpu.x86 = every_x86_feature();
  maskjpeg::ScanKernels scan[maskjpeg::kMaxScanKernels];
  maskjpeg::ExpandRun expand[maskjpeg::kMaxExpandRuns];
  EXPECT_EQ(maskjpeg::supported_scan_kernels(cpu, scan), 4u);
  EXPECT_EQ(maskjpeg::supported_expand_runs(cpu, expand), 3u);
}
#endif

// A WebAssembly module built with SIMD128 runs only where the engine has
// it, and then always takes its SIMD128 kernels (within the build's cap).
#if MASKJPEG_WASM_SIMD128
TEST(CpuFeatures, TheSimd128ModuleTakesItsKernels) {
  const CpuFeatures cpu = maskjpeg::detect_cpu_features();
  EXPECT_TRUE(cpu.wasm.simd128);
  maskjpeg::ScanKernels scan[maskjpeg::kMaxScanKernels];
  maskjpeg::ExpandRun expand[maskjpeg::kMaxExpandRuns];
  const size_t families = MASKJPEG_KERNEL_CAP >= MASKJPEG_KERNELS_SIMD128 ? 2u : 1u;
  EXPECT_EQ(maskjpeg::supported_scan_kernels(cpu, scan), families);
  EXPECT_EQ(maskjpeg::supported_expand_runs(cpu, expand), families);
}
#endif

// Every CPU but x86-64, x86, little-endian aarch64 and WebAssembly with
// SIMD128 runs the portable kernels alone. On 32-bit ARM NEON is an option,
// and the NEON kernels use A64 instructions: a 32-bit ARM build never picks
// them, whatever its CPU has, and so never runs an instruction the CPU may
// lack.
#if !MASKJPEG_X86_SIMD && !MASKJPEG_ARM_NEON && !MASKJPEG_WASM_SIMD128
TEST(CpuFeatures, WithoutVectorKernelsThePortableOnesRunAlone) {
  const CpuFeatures cpu = maskjpeg::detect_cpu_features();
  EXPECT_FALSE(cpu.arm.neon);
  maskjpeg::ScanKernels scan[maskjpeg::kMaxScanKernels];
  maskjpeg::ExpandRun expand[maskjpeg::kMaxExpandRuns];
  EXPECT_EQ(maskjpeg::supported_scan_kernels(cpu, scan), 1u);
  EXPECT_EQ(maskjpeg::supported_expand_runs(cpu, expand), 1u);
}
#endif

#if MASKJPEG_X86_SIMD
// The library reads the compiler runtime's CPU model. Read here afresh, with
// CPUID and XGETBV, the CPU and its OS's register state must give the same
// features: a model left unfilled (its constructor not run) would read as a
// CPU without any, and every call would quietly take the portable kernels.
X86Features x86_features_from_cpuid() {
  X86Features f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  f.popcnt = (c >> 23 & 1) != 0;
  unsigned xcr0 = 0;
  if ((c >> 27 & 1) != 0 && (c >> 28 & 1) != 0) {  // OSXSAVE and AVX
    unsigned xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  }
  f.os_avx = (xcr0 & 0x6) == 0x6;
  f.os_avx512 = f.os_avx && (xcr0 & 0xE0) == 0xE0;
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    f.bmi = (b >> 3 & 1) != 0;
    f.avx2 = f.os_avx && (b >> 5 & 1) != 0;
    f.bmi2 = (b >> 8 & 1) != 0;
    f.avx512f = f.os_avx512 && (b >> 16 & 1) != 0;
    f.avx512bw = f.os_avx512 && (b >> 30 & 1) != 0;
    f.avx512vbmi = f.os_avx512 && (c >> 1 & 1) != 0;
  }
  return f;
}

TEST(CpuFeatures, TheRuntimeModelAgreesWithCpuid) {
  const X86Features model = maskjpeg::detect_x86_features();
  const X86Features cpuid = x86_features_from_cpuid();
  EXPECT_EQ(model.popcnt, cpuid.popcnt);
  EXPECT_EQ(model.bmi, cpuid.bmi);
  EXPECT_EQ(model.bmi2, cpuid.bmi2);
  EXPECT_EQ(model.avx2 && model.os_avx, cpuid.avx2);
  EXPECT_EQ(model.avx512f && model.os_avx512, cpuid.avx512f);
  EXPECT_EQ(model.avx512bw && model.os_avx512, cpuid.avx512bw);
  EXPECT_EQ(model.avx512vbmi && model.os_avx512, cpuid.avx512vbmi);
  // The families the dispatch takes follow from them alike.
  EXPECT_EQ(maskjpeg::x86_avx2_family(model), maskjpeg::x86_avx2_family(cpuid));
  EXPECT_EQ(maskjpeg::x86_avx512vbmi_family(model), maskjpeg::x86_avx512vbmi_family(cpuid));
}
#endif

}  // namespace
