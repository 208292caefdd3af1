// maskjpeg for JavaScript: the library as a WebAssembly module, for
// browsers, bundlers, Web Workers, Deno and Node.js.
//
//   import { init, decodeMask, repairJpeg } from "maskjpeg";
//   await init();                                  // once: loads the module
//   const rgba = decodeMask(payload, width, height); // Uint8ClampedArray
//   const jpeg = repairJpeg(stored);                // Uint8Array
//   decodeMask(payload, width, height, out);        // into out's bytes
//
// init() picks the SIMD128 module where the engine validates SIMD128, the
// baseline one elsewhere; either imports nothing. After it, the calls are
// synchronous. An input is copied into the module's memory, the result
// copied out, and both released before the call returns, so the memory
// grows only to the largest call's needs. The result is copied into a new
// array, or, given an `out` as the last argument, into out's bytes, which
// saves the new array's allocation; out may share the payload's buffer, as
// the payload is copied in before the call and out written after it. A
// payload the library refuses throws MaskjpegError; an argument of the
// wrong type TypeError; a value outside the library's limits, or memory
// that runs out, RangeError. No eval, no new Function: the package runs
// under a strict Content Security Policy (compiling WebAssembly needs
// 'wasm-unsafe-eval' there, as all does).
//
// This file is the one source of the code. It imports nothing, so that
// browsers and bundlers take it as it is. The build (scripts/build_npm.mjs)
// writes from it index.cjs, the entry of Node.js's require: the same code
// with the part between the SOURCE markers (where the package's modules
// are, how a URL or path given to init() is read) replaced by one that
// reads files with node:fs; and node.mjs, the entry of Node.js's import,
// which re-exports index.cjs, so that import and require share one loaded
// module and one MaskjpegError.

/** The most pixels a mask may have (MASKJPEG_MAX_MASK_PIXELS). */
export const MAX_MASK_PIXELS = 536870911;
/** The largest stored JPEG, in bytes (MASKJPEG_MAX_JPEG_INPUT). */
export const MAX_JPEG_INPUT = 1073741823;
const MAX_MASK_INPUT = 2147483647;
const MAX_INT32 = 2147483647;

/** A payload the library refuses, or a module that cannot be loaded. */
export class MaskjpegError extends Error {
  constructor(message, options) {
    super(message, options);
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

// SOURCE-BEGIN (index.cjs has its own, for Node.js)
// The package's modules are beside this file: a bundler that understands
// new URL(..., import.meta.url) copies them along.
function packageModule(name) {
  return new URL(`./${name}`, import.meta.url);
}

// A URL, or a string that fetch() resolves (against the page's address in
// a browser), fetched. Deno's fetch reads file: URLs as well.
async function readSource(source) {
  try {
    return await fetch(source);
  } catch (error) {
    throw new MaskjpegError(`cannot fetch the module ${source}: ${error.message}`, { cause: error });
  }
}
// SOURCE-END

// Brand checks that hold for objects of another realm (a node:vm context,
// an iframe), where instanceof against this realm's constructors fails:
// the byteLength getters throw for anything but their own kind of buffer.
const tag = (value) => Object.prototype.toString.call(value);
const arrayBufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get;
const sharedLength = typeof SharedArrayBuffer === "function"
  ? Object.getOwnPropertyDescriptor(SharedArrayBuffer.prototype, "byteLength").get : null;
function hasBrand(getter, value) {
  if (getter === null || value === null || typeof value !== "object") return false;
  try {
    getter.call(value);
    return true;
  } catch {
    return false;
  }
}
const isBuffer = (value) => hasBrand(arrayBufferLength, value) || hasBrand(sharedLength, value);
const isBufferSource = (value) => ArrayBuffer.isView(value) || isBuffer(value);
const isUrl = (value) => tag(value) === "[object URL]";
const isModule = (value) => tag(value) === "[object WebAssembly.Module]";
const isResponse = (value) => value !== null && typeof value === "object" &&
  typeof value.arrayBuffer === "function" && typeof value.status === "number";

// A value as an error message names it: its type, and the value itself
// where it is short.
function describe(value) {
  if (value === null) return "null";
  switch (typeof value) {
    case "undefined": return "undefined";
    case "string": return `a string (${JSON.stringify(value.length > 24 ? `${value.slice(0, 24)}...` : value)})`;
    case "bigint": return `a bigint (${value}n)`;
    case "number": return `a number (${value})`;
    case "boolean": return `a boolean (${value})`;
    case "symbol": return `a symbol (${String(value)})`;
    case "function": return "a function";
    default: return `an object (${tag(value).slice(8, -1)})`;
  }
}

let lib = null;       // the instance's exports, once loaded
let loading = null;   // the first init()'s promise, under way or done
let request = null;   // what that init() asked for: { simd, wasm }
let loaded = null;    // "simd", "baseline" or "custom", once loaded

/** Which module runs: "simd", "baseline", "custom" (init({ wasm })), or null before init(). */
export function loadedModule() {
  return loaded;
}

// The options of init() checked: their types, not yet what wasm holds.
function requestOf(options) {
  if (options === undefined || options === null) return { simd: undefined, wasm: undefined };
  if (typeof options !== "object") throw new TypeError(`init()'s options must be an object, not ${describe(options)}`);
  const { simd, wasm } = options;
  if (simd !== undefined && typeof simd !== "boolean") {
    throw new TypeError(`init()'s simd must be true or false, not ${describe(simd)}`);
  }
  return { simd, wasm };
}

const sameSource = (a, b) => a === b ||
  ((isUrl(a) || typeof a === "string") && (isUrl(b) || typeof b === "string") && String(a) === String(b));
const nameOf = (r) => (r.wasm !== undefined ? "module given as wasm"
  : (r.simd ?? hasSimd()) ? "SIMD128 module" : "baseline module");

// Why a later init() cannot be honoured, or null when it asks for nothing
// else than the first one loads: a plain init() never conflicts.
function conflict(wanted) {
  const other = wanted.wasm !== undefined ? !sameSource(wanted.wasm, request.wasm)
    : wanted.simd !== undefined && (request.wasm !== undefined || wanted.simd !== (request.simd ?? hasSimd()));
  if (!other) return null;
  return `maskjpeg is already ${lib ? "loaded" : "loading"} with the ${nameOf(request)}; ` +
    `it cannot load the ${wanted.wasm !== undefined ? "module given as wasm" : nameOf(wanted)} as well`;
}

/**
 * Loads the module, once, and resolves to which ("simd", "baseline" or
 * "custom"). options.simd (true/false) picks between the package's two
 * modules; options.wasm gives the module itself: its bytes, a
 * WebAssembly.Module, a Response or a Promise of one, or a URL or string
 * to fetch (in Node.js a file: URL or a path is read from disk). A later
 * call resolves as the first did, or rejects with MaskjpegError if it asks
 * for another module.
 */
export function init(options) {
  let wanted;
  try {
    wanted = requestOf(options);
  } catch (error) {
    return Promise.reject(error);
  }
  if (loading !== null) {
    const why = conflict(wanted);
    return why === null ? loading : Promise.reject(new MaskjpegError(why));
  }
  request = wanted;
  loading = load(wanted).catch((error) => {
    loading = null;
    request = null;
    throw error;
  });
  return loading;
}

const EXPORTS = ["memory", "_initialize", "maskjpeg_alloc", "maskjpeg_free", "decode_mask", "repair_jpeg",
  "free_mask_buffer", "free_jpeg_buffer"];

async function load({ simd, wasm }) {
  let kind = "custom";
  if (wasm === undefined) {
    kind = (simd ?? hasSimd()) ? "simd" : "baseline";
    wasm = packageModule(kind === "simd" ? "maskjpeg-simd.wasm" : "maskjpeg.wasm");
  }
  const module = await unusable(compile(wasm, false), "not a WebAssembly module");
  const lacking = EXPORTS.filter((name) => !WebAssembly.Module.exports(module).some((e) => e.name === name));
  if (lacking.length > 0) throw new MaskjpegError(`not a maskjpeg module: it lacks ${lacking.join(", ")}`);
  const instance = await unusable(WebAssembly.instantiate(module, {}), "the module cannot be instantiated");
  instance.exports._initialize();
  lib = instance.exports;
  loaded = kind;
  return kind;
}

// The engine's refusal of a module (bytes that do not compile, imports that
// no maskjpeg module has) as a MaskjpegError; other errors as they are.
async function unusable(promise, what) {
  try {
    return await promise;
  } catch (error) {
    if (error instanceof WebAssembly.CompileError || error instanceof WebAssembly.LinkError) {
      throw new MaskjpegError(`${what}: ${error.message}`, { cause: error });
    }
    throw error;
  }
}

// A WebAssembly.Module from what init() was given (or a fetch or file
// gave in turn).
async function compile(source, settled) {
  if (isModule(source)) return source;
  if (isBufferSource(source)) return WebAssembly.compile(source);
  if (isUrl(source) || typeof source === "string") return compile(await readSource(source), true);
  if (isResponse(source)) return compileResponse(source);
  if (!settled && typeof source?.then === "function") return compile(await source, true);
  throw new TypeError("init()'s wasm must be the module's bytes, a WebAssembly.Module, a Response " +
    `or a Promise of one, a URL or a string, not ${describe(source)}`);
}

// Compiles while the bytes arrive where the engine can and the server says
// application/wasm (compileStreaming refuses other types); else reads the
// whole body first.
async function compileResponse(response) {
  if (!response.ok) {
    throw new MaskjpegError(`cannot fetch the module ${response.url || "(a Response)"}: HTTP ${response.status}`);
  }
  const type = response.headers?.get?.("content-type") ?? "";
  if (typeof WebAssembly.compileStreaming === "function" && /^application\/wasm\s*(;|$)/i.test(type)) {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

function ready() {
  if (!lib) throw new MaskjpegError("maskjpeg is not loaded: await init() first");
  return lib;
}

// The bytes of a payload, or of an `out` buffer: any typed array, a
// DataView, an ArrayBuffer or a SharedArrayBuffer, whatever realm made it;
// its bytes, whatever its element type. `name` and `whose` word the
// messages ("a payload", "the payload's"; "out", "out's").
function viewBytes(data, name, whose) {
  const view = ArrayBuffer.isView(data);
  if (!view && !isBuffer(data)) {
    throw new TypeError(`${name} must be a Uint8Array, another typed array, a DataView or an ArrayBuffer, ` +
      `not ${describe(data)}`);
  }
  try {
    return view ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : new Uint8Array(data);
  } catch (error) {
    // A view of a detached buffer (one transferred to a worker, say) has
    // no bytes at all; it must not pass for an empty one.
    if (error instanceof TypeError) {
      throw new TypeError(`${whose} ArrayBuffer is detached (it was transferred)`, { cause: error });
    }
    throw error;
  }
}

const bytesOf = (data) => viewBytes(data, "a payload", "the payload's");
// The `out` argument's bytes; null where there is none.
const outBytes = (out) => (out === undefined ? null : viewBytes(out, "out", "out's"));

const tooSmall = (into, what, size) => new RangeError(`out has ${into.length} bytes; ${what} needs ${size}`);

function checkedLength(bytes, limit) {
  if (bytes.length === 0) throw new RangeError("empty payload");
  if (bytes.length > limit) {
    throw new RangeError(`a payload of ${bytes.length} bytes is larger than the library's limit of ${limit}`);
  }
  return bytes.length;
}

function dimension(name, value) {
  if (typeof value !== "number") throw new TypeError(`${name} must be a number, not ${describe(value)}`);
  if (!Number.isInteger(value) || value <= 0 || value > MAX_INT32) {
    throw new RangeError(`${name} must be a positive 32-bit integer, not ${String(value)}`);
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

const outOfMemory = (m, what, need) => new RangeError(`out of memory: ${what} needs ${need} bytes, ` +
  `more than the WebAssembly memory (${m.memory.buffer.byteLength} bytes now) can still give`);

// After the library returned no result, and while the call's input is
// still held as it was during the call: whether the blocks the call
// allocates besides its input (`blocks`, all at once) can be had now. If
// not, memory ran out (RangeError); if so, the payload was refused
// (MaskjpegError). The blocks are not touched, and are released at once;
// the memory grows for them only as far as a successful call of this size
// would have grown it (and a call that got as far as allocating them has
// grown it already).
function refusal(m, blocks, what, message) {
  const held = [];
  try {
    for (const size of blocks) {
      const block = m.maskjpeg_alloc(size) >>> 0;
      if (block === 0) return outOfMemory(m, what, blocks.reduce((sum, size) => sum + size, 0));
      held.push(block);
    }
    return new MaskjpegError(message);
  } finally {
    for (const block of held) m.maskjpeg_free(block);
  }
}

// The module's allocator grows the memory by less than 2 GiB at a time: a
// larger block comes only out of memory it has grown already, and once a
// growth has failed it grows by no more than the block it is asked for.
// So a call with a block of a GiB or more has the memory grown first to
// hold all of the call's blocks, a GiB at a time: blocks taken and
// released together leave one free area as large, out of which the call's
// blocks come (and a growing result grows in place). The memory grows no
// further than a successful call of this size would grow it.
const LARGE_BLOCK = 2 ** 30;
function reserve(m, blocks) {
  const held = [];
  try {
    for (let left = blocks.reduce((sum, size) => sum + size, 0); left > 0; left -= LARGE_BLOCK) {
      const block = m.maskjpeg_alloc(Math.min(left, LARGE_BLOCK)) >>> 0;
      if (block === 0) return;  // more than the memory can hold: the call itself says so
      held.push(block);
    }
  } finally {
    for (const block of held) m.maskjpeg_free(block);
  }
}

// Copies `bytes` in, calls fn(input, length, ...dims, sizeOut), copies the
// result out into a new array of type `Out`, or into `into` (outBytes()'s
// view of the caller's out) and returns an `Out` view of it there, of the
// result's length; a result larger than `into` (a repaired stream: a
// mask's size is checked before the call) is a RangeError and is not
// written at all. Releases all. `blocks` are the sizes the library
// allocates besides the input, at most. When the
// library returns no result, throws refuse()'s error, asked while the
// input is still held. The input and the size slot share one allocation
// (the slot 4-byte aligned after the input). Addresses and sizes come from
// the module as signed 32-bit numbers, so each is read with >>> 0: a
// memory past 2 GiB has addresses of 2^31 and more.
function call(m, fn, release, bytes, dims, Out, blocks, refuse, into) {
  const length = bytes.length;
  const slot = Math.ceil(length / 4) * 4;
  if (Math.max(slot + 4, ...blocks) >= LARGE_BLOCK) reserve(m, [slot + 4, ...blocks]);
  const input = m.maskjpeg_alloc(slot + 4) >>> 0;
  if (input === 0) throw outOfMemory(m, `copying in a payload of ${length} bytes`, slot + 4);
  const sizeOut = input + slot;
  let result = 0;
  try {
    memoryView(m).set(bytes, input);
    result = fn(input, length, ...dims, sizeOut) >>> 0;
    if (result === 0) throw refuse();
    const view = memoryView(m);  // the call may have grown the memory
    const size = (view[sizeOut] | view[sizeOut + 1] << 8 | view[sizeOut + 2] << 16 | view[sizeOut + 3] << 24) >>> 0;
    if (into !== null) {
      if (size > into.length) throw tooSmall(into, `the repaired stream of ${length} bytes`, size);
      into.set(view.subarray(result, result + size));
      return new Out(into.buffer, into.byteOffset, size);
    }
    // slice() allocates and copies in one step; a new array and set() cost
    // the same or more (the allocation is most of either).
    let copy;
    try {
      copy = view.slice(result, result + size);
    } catch (error) {
      if (!(error instanceof RangeError)) throw error;
      throw new RangeError(`out of memory: JavaScript cannot allocate the ${size}-byte result`, { cause: error });
    }
    return Out === Uint8Array ? copy : new Out(copy.buffer);
  } finally {
    if (result !== 0) release(result);
    m.maskjpeg_free(input);
  }
}

/**
 * Decodes an LZO1X-compressed 2-bit mask into width * height white RGBA
 * pixels whose alpha carries the mask code, ready for new ImageData().
 * With `out` (any typed array, DataView or ArrayBuffer) the pixels are
 * written into its first width * height * 4 bytes and a Uint8ClampedArray
 * view of them there is returned; an out with fewer bytes is a RangeError,
 * thrown before anything is decoded.
 */
export function decodeMask(payload, width, height, out) {
  const bytes = bytesOf(payload);
  const w = dimension("width", width);
  const h = dimension("height", height);
  const into = outBytes(out);
  if (w * h > MAX_MASK_PIXELS) {
    throw new RangeError(`a ${w}x${h} mask has ${BigInt(w) * BigInt(h)} pixels; ` +
      `the library's limit is ${MAX_MASK_PIXELS}`);
  }
  // Its size is known: an out too small is refused before the call.
  if (into !== null && into.length < w * h * 4) throw tooSmall(into, `a ${w}x${h} mask`, w * h * 4);
  checkedLength(bytes, MAX_MASK_INPUT);
  const m = ready();
  // The library holds the packed 2-bit codes and the RGBA pixels at once.
  const blocks = [Math.ceil(w / 4) * h, w * h * 4];
  return call(m, m.decode_mask, m.free_mask_buffer, bytes, [w, h], Uint8ClampedArray, blocks,
    () => refusal(m, blocks, `a ${w}x${h} mask`, `not a valid ${w}x${h} mask payload (${bytes.length} bytes)`), into);
}

/**
 * Repairs a JPEG stored in the compact variant into a standard baseline
 * JPEG stream; a standard stream comes back unchanged. With `out` (any
 * typed array, DataView or ArrayBuffer) the stream is written into its
 * first bytes and a Uint8Array view of them there is returned; a stream
 * longer than out is a RangeError that gives its length, and out is left
 * as it was.
 */
export function repairJpeg(stored, out) {
  const bytes = bytesOf(stored);
  const into = outBytes(out);
  checkedLength(bytes, MAX_JPEG_INPUT);
  const m = ready();
  // The repaired stream, at most twice the input and a byte.
  const n = bytes.length;
  const blocks = [2 * n + 1];
  return call(m, m.repair_jpeg, m.free_jpeg_buffer, bytes, [], Uint8Array, blocks, () => {
    // No JPEG is one byte long or starts with another byte than FF, and the
    // library refuses those before it allocates anything: their refusal is
    // never memory.
    if (n < 2 || bytes[0] !== 0xFF) return new MaskjpegError(`not a JPEG stream that can be repaired (${n} bytes)`);
    // The library writes into a first buffer with room for the input, a
    // byte in 64 for stuffing and 69 bytes more; a scan with more FF bytes
    // than that is moved into a larger one while the first is still held.
    const room = Math.floor(n / 64) + 64;
    let ff = 0;
    for (let i = 0; i < n && ff <= room; i++) if (bytes[i] === 0xFF) ff++;
    const outgrown = ff > room ? n + room + 5 : 0;
    return outgrown === 0
      ? refusal(m, blocks, `repairing ${n} bytes`, `not a JPEG stream that can be repaired (${n} bytes)`)
      : refusal(m, [outgrown, ...blocks], `repairing ${n} bytes (a result beside the ${outgrown}-byte buffer it outgrew)`,
        `not a JPEG stream that can be repaired (${n} bytes)`);
  }, into);
}

/** The WebAssembly memory's size in bytes (0 before init()). */
export function memoryBytes() {
  return lib ? lib.memory.buffer.byteLength : 0;
}
