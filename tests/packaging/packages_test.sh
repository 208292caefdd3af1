#!/bin/sh
# The host languages' packages in DIST, each installed by its ecosystem's own
# client, offline, into a scratch project under WORK, and used there: the
# example of examples/ for that language must print expected_output.txt,
# and the consumer's checks must pass. Each is installed by the block of
# its binding's README marked <!-- install-from-dist -->, run as written
# with DIST set (tests/docs/install_block.py reads it), so that the README
# shows the commands that work.
#   NuGet   nuget install from a local feed; the C# example and Checks.cs
#           compiled against the installed assembly, run under Mono (the
#           conformance table, a native of another architecture, ulimit -v);
#           a packages.config project built by xbuild for each platform,
#           whose build/Maskjpeg.targets copies the native beside it, and a
#           program that references that project, which gets it too.
#   Java    Maven's install:install-file puts the jar and its pom into a
#           local repository (Maven's plugins from Debian's repository of
#           them); java -cp maskjpeg.jar:jna.jar with that jar and Debian's
#           JNA, no library path set: the native comes out of the jar (the
#           conformance table); then with no native to be had, and under
#           ulimit -v.
# MASKJPEG_CONFORMANCE names the conformance table (make test-packages sets it).
#   Rust    both .crate files unpacked into the crate, maskjpeg a path
#           dependency, maskjpeg-sys patched to its copy, Debian's crates
#           in a local directory registry for crates.io; cargo test (with
#           the conformance table) and the example, linking the
#           installed library through pkg-config, then again with
#           `bundled`, whose external names nm must show prefixed; a
#           maskjpeg.pc of version 2.0.0 must be refused.
#   Go      the module's archive laid out as a proxy and read through a
#           file GOPROXY by go get; go vet, go test
#           (the module's own tests with the conformance table, and the
#           example), through pkg-config, and once more with the tag
#           maskjpeg_nopkgconfig and pkg-config unusable;
#           then the module's tests built for 64- and 32-bit Windows and run
#           under wine, each against its platform's DLL (the 32-bit one's
#           calls through the header's stdcall). Not under qemu-user: every
#           Go program is multi-threaded, and qemu-user 7.2 can hang one
#           (it did, once in seven runs).
#   npm     the tarball installed into a copy of examples/npm-node, which
#           must print expected_output.txt (make test-wasm tests the rest).
# The natives inside the NuGet package and the jar are checked first.
# The libraries are those make wheels builds, in BUILD-wheel-TARGET; the
# installed library for Rust and Go is the x86-64 one, installed into
# WORK/prefix.
# usage: packages_test.sh DIST WORK BUILD
set -eu
dist=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
build=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
examples=$root/examples
version=$(sh "$root/scripts/version.sh")
python=$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3 )
jna=${JNA_JAR:-/usr/share/java/jna.jar}
unset LD_LIBRARY_PATH MASKJPEG_LIB_DIR PKG_CONFIG_PATH
rm -rf "$work"/*

same_as_expected() {  # NAME OUTPUT
  diff -u "$examples/expected_output.txt" "$2" || { echo "packages: $1 differs from expected_output.txt"; exit 1; }
  echo "packages: $1 prints expected_output.txt"
}

# README DIR: the README's install block, run as written in DIR with DIST
# the folder of the release files (and whatever the caller exported); what
# it prints is shown only when it fails.
install_as_readme() {
  block=$work/install-$(echo "$1" | tr / -)
  "$python" "$root/tests/docs/install_block.py" "$root/$1" >"$block.sh"
  (cd "$2" && DIST=$dist sh -eux "$block.sh" </dev/null >"$block.log" 2>&1) ||
    { cat "$block.log"; echo "packages: the install block of $1 failed in $2"; exit 1; }
  echo "packages: $1's install block ran as written:"
  sed 's/^/    /' "$block.sh"
}

echo "== the natives inside"
"$python" "$root/tests/packaging/check_natives.py" "$dist/Maskjpeg.$version.nupkg" "$dist/maskjpeg-$version.jar"
# ... and a package whose arm64 native is the x64 one, and whose win-x86 one
# is missing, is refused on both counts.
"$python" - "$dist/Maskjpeg.$version.nupkg" "$work/broken.nupkg" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as good, zipfile.ZipFile(sys.argv[2], "w") as broken:
    for name in good.namelist():
        if name == "runtimes/win-x86/native/maskjpeg.dll":
            continue
        source = "runtimes/linux-x64/native/libmaskjpeg.so" if "linux-arm64/" in name else name
        broken.writestr(name, good.read(source))
EOF
if "$python" "$root/tests/packaging/check_natives.py" "$work/broken.nupkg" >"$work/broken.txt"; then
  echo "packages: a NuGet package with a wrong native passed the check"; exit 1
fi
grep -q "linux-arm64/native/libmaskjpeg.so: is ('x86_64', 'glibc')" "$work/broken.txt" &&
  grep -q "win-x86/native/maskjpeg.dll: missing" "$work/broken.txt" ||
  { cat "$work/broken.txt"; echo "packages: the broken NuGet package was refused for other reasons"; exit 1; }
echo "packages: a NuGet package with a wrong and a missing native is refused"

echo "== NuGet: Maskjpeg from a local feed, under Mono"
mkdir -p "$work/dotnet"
# nuget's caches and settings in the scratch home, not the user's.
(export HOME="$work/dotnet/home" && install_as_readme bindings/dotnet/README.md "$work/dotnet")
lib=$work/dotnet/packages/Maskjpeg.$version/lib/netstandard2.0
# The consumer references the package's assembly where nuget put it, and
# Mono loads it from there: its dllmap finds the native beside it.
mcs -nologo -warnaserror -r:"$lib/Maskjpeg.dll" -r:Facades/netstandard.dll -out:"$work/dotnet/Program.exe" \
  "$examples/csharp/Program.cs"
mcs -nologo -warnaserror -r:"$lib/Maskjpeg.dll" -r:Facades/netstandard.dll -out:"$work/dotnet/Checks.exe" \
  "$root/tests/packaging/consumers/Checks.cs"
MONO_PATH=$lib mono "$work/dotnet/Program.exe" >"$work/dotnet/output.txt"
same_as_expected "the C# example" "$work/dotnet/output.txt"
MONO_PATH=$lib mono "$work/dotnet/Checks.exe" package
# The package with an arm64 native where the x64 one belongs: every call
# throws the same DllNotFoundException, naming the file and both machines.
wrong=$work/dotnet/wrong-arch/Maskjpeg.$version
mkdir -p "$wrong/runtimes/linux-x64/native"
cp -R "$lib/.." "$wrong/lib"
cp "$work/dotnet/packages/Maskjpeg.$version/runtimes/linux-arm64/native/libmaskjpeg.so" \
  "$wrong/runtimes/linux-x64/native/"
MONO_PATH=$wrong/lib/netstandard2.0 mono "$work/dotnet/Checks.exe" unloadable arm64
# Too little address space for a 1 GiB mask: the failure is memory.
(ulimit -v 800000 && MONO_PATH=$lib mono "$work/dotnet/Checks.exe" out-of-memory)

echo "== NuGet: a .NET Framework project with packages.config, built by xbuild"
# The project imports the package's build/Maskjpeg.targets as NuGet's
# packages.config support writes it; the targets copy the native for the
# platform beside the program. Under Mono the Linux natives are taken; with
# OS=Windows_NT the Windows ones (checked by their bytes: they cannot run here).
framework=$work/dotnet/framework
mkdir -p "$framework"
sed "s/@VERSION@/$version/g" "$root/tests/packaging/consumers/PackagesConfig.csproj" >"$framework/Program.csproj"
cp "$examples/csharp/Program.cs" "$framework/"
natives=$work/dotnet/packages/Maskjpeg.$version/runtimes
# PLATFORM[+PROPERTY=VALUE...] and the native expected, under runtimes/
for build_case in "x64 linux-x64/native/libmaskjpeg.so" \
                  "x86 linux-x86/native/libmaskjpeg.so" \
                  "AnyCPU linux-x64/native/libmaskjpeg.so" \
                  "AnyCPU+Prefer32Bit=true linux-x86/native/libmaskjpeg.so" \
                  "x64+OS=Windows_NT win-x64/native/maskjpeg.dll" \
                  "x86+OS=Windows_NT win-x86/native/maskjpeg.dll" \
                  "AnyCPU+OS=Windows_NT win-x64/native/maskjpeg.dll" \
                  "AnyCPU+OS=Windows_NT+Prefer32Bit=true win-x86/native/maskjpeg.dll"; do
  set -- $build_case
  platform=${1%%+*}
  properties=$(echo "$1" | sed 's/^[^+]*//; s|+| /p:|g')
  (cd "$framework" && rm -rf bin obj &&
   xbuild /nologo /verbosity:quiet /p:Platform="$platform" $properties Program.csproj >xbuild.log 2>&1) ||
    { cat "$framework/xbuild.log"; echo "packages: xbuild failed for $1"; exit 1; }
  copied=$framework/bin/$platform/$(basename "$2")
  cmp -s "$copied" "$natives/$2" ||
    { ls -l "$framework/bin/$platform"; echo "packages: $1 did not get runtimes/$2 beside the program"; exit 1; }
  echo "packages: packages.config, $1: runtimes/$2 copied beside the program"
  if [ "$2" = linux-x64/native/libmaskjpeg.so ]; then
    (cd "$framework/bin/$platform" && mono Program.exe >output.txt)
    same_as_expected "the C# example built by xbuild ($1)" "$framework/bin/$platform/output.txt"
  fi
done
# A program that has the package only through that project gets the native too.
referencing=$work/dotnet/referencing
mkdir -p "$referencing"
sed "s/@VERSION@/$version/g" "$root/tests/packaging/consumers/Referencing.csproj" >"$referencing/Referencing.csproj"
cp "$examples/csharp/Program.cs" "$referencing/"
(cd "$framework" && rm -rf bin obj) &&
(cd "$referencing" && xbuild /nologo /verbosity:quiet /p:Platform=x64 Referencing.csproj >xbuild.log 2>&1) ||
  { cat "$referencing/xbuild.log"; echo "packages: xbuild failed for the referencing project"; exit 1; }
(cd "$referencing/bin/x64" && mono Referencing.exe >output.txt)
same_as_expected "a C# program referencing the packages.config project" "$referencing/bin/x64/output.txt"

echo "== Java: the jar and its pom into a local Maven repository"
# Maven's home (settings, repository) in the scratch folder; its plugins
# from Debian's repository of them, so that nothing is downloaded.
mkdir -p "$work/java/classes" "$work/java/home/.m2"
printf '<settings><mirrors><mirror><id>debian</id><mirrorOf>*</mirrorOf><url>%s</url></mirror></mirrors></settings>\n' \
  file:///usr/share/maven-repo >"$work/java/home/.m2/settings.xml"
(export MAVEN_OPTS="-Duser.home=$work/java/home" && install_as_readme bindings/java/README.md "$work/java")
installed=$work/java/home/.m2/repository/org/maskjpeg/maskjpeg/$version
for file in "maskjpeg-$version.jar" "maskjpeg-$version.pom"; do
  cmp "$dist/$file" "$installed/$file" || { echo "packages: Maven did not install $file as it is"; exit 1; }
done
echo "packages: the jar and its pom are in the local Maven repository as org.maskjpeg:maskjpeg:$version"

echo "== Java: the installed jar and Debian's JNA on the class path, no library path"
jar=$installed/maskjpeg-$version.jar
javac -Xlint:all -Werror -cp "$jar" -d "$work/java/classes" "$examples/java/DecodeAndRepair.java" \
  "$root/tests/packaging/consumers/Checks.java"
(cd "$work/java" && java -cp "$jar:$jna:classes" DecodeAndRepair >output.txt)
same_as_expected "the Java example" "$work/java/output.txt"
(cd "$work/java" && java -cp "$jar:$jna:classes" Checks jar)
# With no native to be had (the jar's classes without its natives, a JNA
# library path that leads nowhere), every call throws the same clear error.
"$python" - "$jar" "$work/java/no-natives.jar" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as whole, zipfile.ZipFile(sys.argv[2], "w") as classes:
    for name in whole.namelist():
        if not name.endswith((".so", ".dll")):
            classes.writestr(name, whole.read(name))
EOF
# ... and once a library is named, the next call loads it.
x64_library=$(cd "$build-wheel-x86_64-linux-gnu" && pwd)/libmaskjpeg.so.1
(cd "$work/java" && java -Djna.library.path="$work/java/nowhere" -cp "no-natives.jar:$jna:classes" Checks unloadable \
  "$x64_library")
# A jar whose x86-64 native is the arm64 one: each call fails alike, loading
# the one file the native was unpacked to, which is gone once the JVM exits.
"$python" - "$jar" "$work/java/wrong-arch.jar" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as whole, zipfile.ZipFile(sys.argv[2], "w") as wrong:
    for name in whole.namelist():
        source = "linux-aarch64/libmaskjpeg.so" if name == "linux-x86-64/libmaskjpeg.so" else name
        wrong.writestr(name, whole.read(source))
EOF
mkdir -p "$work/java/unpacked"
(cd "$work/java" && java -Djna.tmpdir="$work/java/unpacked" -Djna.library.path="$work/java/nowhere" \
  -cp "wrong-arch.jar:$jna:classes" Checks unloadable "$x64_library")
[ -z "$(ls -A "$work/java/unpacked")" ] ||
  { ls -l "$work/java/unpacked"; echo "packages: the unpacked native outlived the JVM"; exit 1; }
# Too little address space for a 1 GiB mask, enough for a small JVM: the
# mask's failure is memory, not its payload.
(cd "$work/java" && ulimit -v 900000 && MALLOC_ARENA_MAX=1 java -Xmx64m -Xss512k -XX:ReservedCodeCacheSize=32m \
  -XX:MaxMetaspaceSize=64m -XX:CompressedClassSpaceSize=32m -XX:+UseSerialGC -Xshare:off \
  -cp "$jar:$jna:classes" Checks out-of-memory)

# The library installed as a user's system has it, for Rust and Go.
cmake --install "$build-wheel-x86_64-linux-gnu" --prefix "$work/prefix" >/dev/null
pc=$(find "$work/prefix" -name maskjpeg.pc)
use_installed() {
  export PKG_CONFIG_PATH="$(dirname "$pc")" LD_LIBRARY_PATH="$(dirname "$(dirname "$pc")")"
}

# The table of cases every binding runs (make conformance writes it), for
# the Rust and Go suites.
conformance=${MASKJPEG_CONFORMANCE:-$build/conformance.tsv}
[ -f "$conformance" ] || { echo "packages: no conformance table at $conformance (make conformance)"; exit 1; }
export MASKJPEG_CONFORMANCE="$(cd "$(dirname "$conformance")" && pwd)/$(basename "$conformance")"

echo "== Rust: maskjpeg and maskjpeg-sys unpacked, a path dependency and a patch"
registry=$work/rust/registry
mkdir -p "$registry" "$work/rust/cargo-home"
# Debian's crates (pkg-config, cc) stand for crates.io.
for crate in /usr/share/cargo/registry/*; do ln -s "$crate" "$registry/"; done
printf '[source.crates-io]\nreplace-with = "local"\n[source.local]\ndirectory = "%s"\n' "$registry" \
  >"$work/rust/cargo-home/config.toml"
export CARGO_HOME="$work/rust/cargo-home"
# The example as a user's crate, with no dependency on maskjpeg until the
# README's block adds it, and the consumer's tests beside it.
consumer=$work/rust/consumer
mkdir -p "$consumer/tests"
cp -R "$examples/rust/src" "$consumer/"
sed '/^maskjpeg = /d' "$examples/rust/Cargo.toml" >"$consumer/Cargo.toml"
(export CARGO_NET_OFFLINE=true && install_as_readme bindings/rust/README.md "$consumer")
printf '\n[features]\nbundled = ["maskjpeg/bundled"]\n' >>"$consumer/Cargo.toml"
cp "$root/tests/packaging/consumers/rust/"*.rs "$consumer/tests/"
(cd "$consumer" && use_installed && export CARGO_TARGET_DIR="$work/rust/target" &&
  cargo test --offline --quiet && cargo run --offline --quiet >"$work/rust/output.txt")
same_as_expected "the Rust example (the installed library)" "$work/rust/output.txt"
# With nothing installed to find.
(cd "$consumer" && export CARGO_TARGET_DIR="$work/rust/target-bundled" &&
  cargo test --offline --quiet --features bundled &&
  cargo run --offline --quiet --features bundled >"$work/rust/output-bundled.txt")
same_as_expected "the Rust example (bundled)" "$work/rust/output-bundled.txt"
if readelf -d "$work/rust/target-bundled/debug/maskjpeg-example" | grep -q "libmaskjpeg"; then
  echo "packages: the bundled build still needs libmaskjpeg"; exit 1
fi
# Every external name of the bundled build carries its prefix, in the
# archives it compiled (all of minilzo that is left) and in the program:
# none of the library's four functions or LZO's names is defined as it is.
defined() { nm -g --defined-only "$@" | awk 'NF == 3 { print $3 }'; }
bundled_names=$(defined "$work/rust/target-bundled/debug/maskjpeg-example" \
  "$work"/rust/target-bundled/debug/build/maskjpeg-sys-*/out/*.a | sort -u)
# Nor is any C++ name left in the library's namespace, maskjpeg (mangled
# 8maskjpeg); the maskjpeg crate's own Rust names, which end in their hash,
# share that start.
unprefixed=$(echo "$bundled_names" |
  grep -E '^_{0,2}(decode_mask|repair_jpeg|free_(mask|jpeg)_buffer|lzo[0-9a-z_]*)$|(^|[^0-9])8maskjpeg' |
  grep -vE '17h[0-9a-f]{16}E$' || true)
[ -z "$unprefixed" ] || { echo "packages: the bundled build defines unprefixed names:" $unprefixed; exit 1; }
for name in decode_mask repair_jpeg free_mask_buffer free_jpeg_buffer lzo1x_decompress_safe; do
  echo "$bundled_names" | grep -qx "maskjpeg_sys_$name" || { echo "packages: the bundled build has no maskjpeg_sys_$name"; exit 1; }
done
echo "packages: the bundled build's external names all start with maskjpeg_sys_"
# An installed library of another major version (another ABI) is refused.
mkdir -p "$work/rust/pc-2"
sed 's/^Version: .*/Version: 2.0.0/' "$pc" >"$work/rust/pc-2/maskjpeg.pc"
if (cd "$consumer" && PKG_CONFIG_PATH="$work/rust/pc-2" CARGO_TARGET_DIR="$work/rust/target-2" \
    cargo build --offline --quiet >"$work/rust/pc-2.txt" 2>&1); then
  echo "packages: maskjpeg-sys linked a maskjpeg.pc of version 2.0.0"; exit 1
fi
grep -q "installed library 1.x was not found" "$work/rust/pc-2.txt" && grep -q "2.0.0" "$work/rust/pc-2.txt" ||
  { cat "$work/rust/pc-2.txt"; echo "packages: version 2.0.0 failed for another reason"; exit 1; }
echo "packages: maskjpeg-sys refuses an installed maskjpeg 2.0.0"

echo "== Go: maskjpeg.org/maskjpeg from a file GOPROXY"
# The example as a user's module, without the replace that points it at
# this tree, given the module by the README's block; later commands read
# the proxy folder that block laid out.
mkdir -p "$work/go/consumer"
cp "$examples/go/main.go" "$examples/go/go.mod" "$work/go/consumer/"
(cd "$work/go/consumer" && go mod edit -dropreplace maskjpeg.org/maskjpeg)
(export GOPATH="$work/go/path" GOCACHE="$work/go/cache" &&
  install_as_readme bindings/go/README.md "$work/go/consumer")
[ -f "$work/go/consumer/goproxy/maskjpeg.org/maskjpeg/@v/list" ] ||
  { echo "packages: the Go README's block laid out no proxy in goproxy/"; exit 1; }
(cd "$work/go/consumer" &&
  export GOPROXY="file://$work/go/consumer/goproxy" GOSUMDB=off GOFLAGS=-mod=mod GOPATH="$work/go/path" \
         GOCACHE="$work/go/cache" CGO_ENABLED=1 &&
  use_installed &&
  go vet ./... maskjpeg.org/maskjpeg &&
  go test -count=1 maskjpeg.org/maskjpeg &&
  go build -o decode_and_repair . &&
  ./decode_and_repair >"$work/go/output.txt")
same_as_expected "the Go example" "$work/go/output.txt"
# Linked without pkg-config (which fails if it is run at all): the tag
# maskjpeg_nopkgconfig, and the paths in cgo's variables.
installed_lib=$(dirname "$(dirname "$pc")")
(cd "$work/go/consumer" &&
  export GOPROXY="file://$work/go/consumer/goproxy" GOSUMDB=off GOFLAGS=-mod=mod GOPATH="$work/go/path" \
         GOCACHE="$work/go/cache" CGO_ENABLED=1 PKG_CONFIG=false \
         CGO_CFLAGS="-I$work/prefix/include" CGO_LDFLAGS="-L$installed_lib" LD_LIBRARY_PATH="$installed_lib" &&
  go test -count=1 -tags maskjpeg_nopkgconfig maskjpeg.org/maskjpeg)
echo "packages: the Go module's tests pass linked with -tags maskjpeg_nopkgconfig"

echo "== Go: the module's tests on other platforms"
# TRIPLE GOOS GOARCH RUNNER...: the tests cross-compiled with TRIPLE's
# compiler, linked through a maskjpeg.pc of that platform's library, and
# run by RUNNER (wine or scripts/wine32.sh).
go_elsewhere() {
  triple=$1 goos=$2 goarch=$3
  shift 3
  library=$(cd "$build-wheel-$triple" && pwd)
  mkdir -p "$work/go/pc-$triple"
  dll=""
  [ "$goos" = windows ] && dll=" -DMASKJPEG_DLL"
  printf 'Name: maskjpeg\nDescription: %s\nVersion: %s\nLibs: -L%s -lmaskjpeg\nCflags: -I%s%s\n' \
    "$triple" "$version" "$library" "$root/include" "$dll" >"$work/go/pc-$triple/maskjpeg.pc"
  # Wine's prefix: the one the cross phase made for this target, if any
  # (making one takes half a minute), else one of this test's own.
  prefix=$work/go/wine-$goarch
  [ -f "$build-$triple/wine/system.reg" ] && prefix=$(cd "$build-$triple/wine" && pwd)
  echo "-- $goos/$goarch: $*"
  (cd "$work/go/consumer" &&
    export GOPROXY="file://$work/go/consumer/goproxy" GOSUMDB=off GOFLAGS=-mod=mod GOPATH="$work/go/path" \
           GOCACHE="$work/go/cache" CGO_ENABLED=1 GOOS=$goos GOARCH=$goarch CC=$triple-gcc \
           PKG_CONFIG_LIBDIR="$work/go/pc-$triple" \
           WINEPREFIX="$prefix" WINEDEBUG=-all \
           WINEPATH="$library/bin" &&
    go test -count=1 -timeout 600s -exec "$*" maskjpeg.org/maskjpeg)
}
go_elsewhere x86_64-w64-mingw32 windows amd64 wine
go_elsewhere i686-w64-mingw32 windows 386 sh "$root/scripts/wine32.sh"

echo "== npm: maskjpeg from its tarball"
# The Node.js example as a user's project; npm offline, its cache in the
# scratch folder.
mkdir -p "$work/npm"
cp "$examples/npm-node/package.json" "$examples/npm-node/decode_and_repair.mjs" "$work/npm/"
(export npm_config_offline=true npm_config_audit=false npm_config_fund=false npm_config_cache="$work/npm/cache" &&
  install_as_readme bindings/js/README.md "$work/npm")
(cd "$work/npm" && node decode_and_repair.mjs >output.txt)
same_as_expected "the npm package's Node.js example" "$work/npm/output.txt"
echo "packages: every package installed by its own client and used"
