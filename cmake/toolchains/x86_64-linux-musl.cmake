# Build for Linux on x86-64 with musl instead of glibc (Debian's musl-tools),
# for the musllinux wheel. C goes through musl-gcc. Debian has no C++
# runtime for musl, and the library needs none (no exceptions, no RTTI, no
# operator new): C++ is compiled by g++ with musl's specs, seeing musl's C
# headers beneath libstdc++'s header-only parts, and --as-needed (which the
# library's link uses) drops the libstdc++ the g++ driver names.
# libstdc++'s headers ask __GLIBC_PREREQ about glibc, which musl-no-glibc.h
# answers.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)
set(MASKJPEG_TRIPLE x86_64-linux-musl)
execute_process(COMMAND g++ -dumpversion OUTPUT_VARIABLE _gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_musl_specs /usr/lib/x86_64-linux-musl/musl-gcc.specs)
set(CMAKE_CXX_FLAGS_INIT "-specs=${_musl_specs} -isystem /usr/include/c++/${_gxx_version} \
-isystem /usr/include/x86_64-linux-gnu/c++/${_gxx_version} \
-include ${CMAKE_CURRENT_LIST_DIR}/musl-no-glibc.h")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--as-needed")
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
