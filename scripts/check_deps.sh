#!/bin/sh
# What `make check` builds with, looked for and never installed: names the
# Debian package of each thing missing and fails, so the everyday loop needs
# no apt, no sudo and no network.
missing=""
need() {  # need PACKAGE TEST...
  package=$1
  shift
  "$@" >/dev/null 2>&1 || missing="$missing $package"
}
header() { [ -f "/usr/include/$1" ] || [ -f "/usr/local/include/$1" ] || [ -f "/usr/include/$(gcc -print-multiarch 2>/dev/null)/$1" ]; }
need cmake command -v cmake
need make command -v make
need g++ command -v c++
need pkg-config command -v pkg-config
need liblzo2-dev header lzo/lzo1x.h
need libpng-dev header png.h
need libjpeg-dev header jpeglib.h
need libgtest-dev header gtest/gtest.h
need python3 command -v python3
need binutils command -v readelf
if [ -n "$missing" ]; then
  echo "make check: missing:$missing"
  echo "install them (Debian: apt-get install$missing), or run make deps"
  exit 1
fi
