#!/bin/sh
# Builds and runs one host example the way users of its language do, against
# a directory that holds only the library's runtime file (its soname, no
# development symlink), and compares what it prints with expected_output.txt.
# Exits 77 (skipped) when the language's toolchain is not installed.
# usage: run_host.sh LANGUAGE EXAMPLES_DIR WORK_DIR LIBRARY_FILE SONAME INCLUDE_DIR [PROGRAM]
#   LIBRARY_FILE  the built library; its directory is what programs link against
#   PROGRAM       the built executable (c, cpp) or the Python interpreter (python)
set -eu
lang=$1 examples=$2 work=$3 library=$4 soname=$5 include=$6 program=${7:-}
libdir=$(dirname "$library")

skip() { echo "skipped: $*"; exit 77; }
need() { command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed (make test installs it)"; }

mkdir -p "$work/runtime"
cp -L "$library" "$work/runtime/$soname"
unset MASKJPEG_LIBRARY
export LD_LIBRARY_PATH="$work/runtime"
out=$work/output.txt

case $lang in
  c | cpp)
    "$program" >"$out" ;;
  python)
    PYTHONPATH="$examples/../bindings/python" "$program" "$examples/python/decode_and_repair.py" >"$out" ;;
  csharp)
    # The package's assembly built from bindings/dotnet, beside the program;
    # it falls back to the soname on LD_LIBRARY_PATH, having no native of its own.
    need mcs; need mono
    sed "s/@VERSION@/$(sh "$examples/../scripts/version.sh")/" "$examples/../bindings/dotnet/Maskjpeg.cs" \
      >"$work/Maskjpeg.cs"
    mcs -nologo -warnaserror -target:library -unsafe -out:"$work/Maskjpeg.dll" "$work/Maskjpeg.cs"
    mcs -nologo -warnaserror -r:"$work/Maskjpeg.dll" -out:"$work/Program.exe" "$examples/csharp/Program.cs"
    mono "$work/Program.exe" >"$out" ;;
  java)
    # The jar's classes built from bindings/java; with no native inside, the
    # binding loads the soname from LD_LIBRARY_PATH.
    need javac; need java
    jna=${JNA_JAR:-/usr/share/java/jna.jar}
    [ -f "$jna" ] || skip "JNA is not installed: $jna (Debian's libjna-java)"
    rm -rf "$work/classes"
    javac -Xlint:all -Werror -cp "$jna" -d "$work/classes" \
      $(find "$examples/../bindings/java/src/main/java" -name "*.java") "$examples/java/DecodeAndRepair.java"
    java -cp "$jna:$work/classes" DecodeAndRepair >"$out" ;;
  node)
    need node
    [ -d "$examples/node/node_modules/koffi" ] || \
      skip "koffi is not installed: npm ci --prefix $examples/node (make test does it)"
    node "$examples/node/decode_and_repair.js" >"$out" ;;
  rust)
    need cargo
    # A copy, so that cargo writes its lock file and target outside the
    # source tree, with the crate's path made absolute; the -sys crate links
    # the library in MASKJPEG_LIB_DIR. Its build dependencies come from
    # Debian's crates (librust-pkg-config-dev).
    [ -d /usr/share/cargo/registry ] || skip "Debian's crates are not installed (librust-pkg-config-dev)"
    bindings=$(cd "$examples/../bindings/rust" && pwd)
    rm -rf "$work/src" "$work/cargo-home" && mkdir -p "$work/src" "$work/cargo-home" && cp -R "$examples/rust/." "$work/src/"
    sed -i "s|path = \"../../bindings/rust/|path = \"$bindings/|" "$work/src/Cargo.toml"
    printf '[source.crates-io]\nreplace-with = "debian"\n[source.debian]\ndirectory = "/usr/share/cargo/registry"\n' \
      >"$work/cargo-home/config.toml"
    CARGO_HOME="$work/cargo-home" MASKJPEG_LIB_DIR=$libdir CARGO_TARGET_DIR="$work/target" \
      cargo build --offline --quiet --manifest-path "$work/src/Cargo.toml"
    "$work/target/debug/maskjpeg-example" >"$out" ;;
  go)
    # The module from bindings/go, which finds the library through
    # pkg-config: a maskjpeg.pc for the build tree.
    need go; need pkg-config
    rm -rf "$work/src" "$work/pkgconfig" && mkdir -p "$work/src" "$work/pkgconfig" && cp -R "$examples/go/." "$work/src/"
    printf 'Name: maskjpeg\nDescription: the build tree\nVersion: %s\nLibs: -L%s -lmaskjpeg\nCflags: -I%s\n' \
      "$(sh "$examples/../scripts/version.sh")" "$libdir" "$include" >"$work/pkgconfig/maskjpeg.pc"
    (cd "$work/src" && go mod edit -replace "maskjpeg.org/maskjpeg=$(cd "$examples/../bindings/go" && pwd)" &&
      GOCACHE="$work/gocache" GOPATH="$work/gopath" GOFLAGS=-mod=mod GOPROXY=off CGO_ENABLED=1 \
      PKG_CONFIG_PATH="$work/pkgconfig" go build -o "$work/decode_and_repair" .)
    "$work/decode_and_repair" >"$out" ;;
  *)
    echo "unknown language: $lang" >&2; exit 2 ;;
esac

if ! diff -u "$examples/expected_output.txt" "$out"; then
  echo "host_$lang: the output differs from expected_output.txt (above)" >&2
  exit 1
fi
cat "$out"
