// Types of the maskjpeg package: index.d.mts for import (index.mjs,
// node.mjs), and the same file as index.d.cts for require (index.cjs),
// which scripts/build_npm.mjs writes from this one.

/** The most pixels a mask may have. */
export declare const MAX_MASK_PIXELS: number;
/** The largest stored JPEG, in bytes. */
export declare const MAX_JPEG_INPUT: number;

/**
 * A payload the library refuses ("not a valid WxH mask payload (N bytes)"),
 * a call before init(), or a module that cannot be loaded. Arguments of the
 * wrong type throw TypeError; values outside the limits, and memory that
 * runs out, RangeError.
 */
export declare class MaskjpegError extends Error {
  constructor(message: string, options?: { cause?: unknown });
}

/** Which module runs: the package's SIMD128 or baseline one, or one given to init({ wasm }). */
export type LoadedModule = "simd" | "baseline" | "custom";

// What init() takes, by shape, so that the types check in a project with
// neither the DOM's nor Node.js's declarations: a Response (either's), a
// URL, and WebAssembly.Module where the project declares it (its interface
// is empty, so any object stands for it elsewhere).
interface ResponseLike {
  readonly ok: boolean;
  readonly status: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}
interface URLLike {
  readonly href: string;
}
type WasmModule = typeof globalThis extends { WebAssembly: { Module: { prototype: infer M } } } ? M : object;

export interface InitOptions {
  /** Take the package's SIMD128 module (true) or its baseline one (false); default: what the engine validates. */
  simd?: boolean;
  /**
   * The module itself, for pages that serve it from elsewhere: its bytes, a
   * WebAssembly.Module, a Response or a Promise of one, or a URL or string
   * to fetch (in Node.js, a file: URL or a path is read from disk).
   */
  wasm?: ArrayBuffer | ArrayBufferView | WasmModule | ResponseLike | PromiseLike<ResponseLike> | URLLike | string;
}

/**
 * Loads the WebAssembly module, once, and resolves to which one runs. The
 * other calls need it done. A later call resolves the same way, or rejects
 * with MaskjpegError if its options ask for another module.
 */
export declare function init(options?: InitOptions): Promise<LoadedModule>;

/** Which module init() loaded, or null before it has. */
export declare function loadedModule(): LoadedModule | null;

/** Whether this engine runs the SIMD128 module. */
export declare function hasSimd(): boolean;

type Payload = ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

// The results are arrays over an ArrayBuffer of their own, never a
// SharedArrayBuffer, which is what ImageData and Blob take. Named through
// slice()'s result so that TypeScript 5.7 and later, whose typed arrays are
// generic, see Uint8ClampedArray<ArrayBuffer>, and earlier versions the
// plain Uint8ClampedArray.
type Pixels = ReturnType<Uint8ClampedArray["slice"]>;
type Bytes = ReturnType<Uint8Array["slice"]>;

/** width * height white RGBA pixels whose alpha carries the mask code. */
export declare function decodeMask(payload: Payload, width: number, height: number): Pixels;
/**
 * The pixels written into out's first width * height * 4 bytes (out may be
 * any typed array, a DataView or an ArrayBuffer, the payload's own buffer
 * included), and a view of them there. An out with fewer bytes throws
 * RangeError ("out has N bytes; a WxH mask needs M") and is left as it was.
 */
export declare function decodeMask(payload: Payload, width: number, height: number, out: Payload): Uint8ClampedArray;

/** A standard baseline JPEG stream; a standard input comes back unchanged. */
export declare function repairJpeg(stored: Payload): Bytes;
/**
 * The stream written into out's first bytes (out may be any typed array, a
 * DataView or an ArrayBuffer, the payload's own buffer included), and a
 * view of it there. A stream longer than out throws RangeError ("out has N
 * bytes; the repaired stream of K bytes needs M") and out is left as it was.
 */
export declare function repairJpeg(stored: Payload, out: Payload): Uint8Array;

/** The module's memory in bytes (0 before init()). */
export declare function memoryBytes(): number;
