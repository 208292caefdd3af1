#!/bin/sh
# fuzz/build.sh as a fuzzing service runs it: once with libFuzzer (clang,
# AddressSanitizer and UBSan) and once with AFL++'s driver (afl-clang-fast,
# libAFLDriver.a), each from the service's variables alone. Each build must
# write every target with its seed corpus (and its dictionary where the
# tree has one), and each target must then fuzz for SECONDS from its seeds
# with no crash: libFuzzer's own loop, and afl-fuzz.
# usage: fuzz_build_test.sh WORK_DIR [SECONDS]
set -u
work=$1
seconds=${2:-3}
src=$(cd "$(dirname "$0")/../.." && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rm -rf "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd)
targets=$(sed -n 's/^set(MASKJPEG_FUZZERS \(.*\))$/\1/p' "$src/fuzz/CMakeLists.txt")

# build ENGINE CC CXX FLAGS LIB_FUZZING_ENGINE
build() {
  mkdir -p "$work/$1/out" "$work/$1/work"
  if ! CC=$2 CXX=$3 CFLAGS=$4 CXXFLAGS=$4 LIB_FUZZING_ENGINE=$5 OUT="$work/$1/out" \
      WORK="$work/$1/work" SRC="$src/.." sh "$src/fuzz/build.sh" >"$work/$1/build.log" 2>&1; then
    fail "fuzz/build.sh with $1"; cat "$work/$1/build.log"; return 1
  fi
  for t in $targets; do
    for f in "${t}_fuzzer" "${t}_fuzzer_seed_corpus.zip"; do
      [ -s "$work/$1/out/$f" ] || fail "$1: no $f in OUT"
    done
    if [ -f "$src/fuzz/$t.dict" ] && [ ! -f "$work/$1/out/${t}_fuzzer.dict" ]; then fail "$1: no ${t}_fuzzer.dict"; fi
    mkdir -p "$work/$1/seeds/$t"
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
      "$work/$1/out/${t}_fuzzer_seed_corpus.zip" "$work/$1/seeds/$t"
    [ "$(ls "$work/$1/seeds/$t" | wc -l)" -eq "$(ls "$src/fuzz/corpus/$t" | wc -l)" ] ||
      fail "$1: ${t}'s seed zip does not hold every committed seed"
  done
}
dict() { [ -f "$work/$1/out/$2_fuzzer.dict" ] && echo "$3$work/$1/out/$2_fuzzer.dict"; }

if build libfuzzer clang clang++ "-O1 -g -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all" \
    -fsanitize=fuzzer; then
  for t in $targets; do
    d=$(dict libfuzzer "$t" -dict=)
    # shellcheck disable=SC2086
    if "$work/libfuzzer/out/${t}_fuzzer" -max_total_time="$seconds" $d "$work/libfuzzer/seeds/$t" \
        >"$work/libfuzzer/$t.log" 2>&1; then
      echo "ok: libFuzzer ran ${t}_fuzzer: $(grep -o 'Done [0-9]* runs' "$work/libfuzzer/$t.log")"
    else
      fail "libFuzzer: ${t}_fuzzer"; tail -30 "$work/libfuzzer/$t.log"
    fi
  done
fi

if ! command -v afl-clang-fast >/dev/null 2>&1; then
  fail "afl++ is not installed (make deps installs it)"
elif build afl afl-clang-fast afl-clang-fast++ "-O1 -g" /usr/lib/afl/libAFLDriver.a; then
  for t in $targets; do
    d=$(dict afl "$t" "-x ")
    # shellcheck disable=SC2086
    AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 \
      timeout $((seconds + 60)) afl-fuzz -i "$work/afl/seeds/$t" -o "$work/afl/findings-$t" -V "$seconds" $d \
      -- "$work/afl/out/${t}_fuzzer" >"$work/afl/$t.log" 2>&1
    stats=$work/afl/findings-$t/default/fuzzer_stats
    execs=$(sed -n 's/^execs_done *: //p' "$stats" 2>/dev/null)
    crashes=$(sed -n 's/^saved_crashes *: //p' "$stats" 2>/dev/null)
    if [ -n "$execs" ] && [ "$execs" -gt 0 ] && [ "$crashes" = 0 ]; then
      echo "ok: afl-fuzz ran ${t}_fuzzer: $execs executions, no crash"
    else
      fail "afl-fuzz: ${t}_fuzzer (executions ${execs:-none}, crashes ${crashes:-?})"; tail -20 "$work/afl/$t.log"
    fi
  done
fi
[ "$failures" -eq 0 ] && echo "fuzz/build.sh builds every target for libFuzzer and AFL++, and each fuzzes" ||
  echo "$failures failure(s)"
[ "$failures" -eq 0 ]
