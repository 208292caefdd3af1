#!/bin/sh
# What the CLI does differently on Windows, run on a Windows build under
# wine: drive letters and \\?\ paths, device names refused as outputs,
# names that differ in case colliding, CRLF manifests with \ in their paths,
# paths past MAX_PATH, UTF-16 names through the command line and the file
# calls, names the console's code page lacks escaped on the console, and
# binary output refused there. (Ctrl-C, --force's replace-rename, identity
# and the full disk are cli_files_test.sh's and cli_batch_test.sh's, which
# run on the Windows builds too.)
# Beyond wine: UNC shares (wine has no share to name), symbolic links and
# junctions (wine shows a POSIX symlink as what it leads to, never as a
# reparse point), Ctrl-Break and closing the console (nothing sends them to
# a wine process from outside), directories marked case-sensitive.
# usage: cli_windows_test.sh CLI DEMO_DIR WORK_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/cli_test_lib.sh"
skip_if_batches_hang
# The Windows spelling of an absolute POSIX path: wine's drive Z: is /.
win() { printf 'Z:%s' "$1" | tr / '\\'; }
cp "$demo/photo.stored" in.stored

# Drive letters, and the \\?\ form that takes a path as it is.
mkdir -p drive/tree/sub
cp "$demo/photo.stored" drive/tree/sub/p.stored
run repair-jpeg "$(win "$work/in.stored")" "$(win "$work/drive/out.jpg")"
expect 0 out.txt '^Z:/.*/drive/out.jpg: repaired' "a one-file conversion by drive-letter paths"
same drive/out.jpg "$demo/photo.jpg" "... writes the file"
run repair-jpeg --out-dir "$(win "$work/drive/out")" "$(win "$work/drive/tree")"
expect 0 out.txt '^1 repaired' "a batch by drive-letter paths"
same drive/out/sub/p.jpg "$demo/photo.jpg" "... keeps the tree below the input"
run repair-jpeg "\\\\?\\$(win "$work/in.stored")" "\\\\?\\$(win "$work/drive/prefixed.jpg")"
expect 0 out.txt "prefixed.jpg'?: repaired" "paths in the \\\\?\\ form"

# Device names: refused as outputs, whatever their case or extension, at
# any depth; a batch whose output would be one is refused before it starts
# (here by its output directory: a file or directory named so is the device
# itself, and cannot be an input either). Names that only begin like one
# are files.
for name in NUL con.jpg Aux.png COM1.jpg lpt9 "nul .jpg" sub/CON/x.jpg; do
  run repair-jpeg in.stored "$name"
  expect 1 err.txt "cannot write .*names the device [A-Z]+[0-9]? on Windows, not a file" \
    "refused as an output: $name"
done
for name in console.jpg COM10.jpg nul-x.jpg; do
  run repair-jpeg in.stored "$name"
  expect 0 out.txt 'repaired' "a file's name: $name"
done
mkdir -p devices
cp "$demo/photo.stored" devices/fine.stored
run repair-jpeg --out-dir devices-out/Con devices
expect 2 err.txt 'devices-out/Con/fine.jpg cannot be written for devices/fine.stored: "Con" names the device CON' \
  "a batch with an output named for a device"
[ ! -e devices-out ] && ok "... writes nothing" || fail "a refused batch left devices-out"
run info NUL
expect 1 err.txt 'cannot read NUL: not a regular file' "NUL as an input is not read"

# Names that differ in case, or in the case of a letter beyond ASCII, are
# one file on Windows: such outputs collide.
mkdir -p cases accents
cp "$demo/photo.stored" cases/Photo.stored
cp "$demo/photo.stored" cases/photo.stored
cp "$demo/photo.stored" "accents/É.stored"
cp "$demo/photo.stored" "accents/é.stored"
for dir in cases accents; do
  run repair-jpeg --out-dir "$dir-out" $dir
  expect 2 err.txt 'would both write' "names that differ in case collide: $dir"
done

# A manifest written on Windows: CRLF line ends, \ in a relative path, a
# drive-letter path.
mkdir -p masks/sub
cp "$demo/mask-256x256.lzo" masks/sub/m.lzo
printf 'path,width,height\r\nsub\\m.lzo,256,256\r\n%s,256,256\r\n' "$(win "$demo/mask-256x256.lzo")" \
  > masks/list.csv
run decode-mask --out-dir "$(win "$work/mout")" --manifest masks/list.csv
expect 0 out.txt '^2 decoded' "a CRLF manifest with \\ and a drive letter"
"$cli" decode-mask "$demo/mask-256x256.lzo" 256 256 expected.png >/dev/null
same mout/sub/m.png expected.png "... keeps the relative path below DIR"
same mout/mask-256x256.png expected.png "... and the drive-letter path's file name"

# Paths past MAX_PATH (260 characters), in a walk and in the one-file form.
seg=$(printf '%060d' 0)
deep=long/$seg/$seg/$seg/$seg/$seg
mkdir -p "$deep"
cp "$demo/photo.stored" "$deep/p.stored"
run repair-jpeg --out-dir long-out long
expect 0 out.txt '^1 repaired' "a batch past 260 characters"
same "long-out/$seg/$seg/$seg/$seg/$seg/p.jpg" "$demo/photo.jpg" "... writes there"
run repair-jpeg "$work/$deep/p.stored" "$work/$deep/again.jpg"
expect 0 out.txt 'again.jpg: repaired' "a one-file conversion past 260 characters"

# UTF-16 names outside the ANSI code page, through the command line and
# the walk; messages that go to a file or a pipe are UTF-8, every name whole.
mkdir -p uni
for name in é Ж 日本 😀; do cp "$demo/photo.stored" "uni/$name.stored"; done
run repair-jpeg --out-dir uni-out uni
expect 0 out.txt '^4 repaired' "names beyond the ANSI code page, walked"
for name in é Ж 日本 😀; do
  same "uni-out/$name.jpg" "$demo/photo.jpg" "... and written: $name"
done
run repair-jpeg "uni/Ж.stored" "uni/日本.jpg"
expect 0 out.txt '^uni/日本.jpg: repaired' "a name beyond the code page, named"

# On a console (wine's, behind script) whose code page is 437: a character
# it lacks is shown as $'\uXXXX', one it has (é) as it is; binary output is
# refused. Wine draws its console with escape sequences of its own, and a
# blank as a cursor move: those are taken out before comparing. (Its
# console shows é's UTF-8 as two characters: only the quoting is checked.)
if command -v script >/dev/null 2>&1; then
  console() {
    script -qec "$1" /dev/null 2>&1 | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d ' \r' > console.txt
  }
  console "'$cli' info 'uni/Жé日😀.missing'"
  if grep -qF "'uni/'\$'\\u0416''" console.txt && ! grep -qF '\u00E9' console.txt &&
     grep -qF "\$'\\u65E5\\U0001F600''.missing'" console.txt; then
    ok "on a console, characters its code page lacks are escaped"
  else
    fail "a name on a console: $(cat console.txt)"
  fi
  console "'$cli' repair-jpeg in.stored -"
  grep -q 'notwritingbinarydatatoaterminal' console.txt && ok "binary output to a console is refused" ||
    fail "binary output reached a console: $(head -c 200 console.txt)"
else
  echo "skipped: the console checks (script, from bsdutils, is not installed)"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
