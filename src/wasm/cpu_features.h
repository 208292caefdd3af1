// What a WebAssembly engine lets the kernels use. A module cannot ask: a
// module built with SIMD128 (-msimd128) does not even validate in an engine
// without it, so the family is a property of the build, and the host picks
// the module (the npm package validates a tiny SIMD module first).
// WebAssembly is little-endian everywhere, which the kernels' lane masks
// rely on.
#ifndef MASKJPEG_SRC_WASM_CPU_FEATURES_H
#define MASKJPEG_SRC_WASM_CPU_FEATURES_H

#include "../kernel_families.h"

#if defined(__wasm_simd128__)
#define MASKJPEG_WASM_SIMD128 1
#include <wasm_simd128.h>
#else
#define MASKJPEG_WASM_SIMD128 0
#endif

namespace maskjpeg {

struct WasmFeatures {
  bool simd128 = false;
};

inline WasmFeatures detect_wasm_features() {
  WasmFeatures f;
  f.simd128 = MASKJPEG_WASM_SIMD128 != 0;
  return f;
}

inline bool wasm_simd128_family(const WasmFeatures& f) {
  return MASKJPEG_KERNEL_CAP >= MASKJPEG_KERNELS_SIMD128 && f.simd128;
}

}  // namespace maskjpeg

#endif  // MASKJPEG_SRC_WASM_CPU_FEATURES_H
