#!/bin/sh
# Builds the Rust harness (incrementally, --release, into
# BUILD_DIR/bench-hosts-rust) and runs one round of it: src/main.rs's lines
# on stdout.
#   usage: bench/hosts/rust/run.sh BUILD_DIR PAYLOAD_DIR SECONDS_PER_CASE
# The library: LIBDIR (default BUILD_DIR, a build tree or a prefix's lib);
# or, when PKGCONFIG names the directory of an installed maskjpeg.pc, that
# installed library, found by maskjpeg-sys through pkg-config.
# Offline: the crates come from this checkout, and the two that maskjpeg-sys
# builds with from Debian's /usr/share/cargo/registry.
set -eu
[ $# -eq 3 ] || { echo "usage: $0 BUILD_DIR PAYLOAD_DIR SECONDS_PER_CASE" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
export CARGO_TARGET_DIR="$build/bench-hosts-rust"
debian=/usr/share/cargo/registry
set -- "$2" "$3"
compile() {
  (cd "$here" && cargo build --release --offline --quiet \
    --config 'source.crates-io.replace-with="debian"' \
    --config "source.debian.directory=\"$debian\"")
}
if [ -n "${PKGCONFIG:-}" ]; then
  libdir=$(PKG_CONFIG_PATH="$PKGCONFIG" pkg-config --variable=libdir maskjpeg)
  (unset MASKJPEG_LIB_DIR; export PKG_CONFIG_PATH="$PKGCONFIG"; compile)
else
  libdir=$(cd "${LIBDIR:-$build}" && pwd)
  (export MASKJPEG_LIB_DIR="$libdir"; compile)
fi
LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  exec "$CARGO_TARGET_DIR/release/maskjpeg-bench-host" "$@"
