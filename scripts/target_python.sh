#!/bin/sh
# Debian's CPython 3.11 for a cross target, unpacked (not installed) into
# DEST: its headers (libpython3.11-dev: the package's C extension is built
# against them) and the interpreter with its standard library and the
# shared libraries it and ctypes load (python3.11-minimal, libpython3.11-
# minimal and -stdlib, libffi8, zlib1g, libexpat1), for qemu-user to run
# with the target's libc from /usr/TRIPLE. The .debs come through apt from
# the machine's own Debian sources, with the target's architecture listed in
# a private apt state under DEST (the system's dpkg and apt are left
# alone); a DEST that has them already costs nothing. Prints DEST's
# interpreter; fails, saying why, for a target Debian has no CPython for.
# usage: target_python.sh TRIPLE DEST
set -eu
triple=$1
dest=$(mkdir -p "$2" && cd "$2" && pwd)
case $triple in
  i686-linux-gnu) arch=i386 ;;
  aarch64-linux-gnu) arch=arm64 ;;
  arm-linux-gnueabihf) arch=armhf ;;
  powerpc64le-linux-gnu) arch=ppc64el ;;
  s390x-linux-gnu) arch=s390x ;;
  *) echo "target_python.sh: Debian $(cat /etc/debian_version 2>/dev/null) has no CPython for $triple"
     exit 1 ;;
esac
python=$dest/usr/bin/python3.11
if [ ! -f "$dest/.unpacked" ]; then
  state=$dest/.apt
  rm -rf "$state" && mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs"
  : >"$state/status"
  set -- -q -o Dir::State::Lists="$state/lists" -o Dir::State::Status="$state/status" \
    -o Dir::Cache="$state/cache" -o APT::Architectures::="$(dpkg --print-architecture)" \
    -o APT::Architectures::="$arch" -o Debug::NoLocking=1
  apt-get "$@" update >"$state/log" 2>&1 || { tail -n 20 "$state/log"; exit 1; }
  (cd "$state/debs" && apt-get "$@" download python3.11-minimal:"$arch" \
     libpython3.11-minimal:"$arch" libpython3.11-stdlib:"$arch" libpython3.11-dev:"$arch" \
     libffi8:"$arch" zlib1g:"$arch" libexpat1:"$arch" >>"$state/log" 2>&1) ||
    { tail -n 20 "$state/log"; exit 1; }
  for deb in "$state/debs"/*.deb; do dpkg-deb -x "$deb" "$dest"; done
  rm -rf "$state/lists" "$state/cache"
  touch "$dest/.unpacked"
fi
echo "$python"
