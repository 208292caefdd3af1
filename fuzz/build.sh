#!/bin/sh
# Builds every fuzz target from the environment a continuous fuzzing
# service gives its build script, so that any such service (or anyone) can
# fuzz maskjpeg without this project's Makefile:
#   CC, CXX, CFLAGS, CXXFLAGS  the compilers and their instrumentation
#                              (sanitizers, coverage, the engine's own);
#   LIB_FUZZING_ENGINE         what a target links to get its main: the
#                              service's driver library, or
#                              -fsanitize=fuzzer for libFuzzer;
#   OUT                        where the targets go;
#   WORK                       a scratch directory for the build;
#   SRC                        where the service checked out the sources
#                              (this script finds its own tree itself).
# Into OUT it writes each target, TARGET_fuzzer, with its seed corpus,
# TARGET_fuzzer_seed_corpus.zip (the committed seeds, fuzz/corpus/TARGET),
# and its dictionary, TARGET_fuzzer.dict, where one helps (the JPEG
# markers for repair_jpeg, the CSV pieces for manifest).
# Needs CMake, and liblzo2's development files where pkg-config finds them.
# usage: CC=... CXX=... LIB_FUZZING_ENGINE=... OUT=... WORK=... sh fuzz/build.sh
set -eu
: "${OUT:?OUT names the folder the targets go to}"
: "${WORK:=${TMPDIR:-/tmp}}"
: "${CC:=clang}"
: "${CXX:=clang++}"
: "${LIB_FUZZING_ENGINE:=-fsanitize=fuzzer}"
export CFLAGS="${CFLAGS:-}" CXXFLAGS="${CXXFLAGS:-}"
src=$(cd "$(dirname "$0")/.." && pwd)
# Both made absolute: the seeds are zipped from within their folders.
mkdir -p "$OUT" "$WORK"
OUT=$(cd "$OUT" && pwd)
WORK=$(cd "$WORK" && pwd)
build=$WORK/maskjpeg-fuzz-build
# The service's flags alone (no build type adds its own), the library's
# objects linked into each target, nothing else built.
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE= -DCMAKE_C_COMPILER="$CC" \
  -DCMAKE_CXX_COMPILER="$CXX" -DMASKJPEG_BUILD_FUZZ=ON -DMASKJPEG_FUZZ_ENGINE="$LIB_FUZZING_ENGINE" \
  -DMASKJPEG_BUILD_TESTS=OFF -DMASKJPEG_BUILD_TOOLS=OFF -DMASKJPEG_HARDEN=OFF >/dev/null
targets=$(sed -n 's/^set(MASKJPEG_FUZZERS \(.*\))$/\1/p' "$src/fuzz/CMakeLists.txt")
for target in $targets; do
  cmake --build "$build" -j "${JOBS:-2}" --target "fuzz_$target" >/dev/null
done
for target in $targets; do
  cp "$build/fuzz/fuzz_$target" "$OUT/${target}_fuzzer"
  rm -f "$OUT/${target}_fuzzer_seed_corpus.zip"
  # A flat zip of the seeds, as the services want it (python3 where zip is
  # not installed).
  if command -v zip >/dev/null 2>&1; then
    (cd "$src/fuzz/corpus/$target" && zip -q -X -j "$OUT/${target}_fuzzer_seed_corpus.zip" ./*)
  else
    python3 -c 'import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir(sys.argv[2])):
        z.write(os.path.join(sys.argv[2], name), name)' \
      "$OUT/${target}_fuzzer_seed_corpus.zip" "$src/fuzz/corpus/$target"
  fi
  if [ -f "$src/fuzz/$target.dict" ]; then cp "$src/fuzz/$target.dict" "$OUT/${target}_fuzzer.dict"; fi
  echo "$OUT/${target}_fuzzer"
done
