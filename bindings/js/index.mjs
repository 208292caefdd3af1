// maskjpeg for JavaScript: the library as a WebAssembly module, for
// browsers, Node.js, Deno and Web Workers.
//
//   import { init, decodeMask, repairJpeg } from "maskjpeg";
//   await init();                                  // once: loads the module
//   const rgba = decodeMask(payload, width, height); // Uint8ClampedArray
//   const jpeg = repairJpeg(stored);                // Uint8Array
//
// init() picks the SIMD128 module where the engine validates SIMD128, the
// baseline one elsewhere; either imports nothing. After it, the calls are
// synchronous. An input is copied into the module's memory, the result
// copied out, and both released before the call returns, so the memory
// grows only to the largest call's needs. Failures throw MaskjpegError
// with the limits and messages of the Python binding. No eval, no
// new Function: the package runs under a strict Content Security Policy
// (compiling WebAssembly needs 'wasm-unsafe-eval' there, as all does).
//
// The CommonJS entry (index.cjs) is written from this file by the build
// (scripts/build_npm.mjs): only the part that finds the module's bytes
// differs.

/** The most pixels a mask may have (MASKJPEG_MAX_MASK_PIXELS). */
export const MAX_MASK_PIXELS = 536870911;
/** The largest stored JPEG, in bytes (MASKJPEG_MAX_JPEG_INPUT). */
export const MAX_JPEG_INPUT = 1073741823;
const MAX_MASK_INPUT = 2147483647;

export class MaskjpegError extends Error {
  constructor(message) {
    super(message);
    this.name = "MaskjpegError";
  }
}

// The smallest module that uses a SIMD128 instruction (i8x16.popcnt).
const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
  10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);

/** Whether this engine runs the SIMD128 module. */
export function hasSimd() {
  return WebAssembly.validate(SIMD_PROBE);
}

// MODULE-BYTES-BEGIN (the CommonJS twin has its own)
// The module's bytes, from beside this file: read from disk in Node.js
// (and Deno's Node mode), fetched elsewhere; a bundler that understands
// new URL(..., import.meta.url) copies the file along.
async function moduleBytes(name) {
  const url = new URL(`./${name}`, import.meta.url);
  if (url.protocol === "file:" && typeof process === "object" && process.versions?.node) {
    const { readFile } = await import("node:fs/promises");
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new MaskjpegError(`cannot fetch ${url}: HTTP ${response.status}`);
  return response.arrayBuffer();
}
// MODULE-BYTES-END

let lib = null;
let loading = null;

/**
 * Loads the module, once; later calls return at once. options.simd
 * (true/false) overrides the choice; options.wasm gives the module itself
 * (its bytes, a WebAssembly.Module, or a Response or URL to fetch), for a
 * page that serves it from elsewhere.
 */
export function init(options = {}) {
  if (lib) return Promise.resolve();
  loading ??= (async () => {
    const simd = options.simd ?? hasSimd();
    let wasm = options.wasm ?? await moduleBytes(simd ? "maskjpeg-simd.wasm" : "maskjpeg.wasm");
    if (wasm instanceof URL || typeof wasm === "string") wasm = await fetch(wasm);
    if (typeof Response !== "undefined" && wasm instanceof Response) wasm = await wasm.arrayBuffer();
    const module = wasm instanceof WebAssembly.Module ? wasm : await WebAssembly.compile(wasm);
    const instance = await WebAssembly.instantiate(module, {});
    instance.exports._initialize();
    lib = instance.exports;
  })().catch((error) => {
    loading = null;
    throw error;
  });
  return loading;
}

function ready() {
  if (!lib) throw new MaskjpegError("maskjpeg is not loaded: await init() first");
  return lib;
}

function bytesOf(data) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer || (typeof SharedArrayBuffer !== "undefined" &&
                                      data instanceof SharedArrayBuffer)) {
    return new Uint8Array(data);
  }
  throw new MaskjpegError("a payload must be a Uint8Array, another typed array, a DataView or an ArrayBuffer");
}

function checkedLength(bytes, limit) {
  if (bytes.length === 0) throw new MaskjpegError("empty payload");
  if (bytes.length > limit) {
    throw new MaskjpegError(`a payload of ${bytes.length} bytes is larger than the library's limit of ${limit}`);
  }
  return bytes.length;
}

function dimension(name, value) {
  if (!Number.isInteger(value) || value <= 0 || value > 2147483647) {
    throw new MaskjpegError(`${name} must be a positive 32-bit integer, not ${String(value)}`);
  }
  return value;
}

// A view of the module's memory, made anew only when the memory has grown
// (which detaches the old buffer): making one per call costs more than a
// small call's work.
let heap = null;
function memoryView(m) {
  if (heap === null || heap.buffer !== m.memory.buffer) heap = new Uint8Array(m.memory.buffer);
  return heap;
}

// Copies `bytes` in, calls fn(input, length, ...dims, sizeOut), copies the
// result out into a new array of type `Out`; releases all. Returns null
// when the library refuses. The input and the size slot share one
// allocation (the slot 4-byte aligned after the input).
function call(m, fn, release, bytes, dims, Out) {
  const slot = (bytes.length + 3) & ~3;
  const input = m.maskjpeg_alloc(slot + 4);
  if (input === 0) throw new MaskjpegError(`no memory for a payload of ${bytes.length} bytes`);
  const sizeOut = input + slot;
  let result = 0;
  try {
    memoryView(m).set(bytes, input);
    result = fn(input, bytes.length, ...dims, sizeOut);
    if (result === 0) return null;
    const view = memoryView(m);  // the call may have grown the memory
    const size = (view[sizeOut] | view[sizeOut + 1] << 8 | view[sizeOut + 2] << 16 | view[sizeOut + 3] << 24) >>> 0;
    const copy = view.slice(result, result + size);
    return Out === Uint8Array ? copy : new Out(copy.buffer);
  } finally {
    if (result !== 0) release(result);
    m.maskjpeg_free(input);
  }
}

/**
 * Decodes an LZO1X-compressed 2-bit mask into width * height white RGBA
 * pixels whose alpha carries the mask code, ready for new ImageData().
 */
export function decodeMask(payload, width, height) {
  const m = ready();
  const w = dimension("width", width);
  const h = dimension("height", height);
  if (w * h > MAX_MASK_PIXELS) {
    throw new MaskjpegError(`a ${w}x${h} mask has ${w * h} pixels; the library's limit is ${MAX_MASK_PIXELS}`);
  }
  const bytes = bytesOf(payload);
  checkedLength(bytes, MAX_MASK_INPUT);
  const rgba = call(m, m.decode_mask, m.free_mask_buffer, bytes, [w, h], Uint8ClampedArray);
  if (rgba === null) throw new MaskjpegError(`not a valid ${w}x${h} mask payload (${bytes.length} bytes)`);
  return rgba;
}

/**
 * Repairs a JPEG stored in the compact variant into a standard baseline
 * JPEG stream; a standard stream comes back unchanged.
 */
export function repairJpeg(stored) {
  const m = ready();
  const bytes = bytesOf(stored);
  checkedLength(bytes, MAX_JPEG_INPUT);
  const jpeg = call(m, m.repair_jpeg, m.free_jpeg_buffer, bytes, [], Uint8Array);
  if (jpeg === null) throw new MaskjpegError(`not a JPEG stream that can be repaired (${bytes.length} bytes)`);
  return jpeg;
}

/** The WebAssembly memory's size in bytes (0 before init()). */
export function memoryBytes() {
  return lib ? lib.memory.buffer.byteLength : 0;
}
