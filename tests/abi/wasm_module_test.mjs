// The WebAssembly module as a JavaScript host meets it: it imports nothing
// and exports exactly the four functions, the allocator pair and its
// memory; a payload copied in through maskjpeg_alloc is repaired or
// decoded, the result read out of the memory, and everything released;
// a refusal is a null result with 0 in the size; and many calls leave the
// memory no larger than the first ones made it.
// usage: node wasm_module_test.mjs MODULE.wasm
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import process from "node:process";

import { instantiate } from "../support/wasm_host.mjs";

const module = await WebAssembly.compile(await readFile(process.argv[2]));
assert.deepEqual(WebAssembly.Module.imports(module), [], "the module imports nothing");
const exported = WebAssembly.Module.exports(module).map((e) => `${e.kind} ${e.name}`).sort();
assert.deepEqual(exported, [
  "function _initialize", "function decode_mask", "function free_jpeg_buffer",
  "function free_mask_buffer", "function maskjpeg_alloc", "function maskjpeg_free",
  "function repair_jpeg", "memory memory"]);

const { exports: m, call: host } = await instantiate(module);
const bytes = (hex) => Uint8Array.from(hex.split(" "), (h) => parseInt(h, 16));

// The result's bytes or null; a refusal must report size 0.
function call(fn, release, input, ...dims) {
  const { result, size } = host(fn, release, input, dims);
  if (result === null) assert.equal(size, 0, "a refusal reports size 0");
  return result;
}
const repair = (input) => call("repair_jpeg", "free_jpeg_buffer", input);
const decode = (input, w, h) => call("decode_mask", "free_mask_buffer", input, w, h);

const stored = bytes("FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11 12 FF 34 FF D9");
assert.deepEqual(repair(stored),
  bytes("FF D8 FF DA 00 0C 03 01 00 02 11 03 11 00 3F 00 12 FF 00 34 FF D9"));
const standard = bytes("FF D8 FF DB 00 04 00 00 FF D9");
assert.deepEqual(repair(standard), standard, "a standard stream comes back unchanged");
assert.equal(repair(bytes("00 01 02")), null);

const mask = bytes("17 E4 03 1B 02 FF FE 11 00 00");
const rgba = decode(mask, 5, 3);
assert.equal(rgba.length, 60);
assert.deepEqual([...rgba.filter((_, i) => i % 4 === 3)],
  [0, 1, 1, 128, 128, 128, 1, 1, 0, 1, 128, 128, 128, 128, 1]);
assert.ok(rgba.every((v, i) => i % 4 === 3 || v === 255));
assert.equal(decode(mask, 0, 3), null);
assert.equal(decode(bytes("11 00"), 5, 3), null);

// A large scan and a large mask, then many more calls: the memory stays
// the size those first calls needed.
const scan = new Uint8Array(1 << 20);
for (let i = 0; i < scan.length; i++) scan[i] = (i * 2654435761) >>> 24;
const big = Uint8Array.from([...bytes("FF D8 FF A0 FF DA 00 05 01 01 00"), ...scan, 0xFF, 0xD9]);
assert.ok(repair(big).length > big.length);
// An empty LZO1X stream: the library takes a short mask as all code 0.
assert.equal(decode(bytes("11 00 00"), 512, 512).length, 512 * 512 * 4);
const pages = m.memory.buffer.byteLength;
for (let i = 0; i < 20000; i++) {
  repair(i % 100 === 0 ? big : stored);
  decode(mask, 5, 3);
}
assert.equal(m.memory.buffer.byteLength, pages, "the memory grew over repeated calls");
console.log(`module: no imports, ${exported.length} exports, results as the native library's; ` +
            `${pages / 65536} pages after 40,000 calls`);
