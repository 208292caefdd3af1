#!/bin/sh
# Runs each phase of `make test` in turn, every one even after another has
# failed, and ends with one summary: each phase, passed or failed, and how
# long it took; then every test a phase's CTest runs did not run (skipped
# where it cannot run, or disabled), with its reason, from the JUnit file
# each run writes into its build folder's Testing/ (junit.xml, or
# junit-WAY.xml for a second run of one build). Exits non-zero when any
# phase failed.
# usage: run_phases.sh MAKE PHASE...
make=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
summary=""
skipped=""
stamp=$(mktemp)
trap 'rm -f "$stamp"' EXIT
failed=0
start_all=$(date +%s)
for phase in "$@"; do
  echo "=== $phase"
  start=$(date +%s)
  touch "$stamp"
  if $make --no-print-directory "$phase"; then result=passed; else result=FAILED; failed=1; fi
  took=$(($(date +%s) - start))
  summary="$summary$(printf '%-15s %-7s %4d s' "$phase" "$result" "$took")
"
  # (Build folders lie beside the tree's files, the repro phase's within
  # its own folder.)
  runs=$(find . -maxdepth 5 -path '*/Testing/junit*.xml' -newer "$stamp" 2>/dev/null | sort)
  # shellcheck disable=SC2086
  [ -z "$runs" ] || skipped="$skipped$(python3 "$here/skipped_tests.py" $runs | sed "s/^/$phase: /")
"
done
echo
echo "=== make test summary"
printf '%s' "$summary"
printf '%-15s %-7s %4d s\n' "total" "$([ $failed -eq 0 ] && echo passed || echo FAILED)" \
  "$(($(date +%s) - start_all))"
echo
echo "=== tests not run, and why"
printf '%s' "$skipped" | sed '/^$/d'
exit $failed
