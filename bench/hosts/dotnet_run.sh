#!/bin/sh
# One round of the .NET binding's harness (bench/hosts/DotnetHost.cs) under
# Mono, for scripts/bench_hosts.sh:
#
#   bench/hosts/dotnet_run.sh BUILD_DIR PAYLOAD_DIR SECONDS_PER_CASE [--call-path]
#
# Compiles the binding (bindings/dotnet/Maskjpeg.cs, with its version filled
# in) and the harness with mcs into BUILD_DIR/bench-hosts-dotnet, again only
# when a source is newer than the last compile, and runs it with BUILD_DIR on
# LD_LIBRARY_PATH, where the binding finds libmaskjpeg.so.1.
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
out=$build/bench-hosts-dotnet
[ -f "$build/libmaskjpeg.so.1" ] || { echo "$0: no $build/libmaskjpeg.so.1: build the library in $build first" >&2; exit 1; }

binding=$root/bindings/dotnet/Maskjpeg.cs
host=$root/bench/hosts/DotnetHost.cs
stamp=$out/compiled
if [ ! -f "$stamp" ] || [ -n "$(find "$binding" "$host" "$root/include/maskjpeg.h" -newer "$stamp")" ]; then
  mkdir -p "$out"
  sed "s/@VERSION@/$(sh "$root/scripts/version.sh")/g" "$binding" > "$out/Maskjpeg.cs"
  mcs -nologo -warnaserror -target:library -unsafe -optimize -out:"$out/Maskjpeg.dll" "$out/Maskjpeg.cs"
  mcs -nologo -warnaserror -unsafe -optimize -r:"$out/Maskjpeg.dll" -out:"$out/DotnetHost.exe" "$host"
  touch "$stamp"
fi
LD_LIBRARY_PATH=$build${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export LD_LIBRARY_PATH
exec mono "$out/DotnetHost.exe" "$payloads" "$seconds" "$@"
