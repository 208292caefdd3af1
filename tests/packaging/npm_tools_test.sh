#!/bin/sh
# The npm package with the tools its users bring (tests/packaging/js-tools,
# installed by make js-tools), each against the tarball installed offline:
# - the examples examples/npm-node (Node.js) and examples/npm-page (a page,
#   through an import map) print expected_output.txt;
# - TypeScript checks an ES module consumer (module nodenext), a CommonJS one
#   (module node16) and a bundler's (moduleResolution bundler), and the
#   first two, compiled, run in Node.js;
# - esbuild (--platform=browser) and webpack 5 (--target web) bundle the
#   page's app.mjs, and both bundles print expected_output.txt in headless
#   Chromium;
# - Deno and Bun run the shared conformance table, and the Node.js example.
# usage: npm_tools_test.sh TARBALL CONFORMANCE_TSV WORK_DIR
set -eu
tarball=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
table=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tools=$here/js-tools/node_modules
expected=$root/examples/expected_output.txt
[ -x "$tools/typescript-5.4/bin/tsc" ] || { echo "the JavaScript tools are not installed (make js-tools)"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# A folder of the examples or consumers, copied as a user would have it,
# with the package installed from the tarball.
install_into() {
  mkdir -p "$1"
  (cd "$1" && { [ -f package.json ] || printf '{ "name": "scratch", "private": true }\n' > package.json; } &&
    npm install --offline --no-audit --no-fund --ignore-scripts --silent "$tarball")
}

# The Node.js example.
cp -R "$root/examples/npm-node" "$work/npm-node"
rm -rf "$work/npm-node/node_modules"
install_into "$work/npm-node"
node "$work/npm-node/decode_and_repair.mjs" > "$work/npm-node/output.txt"
diff -u "$expected" "$work/npm-node/output.txt" || { echo "examples/npm-node differs from expected_output.txt"; exit 1; }
echo "examples/npm-node prints expected_output.txt"

# Deno and Bun, from their npm packages (each binary is in its platform's
# package, which needs no install script): the conformance table through
# the entry each resolves "maskjpeg" to, and through the browser entry
# index.mjs; and the Node.js example.
deno=$tools/.bin/deno
bun=$(ls "$tools"/@oven/bun-*/bin/bun 2>/dev/null | head -n 1)
[ -n "$bun" ] || { echo "no Bun binary for this platform in $tools/@oven"; exit 1; }
export DENO_DIR="$work/deno-cache" DENO_NO_UPDATE_CHECK=1
cp "$root/bindings/js/test/checks.mjs" "$here/runtime_checks.mjs" "$work/npm-node/"
for entry in maskjpeg "$work/npm-node/node_modules/maskjpeg/index.mjs"; do
  (cd "$work/npm-node" &&
    "$deno" run --no-prompt --allow-read runtime_checks.mjs "$entry" "$table" &&
    "$bun" runtime_checks.mjs "$entry" "$table") || { echo "the conformance table fails under Deno or Bun ($entry)"; exit 1; }
done
for runtime in "$deno run --no-prompt --allow-read" "$bun"; do
  (cd "$work/npm-node" && $runtime decode_and_repair.mjs) > "$work/npm-node/output-runtime.txt"
  diff -u "$expected" "$work/npm-node/output-runtime.txt" || { echo "examples/npm-node differs under $runtime"; exit 1; }
done
echo "examples/npm-node prints expected_output.txt in Deno $("$deno" --version | sed -n 's/^deno \([^ ]*\).*/\1/p') and Bun $("$bun" --version) too"

# TypeScript, the current version and 5.4 (before typed arrays became
# generic): the consumers beside one installed package, each compiled, and
# the ESM and CommonJS ones run.
install_into "$work/ts"
cp -R "$here/ts-consumers/." "$work/ts/"
for typescript in typescript typescript-5.4; do
  tsc="$tools/$typescript/bin/tsc"
  for consumer in esm cjs bundler es-only; do
    rm -rf "$work/ts/$consumer/out"
    "$tsc" -p "$work/ts/$consumer" || { echo "$typescript finds errors in the $consumer consumer"; exit 1; }
  done
  for consumer in esm cjs; do
    got=$(node "$work/ts/$consumer/out/main.js")
    [ "$got" = "$consumer: 60 MaskjpegError TypeError 536870911" ] || { echo "the $consumer consumer printed: $got"; exit 1; }
  done
  echo "TypeScript $("$tsc" --version | sed 's/^Version //') checks the ESM, CommonJS, bundler and ES-library-only consumers; the first two run"
done

# The bundlers, on the page's script. esbuild leaves new URL(..., import.meta.url)
# alone, so the modules go beside its bundle; webpack emits them as assets.
page=$work/npm-page
cp -R "$root/examples/npm-page" "$page"
rm -rf "$page/node_modules"
install_into "$page"
(cd "$page" && "$tools/.bin/esbuild" app.mjs --bundle --platform=browser --format=esm \
  --outfile=esbuild/app.js --log-level=warning)
cp "$page/node_modules/maskjpeg/"*.wasm "$page/esbuild/"
(cd "$page" && "$tools/.bin/webpack" --target web --mode production --entry ./app.mjs \
  --output-path webpack --output-filename app.js --stats errors-warnings)
ls "$page/webpack/"*.wasm >/dev/null 2>&1 || { echo "webpack emitted no .wasm asset"; exit 1; }
for bundler in esbuild webpack; do
  if grep -l 'node:' "$page/$bundler/app.js"; then echo "the $bundler bundle refers to node: modules"; exit 1; fi
done
sed -e '/<script type="importmap">/,/<\/script>/d' -e 's|src="app.mjs"|src="app.js"|' \
  "$page/index.html" > "$page/esbuild/index.html"
sed -e '/<script type="importmap">/,/<\/script>/d' -e 's|<script type="module" src="app.mjs">|<script defer src="app.js">|' \
  "$page/index.html" > "$page/webpack/index.html"

command -v chromium >/dev/null || { echo "chromium missing (make test-wasm installs it)"; exit 1; }
node "$root/scripts/serve.mjs" "$work" 0 > "$work/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for i in $(seq 100); do grep -q '^http' "$work/server.log" && break; sleep 0.1; done
url=$(head -n 1 "$work/server.log")
node --no-warnings --experimental-websocket "$here/npm_page_test.mjs" "$expected" \
  "examples/npm-page=${url}npm-page/index.html" \
  "esbuild $("$tools/.bin/esbuild" --version) bundle=${url}npm-page/esbuild/index.html" \
  "webpack $(node -p 'require(process.argv[1]).version' "$tools/webpack/package.json") bundle=${url}npm-page/webpack/index.html"
