// Mask payloads of 2,147,385,344 bytes and of the most a payload may have,
// 2^31 - 1: a 4096x4096 stream (six literal bytes and the end marker)
// followed by filler the library ignores. The copy fills the module's
// memory past 2 GiB, so the result's address is 2^31 or more, which the
// module hands back as a negative number: read as it is, the package would
// copy out 64 MiB of the payload's own filler. At 2^31 - 1 bytes the size
// slot after the input is at 2^31 as well. Every pixel is checked. The
// memory reaches about 2.2 GB. First, in processes of their own, blocks of
// 2 GiB in a memory that has not grown yet.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import * as api from "maskjpeg";

// Each in a module of its own, whose memory has not grown yet: the module's
// allocator grows the memory by less than 2 GiB at a time, so these blocks
// of 2 GiB and more are had only because the package grows the memory for
// them first. A payload of 2^31 - 1 bytes; a mask of the most pixels,
// 256999x2089 (a 2 GiB result), from the same 10-byte stream; and a stored
// JPEG of the most bytes, 2^30 - 1, whose scan is all FF, so that its
// repaired stream is twice as long, less 5 bytes (2^31 - 7). Every byte is
// checked. The memory reaches about 3.2 GB, and the process about 6.3 GB.
test("blocks of 2 GiB in a module whose memory has not grown yet", async () => {
  const setup = `
    import * as api from "maskjpeg";
    await api.init({ simd: true });
    const head = Uint8Array.of(0x17, 0xe4, 0x03, 0x1b, 0x02, 0xff, 0xfe, 0x11, 0x00, 0x00);
    const alphaOf = [0, 1, 1, 128];
    const literals = head.subarray(1, 7);
    const pixelsWrong = (rgba, pixels) => {
      let wrong = 0;
      for (let pixel = 0; pixel < pixels; pixel++) {
        const code = pixel < 24 ? (literals[pixel >> 2] >> (2 * (pixel & 3))) & 3 : 0;
        const i = pixel * 4;
        wrong += rgba[i] !== 255 || rgba[i + 1] !== 255 || rgba[i + 2] !== 255 || rgba[i + 3] !== alphaOf[code];
      }
      return wrong;
    };`;
  const cases = [
    ["a mask payload of 2^31 - 1 bytes", `
      const payload = new Uint8Array(2 ** 31 - 1);
      payload.set(head);
      const rgba = api.decodeMask(payload, 4096, 4096);
      console.log(JSON.stringify([rgba.length, pixelsWrong(rgba, 4096 * 4096)]));`, [4096 * 4096 * 4, 0]],
    ["a mask of 536,870,911 pixels", `
      const rgba = api.decodeMask(head, 256999, 2089);
      console.log(JSON.stringify([rgba.length, pixelsWrong(rgba, 256999 * 2089)]));`, [2 ** 31 - 4, 0]],
    ["a stored JPEG of 2^30 - 1 bytes whose scan is all FF", `
      const n = 2 ** 30 - 1;
      const stored = new Uint8Array(n).fill(0xff);
      stored.set([0xff, 0xd8, 0xff, 0xda, 0x00, 0x02]);
      stored[n - 1] = 0xd9;
      const jpeg = api.repairJpeg(stored);
      const start = [0xff, 0xd8, 0xff, 0xda, 0x00, 0x05, 0x00, 0x3f, 0x00];
      let wrong = 0;
      for (let i = 0; i < jpeg.length; i++) {
        const want = i < start.length ? start[i] : i === jpeg.length - 1 ? 0xd9 : (i - start.length) % 2 === 0 ? 0xff : 0x00;
        wrong += jpeg[i] !== want;
      }
      console.log(JSON.stringify([jpeg.length, wrong]));`, [2 ** 31 - 7, 0]],
  ];
  const here = fileURLToPath(new URL(".", import.meta.url));
  for (const [what, code, expected] of cases) {
    const { stdout } = await promisify(execFile)(process.execPath, ["--input-type=module", "-e", setup + code],
      { cwd: here, encoding: "utf8" });
    assert.deepEqual(JSON.parse(stdout), expected, what);
  }
});

test("a 4096x4096 mask at the start of payloads of 2,147,385,344 and 2,147,483,647 bytes", async () => {
  await api.init({ simd: true });
  const head = Uint8Array.of(0x17, 0xe4, 0x03, 0x1b, 0x02, 0xff, 0xfe, 0x11, 0x00, 0x00);
  const buffer = new Uint8Array(2 ** 31 - 1);
  buffer.set(head);
  buffer.fill(0xAB, head.length);
  const alphaOf = [0, 1, 1, 128];
  const literals = head.subarray(1, 7);  // row 0's first 24 pixels
  for (const length of [2147385344, 2 ** 31 - 1]) {
    const rgba = api.decodeMask(buffer.subarray(0, length), 4096, 4096);
    assert.ok(api.memoryBytes() > 2 ** 31, `the memory has ${api.memoryBytes()} bytes`);
    assert.equal(rgba.length, 4096 * 4096 * 4);
    let wrong = 0;
    for (let pixel = 0; pixel < 4096 * 4096; pixel++) {
      const code = pixel < 24 ? (literals[pixel >> 2] >> (2 * (pixel & 3))) & 3 : 0;
      const i = pixel * 4;
      wrong += rgba[i] !== 255 || rgba[i + 1] !== 255 || rgba[i + 2] !== 255 || rgba[i + 3] !== alphaOf[code];
    }
    assert.equal(wrong, 0, `pixels that differ, from a payload of ${length} bytes`);
  }
});
