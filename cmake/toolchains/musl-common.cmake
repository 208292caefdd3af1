# What the musl toolchain files share: a build for Linux with musl instead
# of glibc, for the musllinux wheels, from Debian's musl-dev (which ships
# MUSL_TRIPLE-gcc, a wrapper that runs GNU_TRIPLE-gcc with musl's specs).
# Each file sets CMAKE_SYSTEM_PROCESSOR, MUSL_TRIPLE and GNU_TRIPLE.
#
# C goes through the wrapper. Debian has no C++ runtime for musl, and the
# library needs none (no exceptions, no RTTI, no operator new): C++ is
# compiled by GNU_TRIPLE-g++ with musl's specs, seeing musl's C headers
# beneath libstdc++'s header-only parts, and --as-needed (which the
# library's link uses) drops the libstdc++ the g++ driver names.
# libstdc++'s headers ask __GLIBC_PREREQ about glibc, which
# musl-no-glibc.h answers.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MUSL_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${GNU_TRIPLE}-g++)
set(MASKJPEG_TRIPLE ${MUSL_TRIPLE})

# libstdc++'s include folders, as the compiler itself lists them.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -x c++ -E -v /dev/null
  OUTPUT_QUIET ERROR_VARIABLE _search RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot list its include folders")
endif()
string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/[^\n]*" _cxx_dirs "${_search}")
set(_flags "-specs=/usr/lib/${MUSL_TRIPLE}/musl-gcc.specs")
foreach(_dir IN LISTS _cxx_dirs)
  string(STRIP "${_dir}" _dir)
  string(APPEND _flags " -isystem ${_dir}")
endforeach()
string(APPEND _flags " -include ${CMAKE_CURRENT_LIST_DIR}/musl-no-glibc.h")
set(CMAKE_CXX_FLAGS_INIT "${_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--as-needed")
# Only the shared library is built this way: a C++ program would need the
# C++ runtime that musl lacks here, so CMake's checks compile, not link.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
