// The WebAssembly module as a JavaScript host calls it, for the scripts
// that drive a module directly (tests/abi/wasm_module_test.mjs,
// fuzz/wasm_differential.mjs, bench/wasm_bench.mjs): instantiated with no
// imports and initialised; a payload copied in through maskjpeg_alloc, the
// call made with a size slot that starts at -1, the result copied out and
// everything released.
import { readFile } from "node:fs/promises";

// The module at `path` (or a compiled WebAssembly.Module), and its call.
export async function instantiate(source) {
  const module = source instanceof WebAssembly.Module ? source : await WebAssembly.compile(await readFile(source));
  const m = (await WebAssembly.instantiate(module, {})).exports;
  m._initialize();
  // fn and release name exports; returns { result: a copy of the result's
  // bytes, or null where the library refused, size: what it reported }.
  const call = (fn, release, input, dims = []) => {
    const at = m.maskjpeg_alloc(Math.max(input.length, 1));
    const sizeAt = m.maskjpeg_alloc(4);
    if (at === 0 || sizeAt === 0) throw new Error(`no memory for ${input.length} bytes`);
    new Uint8Array(m.memory.buffer, at, input.length).set(input);
    new DataView(m.memory.buffer).setInt32(sizeAt, -1, true);
    const out = m[fn](at, input.length, ...dims, sizeAt);
    const size = new DataView(m.memory.buffer).getInt32(sizeAt, true);
    const result = out === 0 ? null : new Uint8Array(m.memory.buffer, out, size).slice();
    m[release](out);
    m.maskjpeg_free(at);
    m.maskjpeg_free(sizeAt);
    return { result, size };
  };
  return { exports: m, call };
}
