// The checks the npm package's suites run, in Node.js (node --test) and in
// a browser: the vectors the native build wrote (its suite's repair_jpeg
// table, masks of every width, the demo's payloads, each with the native
// library's result), the limits and messages, the kinds of input, and the
// memory over many calls. Each check is a name and a function that throws
// on failure.
const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
const unhex = (text) => Uint8Array.from(text.match(/../g) ?? [], (h) => parseInt(h, 16));

function equal(actual, expected, what) {
  if (actual !== expected) throw new Error(`${what}: got ${actual}, expected ${expected}`);
}

function throwsMaskjpegError(api, fn, pattern, what) {
  try {
    fn();
  } catch (error) {
    if (!(error instanceof api.MaskjpegError)) throw new Error(`${what}: threw ${error}, not a MaskjpegError`);
    if (!pattern.test(error.message)) throw new Error(`${what}: the message "${error.message}" is not ${pattern}`);
    return;
  }
  throw new Error(`${what}: did not throw`);
}

export function checks(api, vectors) {
  return [
    ["repair_jpeg vectors, as the native library repairs them", () => {
      for (const v of vectors.repair_jpeg) {
        const input = unhex(v.input);
        if (v.expected === null) {
          throwsMaskjpegError(api, () => api.repairJpeg(input),
            new RegExp(`^not a JPEG stream that can be repaired \\(${input.length} bytes\\)$`), v.what);
        } else {
          const jpeg = api.repairJpeg(input);
          if (!(jpeg instanceof Uint8Array)) throw new Error(`${v.what}: not a Uint8Array`);
          equal(hex(jpeg), v.expected, v.what);
        }
      }
    }],
    ["decode_mask vectors, as the native library decodes them", () => {
      for (const v of vectors.decode_mask) {
        const input = unhex(v.input);
        if (v.expected === null) {
          throwsMaskjpegError(api, () => api.decodeMask(input, v.width, v.height),
            new RegExp(`^not a valid ${v.width}x${v.height} mask payload \\(${input.length} bytes\\)$`), v.what);
        } else {
          const rgba = api.decodeMask(input, v.width, v.height);
          if (!(rgba instanceof Uint8ClampedArray)) throw new Error(`${v.what}: not a Uint8ClampedArray`);
          equal(rgba.length, v.width * v.height * 4, `${v.what}: length`);
          equal(hex(rgba), v.expected, v.what);
        }
      }
    }],
    ["limits and arguments, with the Python binding's messages", () => {
      const mask = unhex("17e4031b02fffe110000");
      for (const bad of [0, -1, 1.5, 2 ** 31, NaN, "5", null]) {
        throwsMaskjpegError(api, () => api.decodeMask(mask, bad, 3),
          /^width must be a positive 32-bit integer, not /, `width ${bad}`);
        throwsMaskjpegError(api, () => api.decodeMask(mask, 5, bad),
          /^height must be a positive 32-bit integer, not /, `height ${bad}`);
      }
      throwsMaskjpegError(api, () => api.decodeMask(mask, 65536, 8193),
        new RegExp(`^a 65536x8193 mask has 536936448 pixels; the library's limit is ${api.MAX_MASK_PIXELS}$`),
        "too many pixels");
      equal(api.MAX_MASK_PIXELS, 536870911, "MAX_MASK_PIXELS");
      equal(api.MAX_JPEG_INPUT, 1073741823, "MAX_JPEG_INPUT");
      throwsMaskjpegError(api, () => api.repairJpeg(new Uint8Array(0)), /^empty payload$/, "empty JPEG");
      throwsMaskjpegError(api, () => api.decodeMask(new Uint8Array(0), 5, 3), /^empty payload$/, "empty mask");
      throwsMaskjpegError(api, () => api.repairJpeg("FF D8"), /^a payload must be /, "a string");
      throwsMaskjpegError(api, () => api.repairJpeg([0xFF, 0xD8]), /^a payload must be /, "an array");
    }],
    ["every kind of buffer, views at an offset included", () => {
      const stored = unhex("ffd8ffa0ffda00090301000211031112ff34ffd9");
      const want = "ffd8ffda000c03010002110311003f0012ff0034ffd9";
      const padded = new Uint8Array(stored.length + 7);
      padded.set(stored, 3);
      for (const input of [stored, stored.buffer, new DataView(padded.buffer, 3, stored.length),
                           new Int8Array(padded.buffer, 3, stored.length), padded.subarray(3, 3 + stored.length)]) {
        equal(hex(api.repairJpeg(input)), want, input.constructor.name);
      }
    }],
    ["100,000 calls leave the memory as the first ones made it", () => {
      const stored = unhex("ffd8ffa0ffda00090301000211031112ff34ffd9");
      const mask = unhex("17e4031b02fffe110000");
      const photo = vectors.repair_jpeg.find((v) => v.what === "the demo's photo");
      const big = unhex(photo.input);
      for (let i = 0; i < 100; i++) api.repairJpeg(big);
      const before = api.memoryBytes();
      for (let i = 0; i < 50000; i++) {
        api.repairJpeg(i % 1000 === 0 ? big : stored);
        api.decodeMask(mask, 5, 3);
      }
      equal(api.memoryBytes(), before, "the memory's size");
    }],
  ];
}
