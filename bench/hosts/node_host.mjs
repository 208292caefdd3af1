// The npm package's calls in Node.js, and the bare SIMD128 module's, for
// make bench-hosts: every payload in a folder (written by write_payloads)
// converted one after another, each result dropped (or released) before
// the next call.
//
// usage: node node_host.mjs PAYLOAD_DIR SECONDS_PER_CASE
// MASKJPEG_NPM_PACKAGE: the package's folder (an unpacked
// dist/maskjpeg-npm-VERSION.tgz, or BUILD-npm/package); its SIMD128 module,
// maskjpeg-simd.wasm, is both the package's module and the bare one.
//
// Prints BINDING<TAB>KIND<TAB>CASE<TAB>NANOSECONDS_PER_CALL, in the files'
// name order:
//   node default  decodeMask / repairJpeg returning a new array;
//   node fastest  the same calls into one reused array of the caller's
//                 (an optional last argument), where the package has it;
//                 the default call otherwise;
//   wasm call     the module's exports called directly: the payload copied
//                 into the module's memory (allocated once), the call, the
//                 release of its result;
//   wasm copy     the same, and the result copied out into a new array
//                 (slice) before its release: the floor of a default call;
//   wasm set      the same, the result copied into one reused array (set):
//                 the floor of a call into a caller's buffer.
// A refused payload throws, and the program exits non-zero.
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import process from "node:process";
import { pathToFileURL } from "node:url";

const [dir, secondsArg] = process.argv.slice(2);
const packageDir = process.env.MASKJPEG_NPM_PACKAGE;
if (dir === undefined || !(Number(secondsArg) > 0) || !packageDir) {
  console.error("usage: MASKJPEG_NPM_PACKAGE=DIR node node_host.mjs PAYLOAD_DIR SECONDS_PER_CASE");
  process.exit(2);
}
const budget = Number(secondsArg) * 1e9;
const maskjpeg = await import(pathToFileURL(resolve(packageDir, "node.mjs")).href);
const simdBytes = readFileSync(join(packageDir, "maskjpeg-simd.wasm"));
await maskjpeg.init({ simd: true });

const { instance } = await WebAssembly.instantiate(simdBytes, {});
const m = instance.exports;
m._initialize();

// A warm-up that sizes a batch to about a twentieth of the time, then
// batches until the time is spent (at least 3 calls).
function nanosecondsPerCall(call) {
  const run = (n) => {
    for (let i = 0; i < n; i++) call();
  };
  let batch = 1;
  for (;;) {
    const start = process.hrtime.bigint();
    run(batch);
    if (Number(process.hrtime.bigint() - start) >= budget / 20 || batch >= 2 ** 30) break;
    batch *= 2;
  }
  let spent = 0;
  let calls = 0;
  while (spent < budget || calls < 3) {
    const start = process.hrtime.bigint();
    run(batch);
    spent += Number(process.hrtime.bigint() - start);
    calls += batch;
  }
  return spent / calls;
}

// The call into a caller's buffer, if the package takes one: a result
// that is a view of `out` says it does. Returns the call, or null.
function intoBuffer(call, size) {
  for (const Type of [Uint8Array, Uint8ClampedArray]) {
    const out = new Type(size);
    let result;
    try {
      result = call(out);
    } catch (error) {
      if (error instanceof TypeError) continue;
      throw error;
    }
    if (result && result.buffer === out.buffer) return () => call(out);
  }
  return null;
}

// The bare module: the input's block allocated once, then each call copies
// the payload in, calls, and releases the result.
function bare(fn, release, bytes, dims, resultSize) {
  const input = m.maskjpeg_alloc(bytes.length);
  const sizeOut = m.maskjpeg_alloc(4);
  if (input === 0 || sizeOut === 0) throw new Error(`the module has no room for ${bytes.length} bytes`);
  const reused = new Uint8Array(resultSize);
  // out(result, size): what is done with the result before its release.
  const calling = (out) => () => {
    new Uint8Array(m.memory.buffer, input, bytes.length).set(bytes);
    const result = m[fn](input, bytes.length, ...dims, sizeOut);
    if (result === 0) throw new Error(`the module refused the payload (${fn})`);
    out(result >>> 0, new Uint32Array(m.memory.buffer, sizeOut, 1)[0]);
    m[release](result);
  };
  return {
    call: calling(() => {}),
    copy: calling((at, size) => new Uint8Array(m.memory.buffer, at, size).slice()),
    set: calling((at, size) => reused.set(new Uint8Array(m.memory.buffer, at, size))),
    done: () => { m.maskjpeg_free(input); m.maskjpeg_free(sizeOut); },
  };
}

const print = (binding, kind, name, ns) => process.stdout.write(`${binding}\t${kind}\t${name}\t${ns.toFixed(1)}\n`);

let noted = false;
for (const file of readdirSync(dir).sort()) {
  const bytes = new Uint8Array(readFileSync(join(dir, file)));
  const mask = file.match(/^(decode_mask-[^.]+)\.(\d+)x(\d+)\.lzo$/);
  const jpeg = file.match(/^(repair_jpeg-[^.]+)\.stored$/);
  let name;
  let plain;
  let into;
  let module;
  if (mask) {
    const [w, h] = [Number(mask[2]), Number(mask[3])];
    name = mask[1];
    plain = () => maskjpeg.decodeMask(bytes, w, h);
    into = intoBuffer((out) => maskjpeg.decodeMask(bytes, w, h, out), w * h * 4);
    module = bare("decode_mask", "free_mask_buffer", bytes, [w, h], w * h * 4);
  } else if (jpeg) {
    name = jpeg[1];
    plain = () => maskjpeg.repairJpeg(bytes);
    into = intoBuffer((out) => maskjpeg.repairJpeg(bytes, out), plain().length);
    module = bare("repair_jpeg", "free_jpeg_buffer", bytes, [], plain().length);
  } else {
    continue;
  }
  print("node", "default", name, nanosecondsPerCall(plain));
  if (into === null && !noted) {
    console.error("node_host: the package takes no caller's buffer; its fastest call is the default one");
    noted = true;
  }
  print("node", "fastest", name, nanosecondsPerCall(into ?? plain));
  print("wasm", "call", name, nanosecondsPerCall(module.call));
  print("wasm", "copy", name, nanosecondsPerCall(module.copy));
  print("wasm", "set", name, nanosecondsPerCall(module.set));
  module.done();
}
