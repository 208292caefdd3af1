# What the CLI's shell tests share, sourced with their arguments CLI
# DEMO_DIR WORK_DIR: $cli, $demo and $work set, the CLI checked to run, and
# the test in a fresh $work. A check passes with "ok: WHAT" or fails with
# "FAIL: WHAT" (CTest fails the test on that word) and counts in $failures.
cli=$1
demo=$2
work=$3
"$cli" --version >/dev/null || { echo "cannot run $cli"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# Runs the CLI; its status, standard output and standard error land in
# $status, out.txt and err.txt.
run() {
  "$cli" "$@" >out.txt 2>err.txt
  status=$?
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
