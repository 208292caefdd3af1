#!/bin/sh
# make bench-hosts, its last table: the Python package's fixed cost on each
# wheel's architecture, through its C extension and through ctypes. A
# report, never a failure on time: it fails only when a harness fails.
#
# usage: bench_wheels.sh DIST_DIR PAYLOAD_DIR WORK_DIR PYTHONS ROUNDS SECONDS
#
# Takes the manylinux_2_36 wheel of each architecture in DIST_DIR (of this
# tree's version; an older manylinux one, which holds the same package and
# extension, where there is none) and every other wheel, and unpacks the
# package into WORK_DIR/TAG. Each wheel that holds the extension runs
# bench/hosts/wheel_host.py on CPython of its own architecture: the build
# Python on x86-64, elsewhere Debian's CPython 3.11 for the architecture
# (scripts/target_python.sh, unpacked into PYTHONS-TRIPLE-python once)
# under qemu-user, as the wheel test runs them.
# ROUNDS rounds, each running every wheel's harness once in turn, SECONDS
# of calls per case and path, on three of PAYLOAD_DIR's payloads (written
# by bench_hosts.sh): a 1 KiB scan, a 64x64 mask, a 64 KiB scan. The table
# has a row per wheel and case: the medians in microseconds, and ctypes'
# over the extension's. A wheel without the extension (riscv64, musl,
# Windows: no CPython for them here) has one row that says so. No wheels in
# DIST_DIR: a note, and no table.
set -u
dist=$1
payloads=$2
work=$3
pythons=$4
rounds=$5
seconds=$6
here=$(cd "$(dirname "$0")" && pwd)
harness=$here/../bench/hosts/wheel_host.py
version=$(sh "$here/version.sh")
python=$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3 )
cases="repair_jpeg-1KiB.stored decode_mask-64x64.64x64.lzo repair_jpeg-64KiB.stored"

wheels=$(ls "$dist"/maskjpeg-"$version"-py3-none-*.whl 2>/dev/null)
if [ -z "$wheels" ]; then
  echo "bench_wheels: no maskjpeg $version wheels in $dist (make wheels writes them), so no table of the wheels"
  exit 0
fi
rm -rf "$work" && mkdir -p "$work"
work=$(cd "$work" && pwd)

# Each wheel once: TAG, then what runs its package, "native", "qemu QEMU
# TRIPLE", or "none REASON".
: >"$work/plan"
for wheel in $wheels; do
  tags=${wheel##*-py3-none-}
  tags=${tags%.whl}
  tag=${tags%%.*}
  # An older manylinux wheel only where its architecture has no
  # manylinux_2_36 one.
  case $tag in
    manylinux_2_36_*) ;;
    manylinux_*) [ -f "$dist/maskjpeg-$version-py3-none-manylinux_2_36_${tag#manylinux_*_*_}.whl" ] && continue ;;
  esac
  # The package alone, into WORK_DIR/TAG; exits 3 for a wheel without
  # the extension.
  "$python" -c 'import sys, zipfile
wheel = zipfile.ZipFile(sys.argv[1])
wheel.extractall(sys.argv[2], [n for n in wheel.namelist() if n.startswith("maskjpeg/")])
sys.exit(0 if "maskjpeg/_maskjpeg.abi3.so" in wheel.namelist() else 3)' "$wheel" "$work/$tag"
  case $? in
    0) ;;
    3) echo "$tag none ctypes only: no CPython here" >>"$work/plan"; continue ;;
    *) echo "bench_wheels: cannot unpack $wheel" >&2; exit 1 ;;
  esac
  case $tag in
    *_x86_64) echo "$tag native" ;;
    *_i686) echo "$tag qemu qemu-i386 i686-linux-gnu" ;;
    *_aarch64) echo "$tag qemu qemu-aarch64 aarch64-linux-gnu" ;;
    *_armv7l) echo "$tag qemu qemu-arm arm-linux-gnueabihf" ;;
    *_ppc64le) echo "$tag qemu qemu-ppc64le powerpc64le-linux-gnu" ;;
    *_s390x) echo "$tag qemu qemu-s390x s390x-linux-gnu" ;;
    *) echo "$tag none not timed: no CPython for it here" ;;
  esac >>"$work/plan"
done

# The command that runs the harness for a wheel (set as "$@"), or a reason
# in $why when there is none.
runner() {  # runner WAY [QEMU TRIPLE]
  why=""
  case $1 in
    native) set -- "$python" ;;
    qemu)
      qemu=$2 triple=$3
      command -v "$qemu" >/dev/null 2>&1 || { why="not timed: no $qemu (make cross-deps)"; return 1; }
      pyroot=$pythons-$triple-python
      target_python=$(sh "$here/target_python.sh" "$triple" "$pyroot") ||
        { why="not timed: $(printf '%s\n' "$target_python" | tail -n 1)"; return 1; }
      pyroot=$(cd "$pyroot" && pwd)
      # Debian's multiarch folders: libffi, zlib and expat for the
      # interpreter and ctypes.
      libs=$(echo "$pyroot"/usr/lib/*-linux-gnu* "$pyroot"/lib/*-linux-gnu* | tr " " :)
      set -- "$qemu" -L "/usr/$triple" -E PYTHONHOME="$pyroot/usr" -E LD_LIBRARY_PATH="$libs" \
        "$target_python" ;;
  esac
  printf '%s\n' "$@" >"$work/$tag.run"
}

# Each wheel's command, once, before the rounds (target_python.sh may
# download the interpreter on its first use).
: >"$work/timed"
: >"$work/notes"
# shellcheck disable=SC2086
while read -r tag way rest; do
  if [ "$way" = none ]; then
    echo "$tag $rest" >>"$work/notes"
  elif runner "$way" $rest; then  # QEMU TRIPLE, or nothing
    echo "$tag" >>"$work/timed"
  else
    echo "$tag $why" >>"$work/notes"
  fi
done <"$work/plan"

started=$(date +%s)
round=1
while [ "$round" -le "$rounds" ]; do
  while read -r tag; do
    echo "round $round of $rounds: $tag" >&2
    # The command's words, one a line, back into "$@".
    set --
    while IFS= read -r word; do set -- "$@" "$word"; done <"$work/$tag.run"
    # shellcheck disable=SC2086
    env -u MASKJPEG_LIBRARY -u MASKJPEG_CTYPES "$@" "$harness" "$work/$tag" "$payloads" "$seconds" $cases \
      </dev/null >"$work/$round-$tag.tsv" || {
      echo "bench_wheels: the harness failed on the $tag wheel (round $round)" >&2
      exit 1
    }
    sed "s/^/$tag\t/" "$work/$round-$tag.tsv" >>"$work/all.tsv"
  done <"$work/timed"
  round=$((round + 1))
done

echo
echo "== the Python package of each wheel, through its C extension and through ctypes, medians of $rounds interleaved rounds of ${seconds} s a case"
echo
"$python" - "$work" "$cases" <<'PY'
import os, re, statistics, sys
work, cases = sys.argv[1], [re.sub(r"\..*", "", c) for c in sys.argv[2].split()]
times = {}
path = os.path.join(work, "all.tsv")
for line in open(path).read().splitlines() if os.path.exists(path) else []:
    tag, kind, case, ns = line.split("\t")
    times.setdefault((tag, kind, case), []).append(float(ns))
ways = dict(line.split(" ", 2)[:2] for line in open(os.path.join(work, "plan")).read().splitlines())
notes = dict(line.split(" ", 1) for line in open(os.path.join(work, "notes")).read().splitlines())
timed = open(os.path.join(work, "timed")).read().split()


def arch(tag):
    return re.sub(r"^(many|musl)linux_\d+_\d+_|^win_?", "", tag)


def order(tag):  # glibc first, then musl, then Windows; natively run first
    return (tag.startswith("win"), tag.startswith("musl"), ways.get(tag) != "native", arch(tag))


print("| wheel | runs on | case | extension (us) | ctypes (us) | ctypes / extension |")
print("|---|---|---|---|---|---|")
for tag in sorted(set(timed) | set(notes), key=order):
    if tag in notes:
        print(f"| {tag} | - | - | - | - | {notes[tag]} |")
        continue
    run = open(os.path.join(work, tag + ".run")).read().split("\n")[0]
    where = "natively" if ways[tag] == "native" else os.path.basename(run)
    for case in cases:
        ext, ct = (statistics.median(times.get((tag, k, case), [0])) / 1000 for k in ("extension", "ctypes"))
        print(f"| {tag} | {where} | {case} | {ext:.3f} | {ct:.3f} | "
              + (f"{ct / ext:.2f} |" if ext > 0 else "- |"))
PY
echo
echo "Under qemu-user the times are the emulator's; the ratio is what compares across the rows."
echo "bench-wheels took $(($(date +%s) - started)) s."
