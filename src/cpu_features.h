// What this CPU lets the kernels use, per architecture (x86/, arm/). Each
// call that dispatches reads it from what the platform already keeps (the
// compiler runtime's CPU model, or the build's target), which costs a few
// loads: the library keeps no state, and runs no CPUID on a call's path.
#ifndef MASKJPEG_SRC_CPU_FEATURES_H
#define MASKJPEG_SRC_CPU_FEATURES_H

#include "arm/cpu_features.h"
#include "wasm/cpu_features.h"
#include "x86/cpu_features.h"

namespace maskjpeg {

struct CpuFeatures {
  X86Features x86;
  ArmFeatures arm;
  WasmFeatures wasm;
};

inline CpuFeatures detect_cpu_features() {
  return {detect_x86_features(), detect_arm_features(), detect_wasm_features()};
}

}  // namespace maskjpeg

#endif  // MASKJPEG_SRC_CPU_FEATURES_H
