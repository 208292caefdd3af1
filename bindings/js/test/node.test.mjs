// The npm package in Node.js, through its ESM entry, with the module that
// MASKJPEG_SIMD chooses (1: SIMD128, 0: baseline; unset: what init picks),
// against the conformance table MASKJPEG_CONFORMANCE names. Then what only
// Node.js shows: import and require share one state; each kind of
// init({ wasm }), and init() called again; memory that runs out (in child
// processes, each with a fresh state).
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import vm from "node:vm";

import * as api from "maskjpeg";

import { checks, parseTable } from "./checks.mjs";

const simd = process.env.MASKJPEG_SIMD === undefined ? undefined : process.env.MASKJPEG_SIMD === "1";
const loaded = await api.init(simd === undefined ? {} : { simd });
const table = parseTable(readFileSync(process.env.MASKJPEG_CONFORMANCE, "utf8"));
const foreign = vm.runInNewContext("({ Uint8Array, ArrayBuffer, DataView })");
const label = simd === false ? "baseline" : "SIMD128";

test("the package's version is the table's", () => {
  const manifest = JSON.parse(readFileSync(new URL(import.meta.resolve("maskjpeg/package.json")), "utf8"));
  assert.equal(manifest.version, table.version);
});
test("init picks SIMD128 where the engine has it, and says which module runs", () => {
  assert.ok(api.hasSimd(), "Node.js 18 and later validate SIMD128");
  assert.equal(loaded, simd === false ? "baseline" : "simd");
  assert.equal(api.loadedModule(), loaded);
});
for (const [name, fn] of checks(api, table, foreign)) {
  test(`${label}: ${name}`, (t) => {
    const note = fn();
    if (note) t.diagnostic(note);
  });
}

test("import and require share one loaded module and one MaskjpegError", async () => {
  const require = createRequire(import.meta.url);
  assert.match(import.meta.resolve("maskjpeg"), /\/node\.mjs$/);
  assert.match(require.resolve("maskjpeg"), /\/index\.cjs$/);
  const cjs = require("maskjpeg");
  assert.equal(cjs.loadedModule(), loaded);
  assert.equal(cjs.repairJpeg(Uint8Array.of(0xFF, 0xD8, 0xFF, 0xD9)).length, 4);
  assert.equal(cjs.MaskjpegError, (await import("maskjpeg")).MaskjpegError);
  assert.throws(() => cjs.repairJpeg(Uint8Array.of(1, 2, 3)), api.MaskjpegError);
  assert.equal(await cjs.init(), loaded, "a plain init() again resolves as the first did");
});

// Runs an ESM script in a fresh Node.js (extra flags first) from this
// project, so that "maskjpeg" resolves to the installed package; resolves
// to what it prints, as JSON.
const here = fileURLToPath(new URL(".", import.meta.url));
async function fresh(code, flags = []) {
  const { stdout } = await promisify(execFile)(process.execPath, [...flags, "--input-type=module", "-e", code],
    { cwd: here, encoding: "utf8" });
  return JSON.parse(stdout);
}
const wasmPath = fileURLToPath(import.meta.resolve("maskjpeg/maskjpeg-simd.wasm"));

test("init({ wasm }) takes bytes, a Module, a Response or its Promise, a file: URL, a path or http: URL", async () => {
  const server = createServer((request, response) => {
    if (request.url !== "/maskjpeg.wasm") {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": "application/wasm" }).end(readFileSync(wasmPath));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const http = `http://127.0.0.1:${server.address().port}`;
  const path = JSON.stringify(wasmPath);
  // Each source with whether it must compile as the bytes stream in.
  const sources = [
    ["bytes", `readFileSync(${path})`, false],
    ["an ArrayBuffer of another realm", `vm.runInNewContext("new Uint8Array(b)", { b: readFileSync(${path}) }).buffer`,
      false],
    ["a WebAssembly.Module", `new WebAssembly.Module(readFileSync(${path}))`, false],
    ["a Response of application/wasm", `new Response(readFileSync(${path}),
      { headers: { "content-type": "application/wasm" } })`, true],
    ["a Response of another type", `new Response(readFileSync(${path}))`, false],
    ["a Promise of a Response", `fetch("${http}/maskjpeg.wasm")`, true],
    ["a file: URL", `pathToFileURL(${path})`, false],
    ["a file: URL's text", `pathToFileURL(${path}).href`, false],
    ["a path", path, false],
    ["a path relative to the working directory", `relative(process.cwd(), ${path})`, false],
    ["an http: URL", `new URL("${http}/maskjpeg.wasm")`, true],
  ];
  try {
    for (const [what, source, streams] of sources) {
      const got = await fresh(`
        import { readFileSync } from "node:fs";
        import { relative } from "node:path";
        import { pathToFileURL } from "node:url";
        import vm from "node:vm";
        import * as api from "maskjpeg";
        let streamed = false;
        const compileStreaming = WebAssembly.compileStreaming;
        WebAssembly.compileStreaming = (r) => { streamed = true; return compileStreaming(r); };
        const before = api.loadedModule();
        const kind = await api.init({ wasm: ${source} });
        const length = api.repairJpeg(Uint8Array.of(0xFF, 0xD8, 0xFF, 0xD9)).length;
        console.log(JSON.stringify({ before, kind, loaded: api.loadedModule(), length, streamed }));`);
      assert.deepEqual(got, { before: null, kind: "custom", loaded: "custom", length: 4, streamed: streams }, what);
    }
    const missing = await fresh(`
      import * as api from "maskjpeg";
      const e = await api.init({ wasm: "${http}/missing.wasm" }).catch((e) => e);
      console.log(JSON.stringify([e.name, e.message]));`);
    assert.deepEqual(missing, ["MaskjpegError", `cannot fetch the module ${http}/missing.wasm: HTTP 404`]);
  } finally {
    server.close();
  }
});

test("a second init() resolves if it asks for the same module, rejects if for another", async () => {
  const got = await fresh(`
    import { readFileSync } from "node:fs";
    import * as api from "maskjpeg";
    const outcome = (p) => p.then((kind) => kind, (e) => e.name + ": " + e.message);
    const out = {};
    out.wrongTypes = [await outcome(api.init({ simd: "yes" })), await outcome(api.init({ wasm: 5 })),
      await outcome(api.init(5))];
    out.unusable = [await outcome(api.init({ wasm: "/nonexistent/maskjpeg.wasm" })),
      await outcome(api.init({ wasm: Uint8Array.of(1, 2, 3) }))];
    out.first = await outcome(api.init({ simd: false }));
    out.again = [await outcome(api.init()), await outcome(api.init({ simd: false })), await outcome(api.init({}))];
    out.other = [await outcome(api.init({ simd: true })), await outcome(api.init({ wasm: readFileSync(${JSON.stringify(wasmPath)}) }))];
    out.loaded = api.loadedModule();
    console.log(JSON.stringify(out));`);
  assert.deepEqual(got.wrongTypes, [
    'TypeError: init()\'s simd must be true or false, not a string ("yes")',
    "TypeError: init()'s wasm must be the module's bytes, a WebAssembly.Module, a Response or a Promise of one, " +
      "a URL or a string, not a number (5)",
    "TypeError: init()'s options must be an object, not a number (5)"]);
  assert.match(got.unusable[0], /^MaskjpegError: cannot read the module \/nonexistent\/maskjpeg\.wasm: ENOENT/);
  assert.match(got.unusable[1], /^MaskjpegError: not a WebAssembly module: WebAssembly\.compile\(\): /);
  assert.equal(got.first, "baseline");
  assert.deepEqual(got.again, ["baseline", "baseline", "baseline"]);
  assert.deepEqual(got.other, [
    "MaskjpegError: maskjpeg is already loaded with the baseline module; it cannot load the SIMD128 module as well",
    "MaskjpegError: maskjpeg is already loaded with the baseline module; it cannot load the module given as wasm " +
      "as well"]);
  assert.equal(got.loaded, "baseline");

  const custom = await fresh(`
    import { readFileSync } from "node:fs";
    import * as api from "maskjpeg";
    const outcome = (p) => p.then((kind) => kind, (e) => e.name);
    const bytes = readFileSync(${JSON.stringify(wasmPath)});
    const first = api.init({ wasm: bytes });
    // Asked again while the first is still loading, and after.
    const during = [await outcome(api.init({ wasm: bytes })), await outcome(api.init({ simd: true }))];
    console.log(JSON.stringify([await first, ...during, await outcome(api.init({ wasm: bytes.slice() })),
      await outcome(api.init())]));`);
  assert.deepEqual(custom, ["custom", "custom", "MaskjpegError", "MaskjpegError", "custom"]);
});

test("memory that runs out is a RangeError that says so; a bad payload still a MaskjpegError", async () => {
  // The engine lets this memory grow to 128 MiB only: a mask of 8192x8192
  // needs 256 MiB for its pixels and 16 MiB for its 2-bit codes, though its
  // payload is good. A 4096x4096 mask's 68 MiB fit, but not beside its
  // payload of 100 MiB (the same stream and filler), which the call holds
  // as well. 50 MiB starting with 00 fit, but not beside twice as much: it
  // is never a JPEG, so its refusal is the payload's.
  const got = await fresh(`
    import * as api from "maskjpeg";
    await api.init();
    const outcome = (fn) => { try { return fn().length; } catch (e) { return e.name + ": " + e.message; } };
    const mask = Uint8Array.of(0x17, 0xe4, 0x03, 0x1b, 0x02, 0xff, 0xfe, 0x11, 0x00, 0x00);
    const long = new Uint8Array(100 * 2 ** 20);
    long.set(mask);
    console.log(JSON.stringify([
      outcome(() => api.decodeMask(mask, 8192, 8192)),
      outcome(() => api.repairJpeg(new Uint8Array(200 * 2 ** 20).fill(0xFF))),
      outcome(() => api.decodeMask(long, 4096, 4096)),
      outcome(() => api.decodeMask(Uint8Array.of(0x1d, 0xff, 0xfe), 8, 8)),
      outcome(() => api.repairJpeg(new Uint8Array(50 * 2 ** 20))),
      outcome(() => api.decodeMask(mask, 5, 3)),
      outcome(() => api.decodeMask(mask, 4096, 4096)),
      api.memoryBytes() <= 128 * 2 ** 20]));`, ["--wasm-max-mem-pages=2048"]);
  assert.match(got[0], /^RangeError: out of memory: a 8192x8192 mask needs 285212672 bytes, more than the WebAssembly memory \(\d+ bytes now\) can still give$/);
  assert.match(got[1], /^RangeError: out of memory: copying in a payload of 209715200 bytes needs 209715204 bytes/);
  assert.match(got[2], /^RangeError: out of memory: a 4096x4096 mask needs 71303168 bytes/);
  assert.equal(got[3], "MaskjpegError: not a valid 8x8 mask payload (3 bytes)");
  assert.equal(got[4], "MaskjpegError: not a JPEG stream that can be repaired (52428800 bytes)");
  assert.deepEqual(got.slice(5), [60, 4096 * 4096 * 4, true]);
});
