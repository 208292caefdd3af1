# Build for Linux on x86-64 with musl (musllinux wheel); see musl-common.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MUSL_TRIPLE x86_64-linux-musl)
set(GNU_TRIPLE x86_64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/musl-common.cmake)
