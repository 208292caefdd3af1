#!/bin/sh
# The batch CLI against the shell loop it replaces: COUNT stored images of
# about 64 KiB each, in a scratch directory, converted by a loop that runs
# the one-file CLI once per file, then by one batch run with --jobs 1 and
# one with --jobs 2. Prints a table of files per second and MB/s, with each
# run's ratio to the loop and --jobs 2's to --jobs 1. Every run writes each
# output through a temporary file flushed to the disk (the batch does; the
# loop writes plainly, which favours it).
# usage: batch_bench.sh CLI [COUNT] [SCRATCH_DIR]
set -eu
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
count=${2:-10000}
scratch=${3:-$(mktemp -d "${TMPDIR:-/tmp}/maskjpeg-batch-bench.XXXXXX")}
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/in"
cd "$scratch"

# Stored images: the stored SOI + FF A0, a scan header, about 64 KiB of
# random entropy-coded data in which one byte in 256 is FF, then EOI.
python3 - "$count" <<'EOF'
import random, sys
rng = random.Random(1)
head = bytes.fromhex("FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11 12")
block = bytearray(rng.randbytes(1 << 20))
for i, b in enumerate(block):
    if b == 0xFF and i + 1 < len(block) and block[i + 1] >= 0xC0:
        block[i + 1] = 0x34
for i in range(int(sys.argv[1])):
    at = rng.randrange(0, len(block) - 70000)
    size = 65536 + rng.randrange(-2048, 2048)
    scan = block[at:at + size]
    if scan[-1] == 0xFF:
        scan[-1] = 0x34
    with open(f"in/{i:05d}.stored", "wb") as f:
        f.write(head + scan + b"\xFF\xD9")
EOF
bytes=$(cat in/* | wc -c)
mb=$(echo "$bytes" | awk '{printf "%.1f", $1 / 1e6}')
echo "== batch conversion: $count stored images, $mb MB in all"

now() { date +%s.%N; }
elapsed() { echo "$2 $1" | awk '{printf "%.3f", $1 - $2}'; }

start=$(now)
mkdir loop
for f in in/*.stored; do
  name=$(basename "$f" .stored)
  "$cli" repair-jpeg "$f" "loop/$name.jpg" >/dev/null
done
loop=$(elapsed "$start" "$(now)")

start=$(now)
"$cli" repair-jpeg --out-dir jobs1 --jobs 1 --quiet in
jobs1=$(elapsed "$start" "$(now)")

start=$(now)
"$cli" repair-jpeg --out-dir jobs2 --jobs 2 --quiet in
jobs2=$(elapsed "$start" "$(now)")

# The three runs wrote the same files.
for f in loop/*.jpg; do cmp -s "$f" "jobs1/${f#loop/}" && cmp -s "$f" "jobs2/${f#loop/}" ||
  { echo "outputs differ: $f"; exit 1; }; done

row() {  # row NAME SECONDS
  echo "$1 $2 $count $bytes $loop $jobs1" | awk '{
    printf "| %-34s | %7.2f s | %8.0f | %7.1f | %8.2fx | %s |\n", $1, $2, $3 / $2, $4 / $2 / 1e6,
      $5 / $2, ($1 ~ /jobs_2/) ? sprintf("%.2fx", $6 / $2) : "" }' | sed 's/_/ /g'
}
echo "| run                                | time      | files/s  | MB/s    | vs loop   | vs --jobs 1 |"
echo "|---|---|---|---|---|---|"
row "shell_loop,_one_CLI_run_per_file" "$loop"
row "batch,_--jobs_1" "$jobs1"
row "batch,_--jobs_2" "$jobs2"
