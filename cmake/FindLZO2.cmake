# Finds liblzo2: through pkg-config's lzo2.pc where there is one, else by
# its header and library on the usual paths. LZO2_ROOT (a variable or an
# environment variable) names a prefix that is looked in first.
#
# Defines the target LZO2::LZO2 and:
#   LZO2_FOUND
#   LZO2_INCLUDE_DIRS     <prefix>/include and <prefix>/include/lzo: LZO's
#                         own headers include <lzo/...>, while lzo2.pc names
#                         only the second
#   LZO2_LIBRARY          the library LZO2::LZO2 links (shared where there is one)
#   LZO2_STATIC_LIBRARY   liblzo2.a in the same directory, or ...-NOTFOUND
#   LZO2_FOUND_BY         "pkg-config" or "find_library"
if(NOT DEFINED LZO2_ROOT AND DEFINED ENV{LZO2_ROOT})
  set(LZO2_ROOT "$ENV{LZO2_ROOT}")
endif()

set(_lzo2_include_hints "")
set(_lzo2_library_hints "")
if(LZO2_ROOT)
  list(APPEND _lzo2_include_hints "${LZO2_ROOT}/include")
  list(APPEND _lzo2_library_hints "${LZO2_ROOT}/lib" "${LZO2_ROOT}/lib64")
endif()
set(LZO2_FOUND_BY "find_library")
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(_LZO2_PC QUIET lzo2)
  if(_LZO2_PC_FOUND)
    set(LZO2_FOUND_BY "pkg-config")
    foreach(_dir IN LISTS _LZO2_PC_INCLUDE_DIRS _LZO2_PC_INCLUDEDIR)
      get_filename_component(_parent "${_dir}" DIRECTORY)
      list(APPEND _lzo2_include_hints "${_parent}" "${_dir}")
    endforeach()
    list(APPEND _lzo2_library_hints ${_LZO2_PC_LIBRARY_DIRS} ${_LZO2_PC_LIBDIR})
  endif()
endif()

find_path(LZO2_INCLUDE_DIR NAMES lzo/lzo1x.h HINTS ${_lzo2_include_hints})
find_library(LZO2_LIBRARY NAMES lzo2 HINTS ${_lzo2_library_hints})
# The static library only from where the library was found: never one of
# another installation.
if(LZO2_LIBRARY)
  get_filename_component(_lzo2_libdir "${LZO2_LIBRARY}" DIRECTORY)
  find_library(LZO2_STATIC_LIBRARY NAMES liblzo2.a HINTS "${_lzo2_libdir}"
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
endif()
mark_as_advanced(LZO2_INCLUDE_DIR LZO2_LIBRARY LZO2_STATIC_LIBRARY)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LZO2 REQUIRED_VARS LZO2_LIBRARY LZO2_INCLUDE_DIR
  REASON_FAILURE_MESSAGE "install liblzo2 (Debian: liblzo2-dev), or set LZO2_ROOT to its prefix")

if(LZO2_FOUND)
  set(LZO2_INCLUDE_DIRS "${LZO2_INCLUDE_DIR}" "${LZO2_INCLUDE_DIR}/lzo")
endif()
# (A second search in the same scope, as a consumer's find_dependency may
# make, finds the target already there.)
if(LZO2_FOUND AND NOT TARGET LZO2::LZO2)
  add_library(LZO2::LZO2 UNKNOWN IMPORTED)
  set_target_properties(LZO2::LZO2 PROPERTIES
    IMPORTED_LOCATION "${LZO2_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LZO2_INCLUDE_DIRS}")
endif()
unset(_lzo2_include_hints)
unset(_lzo2_library_hints)
