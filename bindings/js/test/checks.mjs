// The checks the npm package's suites run, in Node.js (node --test) and in
// a browser: the conformance table the native build writes (every binding
// reads the same one: the library's own results, its refusals, and each
// argument past a limit with its message), the kinds of error for wrong
// types and values, buffers of every kind and of another realm, and the
// memory over many calls. Each check is a name and a function that throws
// on failure, or returns a note to print.
const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
const unhex = (text) => Uint8Array.from(text.match(/../g) ?? [], (h) => parseInt(h, 16));

/**
 * The table's rows: { call, what, input, width, height, outcome, expected }
 * with width and height as numbers (NaN for repair_jpeg's empty fields),
 * and the library's version from the first comment.
 */
export function parseTable(text) {
  const rows = [];
  let version = null;
  for (const [index, line] of text.split("\n").entries()) {
    if (line.startsWith("#")) {
      version ??= line.match(/^# maskjpeg (\d+\.\d+\.\d+) /)?.[1] ?? null;
      continue;
    }
    if (line === "") continue;
    const fields = line.split("\t");
    if (fields.length !== 7) throw new Error(`line ${index + 1} has ${fields.length} fields, not 7`);
    const [call, what, input, width, height, outcome, expected] = fields;
    rows.push({ call, what, input, width: Number(width || NaN), height: Number(height || NaN), outcome, expected });
  }
  return { version, rows };
}

function equal(actual, expected, what) {
  if (actual !== expected) throw new Error(`${what}: got ${actual}, expected ${expected}`);
}

/** Throws unless fn() throws an error of class Kind (and not a subclass) whose message matches. */
export function throwsKind(Kind, fn, pattern, what) {
  try {
    fn();
  } catch (error) {
    if (!(error instanceof Kind) || error.constructor !== Kind) {
      throw new Error(`${what}: threw ${error?.name}: ${error?.message}, not a ${Kind.name}`);
    }
    const ok = typeof pattern === "string" ? error.message.includes(pattern) : pattern.test(error.message);
    if (!ok) throw new Error(`${what}: the message "${error.message}" is not ${pattern}`);
    return;
  }
  throw new Error(`${what}: did not throw`);
}

// One row run: ok is the bytes, rejected a MaskjpegError, limit a
// RangeError, each with the table's message. A zeros:N payload that this
// engine cannot allocate is skipped; the row's name is returned.
function runRow(api, row) {
  let input;
  if (row.input.startsWith("zeros:")) {
    try {
      input = new Uint8Array(Number(row.input.slice(6)));
    } catch (error) {
      if (error instanceof RangeError) return row.what;
      throw error;
    }
  } else {
    input = unhex(row.input);
  }
  const run = row.call === "repair_jpeg" ? () => api.repairJpeg(input)
    : () => api.decodeMask(input, row.width, row.height);
  if (row.outcome === "ok") {
    const result = run();
    const Out = row.call === "repair_jpeg" ? Uint8Array : Uint8ClampedArray;
    if (result.constructor !== Out) throw new Error(`${row.what}: a ${result.constructor.name}, not a ${Out.name}`);
    equal(hex(result), row.expected, row.what);
  } else if (row.outcome === "rejected") {
    throwsKind(api.MaskjpegError, run, row.expected, row.what);
  } else if (row.outcome === "limit") {
    throwsKind(RangeError, run, row.expected, row.what);
  } else {
    throw new Error(`${row.what}: unknown outcome ${row.outcome}`);
  }
  return null;
}

/**
 * The checks. `table` is parseTable's result; `foreign` holds Uint8Array,
 * ArrayBuffer and DataView of another realm (a node:vm context, an iframe).
 */
export function checks(api, table, foreign) {
  const tableCheck = (call) => () => {
    const rows = table.rows.filter((row) => row.call === call);
    if (rows.length === 0) throw new Error(`the table has no ${call} rows`);
    const skipped = rows.map((row) => runRow(api, row)).filter((what) => what !== null);
    return skipped.length === 0 ? null : `skipped, as this engine cannot allocate its payload: ${skipped.join("; ")}`;
  };
  const mask = unhex("17e4031b02fffe110000");  // a 5x3 mask
  const stored = unhex("ffd8ffa0ffda00090301000211031112ff34ffd9");
  const repaired = "ffd8ffda000c03010002110311003f0012ff0034ffd9";
  return [
    ["the conformance table's repair_jpeg rows", tableCheck("repair_jpeg")],
    ["the conformance table's decode_mask rows", tableCheck("decode_mask")],
    ["a payload of the wrong type is a TypeError that names what it got", () => {
      for (const [payload, named] of [["FF D8", 'a string ("FF D8")'], [5n, "a bigint (5n)"], [5, "a number (5)"],
        [[0xFF, 0xD8], "an object (Array)"], [null, "null"], [undefined, "undefined"], [{ length: 2 }, "an object (Object)"]]) {
        const message = `a payload must be a Uint8Array, another typed array, a DataView or an ArrayBuffer, not ${named}`;
        throwsKind(TypeError, () => api.repairJpeg(payload), message, `repairJpeg(${named})`);
        throwsKind(TypeError, () => api.decodeMask(payload, 5, 3), message, `decodeMask(${named})`);
      }
    }],
    ["a width or height of the wrong type is a TypeError, out of range a RangeError", () => {
      for (const [value, named] of [[5n, "a bigint (5n)"], ["5", 'a string ("5")'], [null, "null"],
        [undefined, "undefined"], [new Number(5), "an object (Number)"]]) {
        throwsKind(TypeError, () => api.decodeMask(mask, value, 3), `width must be a number, not ${named}`, named);
        throwsKind(TypeError, () => api.decodeMask(mask, 5, value), `height must be a number, not ${named}`, named);
      }
      for (const [value, shown] of [[0, "0"], [-1, "-1"], [1.5, "1.5"], [2 ** 31, "2147483648"], [NaN, "NaN"],
        [Infinity, "Infinity"]]) {
        throwsKind(RangeError, () => api.decodeMask(mask, value, 3),
          `width must be a positive 32-bit integer, not ${shown}`, `width ${shown}`);
        throwsKind(RangeError, () => api.decodeMask(mask, 5, value),
          `height must be a positive 32-bit integer, not ${shown}`, `height ${shown}`);
      }
      // Past 2^53 the pixel count is still exact.
      throwsKind(RangeError, () => api.decodeMask(mask, 2147483647, 2147483647),
        "a 2147483647x2147483647 mask has 4611686014132420609 pixels", "the largest mask");
      equal(api.MAX_MASK_PIXELS, 536870911, "MAX_MASK_PIXELS");
      equal(api.MAX_JPEG_INPUT, 1073741823, "MAX_JPEG_INPUT");
    }],
    ["a detached buffer, or a view of one, is a TypeError that says detached", () => {
      const buffer = stored.slice().buffer;
      const view = new Uint8Array(stored.slice().buffer, 2, 4);
      structuredClone(buffer, { transfer: [buffer] });
      structuredClone(view.buffer, { transfer: [view.buffer] });
      for (const [input, what] of [[buffer, "an ArrayBuffer"], [view, "a Uint8Array"]]) {
        throwsKind(TypeError, () => api.repairJpeg(input), "the payload's ArrayBuffer is detached", what);
        throwsKind(TypeError, () => api.decodeMask(input, 5, 3), "the payload's ArrayBuffer is detached", what);
      }
    }],
    ["every kind of buffer, views at an offset and another realm's included", () => {
      const padded = new Uint8Array(stored.length + 7);
      padded.set(stored, 3);
      const inputs = [stored, stored.buffer, new DataView(padded.buffer, 3, stored.length),
        new Int8Array(padded.buffer, 3, stored.length), padded.subarray(3, 3 + stored.length)];
      if (typeof SharedArrayBuffer === "function") {
        const shared = new Uint8Array(new SharedArrayBuffer(stored.length));
        shared.set(stored);
        inputs.push(shared, shared.buffer);
      }
      const theirs = new foreign.Uint8Array(stored.length + 3);
      theirs.set(stored, 3);
      if (theirs instanceof Uint8Array) throw new Error("the foreign realm shares this realm's Uint8Array");
      inputs.push(theirs.subarray(3), new foreign.DataView(theirs.buffer, 3), theirs.buffer.slice(3));
      for (const input of inputs) {
        equal(hex(api.repairJpeg(input)), repaired, Object.prototype.toString.call(input));
      }
      equal(api.decodeMask(new foreign.Uint8Array(mask), 5, 3).length, 60, "a mask of another realm");
    }],
    ["into a caller's out: a view of the result there; too small a RangeError with the size, out untouched", () => {
      const photo = unhex(table.rows.find((row) => row.what === "the demo's photo").input);
      for (const [name, run, Out] of [["decodeMask", (out) => api.decodeMask(mask, 5, 3, out), Uint8ClampedArray],
        ["repairJpeg", (out) => api.repairJpeg(stored, out), Uint8Array]]) {
        const plain = hex(run());
        const size = plain.length / 2;
        const backing = new ArrayBuffer(size + 24);
        // [what, out, the buffer the result lands in, its offset there]
        const outs = [
          ["exactly large enough", new Uint8Array(size)],
          ["larger", new Uint8Array(size + 9)],
          ["a view at an offset into a larger buffer", new Uint8Array(backing, 5, size + 3), backing, 5],
          ["a Float64Array, by its bytes", new Float64Array(backing, 8, Math.ceil(size / 8)), backing, 8],
          ["a DataView", new DataView(backing, 3), backing, 3],
          ["an ArrayBuffer", backing, backing, 0],
          ["another realm's Uint8Array at an offset", new foreign.Uint8Array(size + 4).subarray(4)],
          ["another realm's ArrayBuffer", new foreign.ArrayBuffer(size)],
        ];
        for (const [what, out, buffer = out.buffer ?? out, offset = out.byteOffset ?? 0] of outs) {
          const all = new Uint8Array(buffer).fill(0xa5);
          const result = run(out);
          const where = `${name} into ${what}`;
          if (result.constructor !== Out) throw new Error(`${where}: a ${result.constructor.name}, not a ${Out.name}`);
          equal(result.buffer, buffer, `${where}: the result's buffer is out's`);
          equal(result.byteOffset, offset, `${where}: the result's offset`);
          equal(hex(result), plain, where);
          equal(all.every((b, i) => (i >= offset && i < offset + size) || b === 0xa5), true, `${where}: bytes past the result`);
        }
        for (const out of [new Uint8Array(size - 1), new Uint8Array(backing, 4, size - 1), new ArrayBuffer(0)]) {
          const all = new Uint8Array(out.buffer ?? out).fill(0xa5);
          throwsKind(RangeError, () => run(out), `out has ${out.byteLength} bytes; `, `${name} into ${out.byteLength} bytes`);
          throwsKind(RangeError, () => run(out), ` needs ${size}`, `${name} into ${out.byteLength} bytes`);
          equal(all.every((b) => b === 0xa5), true, `${name}: a too small out is left as it was`);
        }
        for (const [out, named] of [[[0, 0], "an object (Array)"], [null, "null"], [64, "a number (64)"],
          ["out", 'a string ("out")']]) {
          throwsKind(TypeError, () => run(out), "out must be a Uint8Array, another typed array, a DataView or an " +
            `ArrayBuffer, not ${named}`, `${name} into ${named}`);
        }
        const detached = new Uint8Array(size);
        structuredClone(detached.buffer, { transfer: [detached.buffer] });
        throwsKind(TypeError, () => run(detached), "out's ArrayBuffer is detached", `${name}: detached out`);
      }
      // The payload is copied into the module before the call: out may be
      // the payload's own bytes.
      const both = new Uint8Array(64);
      both.set(stored, 40);
      equal(hex(api.repairJpeg(both.subarray(40, 40 + stored.length), both)), repaired, "repairJpeg over its own payload");
      const pixels = hex(api.decodeMask(mask, 5, 3));
      both.set(mask);
      equal(hex(api.decodeMask(both.subarray(0, mask.length), 5, 3, both)), pixels, "decodeMask over its own payload");
      // A repaired stream too large for out is released in the module.
      const before = api.memoryBytes();
      for (let i = 0; i < 500; i++) throwsKind(RangeError, () => api.repairJpeg(photo, new Uint8Array(64)), "needs", "the photo");
      equal(api.memoryBytes(), before, "the memory's size after 500 results too large for out");
    }],
    ["150,000 calls, a third of them refused, leave the memory as the first ones made it", () => {
      const photo = table.rows.find((row) => row.what === "the demo's photo");
      const big = unhex(photo.input);
      const bad = Uint8Array.of(0x1d, 0xff, 0xfe);  // a literal run past the payload's end
      for (let i = 0; i < 100; i++) api.repairJpeg(big);
      const before = api.memoryBytes();
      for (let i = 0; i < 50000; i++) {
        api.repairJpeg(i % 1000 === 0 ? big : stored);
        api.decodeMask(mask, 5, 3);
        const refused = i % 2 === 0 ? () => api.decodeMask(bad, 8, 8) : () => api.repairJpeg(bad);
        throwsKind(api.MaskjpegError, refused, "not a", "a refused payload");
      }
      equal(api.memoryBytes(), before, "the memory's size");
    }],
  ];
}
