#!/bin/sh
# The npm package as a project gets it: the tarball installed offline into
# a scratch project, its files and entries checked, and its suite
# (bindings/js/test) run there by `node --test`: the ESM entry with the
# SIMD128 module and with the baseline one, and the CommonJS entry, each
# against the conformance table the native build wrote; then, once, blocks
# of 2 GiB (a payload of 2^31 - 1 bytes, a mask of the most pixels, a
# repaired JPEG twice as long as the longest input) each in a module whose
# memory has not grown yet (the process reaches about 6.3 GB), and mask
# payloads of 2,147,385,344 and 2^31 - 1 bytes, whose results lie past
# 2 GiB in the module's memory. Then the same checks in headless Chromium, for both
# modules, from a page under a strict Content Security Policy that a server
# on 127.0.0.1 serves, and in a Web Worker.
# usage: npm_test.sh TARBALL CONFORMANCE_TSV WORK_DIR
set -eu
tarball=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
table=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/test"
work=$(cd "$work" && pwd)

# What the tarball holds: the entries, the types, both modules, nothing else.
files=$(tar -tzf "$tarball" | sed 's|^package/||' | sort | tr '\n' ' ')
want="LICENSE README.md index.cjs index.d.cts index.d.mts index.mjs maskjpeg-simd.wasm maskjpeg.wasm node.mjs"
want="$want package.json "
[ "$files" = "$want" ] || { echo "the tarball holds: $files"; exit 1; }
if tar -xzOf "$tarball" package/index.mjs package/index.cjs package/node.mjs |
     grep -nE '\beval *\(|new Function *\('; then
  echo "the package calls eval or new Function"; exit 1
fi
# The entry of browsers and bundlers loads nothing but its module.
if tar -xzOf "$tarball" package/index.mjs | grep -nE '^ *import\b|\bimport *\(|\brequire *\('; then
  echo "index.mjs imports something"; exit 1
fi

cd "$work"
printf '{ "name": "scratch", "private": true, "type": "module" }\n' > package.json
npm install --offline --no-audit --no-fund --ignore-scripts --silent "$tarball"
deps=$(node -e 'const m = require("./node_modules/maskjpeg/package.json");
  console.log(Object.keys({ ...m.dependencies, ...m.peerDependencies }).join(" "))')
[ -z "$deps" ] || { echo "the package has runtime dependencies: $deps"; exit 1; }
cp "$here/../../bindings/js/test/"* test/
export MASKJPEG_CONFORMANCE="$table"
node --test test/node.test.mjs test/commonjs.test.cjs
MASKJPEG_SIMD=0 node --test test/node.test.mjs
echo "the npm package passes its suite in Node.js $(node --version), both modules and both entries"
start=$(date +%s)
node --test test/huge.test.mjs
echo "blocks of 2 GiB in a fresh module, and mask payloads of 2,147,385,344 and 2,147,483,647 bytes, decode right ($(($(date +%s) - start)) s)"

command -v chromium >/dev/null || { echo "chromium missing (make test-wasm installs it)"; exit 1; }
cp "$table" conformance.tsv
node "$here/../../scripts/serve.mjs" . 0 > server.log 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for i in $(seq 100); do grep -q '^http' server.log && break; sleep 0.1; done
url=$(head -n 1 server.log)
for simd in 1 0; do
  if ! node --no-warnings --experimental-websocket "$here/../../scripts/chromium.mjs" \
         "${url}test/browser.html?simd=$simd" "document.getElementById('result').textContent"; then
    echo "the npm package fails its suite in Chromium (simd=$simd)"; exit 1
  fi
done
echo "the npm package passes its suite in $(chromium --version 2>/dev/null | head -n 1), headless, both modules"

# The package with the tools its users bring: the bundlers, TypeScript,
# Deno and Bun, and the examples that use it.
sh "$here/npm_tools_test.sh" "$tarball" "$table" "$work/tools"
