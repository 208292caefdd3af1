// A differential run of the two WebAssembly modules: random stored JPEGs
// (scans from free of FF to all FF, some bytes then flipped anywhere) and
// random masks (LZO1X literal runs of random widths and heights) go to the
// SIMD128 module and to the baseline one, whose results must be the same
// bytes, refusals included. The seed and the count are printed, so that a
// failure can be run again.
// usage: node wasm_differential.mjs SIMD.wasm BASELINE.wasm [CASES] [SEED]
import assert from "node:assert/strict";
import process from "node:process";

import { instantiate } from "../tests/support/wasm_host.mjs";

const [simdPath, basePath, casesArg, seedArg] = process.argv.slice(2);
const cases = Number(casesArg ?? 20000);
let seed = Number(seedArg ?? Date.now() % 2147483647) >>> 0;
console.log(`seed ${seed}, ${cases} cases`);
const random = () => {  // xorshift32
  seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
  return seed / 4294967296;
};
const below = (n) => Math.floor(random() * n);

// A module's call, with a refusal as its reported size, so that the two
// modules' answers compare as values.
async function load(path) {
  const { call } = await instantiate(path);
  return (fn, release, input, ...dims) => {
    const { result, size } = call(fn, release, input, dims);
    return result ?? `refused (size ${size})`;
  };
}
const simd = await load(simdPath);
const base = await load(basePath);

function storedJpeg() {
  const density = [0, 1 / 256, 1 / 8, 1 / 2, 1][below(5)];
  const scan = Array.from({ length: below(5000) }, () => (random() < density ? 0xFF : below(255)));
  const bytes = [0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x05, 0x01, 0x01, 0x00, ...scan, 0xFF, 0xD9];
  for (let flips = below(3) === 0 ? below(4) : 0; flips > 0; flips--) bytes[below(bytes.length)] = below(256);
  return Uint8Array.from(bytes);
}

function mask() {
  const width = 1 + below(64);
  const rowBytes = (width + 3) >> 2;
  const height = 1 + below(Math.floor(238 / rowBytes));
  const packed = Array.from({ length: rowBytes * height }, () => below(256));
  // One literal run of up to 238 bytes, then the end marker.
  return [Uint8Array.from([17 + packed.length, ...packed, 0x11, 0x00, 0x00]), width, height];
}

let jpegs = 0;
let masks = 0;
for (let i = 0; i < cases; i++) {
  if (i % 2 === 0) {
    const input = storedJpeg();
    assert.deepEqual(simd("repair_jpeg", "free_jpeg_buffer", input),
      base("repair_jpeg", "free_jpeg_buffer", input), `case ${i}: a stored JPEG of ${input.length} bytes`);
    jpegs++;
  } else {
    const [input, width, height] = mask();
    assert.deepEqual(simd("decode_mask", "free_mask_buffer", input, width, height),
      base("decode_mask", "free_mask_buffer", input, width, height), `case ${i}: a ${width}x${height} mask`);
    masks++;
  }
}
console.log(`the SIMD128 and baseline modules agree on ${jpegs} stored JPEGs and ${masks} masks`);
