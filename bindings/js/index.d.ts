// Types of the maskjpeg package (index.mjs, index.cjs).

/** The most pixels a mask may have. */
export declare const MAX_MASK_PIXELS: number;
/** The largest stored JPEG, in bytes. */
export declare const MAX_JPEG_INPUT: number;

/** A refused payload or argument; the message says which limit or why. */
export declare class MaskjpegError extends Error {
  constructor(message: string);
}

export interface InitOptions {
  /** Take the SIMD128 module (true) or the baseline one (false); default: what the engine validates. */
  simd?: boolean;
  /** The module itself, for pages that serve it from elsewhere. */
  wasm?: BufferSource | WebAssembly.Module | Response | URL | string;
}

/** Loads the WebAssembly module, once. The other calls need it done. */
export declare function init(options?: InitOptions): Promise<void>;

/** Whether this engine runs the SIMD128 module. */
export declare function hasSimd(): boolean;

type Payload = ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

/** width * height white RGBA pixels whose alpha carries the mask code. */
export declare function decodeMask(payload: Payload, width: number, height: number): Uint8ClampedArray;

/** A standard baseline JPEG stream; a standard input comes back unchanged. */
export declare function repairJpeg(stored: Payload): Uint8Array;

/** The module's memory in bytes (0 before init()). */
export declare function memoryBytes(): number;
