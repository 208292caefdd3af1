#!/bin/sh
# The batch forms under process faults, as a user meets them: each form
# killed with SIGKILL midway and then run again as it was, and a batch onto
# a disk that fills midway, run again once there is room. Afterwards every
# output is whole and there once, no temporary file is left, the inputs are
# as they were, and the summaries count each file once.
# usage: cli_faults_test.sh CLI DEMO_DIR WORK_DIR
# (The full disk needs root, for a small tmpfs; elsewhere it is skipped.)
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/cli_test_lib.sh"
mounts=""
cleanup() { for m in $mounts; do umount "$m" 2>/dev/null; done; }
trap cleanup EXIT
root() { [ "$(id -u)" -eq 0 ]; }
sum() { find "$@" -type f -print0 | sort -z | xargs -0 cat | md5sum | cut -d' ' -f1; }

# 1000 stored photos and 1000 masks with their manifest; the one-file forms
# give the outputs each batch must write.
count=1000
mkdir -p in/jpeg in/mask
i=0
while [ $i -lt $count ]; do i=$((i + 1)); echo $i; done |
  xargs sh -c 'for n; do cp "$0/photo.stored" in/jpeg/p$n.stored; cp "$0/mask-256x256.lzo" in/mask/m$n.lzo; done' "$demo"
{ echo "path,width,height"; i=0; while [ $i -lt $count ]; do i=$((i + 1)); echo "m$i.lzo,256,256"; done; } \
  > in/mask/index.csv
"$cli" repair-jpeg "$demo/photo.stored" want.jpg >/dev/null && "$cli" decode-mask "$demo/mask-256x256.lzo" 256 256 want.png >/dev/null ||
  { fail "the one-file forms"; exit 1; }
inputs=$(sum in)

# outputs DIR EXT WANT COUNT WHAT [TEMPS]: DIR holds COUNT files, each
# WANT's bytes, and no temporary file (or, with TEMPS, any number: a killed
# run may leave one per worker).
outputs() {
  o_sum=$(md5sum < "$3" | cut -d' ' -f1)
  o_have=$(find "$1" -name "*.$2" -type f | wc -l)
  o_bad=$(find "$1" -name "*.$2" -type f -print0 | xargs -0 -r md5sum | cut -d' ' -f1 | grep -vcx "$o_sum")
  o_temps=$(find "$1" -name '.maskjpeg-tmp-*' | wc -l)
  if [ "$o_have" -eq "$4" ] && [ "$o_bad" -eq 0 ] && { [ "$o_temps" -eq 0 ] || [ -n "${6:-}" ]; }; then ok "$5"; else
    fail "$5: $o_have outputs of $4, $o_bad not whole, $o_temps temporary file(s)"; fi
}

# Each batch form killed once a tenth of its outputs are in place.
for form in "repair-jpeg jpg want.jpg in/jpeg" "decode-mask png want.png --manifest in/mask/index.csv"; do
  set -- $form
  command=$1 ext=$2 want=$3
  shift 3
  out=killed-$command
  "$cli" "$command" --out-dir "$out" --jobs 2 "$@" >/dev/null 2>&1 &
  pid=$!
  tries=0
  while [ "$(find "$out" -name "*.$ext" 2>/dev/null | wc -l)" -lt $((count / 10)) ] && [ $tries -lt 20000 ]; do
    tries=$((tries + 1))
  done
  kill -9 $pid
  wait $pid 2>/dev/null
  before=$(find "$out" -name "*.$ext" -type f | wc -l)
  echo "$command: killed after $before of $count outputs"
  [ "$before" -lt "$count" ] || fail "$command: the batch ended before it was killed"
  outputs "$out" "$ext" "$want" "$before" "$command killed: each output in place is whole" temps
  run "$command" --out-dir "$out" --jobs 2 "$@"
  expect 0 out.txt ", $before skipped, 0 failed: $count files" "$command run again: the rest converted, the rest only"
  outputs "$out" "$ext" "$want" "$count" "... every output there once, whole, and no temporary file"
  [ "$(sum in)" = "$inputs" ] && ok "... and the inputs as they were" || fail "$command: an input changed"
done

# A disk that fills midway: the files that do not fit fail, named, with no
# partial output or temporary file; with more room the same command
# converts just those.
if root && mkdir -p full && mount -t tmpfs -o size=600k tmpfs full 2>/dev/null; then
  mounts="full"
  run repair-jpeg --out-dir full/out --jobs 2 in/jpeg
  failed=$(sed -n 's/.*, \([0-9]*\) failed: .*/\1/p' out.txt)
  fitted=$(find full/out -name '*.jpg' -type f | wc -l)
  [ "$status" -eq 1 ] && [ "${failed:-0}" -gt 0 ] && grep -q 'No space left on device' err.txt &&
    ok "a full disk: $failed files failed, each named" || { fail "a full disk: status $status"; tail -3 out.txt err.txt; }
  outputs full/out jpg want.jpg "$fitted" "... each output that fitted is whole, and no temporary file is left"
  mount -o remount,size=64m full
  run repair-jpeg --out-dir full/out --jobs 2 in/jpeg
  expect 0 out.txt "^$((count - fitted)) repaired, .*, $fitted skipped, 0 failed: $count files" \
    "with room, the same command converts only what did not fit"
  outputs full/out jpg want.jpg "$count" "... and every output is there, whole"
else
  echo "skipped: the full disk (needs root to mount a small tmpfs)"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
