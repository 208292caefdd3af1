# What the CLI's shell tests share, sourced with their arguments CLI
# DEMO_DIR WORK_DIR: $cli, $demo and $work set, the CLI checked to run, and
# the test in a fresh $work. A check passes with "ok: WHAT" or fails with
# "FAIL: WHAT" (CTest fails the test on that word) and counts in $failures.
cli=$1
demo=$2
work=$3

# qemu-i386 7.2 hangs in the batch's worker threads (a 32-bit guest's
# futexes), whether it runs the CLI itself (i686 Linux) or 32-bit wine
# beneath it (the i686 Windows suite where the kernel runs no 32-bit
# program); the run says so in MASKJPEG_TEST_QEMU_I386. A test whose cases
# run batches calls this first: there it skips itself (status 77, a skip to
# CTest), saying why.
skip_if_batches_hang() {
  [ -z "${MASKJPEG_TEST_QEMU_I386:-}" ] && return 0
  echo "skipped: qemu-user 7.2 hangs in the batch's worker threads under qemu-i386"
  exit 77
}
"$cli" --version >/dev/null || { echo "cannot run $cli"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# $windows is set when the CLI is a Windows build (under wine): it joins
# the paths it makes with \, which run() turns into / in what it keeps, so
# that one pattern fits both.
case ${MASKJPEG_TEST_EMULATOR:-} in wine*) windows=1 ;; *) windows="" ;; esac

# Runs the CLI; its status, standard output and standard error land in
# $status, out.txt and err.txt.
run() {
  "$cli" "$@" >out.txt 2>err.txt
  status=$?
  if [ -n "$windows" ]; then
    for f in out.txt err.txt; do tr '\\' / < $f > $f.tmp && mv $f.tmp $f; done
  fi
}
expect() {  # expect STATUS FILE PATTERN WHAT
  if [ "$status" -ne "$1" ]; then
    fail "$4: exit status $status, expected $1"; cat out.txt err.txt
  elif ! grep -Eq -- "$3" "$2"; then
    fail "$4: $2 lacks '$3'"; cat out.txt err.txt
  else
    ok "$4"
  fi
}
same() {  # same FILE EXPECTED WHAT
  if cmp -s "$1" "$2"; then ok "$3"; else fail "$3: $1 differs from $2"; fi
}
