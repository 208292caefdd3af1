#!/bin/sh
# make bench-hosts: every binding's calls on every bench case against the
# bare C call of the same run. A report, never a failure on time: it fails
# only when a harness fails to run.
#
# usage: bench_hosts.sh BUILD ROUNDS SECONDS [CMAKE_ARGS [FAMILY]]
#
# Builds (or reuses) BUILD-bench-FAMILY, the bench build of the best kernel
# family this CPU runs, writes every case's payload into BUILD-bench-payloads,
# then runs ROUNDS rounds, each running every harness of bench/hosts once in
# turn, SECONDS of calls per case and call kind. A harness prints
# BINDING<TAB>KIND<TAB>CASE<TAB>NANOSECONDS_PER_CALL lines; the table has a
# row per case: the C call's median in microseconds, then each binding's
# medians as ratios to it (and the npm package's also to the bare module's;
# the calls of COPYING, which copy the result into a buffer the caller
# reuses, also to c_host's copy kind: the C call plus that one copy).
# The npm package is BUILD-npm/package (make npm). A harness that is not in
# the tree, or whose toolchain is not installed, is skipped with a note.
set -u
build=$1
rounds=$2
seconds=$3
cmake_args=${4:--DCMAKE_BUILD_TYPE=Release -DMASKJPEG_WERROR=ON}
family=${5:-$(sh scripts/kernel_families.sh | awk '{ print $NF }')}
bench=$build-bench-$family
# The floors of calls that copy: BINDING:KIND=FLOOR_BINDING:FLOOR_KIND, each
# shown as one more column, the call's median over its floor's. A call into
# a reused buffer against the C call plus one copy (c copy) or the module's
# call plus one set (wasm set); a call returning a new host object against
# the zero-copy call plus one copy into such an object (python copy, wasm
# copy).
floors="go:fastest=c:copy dotnet:fastest=c:copy node:default=wasm:copy node:fastest=wasm:set python:default=python:copy"
payloads=$build-bench-payloads
out=$build-bench-hosts
started=$(date +%s)

# shellcheck disable=SC2086
cmake -S . -B "$bench" $cmake_args -DMASKJPEG_BUILD_BENCH=ON -DMASKJPEG_KERNELS="$family" \
  -DMASKJPEG_BUILD_TESTS=OFF -DMASKJPEG_BUILD_TOOLS=OFF >/dev/null &&
  cmake --build "$bench" -j 2 --target maskjpeg c_host write_payloads >/dev/null || exit 1
rm -rf "$payloads" "$out" && mkdir -p "$payloads" "$out" &&
  "./$bench/bench/write_payloads" "$payloads" || exit 1
library=$(pwd)/$bench/libmaskjpeg.so.1

# How each binding's harness runs one round: ARGS are PAYLOAD_DIR SECONDS.
# Each reads its own header comment's usage.
run_c() { "./$bench/bench/c_host" "$@"; }
run_python() { MASKJPEG_LIBRARY=$library /usr/bin/python3 bench/hosts/python_host.py "$@"; }
run_node() { MASKJPEG_NPM_PACKAGE=$build-npm/package node bench/hosts/node_host.mjs "$@"; }
run_go() { sh bench/hosts/go/run.sh "$bench" "$@"; }
run_rust() { sh bench/hosts/rust/run.sh "$bench" "$@"; }
run_java() { sh bench/hosts/java_run.sh "$bench" "$@" --call-path; }
run_dotnet() { sh bench/hosts/dotnet_run.sh "$bench" "$@" --call-path; }

# Whether a binding's harness and its toolchain are here; a note if not.
available() {
  case $1 in
    c) return 0 ;;
    python) need="bench/hosts/python_host.py /usr/bin/python3" ;;
    node) need="bench/hosts/node_host.mjs node $build-npm/package/node.mjs" ;;
    go) need="bench/hosts/go/run.sh go" ;;
    rust) need="bench/hosts/rust/run.sh cargo" ;;
    java) need="bench/hosts/java_run.sh javac java" ;;
    dotnet) need="bench/hosts/dotnet_run.sh mono" ;;
  esac
  for n in $need; do
    case $n in
      */*) [ -e "$n" ] || { echo "$1: skipped, no $n" >&2; return 1; } ;;
      *) command -v "$n" >/dev/null 2>&1 || { echo "$1: skipped, no $n installed" >&2; return 1; } ;;
    esac
  done
}

bindings=
for b in c python node go rust java dotnet; do
  if available "$b"; then bindings="$bindings $b"; fi
done

round=1
while [ "$round" -le "$rounds" ]; do
  for b in $bindings; do
    echo "round $round of $rounds: $b" >&2
    "run_$b" "$payloads" "$seconds" >"$out/$round-$b.tsv" || {
      echo "bench_hosts: the $b harness failed (round $round)" >&2
      exit 1
    }
  done
  round=$((round + 1))
done

# Medians per (binding, kind, case), then the table: cases in the C
# harness's order, columns in the bindings' order, kinds as they come.
cat "$out"/*.tsv >"$out/all.tsv"
echo
echo "== the bindings against the bare C call, $family kernels, medians of $rounds interleaved rounds of ${seconds} s a case"
echo
sort -t "$(printf '\t')" -k1,1 -k2,2 -k3,3 -k4,4g "$out/all.tsv" |
  awk -F '\t' -v order="$bindings" -v floors="$floors" '
  function flush() {
    if (n > 0) {
      median[key] = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    n = 0
  }
  {
    k = $1 SUBSEP $2 SUBSEP $3
    if (k != key) { flush(); key = k }
    v[++n] = $4
    if (!(($1 SUBSEP $2) in seenkind)) { seenkind[$1 SUBSEP $2] = 1; kinds[$1] = kinds[$1] " " $2 }
    # Cases in the order of the C harness: the files sorted by name.
    if ($1 == "c" && !($3 in isCase)) { isCase[$3] = 1; cases[++ncases] = $3 }
  }
  END {
    flush()
    nb = split(order, b, " ")
    header = "| case | C call (us)"
    rule = "|---|---"
    nc = 0
    nf = split(floors, fl, " ")
    for (j = 1; j <= nf; j++) { split(fl[j], pair, "="); floorOf[pair[1]] = pair[2] }
    # cw is the column divisor: a (binding, kind) median, or "" for the C call.
    nk = split(kinds["c"], ks, " ")
    for (j = 1; j <= nk; j++) {
      if (ks[j] == "call") continue
      cb[++nc] = "c"; ck[nc] = ks[j]; cw[nc] = ""
      header = header " | c " ks[j]; rule = rule "|---"
    }
    for (i = 1; i <= nb; i++) {
      if (b[i] == "c") continue
      nk = split(kinds[b[i]], ks, " ")
      # default first, fastest second, any other kind after them.
      m = 0
      for (j = 1; j <= nk; j++) if (ks[j] == "default") col[++m] = ks[j]
      for (j = 1; j <= nk; j++) if (ks[j] == "fastest") col[++m] = ks[j]
      for (j = 1; j <= nk; j++) if (ks[j] != "default" && ks[j] != "fastest") col[++m] = ks[j]
      for (j = 1; j <= m; j++) {
        cb[++nc] = b[i]; ck[nc] = col[j]; cw[nc] = ""
        header = header " | " b[i] " " col[j]; rule = rule "|---"
      }
      for (j = 1; j <= m; j++) {
        if (!((b[i] ":" col[j]) in floorOf)) continue
        split(floorOf[b[i] ":" col[j]], f, ":")
        if (kinds[f[1]] !~ (" " f[2] "( |$)")) continue
        cb[++nc] = b[i]; ck[nc] = col[j]; cw[nc] = f[1] SUBSEP f[2]
        header = header " | " b[i] " " col[j] " / " f[1] " " f[2]; rule = rule "|---"
      }
      if (b[i] == "node" && kinds["wasm"] != "") {
        cb[++nc] = "wasm"; ck[nc] = "call"; cw[nc] = ""
        header = header " | wasm call"; rule = rule "|---"
      }
    }
    print header " |"
    print rule "|"
    for (c = 1; c <= ncases; c++) {
      name = cases[c]
      base = median["c" SUBSEP "call" SUBSEP name]
      row = sprintf("| %s | %.3f", name, base / 1000)
      for (i = 1; i <= nc; i++) {
        x = median[cb[i] SUBSEP ck[i] SUBSEP name]
        d = cw[i] == "" ? base : median[cw[i] SUBSEP name]
        row = row (x == "" || d == "" || d == 0 ? " | -" : sprintf(" | %.2f", x / d))
      }
      print row " |"
    }
  }
'
echo
echo "Ratios to the C call's median; a call that copies also to its floor (/ c copy: the C call and one copy into a reused buffer; / wasm copy, / wasm set: the bare SIMD128 module's call and one copy out into a new array, or into a reused one; / python copy: the zero-copy call and one bytes copy); - where a harness had no such case."
echo "bench-hosts took $(($(date +%s) - started)) s."
