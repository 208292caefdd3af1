#!/bin/sh
# How the CLI treats a user's files, rule by rule: outputs through a
# temporary file and a rename, files compared by identity, symlinks in a
# walk skipped, only regular files read and sized first, names quoted,
# the walk going on past an unreadable directory, temporary names of fixed
# length owned by their run, signals, honest counts, standard output
# checked, and -- and COMMAND --help.
# usage: cli_files_test.sh CLI DEMO_DIR WORK_DIR
# (DEMO_DIR: what `maskjpeg demo` wrote.) Some checks need root (a small
# tmpfs for a full disk, a FAT image for a file system that folds case,
# another user for an unreadable directory); elsewhere they are skipped.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/cli_test_lib.sh"
skip_if_batches_hang
mounts=""
cleanup() { for m in $mounts; do umount "$m" 2>/dev/null; done; }
trap cleanup EXIT
skip() { echo "skipped: $*"; }
root() { [ "$(id -u)" -eq 0 ]; }
no_temps() {  # no_temps DIR WHAT
  if [ -z "$(find "$1" -name '.maskjpeg-tmp-*' 2>/dev/null)" ]; then ok "$2"; else
    fail "$2: $(find "$1" -name '.maskjpeg-tmp-*' | head -3)"; fi
}
tmpfs() {  # tmpfs DIR SIZE: a small file system, or false
  mkdir -p "$1" && mount -t tmpfs -o "size=$2" tmpfs "$1" 2>/dev/null && mounts="$1 $mounts"
}

# 1. One way to write a file. A one-file conversion onto a full disk leaves
# OUT and IN as they were and no partial file; converting a file onto
# itself works.
cp "$demo/photo.stored" self.stored
run repair-jpeg self.stored self.stored
expect 0 out.txt 'self.stored: repaired' "a file converted onto itself"
same self.stored "$demo/photo.jpg" "... holds the repaired JPEG"
no_temps . "... and leaves no temporary file"
if root && tmpfs full 16k; then
  cp "$demo/photo.stored" full/in.stored
  printf 'old output' > full/out.jpg
  head -c 9000 /dev/zero > full/filler 2>/dev/null
  run repair-jpeg full/in.stored full/out.jpg
  expect 1 err.txt 'cannot write full/out.jpg: No space left on device' "a full disk is reported"
  [ "$(cat full/out.jpg)" = "old output" ] && ok "... and OUT is as it was" || fail "OUT changed on a full disk"
  same full/in.stored "$demo/photo.stored" "... and IN too"
  run repair-jpeg full/in.stored full/in.stored
  expect 1 err.txt 'No space left on device' "converting onto itself on a full disk fails"
  same full/in.stored "$demo/photo.stored" "... and loses nothing"
  no_temps full "... and leaves no temporary file"
  run decode-mask "$demo/mask-256x256.lzo" 256 256 full/mask.png
  [ "$status" -eq 1 ] && [ ! -e full/mask.png ] && ok "no partial PNG on a full disk" ||
    fail "a PNG that did not fit: status $status, $(ls full)"
else
  skip "full-disk checks need root to mount a small tmpfs"
fi

# 2. Identity, not spelling. An out-dir that reaches the inputs through a
# symlink, a hard link, a clash between a file and a directory; on a file
# system that folds case, names that fold to one.
mkdir -p id/in
cp "$demo/photo.jpg" id/in/a.jpg
ln -s in id/via-link
run repair-jpeg --out-dir id/via-link --force id/in
expect 2 err.txt 'would write over the input' "an out-dir that is the input dir by another name"
same id/in/a.jpg "$demo/photo.jpg" "... and --force replaced no input"
mkdir -p id/out
ln id/in/a.jpg id/out/a.jpg
run repair-jpeg --out-dir id/out --force id/in/a.jpg
expect 2 err.txt 'would write over the input' "an output that is a hard link to its input"
mkdir -p id/tree/x.jpg
cp "$demo/photo.stored" id/tree/x.stored
cp "$demo/photo.stored" id/tree/x.jpg/y.stored
run repair-jpeg --out-dir id/tree-out id/tree
expect 2 err.txt 'x.jpg would be the file of .* and a directory' "a file and a directory of one name"
[ ! -e id/tree-out ] && ok "... and nothing was written" || fail "a clash left id/tree-out"
if root && command -v mkfs.vfat >/dev/null 2>&1 && head -c 4M /dev/zero > fat.img &&
   mkfs.vfat fat.img >/dev/null 2>&1 && mkdir -p fat && mount -o loop fat.img fat 2>/dev/null; then
  mounts="$work/fat $mounts"
  mkdir -p cases
  cp "$demo/photo.stored" cases/Photo.stored
  cp "$demo/photo.stored" cases/photo.stored
  run repair-jpeg --out-dir fat/out cases
  expect 2 err.txt 'would both write' "names that differ in case collide on FAT"
  run repair-jpeg --out-dir fat/out cases/Photo.stored
  expect 0 out.txt '^1 repaired' "... and one of them is written there"
  umount fat && mounts=""
else
  skip "the case-folding check needs root, dosfstools and a loop device"
fi

# 3. Symlinks: skipped in a walk and counted, followed when named, all
# followed with --follow-symlinks, loops guarded.
if [ -n "$windows" ]; then
  skip "symlinks in a walk: wine shows a POSIX symlink as what it leads to, not as a reparse point"
else
mkdir -p links/tree/sub outside
cp "$demo/photo.stored" links/tree/real.stored
cp "$demo/photo.stored" outside/secret.stored
ln -s "$work/outside/secret.stored" links/tree/leak.stored
ln -s "$work/outside" links/tree/sub/elsewhere
ln -s .. links/tree/sub/loop
run repair-jpeg --out-dir links/out links/tree
expect 0 out.txt '^1 repaired.*, 3 symbolic links not followed: 1 file' "symlinks in a walk are skipped and counted"
expect 0 err.txt 'skipped the symbolic link links/tree/leak.stored' "... and each is named"
[ ! -e links/out/leak.jpg ] && [ ! -e links/out/sub ] && ok "... and nothing outside the tree is read" ||
  fail "a file from outside the tree was converted"
run repair-jpeg --out-dir links/named links/tree/leak.stored
expect 0 out.txt '^1 repaired' "a symlink named directly is followed"
run repair-jpeg --out-dir links/all --follow-symlinks links/tree
expect 0 out.txt '^3 repaired' "--follow-symlinks follows them, once through the loop"
[ -e links/all/sub/elsewhere/secret.jpg ] && ok "... into the linked directory" || fail "--follow-symlinks missed a directory"
fi

# 4. Only regular files, sized before they are read: a FIFO, a device and
# a sparse 3 GiB file are refused at once, named or in a manifest.
mkfifo fifo.stored
truncate -s 3G sparse.stored
printf 'fifo.stored,4,4\n' > fifo.csv
for args in "repair-jpeg fifo.stored o.jpg" "repair-jpeg --out-dir fo fifo.stored" \
            "decode-mask --out-dir fo --manifest fifo.csv" "info fifo.stored" \
            "repair-jpeg /dev/zero o.jpg" "repair-jpeg --out-dir fo /dev/zero"; do
  # shellcheck disable=SC2086
  timeout 10 "$cli" $args >out.txt 2>err.txt
  status=$?
  expect 1 err.txt 'not a regular file' "refused at once: $args"
done
start=$(date +%s)
timeout 20 "$cli" repair-jpeg sparse.stored o.jpg >out.txt 2>err.txt
status=$?
expect 1 err.txt 'sparse.stored is too large for a payload \(3221225472 bytes; 1073741823 at most\)' \
  "a 3 GiB file is refused by its size"
[ $(( $(date +%s) - start )) -le 3 ] && ok "... without being read" || fail "the 3 GiB file took long: read?"
rm -f sparse.stored

# 5. Names quoted in every message, the progress line and the summary
# alike: no byte of a name reaches the terminal raw.
esc=$(printf '\033')
if [ -n "$windows" ]; then
  skip "control characters and invalid UTF-8 in names: Windows names are UTF-16 and hold no control character"
else
mkdir -p names
printf 'bad' > "names/$(printf 'a\033]0;owned\007b')"
printf 'bad' > "names/$(printf 'c\rfine\nd')"
printf 'bad' > "names/$(printf 'e\377f')"
run repair-jpeg --out-dir names-out names
has() {  # has FILE TEXT WHAT: TEXT as it stands
  if grep -qF -- "$2" "$1"; then ok "$3"; else fail "$3: $1 lacks $2"; cat "$1"; fi
}
[ "$status" -eq 1 ] || fail "a batch of bad inputs: status $status"
has err.txt "'names/a'\$'\\e'']0;owned'\$'\\x07''b'" "ESC and BEL are shown escaped"
has err.txt "'names/c'\$'\\r''fine'\$'\\n''d'" "CR and LF are shown escaped"
has err.txt "'names/e'\$'\\xFF''f'" "invalid UTF-8 is shown escaped"
if grep -q "$esc" err.txt out.txt || [ "$(wc -l < err.txt)" -ne 3 ]; then
  fail "a raw control character reached the output"; cat -A err.txt
else
  ok "... and none reaches the terminal raw"
fi
run info "names/$(printf 'a\033]0;owned\007b')"
! grep -q "$esc" out.txt err.txt && ok "info quotes the name" || fail "info printed a raw ESC"
fi
cp "$demo/photo.stored" "é ok.stored"
run repair-jpeg "é ok.stored" -- "é ok.jpg"
expect 0 out.txt "^'é ok.jpg': repaired" "printable UTF-8 stays readable, in quotes where a shell needs them"

# 6. The walk goes on past an unreadable directory, which is named.
# The CLI runs as nobody, who may not be able to enter this checkout (a
# clone under a private home): the CLI, its library and the walk are copied
# into a fresh directory of their own that nobody can enter.
if [ -n "$windows" ]; then
  skip "the unreadable-directory check: the wine prefix is its owner's alone"
elif root && command -v setpriv >/dev/null 2>&1 && nobody_dir=$(mktemp -d /tmp/maskjpeg-walk.XXXXXX); then
  work=$(pwd)
  cleanup() { for m in $mounts; do umount "$m" 2>/dev/null; done; rm -rf "$nobody_dir"; }
  chmod 755 "$nobody_dir" && cp "$cli" "$nobody_dir/maskjpeg"
  library=$(ldd "$cli" 2>/dev/null | awk '/libmaskjpeg/ { print $3 }')
  [ -z "$library" ] || cp "$library" "$nobody_dir/"
  mkdir -p "$nobody_dir"/walk/in/a "$nobody_dir"/walk/in/b "$nobody_dir"/walk/in/c
  for d in a b c; do cp "$demo/photo.stored" "$nobody_dir/walk/in/$d/p.stored"; done
  chmod -R a+rwX "$nobody_dir/walk" && chmod 000 "$nobody_dir/walk/in/b"
  (cd "$nobody_dir" && LD_LIBRARY_PATH=$nobody_dir setpriv --reuid=65534 --regid=65534 --clear-groups \
    ./maskjpeg repair-jpeg --out-dir walk/out walk/in) >"$work/out.txt" 2>"$work/err.txt"
  status=$?
  expect 1 err.txt 'cannot read walk/in/b: Permission denied' "an unreadable directory is named"
  expect 1 out.txt '^2 repaired.*1 failed' "... and its siblings are converted"
  chmod 755 "$nobody_dir/walk/in/b"
else
  skip "the unreadable-directory check needs root (to run as another user)"
fi

# 7. Temporary files of fixed length, owned by their run: a 255-byte name
# is written, and two runs over one out-dir at once both finish whole.
long=$(printf '%0251d' 0)
mkdir -p longname
cp "$demo/photo.stored" "longname/$long.jpg"
run repair-jpeg --out-dir long-out longname
expect 0 out.txt '^1 repaired' "an output named with 255 bytes is written"
mkdir -p pair
i=0
while [ $i -lt 1500 ]; do i=$((i + 1)); echo "pair/p$i.stored"; done |
  xargs sh -c 'for f; do cp "$0" "$f"; done' "$demo/photo.stored"
"$cli" repair-jpeg --out-dir pair-out --force --jobs 1 pair >a.txt 2>a-err.txt &
a=$!
"$cli" repair-jpeg --out-dir pair-out --force --jobs 1 pair >b.txt 2>b-err.txt
b_status=$?
wait $a
a_status=$?
if [ $a_status -eq 0 ] && [ $b_status -eq 0 ] && ! grep -q failed -- a-err.txt b-err.txt &&
   grep -q '^1500 repaired' a.txt && grep -q '^1500 repaired' b.txt; then
  ok "two runs over one out-dir at once both finish"
else
  fail "two runs at once: $a_status $b_status; $(head -c 300 a-err.txt b-err.txt)"
fi
no_temps pair-out "... and leave no temporary file"
run repair-jpeg --out-dir pair-out pair
expect 0 out.txt '^0 repaired, 0 standard and copied, 0 rejected, 1500 skipped, 0 failed: 1500 files, 0.0 MB' \
  "a re-run counts the skipped files and converts no bytes"
[ ! -s err.txt ] && ok "... and lists none of them" || fail "the re-run listed: $(head -3 err.txt)"

# 8. Signals: the files in flight are dropped, the summary printed, and the
# status says which signal.
# (Under wine SIGINT is Ctrl-C, which the program handles; SIGTERM ends a
# wine process at once, as TerminateProcess would.)
for sig in INT $([ -n "$windows" ] || echo TERM); do
  rm -rf sig-out
  "$cli" repair-jpeg --out-dir sig-out --jobs 2 pair >out.txt 2>err.txt &
  pid=$!
  tries=0
  while [ "$(ls sig-out 2>/dev/null | wc -l)" -lt 50 ] && [ $tries -lt 3000 ]; do tries=$((tries + 1)); done
  kill -$sig $pid
  wait $pid
  status=$?
  want=$([ $sig = INT ] && echo 130 || echo 143)
  expect "$want" out.txt '^interrupted: [0-9]+ repaired' "SIG$sig: the summary so far and status $want"
  no_temps sig-out "... and no temporary file is left"
done
[ -z "$windows" ] || skip "SIGTERM under wine: it ends the process as TerminateProcess would"

# 9. An out-dir that cannot be made is one error, before any work.
run repair-jpeg --out-dir /dev/null/sub pair
expect 1 err.txt 'cannot create /dev/null/sub: Not a directory' "an out-dir that cannot be made"
[ "$(wc -l < err.txt)" -eq 1 ] && ok "... is one error" || fail "more than one error: $(head -3 err.txt)"

# 10. Standard output: a failed write is reported; binary output is not
# written to a terminal.
# (Under wine the reasons are wine's own: an I/O error for both.)
reason() { [ -n "$windows" ] && echo '.*' || echo "$1"; }
"$cli" info "$demo/photo.stored" >/dev/full 2>err.txt
status=$?
expect 1 err.txt "write error on standard output: $(reason 'No space left on device')" "info > /dev/full"
"$cli" repair-jpeg --out-dir full-out "$demo/photo.stored" >/dev/full 2>err.txt
status=$?
expect 1 err.txt 'write error on standard output' "a batch whose summary cannot be written"
{ sleep 0.3; "$cli" info "$demo/photo.stored" 2>err.txt; echo $? > pipe-status.txt; } | true
status=$(cat pipe-status.txt)
expect 1 err.txt "write error on standard output: $(reason 'Broken pipe')" "a closed pipe"
if [ -n "$windows" ]; then
  skip "the terminal check here: cli_windows_test.sh makes it on wine's console"
elif command -v script >/dev/null 2>&1; then
  script -qec "'$cli' repair-jpeg '$demo/photo.stored' -" /dev/null > tty.txt 2>&1
  grep -q 'not writing binary data to a terminal' tty.txt && ! grep -q 'JFIF' tty.txt &&
    ok "binary output to a terminal is refused" || fail "binary output reached a terminal"
else
  skip "the terminal check (script is not installed)"
fi

# 11. Options: -- ends them in every form; COMMAND --help.
cp "$demo/photo.stored" ./-dash.stored
run repair-jpeg -- -dash.stored -dash.jpg
expect 0 out.txt 'repaired' "-- before one-file operands"
run repair-jpeg --out-dir dash-out -- -dash.stored
expect 0 out.txt '^1 repaired' "-- before batch inputs"
for command in decode-mask repair-jpeg info demo; do
  run $command --help
  expect 0 out.txt "^usage:" "$command --help"
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
