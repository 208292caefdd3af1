// What an x86-64 CPU and its operating system let the kernels use, as the
// compiler runtime's CPU model records it (libgcc's __cpu_model, or
// compiler-rt's). The runtime fills that model once per process, from a
// constructor that runs when the library or the program is loaded: it reads
// CPUID's feature bits and XGETBV's record of the register state the OS
// saves on a context switch, and reports AVX and AVX2 only when XCR0 has the
// XMM and YMM state, the AVX-512 features only when it has the opmask and
// ZMM state too (a CPU can have AVX-512 while its OS, or a VM, leaves the
// registers off). A call only reads that record: CPUID, which traps to the
// hypervisor in a virtual machine and costs microseconds there, never runs
// on a call's path, and the library keeps no state of its own.
#ifndef MASKJPEG_SRC_X86_CPU_FEATURES_H
#define MASKJPEG_SRC_X86_CPU_FEATURES_H

#include "../kernel_families.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MASKJPEG_X86_SIMD 1
#include <immintrin.h>
#else
#define MASKJPEG_X86_SIMD 0
#endif

namespace maskjpeg {

struct X86Features {
  bool popcnt = false;
  bool bmi = false;
  bool bmi2 = false;
  bool avx2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vbmi = false;
  bool os_avx = false;     // XCR0 bits 1-2: XMM and YMM state saved
  bool os_avx512 = false;  // XCR0 bits 5-7 too: opmask and ZMM state saved
};

#if MASKJPEG_X86_SIMD
inline X86Features detect_x86_features() {
  X86Features f;
  f.popcnt = __builtin_cpu_supports("popcnt") != 0;
  f.bmi = __builtin_cpu_supports("bmi") != 0;
  f.bmi2 = __builtin_cpu_supports("bmi2") != 0;
  // The runtime reports AVX only with the YMM state saved, and AVX-512F
  // only with the ZMM and opmask state saved as well.
  f.os_avx = __builtin_cpu_supports("avx") != 0;
  f.avx2 = __builtin_cpu_supports("avx2") != 0;
  f.os_avx512 = __builtin_cpu_supports("avx512f") != 0;
  f.avx512f = f.os_avx512;
  f.avx512bw = __builtin_cpu_supports("avx512bw") != 0;
  f.avx512vbmi = __builtin_cpu_supports("avx512vbmi") != 0;
  return f;
}
#else
inline X86Features detect_x86_features() { return {}; }
#endif

// Each family's predicate tests every feature that the target attributes
// of its kernels name, the OS state of the registers they use, and the
// build's cap.

// AVX2 kernels: target("avx2"), ("avx2,bmi"), ("avx2,popcnt").
inline bool x86_avx2_family(const X86Features& f) {
  return MASKJPEG_KERNEL_CAP >= MASKJPEG_KERNELS_AVX2 && f.os_avx && f.avx2 && f.bmi && f.popcnt;
}

// AVX-512BW kernels: target("avx512f,avx512bw,popcnt,bmi2"), beside the
// AVX2 ones they share work with.
inline bool x86_avx512bw_family(const X86Features& f) {
  return MASKJPEG_KERNEL_CAP >= MASKJPEG_KERNELS_AVX512 && x86_avx2_family(f) && f.os_avx512 &&
         f.avx512f && f.avx512bw && f.bmi2;
}

// AVX-512 VBMI kernels: target("avx512f,avx512bw,avx512vbmi"), and
// ("avx512f,avx512bw,avx512vbmi,avx2,bmi,bmi2").
inline bool x86_avx512vbmi_family(const X86Features& f) {
  return x86_avx512bw_family(f) && f.avx512vbmi;
}

}  // namespace maskjpeg

// GCC 12's AVX-512 headers seed some intrinsics with a deliberately
// undefined vector, which trips its own uninitialised-use warnings; these
// bracket the AVX-512 kernels.
#if MASKJPEG_X86_SIMD
#if defined(__clang__)
#define MASKJPEG_AVX512_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#else
#define MASKJPEG_AVX512_BEGIN                                                          \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") \
      _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#endif
#define MASKJPEG_AVX512_END _Pragma("GCC diagnostic pop")
#endif

#endif  // MASKJPEG_SRC_X86_CPU_FEATURES_H
