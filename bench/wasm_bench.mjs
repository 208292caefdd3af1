// The WebAssembly modules in Node.js against the native library, in one
// run of make bench: each bench case's payload (written by write_payloads)
// is repaired or decoded through the baseline and the SIMD128 module (the
// call alone, its input already in the module's memory), and through the
// npm package on the SIMD128 module (copy in, call, copy out), and each
// median time is set beside the native library's median for the same case
// from this run's benchmarks (their JSON output), with the portable
// kernels and with the best family. The targets: the SIMD128 module within
// 2x of the native portable kernels on 1 MiB scans and 512x512 masks, and
// within 1.5x of native where the native SIMD kernels sit at their floors
// (the small cases, dominated by the call and the copy).
// usage: node wasm_bench.mjs PAYLOAD_DIR BASELINE.wasm SIMD.wasm PORTABLE.json BEST.json [REPETITIONS]
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import process from "node:process";

import * as maskjpeg from "../bindings/js/index.mjs";
import { instantiate } from "../tests/support/wasm_host.mjs";

const [dir, baselinePath, simdPath, portableJson, bestJson, repetitionsArg] = process.argv.slice(2);
const repetitions = Number(repetitionsArg ?? 5);

// The call alone: the input copied in once, each call then the library's
// work and the release of its result, as the native benchmark times it.
async function bareCall(path) {
  const { exports: m } = await instantiate(path);
  return (fn, release, bytes, dims) => {
    const input = m.maskjpeg_alloc(bytes.length);
    const sizeOut = m.maskjpeg_alloc(4);
    new Uint8Array(m.memory.buffer, input, bytes.length).set(bytes);
    return () => m[release](m[fn](input, bytes.length, ...dims, sizeOut));
  };
}

// Median nanoseconds a call, over `repetitions` batches of ~0.2 s each.
function time(call) {
  for (let i = 0; i < 3; i++) call();
  let batch = 1;
  for (;;) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < batch; i++) call();
    if (Number(process.hrtime.bigint() - start) > 2e7) break;
    batch *= 2;
  }
  batch *= 10;
  const samples = [];
  for (let r = 0; r < repetitions; r++) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < batch; i++) call();
    samples.push(Number(process.hrtime.bigint() - start) / batch);
  }
  samples.sort((a, b) => a - b);
  return samples[samples.length >> 1];
}

function medians(path) {
  const out = new Map();
  for (const b of JSON.parse(readFileSync(path, "utf8")).benchmarks) {
    if (b.aggregate_name === "median" || (b.run_type === "iteration" && !out.has(b.run_name))) {
      const scale = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 }[b.time_unit];
      out.set(b.run_name, b.real_time * scale);
    }
  }
  return out;
}

const baseline = await bareCall(baselinePath);
const simd = await bareCall(simdPath);
// The npm package's own calls (copy in, call, copy out), on the SIMD128 module.
await maskjpeg.init({ wasm: readFileSync(simdPath) });
const portable = medians(portableJson);
const best = medians(bestJson);
const format = (ns) => (ns >= 1e6 ? `${(ns / 1e6).toFixed(2)} ms` : ns >= 1e3 ? `${(ns / 1e3).toFixed(1)} us` : `${ns.toFixed(0)} ns`);

const rows = [];
for (const file of readdirSync(dir).sort()) {
  const bytes = new Uint8Array(readFileSync(join(dir, file)));
  let name;
  let args;
  let packageCall;
  const jpeg = file.match(/^repair_jpeg-(.+)\.stored$/);
  const mask = file.match(/^decode_mask-(.+)\.(\d+)x(\d+)\.lzo$/);
  if (jpeg) {
    name = `repair_jpeg/${jpeg[1]}`;
    args = ["repair_jpeg", "free_jpeg_buffer", bytes, []];
    packageCall = () => maskjpeg.repairJpeg(bytes);
  } else if (mask) {
    name = `decode_mask/${mask[1]}`;
    args = ["decode_mask", "free_mask_buffer", bytes, [Number(mask[2]), Number(mask[3])]];
    packageCall = () => maskjpeg.decodeMask(bytes, Number(mask[2]), Number(mask[3]));
  } else {
    continue;
  }
  const wasmBase = time(baseline(...args));
  const wasmSimd = time(simd(...args));
  const packageSimd = time(packageCall);
  rows.push({ name, nativePortable: portable.get(name), nativeBest: best.get(name), wasmBase, wasmSimd,
              packageSimd });
}

console.log("The module's call alone (input already in its memory), and the npm package's whole call (copy in, call, copy out).");
console.log();
console.log("| case | native portable | native best | wasm baseline | wasm SIMD128 | SIMD128 / native portable | SIMD128 / native best | npm package (SIMD128) |");
console.log("|---|---|---|---|---|---|---|---|");
for (const r of rows) {
  console.log(`| ${r.name} | ${format(r.nativePortable)} | ${format(r.nativeBest)} | ${format(r.wasmBase)} | ` +
              `${format(r.wasmSimd)} | ${(r.wasmSimd / r.nativePortable).toFixed(2)} | ` +
              `${(r.wasmSimd / r.nativeBest).toFixed(2)} | ${format(r.packageSimd)} |`);
}
console.log();
const targets = [
  ["repair_jpeg/1MiB", "nativePortable", 2], ["decode_mask/512x512", "nativePortable", 2],
  ["repair_jpeg/1KiB", "nativeBest", 1.5], ["repair_jpeg/4KiB", "nativeBest", 1.5],
  ["decode_mask/64x64", "nativeBest", 1.5],
];
for (const [name, against, limit] of targets) {
  const r = rows.find((row) => row.name === name);
  const ratio = r.wasmSimd / r[against];
  console.log(`${name}: SIMD128 module ${ratio.toFixed(2)}x native ${against === "nativeBest" ? "best" : "portable"}` +
              ` (target ${limit}x): ${ratio <= limit ? "met" : "MISSED"}`);
}
