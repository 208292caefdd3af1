#!/bin/sh
# One round of the Java binding's harness (bench/hosts/JavaHost.java), for
# scripts/bench_hosts.sh:
#
#   bench/hosts/java_run.sh BUILD_DIR PAYLOAD_DIR SECONDS_PER_CASE [--call-path]
#
# Compiles the binding and the harness with Debian's JNA (JNA_JAR to use
# another) into BUILD_DIR/bench-hosts-java, again only when a source is newer
# than the last compile, and runs it on BUILD_DIR/libmaskjpeg.so.1.
set -eu
if [ $# -lt 3 ]; then
  echo "usage: $0 BUILD_DIR PAYLOAD_DIR SECONDS_PER_CASE [--call-path]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
payloads=$2
seconds=$3
shift 3
root=$(cd "$(dirname "$0")/../.." && pwd)
jna=${JNA_JAR:-/usr/share/java/jna.jar}
out=$build/bench-hosts-java
library=$build/libmaskjpeg.so.1
[ -f "$library" ] || { echo "$0: no $library: build the library in $build first" >&2; exit 1; }

src=$root/bindings/java/src/main/java
host=$root/bench/hosts/JavaHost.java
stamp=$out/compiled
if [ ! -f "$stamp" ] || [ -n "$(find "$src" "$host" "$jna" -newer "$stamp")" ]; then
  rm -rf "$out/classes"
  mkdir -p "$out/classes"
  { find "$src" -name '*.java' | sort; echo "$host"; } | sed 's/.*/"&"/' > "$out/sources"
  javac -Xlint:all -Werror -encoding UTF-8 -cp "$jna" -d "$out/classes" @"$out/sources"
  touch "$stamp"
fi
exec java -cp "$out/classes:$jna" -Dmaskjpeg.library="$library" JavaHost "$payloads" "$seconds" "$@"
