#!/bin/sh
# The CLI's batch forms, end to end: outputs laid out as the inputs were,
# a bad input reported without stopping the batch, existing outputs kept
# unless --force, collisions and bad manifest rows refused before anything
# is written, the progress line on a terminal only, and a batch killed
# midway leaving every output whole.
# usage: cli_batch_test.sh CLI DEMO_DIR WORK_DIR
# (DEMO_DIR: what `maskjpeg demo` wrote, photo.stored, photo.jpg, mask-256x256.lzo)
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/cli_test_lib.sh"
skip_if_batches_hang

# A tree of inputs: a stored JPEG two levels down, a standard one, a bad
# one, a hidden directory, and the output directory inside the input one.
mkdir -p in/a/b in/.cache
cp "$demo/photo.stored" in/a/b/photo.stored
cp "$demo/photo.stored" in/a/one.stored
cp "$demo/photo.jpg" in/plain.jpeg
cp "$demo/photo.stored" in/.cache/hidden.stored
printf 'not a jpeg' > in/a/bad.stored

run repair-jpeg --out-dir in/out in
expect 1 out.txt '^2 repaired, 1 standard and copied, 1 rejected, 0 skipped, 0 failed: 4 files' \
  "directory batch: summary counts each outcome"
grep -q 'in/a/bad.stored is not a JPEG stream this tool can repair' err.txt ||
  fail "the bad input is not named with its reason"
same in/out/a/b/photo.jpg "$demo/photo.jpg" "a file below IN keeps its relative path"
same in/out/plain.jpg "$demo/photo.jpg" "a standard JPEG is copied unchanged"
[ ! -e in/out/.cache ] && [ ! -e in/out/out ] && [ ! -e in/out/a/bad.jpg ] &&
  ok "hidden files, the output directory and rejected inputs give no output" ||
  fail "unexpected outputs: $(find in/out | tr '\n' ' ')"

# A second run keeps what is there; --force replaces it.
printf 'keep me' > in/out/a/one.jpg
run repair-jpeg --out-dir in/out/a in/a/one.stored
expect 0 out.txt '^0 repaired, 0 standard and copied, 0 rejected, 1 skipped' "an existing output is skipped"
[ ! -s err.txt ] && ok "a skipped file is counted, not listed" || fail "skip listed: $(cat err.txt)"
run repair-jpeg --out-dir in/out/a --verbose in/a/one.stored
expect 0 err.txt 'in/out/a/one.jpg exists, skipped \(--force replaces it\)' "--verbose names the skipped file"
[ "$(cat in/out/a/one.jpg)" = "keep me" ] && ok "the existing output is untouched" ||
  fail "the existing output was overwritten without --force"
run repair-jpeg --out-dir in/out/a --force in/a/one.stored
expect 0 out.txt '^1 repaired' "--force replaces an existing output"
same in/out/a/one.jpg "$demo/photo.jpg" "the replaced output is the repaired JPEG"

# Two inputs that map to one output: refused before anything is written.
mkdir -p twin/x twin/y
cp "$demo/photo.stored" twin/x/p.stored
cp "$demo/photo.stored" twin/y/p.stored
run repair-jpeg --out-dir clash twin/x/p.stored twin/y/p.stored
expect 2 err.txt 'twin/x/p.stored and twin/y/p.stored would both write clash/p.jpg' \
  "a name collision is an error"
[ ! -e clash ] && ok "nothing written on a collision" || fail "a collision left clash/ behind"
run repair-jpeg --out-dir twin twin
[ "$status" -eq 0 ] && ok "an output directory equal to IN is walked without its own outputs" ||
  { fail "IN as its own output directory"; cat err.txt; }
cp "$demo/photo.jpg" twin/x/q.jpg
run repair-jpeg --out-dir twin/x --force twin/x/q.jpg
expect 2 err.txt 'twin/x/q.jpg would write over the input twin/x/q.jpg' "an output over its own input is refused"

# Masks by manifest: a header, CRLF, a quoted path holding a comma, a
# relative path in a subdirectory, an absolute path, and a wrong size.
mkdir -p masks/sub
cp "$demo/mask-256x256.lzo" masks/sub/m.lzo
cp "$demo/mask-256x256.lzo" "masks/with,comma.lzo"
printf 'path,width,height\r\nsub/m.lzo,256,256\r\n"with,comma.lzo", 256 ,256\r\n\r\n%s,256,256\r\nsub/m.lzo,256,100\n' \
  "$demo/mask-256x256.lzo" > masks/list.csv
run decode-mask --out-dir mout --manifest masks/list.csv
expect 2 err.txt 'sub/m.lzo and .*sub/m.lzo would both write mout/sub/m.png' "manifest rows that collide"
head -n 5 masks/list.csv > masks/good.csv
run decode-mask --out-dir mout --manifest masks/good.csv --jobs 2
expect 0 out.txt '^3 decoded, 0 rejected, 0 skipped, 0 failed: 3 files' "manifest batch"
# Without a terminal, nothing but the summary.
[ "$(wc -l < out.txt)" -eq 1 ] && [ ! -s err.txt ] && ok "without a terminal, the summary alone" ||
  fail "more than the summary without a terminal: $(cat out.txt err.txt)"
"$cli" decode-mask "$demo/mask-256x256.lzo" 256 256 expected.png >/dev/null
same mout/sub/m.png expected.png "a relative manifest path keeps its path"
same "mout/with,comma.png" expected.png "a quoted manifest path"
same mout/mask-256x256.png expected.png "an absolute manifest path keeps its file name"
printf 'sub/m.lzo,256,256\nsub/m.lzo,256\n' > masks/short.csv
run decode-mask --out-dir mbad --manifest masks/short.csv
expect 2 err.txt 'short.csv line 2: expected 3 fields \(path,width,height\), found 2' "a short row is named by line"
printf 'a.lzo,1,1\n"b.lzo,2,x\n' > masks/open.csv
run decode-mask --out-dir mbad --manifest masks/open.csv
expect 2 err.txt 'open.csv line 2: a quoted field is not closed' "an unclosed quote is named by line"
printf 'a.lzo,1,1\n../up.lzo,4,4\n' > masks/up.csv
run decode-mask --out-dir mbad --manifest masks/up.csv
expect 2 err.txt "up.csv line 2: ../up.lzo leaves the manifest's directory" "a path out of the manifest's directory"
[ ! -e mbad ] && ok "nothing written for a bad manifest" || fail "a bad manifest left mbad/ behind"
run decode-mask --out-dir msize --size 256x100 masks/sub/m.lzo
expect 1 err.txt 'm.lzo is not a valid 256x100 mask payload' "--size applies to every input"

# Usage errors.
for args in "repair-jpeg --jobs 2 in" "repair-jpeg --out-dir o --jobs 0 in" \
            "decode-mask --out-dir o in" "decode-mask --out-dir o --size 2x2 --manifest m.csv" \
            "repair-jpeg --out-dir o --size 2x2 in" "repair-jpeg --out-dir o" \
            "repair-jpeg --out-dir o - " "decode-mask --out-dir o --size 0x4 in"; do
  # shellcheck disable=SC2086
  run $args
  [ "$status" -eq 2 ] && ok "usage error: $args" || fail "usage error '$args': status $status"
done

# The progress line, updated in place on a terminal.
mkdir -p many
i=0
while [ $i -lt 2000 ]; do i=$((i + 1)); echo "many/p$i.stored"; done |
  xargs sh -c 'for f; do cp "$0" "$f"; done' "$demo/photo.stored"
if [ -n "$windows" ]; then
  echo "skipped: the progress line on a terminal (wine draws its console on the terminal with escape sequences of its own)"
elif command -v script >/dev/null 2>&1; then
  script -qec "'$cli' repair-jpeg --out-dir tty-out --jobs 1 many" /dev/null > tty.txt 2>&1
  tr '\r' '\n' < tty.txt > tty-lines.txt
  if grep -q '^[0-9]*/2000 files, [0-9.]* MB, [0-9.]* MB/s, [0-9:-]* left' tty-lines.txt &&
     grep -q '^2000 repaired' tty-lines.txt; then
    ok "progress line on a terminal, then the summary"
  else
    fail "no progress line on a terminal"; tail -5 tty-lines.txt
  fi
  script -qec "'$cli' repair-jpeg --out-dir tty-quiet --quiet many" /dev/null > tty.txt 2>&1
  [ ! -s tty.txt ] && ok "--quiet prints nothing" || fail "--quiet printed: $(head -c 200 tty.txt)"
else
  echo "skipped: the progress line (script, from bsdutils, is not installed)"
fi

# A batch killed midway: each output whole or absent, then a re-run
# completes it and leaves no temporary file. 10,000 files natively; 4,000
# under an emulator, where each costs ten times as much and the kill still
# lands midway.
total=10000
[ -z "${MASKJPEG_TEST_EMULATOR:-}" ] || total=4000
i=2000
while [ $i -lt $total ]; do i=$((i + 1)); echo "many/p$i.stored"; done |
  xargs sh -c 'for f; do cp "$0" "$f"; done' "$demo/photo.stored"
expected=$(md5sum < "$demo/photo.jpg" | cut -d' ' -f1)
"$cli" repair-jpeg --out-dir killed --jobs 2 many >/dev/null 2>&1 &
pid=$!
n=0
tries=0
while [ "$n" -lt 300 ] && [ $tries -lt 2000 ]; do
  n=$(ls killed 2>/dev/null | wc -l)
  tries=$((tries + 1))
done
kill -9 $pid
wait $pid 2>/dev/null
done_before=$(ls killed | wc -l)
temps=$(ls -a killed | grep -c maskjpeg-tmp)
echo "killed after $done_before of $total outputs, $temps temporary file(s) left"
if [ "$done_before" -ge $total ]; then
  fail "the batch finished before it was killed"
fi
bad=$(find killed -name '*.jpg' -print0 | xargs -0 -r md5sum | cut -d' ' -f1 | grep -vcx "$expected")
[ "$bad" -eq 0 ] && ok "after SIGKILL every output is whole" || fail "$bad partial outputs after SIGKILL"
run repair-jpeg --out-dir killed --jobs 2 --quiet many
[ "$status" -eq 0 ] || { fail "the re-run: status $status"; head -3 err.txt; }
run repair-jpeg --out-dir killed many
expect 0 out.txt "^0 repaired, 0 standard and copied, 0 rejected, $total skipped, 0 failed: $total files" \
  "the re-run converted the rest: a third run skips all $total"
[ "$(ls -a killed | grep -c maskjpeg-tmp)" -eq 0 ] && ok "no temporary file left after the re-run" ||
  fail "temporary files remain after the re-run"
bad=$(find killed -name '*.jpg' -print0 | xargs -0 -r md5sum | cut -d' ' -f1 | grep -vcx "$expected")
[ "$bad" -eq 0 ] && ok "all $total outputs correct" || fail "$bad wrong outputs after the re-run"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
