#!/bin/sh
# Builds the Go harness (incrementally, into BUILD_DIR/bench-hosts-go) and
# runs one round of it: main.go's lines on stdout.
#   usage: bench/hosts/go/run.sh BUILD_DIR PAYLOAD_DIR SECONDS_PER_CASE
# The library: LIBDIR (default BUILD_DIR, a build tree or a prefix's lib),
# linked with the header of this checkout; or, when PKGCONFIG names the
# directory of an installed maskjpeg.pc, that installed library.
# Offline: the binding comes from this checkout (go.mod's replace), and the
# harness needs no other module.
set -eu
[ $# -eq 3 ] || { echo "usage: $0 BUILD_DIR PAYLOAD_DIR SECONDS_PER_CASE" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
out=$build/bench-hosts-go
mkdir -p "$out"
export GOFLAGS=-mod=mod GOPROXY=off GOTOOLCHAIN=local
if [ -n "${PKGCONFIG:-}" ]; then
  libdir=$(PKG_CONFIG_PATH="$PKGCONFIG" pkg-config --variable=libdir maskjpeg)
  (cd "$here" && PKG_CONFIG_PATH="$PKGCONFIG" go build -o "$out/go_host" .)
else
  libdir=$(cd "${LIBDIR:-$build}" && pwd)
  (cd "$here" && CGO_CFLAGS="-I$root/include" CGO_LDFLAGS="-L$libdir" \
    go build -tags maskjpeg_nopkgconfig -o "$out/go_host" .)
fi
LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" exec "$out/go_host" "$2" "$3"
