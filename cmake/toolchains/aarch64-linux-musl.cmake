# Build for Linux on 64-bit ARM with musl (musllinux wheel), from Debian's
# musl-dev:arm64 and the aarch64 cross compiler; see musl-common.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MUSL_TRIPLE aarch64-linux-musl)
set(GNU_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/musl-common.cmake)
