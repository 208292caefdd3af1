#!/bin/sh
# make bench: the benchmarks once per kernel family this CPU runs, each
# build capped at its family; the tables of all of them at the end; then
# the WebAssembly modules in Node.js beside the native library's times of
# this run (the portable family's and the best's), the Python binding, and
# the batch CLI against a per-file shell loop.
# Each table is also written into its place in PAGE (docs/performance.md;
# the batch table into docs/archives.md) by scripts/bench_page.py, between
# the page's markers; BENCH_PAGE= (empty) leaves the pages alone.
# usage: bench.sh BUILD JOBS REPETITIONS PYTHON BATCH_FILES CMAKE_ARGS FAMILY...
page=${BENCH_PAGE-docs/performance.md}
build=$1
jobs=$2
repetitions=$3
python=$4
batch_files=$5
cmake_args=$6
shift 6
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
# write_page SECTION NOTE FILE [PAGE]: FILE's tables into the page, if asked.
write_page() {
  [ -n "$page" ] || return 0
  "$python" scripts/bench_page.py "${4:-$page}" "$1" "$2" <"$3" || exit 1
}
when="One run on $(date -u +%Y-%m-%d), ${cpu:-this CPU}, $(nproc) cores"
for f in "$@"; do
  # shellcheck disable=SC2086
  cmake -S . -B "$build-bench-$f" $cmake_args -DMASKJPEG_BUILD_BENCH=ON -DMASKJPEG_KERNELS="$f" \
    -DMASKJPEG_BUILD_TESTS=OFF -DMASKJPEG_BUILD_TOOLS=OFF >/dev/null &&
    cmake --build "$build-bench-$f" -j "$jobs" >/dev/null || exit 1
done
for f in "$@"; do
  echo "== $f kernels"
  "./$build-bench-$f/bench/maskjpeg_bench" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$build-bench-$f/results.json" --benchmark_out_format=json |
    tee "$build-bench-$f/table.txt" || exit 1
  write_page "native-$f" "$when, $f kernels, $("$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build-bench-$f/CMakeCache.txt")" --version | head -n 1), medians of $repetitions repetitions:" \
    "$build-bench-$f/table.txt"
done
echo
echo "== all kernel families, medians of $repetitions repetitions"
first=1
for f in "$@"; do
  if [ $first -eq 1 ]; then grep '^|' "$build-bench-$f/table.txt"; else grep '^|' "$build-bench-$f/table.txt" | tail -n +3; fi
  first=0
done
for best in "$@"; do :; done
echo
echo "== the WebAssembly modules in Node.js, beside the native portable and $best kernels"
rm -rf "$build-bench-payloads" && mkdir -p "$build-bench-payloads" &&
  "./$build-bench-$best/bench/write_payloads" "$build-bench-payloads" || exit 1
node bench/wasm_bench.mjs "$build-bench-payloads" "$build-wasm/maskjpeg.wasm" "$build-wasm-simd/maskjpeg.wasm" \
  "$build-bench-portable/results.json" "$build-bench-$best/results.json" "$repetitions" \
  >"$build-bench-payloads/wasm.txt" || exit 1
cat "$build-bench-payloads/wasm.txt"
write_page wasm "$when, Node.js $(node --version), the native times from the runs above, medians of $repetitions:" \
  "$build-bench-payloads/wasm.txt"
echo
echo "== the Python binding, with the $best kernels"
"$python" bench/python_bench.py "$build-bench-$best/libmaskjpeg.so.1" "$repetitions" \
  >"$build-bench-payloads/python.txt" || exit 1
cat "$build-bench-payloads/python.txt"
write_page python "$when, $("$python" --version), $best kernels, medians of $repetitions:" \
  "$build-bench-payloads/python.txt"
echo
# shellcheck disable=SC2086
cmake -S . -B "$build-bench-cli" $cmake_args -DMASKJPEG_BUILD_TESTS=OFF >/dev/null &&
  cmake --build "$build-bench-cli" -j "$jobs" --target maskjpeg_cli >/dev/null || exit 1
sh bench/batch_bench.sh "$build-bench-cli/tools/maskjpeg" "$batch_files" >"$build-bench-cli/batch.txt" || exit 1
cat "$build-bench-cli/batch.txt"
write_page batch "$when, $batch_files files:" "$build-bench-cli/batch.txt" docs/archives.md
