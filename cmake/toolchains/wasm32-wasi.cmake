# Build for WebAssembly (wasm32) with Debian's clang, wasi-libc, libc++ for
# wasm32 and wasm-ld. The library becomes a module that imports nothing
# (src/wasm/); the tests are WASI programs that Node.js runs
# (scripts/run_wasm.mjs). With -msimd128 in CMAKE_CXX_FLAGS the build has
# the SIMD128 kernels too.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")
set(MASKJPEG_TRIPLE wasm32-wasi)
# WASI has no processes, signals or threads, and clang 14 no exceptions
# for WebAssembly; the emulations wasi-libc offers cover what GoogleTest
# reaches for.
set(CMAKE_C_FLAGS_INIT "-D_WASI_EMULATED_SIGNAL -D_WASI_EMULATED_PROCESS_CLOCKS -D_WASI_EMULATED_MMAN")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT} -fno-exceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-lwasi-emulated-signal -lwasi-emulated-process-clocks -lwasi-emulated-mman")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# No shared libraries in WebAssembly: the library is a static archive, and
# the module (maskjpeg.wasm) is linked from the same objects. No CLI.
set(BUILD_SHARED_LIBS OFF CACHE BOOL "")
set(MASKJPEG_BUILD_TOOLS OFF CACHE BOOL "")
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR node ${CMAKE_CURRENT_LIST_DIR}/../../scripts/run_wasm.mjs)
