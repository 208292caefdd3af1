// Writes the npm package maskjpeg: stages bindings/js with the two
// WebAssembly modules, the CommonJS twin of index.mjs (index.cjs, written
// here: the same code, with the module's bytes read from beside it), the
// licence and the header's version, then `npm pack`s it into OUT_DIR as
// maskjpeg-VERSION.tgz. Its package.json records, under "maskjpeg", the
// liblzo2 the modules were linked with (read from the header the baseline
// build used), for the release's bill of materials.
// usage: node build_npm.mjs OUT_DIR STAGE_DIR BASELINE.wasm SIMD.wasm
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import process from "node:process";
import { fileURLToPath } from "node:url";

const [outDir, stageDir, baseline, simd] = process.argv.slice(2).map((p) => resolve(p));
const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const source = join(root, "bindings", "js");

const header = readFileSync(join(root, "include", "maskjpeg.h"), "utf8");
const version = ["MAJOR", "MINOR", "PATCH"]
  .map((part) => header.match(new RegExp(`#define MASKJPEG_VERSION_${part} (\\d+)`))[1]).join(".");

// index.cjs: the ESM source with its exports made CommonJS ones, and its
// module loader replaced by one that reads the file beside it.
function commonJs(esm) {
  const begin = esm.indexOf("// MODULE-BYTES-BEGIN");
  const end = esm.indexOf("// MODULE-BYTES-END");
  if (begin < 0 || end < begin) throw new Error("index.mjs lacks its MODULE-BYTES markers");
  const loader = [
    "// The module's bytes, read from beside this file.",
    "async function moduleBytes(name) {",
    "  return require(\"node:fs\").promises.readFile(require(\"node:path\").join(__dirname, name));",
    "}",
  ].join("\n");
  let code = esm.slice(0, begin) + loader + esm.slice(end + "// MODULE-BYTES-END".length);
  const names = [];
  code = code.replace(/^export (const|class|function|async function) (\w+)/gm, (_, kind, name) => {
    names.push(name);
    return `${kind} ${name}`;
  });
  if (/^\s*(export|import)\b/m.test(code) || code.includes("import.meta")) {
    throw new Error("index.mjs has ESM syntax the CommonJS twin cannot take");
  }
  return `"use strict";\n${code}\nmodule.exports = { ${names.join(", ")} };\n`;
}

rmSync(stageDir, { recursive: true, force: true });
mkdirSync(stageDir, { recursive: true });
mkdirSync(outDir, { recursive: true });
for (const name of ["index.mjs", "index.d.ts", "README.md"]) copyFileSync(join(source, name), join(stageDir, name));
copyFileSync(join(root, "LICENSE"), join(stageDir, "LICENSE"));
copyFileSync(baseline, join(stageDir, "maskjpeg.wasm"));
copyFileSync(simd, join(stageDir, "maskjpeg-simd.wasm"));
writeFileSync(join(stageDir, "index.cjs"), commonJs(readFileSync(join(source, "index.mjs"), "utf8")));
const manifest = JSON.parse(readFileSync(join(source, "package.json"), "utf8"));
manifest.version = version;
const cache = readFileSync(join(dirname(baseline), "CMakeCache.txt"), "utf8");
const lzoInclude = cache.match(/^LZO2_INCLUDE_DIR:PATH=(.*)$/m)[1];
const lzo = readFileSync(join(lzoInclude, "lzo", "lzoconf.h"), "utf8")
  .match(/^#define LZO_VERSION_STRING\s+"([^"]+)"/m)[1];
manifest.maskjpeg = { liblzo2: lzo };
writeFileSync(join(stageDir, "package.json"), `${JSON.stringify(manifest, null, 2)}\n`);

const packed = execFileSync("npm", ["pack", "--pack-destination", outDir, "--silent"],
  { cwd: stageDir, encoding: "utf8" }).trim().split("\n").pop();
console.log(`${join(outDir, packed)}`);
