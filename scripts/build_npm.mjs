// Writes the npm package maskjpeg: stages bindings/js with the two
// WebAssembly modules, the licence and the header's version, and the two
// Node.js entries written from index.mjs (the one source of the code):
// index.cjs, for require, the same code in CommonJS with its SOURCE part
// replaced by node-source.js, which reads files with node:fs; and
// node.mjs, for import, which re-exports index.cjs so that both share one
// state. Then it `npm pack`s it into OUT_DIR as maskjpeg-npm-VERSION.tgz (named
// apart from the release tarball and sdist, maskjpeg-VERSION.tar.gz). Its package.json
// records, under "maskjpeg", the liblzo2 the modules were linked with (read
// from the header the baseline build used), for the release's bill of
// materials.
// usage: node build_npm.mjs OUT_DIR STAGE_DIR BASELINE.wasm SIMD.wasm
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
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
// SOURCE part replaced; returns the code and the exported names.
function commonJs(esm, nodeSource) {
  const begin = esm.indexOf("// SOURCE-BEGIN");
  const end = esm.indexOf("// SOURCE-END");
  if (begin < 0 || end < begin) throw new Error("index.mjs lacks its SOURCE markers");
  let code = esm.slice(0, begin) + nodeSource + esm.slice(end + "// SOURCE-END".length);
  const names = [];
  code = code.replace(/^export (const|class|function|async function) (\w+)/gm, (_, kind, name) => {
    names.push(name);
    return `${kind} ${name}`;
  });
  if (/^\s*(export|import)\b/m.test(code) || code.includes("import.meta")) {
    throw new Error("index.mjs has ESM syntax the CommonJS twin cannot take");
  }
  const note = "// index.cjs, the entry of Node.js's require (and, through node.mjs, of its\n" +
    "// import), written by the package's build from index.mjs, whose header\n" +
    "// follows: the same code, with the part that finds the modules replaced by\n" +
    "// one that reads them from disk.\n";
  return { code: `"use strict";\n${note}\n${code}\nmodule.exports = { ${names.join(", ")} };\n`, names };
}

// node.mjs: index.cjs's exports under the same names.
function nodeEntry(names) {
  return [
    "// maskjpeg for Node.js's import: the exports of index.cjs, so that import",
    "// and require share one loaded module and one MaskjpegError.",
    "import maskjpeg from \"./index.cjs\";",
    "",
    `export const {\n${names.map((name) => `  ${name},\n`).join("")}} = maskjpeg;`,
    "",
  ].join("\n");
}

rmSync(stageDir, { recursive: true, force: true });
mkdirSync(stageDir, { recursive: true });
mkdirSync(outDir, { recursive: true });
for (const name of ["index.mjs", "index.d.mts", "README.md"]) {
  copyFileSync(join(source, name), join(stageDir, name));
}
// The types of require's entry are the same declarations as import's; a
// file of its own, so that TypeScript takes index.cjs as CommonJS.
copyFileSync(join(source, "index.d.mts"), join(stageDir, "index.d.cts"));
copyFileSync(join(root, "LICENSE"), join(stageDir, "LICENSE"));
copyFileSync(baseline, join(stageDir, "maskjpeg.wasm"));
copyFileSync(simd, join(stageDir, "maskjpeg-simd.wasm"));
const { code, names } = commonJs(readFileSync(join(source, "index.mjs"), "utf8"),
  readFileSync(join(source, "node-source.js"), "utf8"));
writeFileSync(join(stageDir, "index.cjs"), code);
writeFileSync(join(stageDir, "node.mjs"), nodeEntry(names));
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
const named = join(outDir, `maskjpeg-npm-${version}.tgz`);
renameSync(join(outDir, packed), named);
// A package of another version left from an earlier build would stand in
// OUT_DIR, and in its checksums, as if it were part of this release.
for (const name of readdirSync(outDir)) {
  if (/^maskjpeg-npm-.*\.tgz$/.test(name) && join(outDir, name) !== named) rmSync(join(outDir, name));
}
console.log(named);
