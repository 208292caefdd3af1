#!/bin/sh
# Runs a 32-bit Windows program under Debian's 32-bit wine, on any x86-64
# machine: natively where the kernel runs 32-bit programs, and where it
# cannot (ia32 emulation off, or 32-bit system calls blocked) under
# qemu-i386, which turns the 32-bit code's system calls into 64-bit ones.
#
# The qemu way: wine's 32-bit loader is started through its preloader, both
# run by qemu-i386, with WINELOADERNOEXEC=1 so that the loader does not
# re-execute itself natively. Wine starts every further process (wineboot's
# helpers, a program's children) from its own binaries' directory, which it
# takes from the running executable; so the qemu way uses a private copy of
# /usr/lib/wine in which `wine-preloader` is a script that runs the real
# preloader under qemu-i386. Any 32-bit process wine starts, at any depth,
# then goes through qemu, while 64-bit ones (wine64, wineserver) run
# natively. The wine prefix is made with that copy's wine64, so its 32-bit
# half (syswow64) is installed through qemu as well.
#
# usage: wine32.sh PROGRAM.exe [ARGS...]   run it (the i686 toolchain's emulator)
#        wine32.sh --way                   print "native" or "qemu", or fail saying why
#        wine32.sh --prepare               make the wine prefix (and the private
#                                          copy), once, before tests run in parallel
#        wine32.sh --wine64                print the 64-bit loader of the way taken
#                                          (the private copy's, for qemu)
# WINEPREFIX names the prefix (as for wine); the private copy is made beside
# it, in $WINEPREFIX.wine32-qemu. MASKJPEG_WINE32_WAY=native|qemu skips the
# probe.
set -eu
wine_dir=/usr/lib/wine
prefix=${WINEPREFIX:-$HOME/.wine}
tree=$prefix.wine32-qemu

way() {
  if [ -n "${MASKJPEG_WINE32_WAY:-}" ]; then echo "$MASKJPEG_WINE32_WAY"; return; fi
  [ -x "$wine_dir/wine" ] || { echo "32-bit wine is not installed (Debian: wine32:i386)" >&2; return 1; }
  if "$wine_dir/wine" --version >/dev/null 2>&1; then echo native; return; fi
  command -v qemu-i386 >/dev/null 2>&1 ||
    { echo "this kernel cannot run 32-bit programs, and qemu-i386 is missing (Debian: qemu-user)" >&2; return 1; }
  [ -e "$wine_dir/wine-preloader" ] ||
    { echo "this kernel cannot run 32-bit programs, and wine's preloader is missing (Debian: wine32-preloader:i386)" >&2; return 1; }
  echo qemu
}

# The private copy of wine's binaries, made once and moved into place whole.
make_tree() {
  [ -x "$tree/lib/wine/wine-preloader" ] && return 0
  temp=$(mktemp -d "$prefix.tree.XXXXXX")
  mkdir -p "$temp/lib/wine" "$temp/share"
  for file in wine wine64 wine64-preloader wineserver wineserver32 wineserver64 wineapploader; do
    [ -e "$wine_dir/$file" ] && cp -L "$wine_dir/$file" "$temp/lib/wine/$file"
  done
  cp -L "$wine_dir/wine-preloader" "$temp/lib/wine/wine-preloader.i386"
  # Wine finds its libraries and data relative to its binaries.
  for lib in /usr/lib/i386-linux-gnu /usr/lib/x86_64-linux-gnu; do ln -s "$lib" "$temp/lib/"; done
  ln -s /usr/share/wine "$temp/share/wine"
  cat > "$temp/lib/wine/wine-preloader" <<EOF
#!/bin/sh
# Wine starts a 32-bit process as: wine-preloader LOADER ARGS... (here, under qemu-i386).
WINELOADERNOEXEC=1 exec qemu-i386 "$tree/lib/wine/wine-preloader.i386" "\$@"
EOF
  chmod +x "$temp/lib/wine/wine-preloader"
  rm -rf "$tree"
  mv "$temp" "$tree" 2>/dev/null || rm -rf "$temp"
}

prepare() {
  mkdir -p "$(dirname "$prefix")"
  case $(way) in
    native)
      if [ ! -f "$prefix/system.reg" ]; then
        WINEDEBUG=-all "$wine_dir/wine" wineboot --init >/dev/null 2>&1 || true
        "$wine_dir/wineserver" -w
      fi
      ;;
    qemu)
      make_tree
      if [ ! -f "$prefix/system.reg" ]; then
        WINEDEBUG=-all "$tree/lib/wine/wine64" wineboot --init >/dev/null 2>&1 || true
        "$tree/lib/wine/wineserver" -w
      fi
      ;;
  esac
  # The registry is on the disk once the server has written it and exited.
  [ -f "$prefix/system.reg" ] || { echo "wine32.sh: could not make the wine prefix $prefix" >&2; return 1; }
}

case ${1:-} in
  --way) way ;;
  --wine64) [ "$(way)" = qemu ] && echo "$tree/lib/wine/wine64" || echo "$wine_dir/wine64" ;;
  --prepare)
    # One preparation at a time for a prefix, whatever runs beside it.
    mkdir -p "$(dirname "$prefix")"
    exec 9>"$prefix.lock"
    flock 9
    prepare
    ;;
  *)
    current=$(way)
    if [ ! -f "$prefix/system.reg" ] || { [ "$current" = qemu ] && [ ! -d "$tree" ]; }; then
      sh "$0" --prepare
    fi
    if [ "$current" = native ]; then
      exec "$wine_dir/wine" "$@"
    fi
    # The tests learn that qemu runs beneath wine, to skip what it cannot do.
    [ "${MASKJPEG_TEST_EMULATOR:-}" = wine ] && export MASKJPEG_TEST_EMULATOR=wine-qemu
    WINELOADERNOEXEC=1 exec "$tree/lib/wine/wine-preloader" "$tree/lib/wine/wine" "$@"
    ;;
esac
