#!/bin/sh
# Rehearses the publication of a release on this machine: each package of
# DIST_DIR goes to a registry served on 127.0.0.1 (NuGet's is a folder), the
# way its ecosystem publishes, and is then installed by name and version, in a clean scratch
# project under WORK_DIR, by the block of its binding's README marked
# <!-- install-from-registry --> (what users will type once it is
# published), run as written with only the environment pointing the client
# at the local registry; then used: the example of examples/ for that
# language must print expected_output.txt.
#   pip     a PEP 503 simple index of the wheels and the sdist, written as
#           the index lists uploaded files (no upload server here), served
#           over HTTP; pip in a fresh venv must take the wheel that its own
#           tag order ranks first among ours, and for each wheel's platform
#           (pip download --platform) exactly that wheel.
#   npm     npm publish to verdaccio (tests/packaging/js-tools), as a user
#           it registers; npm install in a scratch project.
#   NuGet   nuget push to a folder feed (Debian's NuGet 2.8 speaks only the
#           v2 protocol to a server, and no v2 server is packaged here);
#           nuget install with only that feed configured; the C# example
#           built by mcs against the installed assembly, run under Mono.
#   Go      the module's archive laid out as the module proxy serves it, over
#           HTTP: go get through GOPROXY, the example built and run.
#   cargo   a sparse registry over HTTP standing for crates.io: both crates
#           and Debian's crates they build with, each indexed from the
#           Cargo.toml inside it as the registry indexes a publish (cargo
#           publish needs crates.io's web API, which no server here has);
#           cargo add, the example run.
#   Maven   mvn deploy:deploy-file to an HTTP repository (PUT), which
#           stands for Maven Central with Debian's repository behind it;
#           the README's <dependency> in a project that resolves its class
#           path by those coordinates (dependency:build-classpath), the
#           example compiled and run on it. Debian has JNA 5.13.0 alone, so
#           the project pins it over the pom's 5.8.0.
# Go and Rust link the installed library: the Debian packages of DIST_DIR,
# extracted into WORK_DIR/root. Every server binds 127.0.0.1 at a free port
# and is stopped however the script ends; no other registry is reached, and
# where unshare can give the script a network namespace, none can be.
# usage: publish_rehearsal.sh DIST_DIR VERSION WORK_DIR [pip npm nuget go cargo maven]
#   WORK_DIR  a scratch folder, emptied first
#   (the ecosystems named; with none named, all six)
set -eu
[ $# -ge 3 ] || { echo "usage: publish_rehearsal.sh DIST_DIR VERSION WORK_DIR [pip npm nuget go cargo maven]" >&2; exit 2; }
dist=$(cd "$1" && pwd)
version=$2
mkdir -p "$3"
work=$(cd "$3" && pwd)
shift 3
# Where the system lets us, the rehearsal runs in a network namespace of
# its own with loopback alone, so that a client reaching any registry but
# ours fails instead of passing unseen; elsewhere the environment alone
# points each client here.
if [ -z "${MASKJPEG_REHEARSAL_NETNS:-}" ] && command -v unshare >/dev/null 2>&1 &&
   command -v ip >/dev/null 2>&1 && unshare -rn ip link set lo up 2>/dev/null; then
  exec env MASKJPEG_REHEARSAL_NETNS=1 unshare -rn sh -c 'ip link set lo up && exec sh "$@"' sh "$0" \
    "$dist" "$version" "$work" "$@"
fi
echo "rehearsal: $( [ -n "${MASKJPEG_REHEARSAL_NETNS:-}" ] && echo "no network but loopback" ||
  echo "the machine's network (no namespace to be had): the environment alone keeps the clients here")"
kinds=${*:-pip npm nuget go cargo maven}
for kind in $kinds; do
  case " pip npm nuget go cargo maven " in *" $kind "*) ;; *) echo "rehearsal: no such ecosystem: $kind" >&2; exit 2 ;; esac
done
# KIND: whether KIND is rehearsed in this run.
chosen() { case " $kinds " in *" $1 "*) return 0 ;; esac; return 1; }
root=$(cd "$(dirname "$0")/.." && pwd)
examples=$root/examples
python=$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3 )
registry() { "$python" "$root/scripts/local_registry.py" "$@"; }
verdaccio=$root/tests/packaging/js-tools/node_modules/.bin/verdaccio
! chosen npm || [ -x "$verdaccio" ] || { echo "rehearsal: no verdaccio in tests/packaging/js-tools (make js-tools)"; exit 1; }
need() {  # KIND FILE...: each FILE must be in DIST_DIR if KIND is rehearsed
  kind=$1
  shift
  chosen "$kind" || return 0
  for file in "$@"; do
    [ -f "$dist/$file" ] || { echo "rehearsal: no $file in $dist (make dist deb wheels npm packages)"; exit 1; }
  done
}
need pip "maskjpeg-$version.tar.gz"
need npm "maskjpeg-npm-$version.tgz"
need nuget "Maskjpeg.$version.nupkg"
need go "maskjpeg-go-$version.zip"
need cargo "maskjpeg-sys-$version.crate" "maskjpeg-$version.crate"
need maven "maskjpeg-$version.jar" "maskjpeg-$version.pom"
! chosen maven || { [ -d /usr/share/maven-repo/org/apache/maven/plugins/maven-deploy-plugin ] &&
  [ -d /usr/share/maven-repo/org/apache/maven/plugins/maven-dependency-plugin ]; } ||
  { echo "rehearsal: Maven's deploy and dependency plugins are not installed (make deps)"; exit 1; }
# Nothing of the user's reaches the clients: no library path, no config.
unset LD_LIBRARY_PATH MASKJPEG_LIB_DIR PKG_CONFIG_PATH PIP_INDEX_URL PIP_EXTRA_INDEX_URL PIP_FIND_LINKS \
      GOFLAGS GOPROXY CARGO_HOME MAVEN_OPTS http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY \
      all_proxy npm_config_proxy npm_config_https_proxy
# No proxy stands between a client and 127.0.0.1, whatever else says so.
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
# WORK_DIR is emptied: never the checkout, DIST_DIR, or a folder holding either.
case "$root/" in "$work"/*) echo "rehearsal: WORK_DIR $work holds the checkout" >&2; exit 2 ;; esac
case "$dist/" in "$work"/*) echo "rehearsal: WORK_DIR $work holds DIST_DIR" >&2; exit 2 ;; esac
rm -rf "$work"/*

# --- the servers, stopped on every way out --------------------------------
servers=""
stop_servers() {
  for pid in $servers; do kill "$pid" 2>/dev/null || true; done
  for pid in $servers; do wait "$pid" 2>/dev/null || true; done
  servers=""
}
trap stop_servers EXIT
trap 'exit 1' HUP INT TERM

# PORT_FILE LOG: waits until the server that writes PORT_FILE listens.
wait_port() {
  tries=0
  until [ -s "$1" ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { cat "$2" >&2; echo "rehearsal: the server did not start" >&2; exit 1; }
    sleep 0.1
  done
  cat "$1"
}

# The static registries: pip's index, the Go proxy, the cargo registry and
# the Maven repository, under one root; a GET under maven/ that was not
# deployed is answered from Debian's repository (the plugins, JNA).
served=$work/served
mkdir -p "$served/maven"
"$python" "$root/scripts/local_registry.py" serve "$served" "$work/http.port" maven=/usr/share/maven-repo 2>"$work/http.log" &
servers="$servers $!"
port=$(wait_port "$work/http.port" "$work/http.log")
url=http://127.0.0.1:$port

# verdaccio with no uplink, so that it answers for what it holds alone.
start_verdaccio() {
  mkdir -p "$work/verdaccio"
  cat >"$work/verdaccio/config.yaml" <<EOF
storage: ./storage
auth:
  htpasswd:
    file: ./htpasswd
uplinks: {}
packages:
  '**':
    access: \$all
    publish: \$authenticated
web:
  enable: false
log: { type: stdout, format: pretty, level: warn }
EOF
  npm_port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  (cd "$work/verdaccio" && exec "$verdaccio" --config config.yaml --listen "127.0.0.1:$npm_port") \
    >"$work/verdaccio.log" 2>&1 &
  servers="$servers $!"
  npm_url=http://127.0.0.1:$npm_port/
}
! chosen npm || start_verdaccio

same_as_expected() {  # NAME OUTPUT
  diff -u "$examples/expected_output.txt" "$2" || { echo "rehearsal: $1 differs from expected_output.txt"; exit 1; }
  echo "rehearsal: $1 prints expected_output.txt"
}

# README DIR: the README's registry block, run as written in DIR with the
# environment the caller exported; what it prints is shown when it fails.
install_as_readme() {
  block=$work/install-$(echo "$1" | tr / -)
  "$python" "$root/tests/docs/install_block.py" --registry "$root/$1" >"$block.sh"
  (cd "$2" && sh -eux "$block.sh" </dev/null >"$block.log" 2>&1) ||
    { cat "$block.log"; echo "rehearsal: the registry block of $1 failed in $2"; exit 1; }
  echo "rehearsal: $1's registry block ran as written:"
  sed 's/^/    /' "$block.sh"
}

# The installed library that the Go module and the Rust crate link: the
# Debian packages, whose maskjpeg.pc finds its prefix from its own place.
install_library() {
  mkdir -p "$work/root"
  for deb in "$dist"/libmaskjpeg1_"$version"_*.deb "$dist"/libmaskjpeg-dev_"$version"_*.deb; do
    [ -f "$deb" ] || { echo "rehearsal: no libmaskjpeg1 or libmaskjpeg-dev $version in $dist (make deb)"; exit 1; }
    dpkg-deb -x "$deb" "$work/root"
  done
  pc=$(find "$work/root" -name maskjpeg.pc)
}
use_installed() {
  export PKG_CONFIG_PATH="$(dirname "$pc")" LD_LIBRARY_PATH="$(dirname "$(dirname "$pc")")"
}

rehearse_pip() {
  echo "== pip: maskjpeg $version from a PEP 503 index on $url/pypi/simple"
  registry pypi "$dist" "$version" "$served/pypi"
  mkdir -p "$work/pip"
  (export PIP_INDEX_URL="$url/pypi/simple" PIP_CONFIG_FILE=/dev/null PIP_DISABLE_PIP_VERSION_CHECK=1 \
     PIP_NO_CACHE_DIR=1 PATH="$(dirname "$python"):$PATH" &&
   install_as_readme bindings/python/README.md "$work/pip")
  "$work/pip/venv/bin/python" "$examples/python/decode_and_repair.py" >"$work/pip/output.txt"
  same_as_expected "the Python example" "$work/pip/output.txt"
  # The wheel pip fetched must be the one of ours that its own order of this
  # system's tags ranks first.
  fetched=$(sed -n 's|.*"GET /pypi/files/\([^ ]*\.whl\) .*|\1|p' "$work/http.log")
  best=$("$work/pip/venv/bin/python" - "$served/pypi/files" <<'EOF'
import os, sys
from pip._vendor.packaging.tags import sys_tags
from pip._vendor.packaging.utils import parse_wheel_filename
rank = {str(tag): i for i, tag in enumerate(sys_tags())}
wheels = [name for name in os.listdir(sys.argv[1]) if name.endswith(".whl")]
scored = [(min(rank.get(str(t), len(rank)) for t in parse_wheel_filename(w)[3]), w) for w in wheels]
print(min(scored)[1] if min(scored)[0] < len(rank) else "none")
EOF
  )
  [ "$fetched" = "$best" ] || { echo "rehearsal: pip took ${fetched:-no wheel}; this system's best is $best"; exit 1; }
  echo "rehearsal: pip took $fetched, the best of ours for this system"
  if unzip -l "$served/pypi/files/$fetched" | grep -q '\.data/scripts/maskjpeg$'; then
    "$work/pip/venv/bin/maskjpeg" --version >/dev/null
    echo "rehearsal: its maskjpeg command runs"
  fi
  # For each wheel's own platform, pip downloads that wheel and no other: the
  # index serves each, and the two of a glibc platform are told apart.
  for wheel in "$served/pypi/files"/*.whl; do
    name=$(basename "$wheel")
    platform=${name##*-}
    platform=${platform%%.*}
    rm -rf "$work/pip/download"
    PIP_INDEX_URL="$url/pypi/simple" PIP_CONFIG_FILE=/dev/null PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1 \
      "$work/pip/venv/bin/pip" download --quiet --no-deps --only-binary=:all: --platform "$platform" \
      --python-version 3.11 --dest "$work/pip/download" "maskjpeg==$version" >"$work/pip/download.log" 2>&1 ||
      { cat "$work/pip/download.log"; echo "rehearsal: pip downloaded nothing for $platform"; exit 1; }
    [ "$(ls "$work/pip/download")" = "$name" ] ||
      { echo "rehearsal: for $platform pip took $(ls "$work/pip/download"), not $name"; exit 1; }
  done
  echo "rehearsal: for each wheel's platform pip downloads that wheel by name and version"

}

rehearse_npm() {
  echo "== npm: maskjpeg@$version published to verdaccio on $npm_url"
  tries=0
  until curl --noproxy '*' -sf "${npm_url}-/ping" >/dev/null 2>&1; do
    tries=$((tries + 1))
    { kill -0 ${servers##* } 2>/dev/null && [ $tries -le 300 ]; } ||
      { cat "$work/verdaccio.log"; echo "rehearsal: verdaccio did not answer on $npm_url"; exit 1; }
    sleep 0.2
  done
  # npm adduser's request, answered with the token npm publish sends.
  token=$(curl --noproxy '*' -sf -X PUT -H 'Content-Type: application/json' \
    -d '{"name":"rehearsal","password":"rehearsal-password"}' "${npm_url}-/user/org.couchdb.user:rehearsal" |
    "$python" -c 'import json, sys; print(json.load(sys.stdin)["token"])')
  printf '//127.0.0.1:%s/:_authToken=%s\n' "$npm_port" "$token" >"$work/npmrc"
  export npm_config_userconfig="$work/npmrc" npm_config_registry="$npm_url" npm_config_cache="$work/npm-cache" \
         npm_config_audit=false npm_config_fund=false npm_config_update_notifier=false
  npm publish "$dist/maskjpeg-npm-$version.tgz" >"$work/npm-publish.log" 2>&1 ||
    { cat "$work/npm-publish.log"; echo "rehearsal: npm publish failed"; exit 1; }
  [ "$(npm view maskjpeg@"$version" version)" = "$version" ] || { echo "rehearsal: the registry lacks maskjpeg@$version"; exit 1; }
  mkdir -p "$work/npm"
  cp "$examples/npm-node/package.json" "$examples/npm-node/decode_and_repair.mjs" "$work/npm/"
  install_as_readme bindings/js/README.md "$work/npm"
  (cd "$work/npm" && node decode_and_repair.mjs >output.txt)
  same_as_expected "the npm package's Node.js example" "$work/npm/output.txt"
  # The lock records what npm fetched: from this registry, the tarball's bytes.
  node - "$work/npm/package-lock.json" "$dist/maskjpeg-npm-$version.tgz" "$npm_url" <<'EOF'
const fs = require("fs"), crypto = require("crypto");
const [lock, tarball, registry] = process.argv.slice(2);
const got = JSON.parse(fs.readFileSync(lock, "utf8")).packages["node_modules/maskjpeg"];
const integrity = "sha512-" + crypto.createHash("sha512").update(fs.readFileSync(tarball)).digest("base64");
if (got.integrity !== integrity || !got.resolved.startsWith(registry)) {
  console.error(`rehearsal: npm installed ${got.resolved} (${got.integrity}), not the published tarball`);
  process.exit(1);
}
EOF
  echo "rehearsal: npm installed the published tarball from the registry, by its integrity"
  unset npm_config_userconfig npm_config_registry npm_config_cache

}

rehearse_nuget() {
  echo "== NuGet: Maskjpeg $version pushed to a folder feed"
  feed=$work/nuget-feed
  mkdir -p "$feed" "$work/nuget/home/.config/NuGet"
  # nuget's settings in the scratch home: the feed alone, nothing remote.
  printf '<?xml version="1.0" encoding="utf-8"?>\n<configuration><packageSources><clear /><add key="rehearsal" value="%s" /></packageSources></configuration>\n' \
    "$feed" >"$work/nuget/home/.config/NuGet/NuGet.Config"
  # From the package's folder: NuGet 2.8 under Mono joins even an absolute
  # package path to the current folder.
  (cd "$dist" && HOME="$work/nuget/home" nuget push "Maskjpeg.$version.nupkg" -Source "$feed" -NonInteractive \
     >"$work/nuget-push.log" 2>&1) || { cat "$work/nuget-push.log"; echo "rehearsal: nuget push failed"; exit 1; }
  cmp "$dist/Maskjpeg.$version.nupkg" "$feed/Maskjpeg.$version.nupkg"
  (export HOME="$work/nuget/home" && install_as_readme bindings/dotnet/README.md "$work/nuget")
  lib=$work/nuget/packages/Maskjpeg.$version/lib/netstandard2.0
  mcs -nologo -warnaserror -r:"$lib/Maskjpeg.dll" -r:Facades/netstandard.dll -out:"$work/nuget/Program.exe" \
    "$examples/csharp/Program.cs"
  MONO_PATH=$lib mono "$work/nuget/Program.exe" >"$work/nuget/output.txt"
  same_as_expected "the C# example" "$work/nuget/output.txt"

}

rehearse_go() {
  echo "== Go: maskjpeg.org/maskjpeg@v$version through a GOPROXY on $url/goproxy"
  registry go "$dist/maskjpeg-go-$version.zip" maskjpeg.org/maskjpeg "$version" "$served/goproxy"
  mkdir -p "$work/go/consumer"
  cp "$examples/go/main.go" "$examples/go/go.mod" "$work/go/consumer/"
  # The example as a user's module before the README's line: no requirement
  # of the module, nor the replace that points it into this tree.
  (cd "$work/go/consumer" && go mod edit -dropreplace maskjpeg.org/maskjpeg -droprequire maskjpeg.org/maskjpeg)
  (export GOPROXY="$url/goproxy" GONOSUMDB=maskjpeg.org GOFLAGS=-mod=mod GOPATH="$work/go/path" \
          GOCACHE="$work/go/cache" CGO_ENABLED=1 &&
   use_installed &&
   install_as_readme bindings/go/README.md "$work/go/consumer" &&
   cd "$work/go/consumer" && go build -o decode_and_repair . && ./decode_and_repair >"$work/go/output.txt")
  same_as_expected "the Go example" "$work/go/output.txt"

}

rehearse_cargo() {
  echo "== cargo: maskjpeg $version from a sparse registry on $url/cargo"
  registry cargo "$served/cargo" "$url/cargo" "$dist/maskjpeg-sys-$version.crate" "$dist/maskjpeg-$version.crate" \
    /usr/share/cargo/registry/*
  mkdir -p "$work/rust/cargo-home"
  printf '[source.crates-io]\nreplace-with = "rehearsal"\n[source.rehearsal]\nregistry = "sparse+%s/cargo/index/"\n' \
    "$url" >"$work/rust/cargo-home/config.toml"
  consumer=$work/rust/consumer
  mkdir -p "$consumer"
  cp -R "$examples/rust/src" "$consumer/"
  sed '/^maskjpeg = /d' "$examples/rust/Cargo.toml" >"$consumer/Cargo.toml"
  (export CARGO_HOME="$work/rust/cargo-home" CARGO_TARGET_DIR="$work/rust/target" &&
   use_installed &&
   install_as_readme bindings/rust/README.md "$consumer" &&
   cd "$consumer" && cargo run --quiet >"$work/rust/output.txt")
  same_as_expected "the Rust example" "$work/rust/output.txt"
  for crate in maskjpeg-sys maskjpeg; do
    grep -q "\"GET /cargo/crates/$crate/$crate-$version.crate " "$work/http.log" ||
      { echo "rehearsal: cargo did not download $crate $version from the registry"; exit 1; }
  done

}

rehearse_maven() {
  echo "== Maven: org.maskjpeg:maskjpeg:$version deployed to $url/maven"
  mkdir -p "$work/java/home/.m2" "$work/java/project"
  printf '<settings><mirrors><mirror><id>rehearsal</id><mirrorOf>*</mirrorOf><url>%s</url></mirror></mirrors></settings>\n' \
    "$url/maven" >"$work/java/home/.m2/settings.xml"
  export MAVEN_OPTS="-Duser.home=$work/java/home"
  (cd "$work/java" && mvn -B -q deploy:deploy-file -Durl="$url/maven" -DrepositoryId=rehearsal \
     -Dfile="$dist/maskjpeg-$version.jar" -DpomFile="$dist/maskjpeg-$version.pom" >"$work/java/deploy.log" 2>&1) ||
    { cat "$work/java/deploy.log"; echo "rehearsal: mvn deploy:deploy-file failed"; exit 1; }
  # A user's project with the README's dependency, whose class path Maven
  # resolves by the coordinates.
  "$python" "$root/tests/docs/install_block.py" --registry "$root/bindings/java/README.md" >"$work/java/dependency.xml"
  "$python" - "$work/java/dependency.xml" "$work/java/project/pom.xml" <<'EOF'
import sys
dependency = open(sys.argv[1]).read()
open(sys.argv[2], "w").write(f"""<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>org.example</groupId><artifactId>user</artifactId><version>0</version>
  <dependencyManagement><dependencies><dependency>
    <groupId>net.java.dev.jna</groupId><artifactId>jna</artifactId><version>5.13.0</version>
  </dependency></dependencies></dependencyManagement>
  <dependencies>
{dependency}  </dependencies>
</project>
""")
EOF
  (cd "$work/java/project" && mvn -B -q dependency:build-classpath -Dmdep.outputFile=classpath.txt \
     >"$work/java/resolve.log" 2>&1) ||
    { cat "$work/java/resolve.log"; echo "rehearsal: Maven did not resolve the README's dependency"; exit 1; }
  classpath=$(cat "$work/java/project/classpath.txt")
  resolved=$work/java/home/.m2/repository/org/maskjpeg/maskjpeg/$version/maskjpeg-$version.jar
  cmp "$dist/maskjpeg-$version.jar" "$resolved"
  echo "rehearsal: Maven resolved org.maskjpeg:maskjpeg:$version from the repository, the same bytes"
  mkdir -p "$work/java/classes"
  javac -Xlint:all -Werror -cp "$classpath" -d "$work/java/classes" "$examples/java/DecodeAndRepair.java"
  (cd "$work/java" && java -cp "$classpath:classes" DecodeAndRepair >output.txt)
  same_as_expected "the Java example" "$work/java/output.txt"
  unset MAVEN_OPTS
}

! chosen go && ! chosen cargo || install_library
for kind in $kinds; do "rehearse_$kind"; done
stop_servers
echo "rehearsal: $kinds: published, installed from the registry by name and version, and used"
