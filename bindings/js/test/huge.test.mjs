// Mask payloads of 2,147,385,344 bytes and of the most a payload may have,
// 2^31 - 1: a 4096x4096 stream (six literal bytes and the end marker)
// followed by filler the library ignores. The copy fills the module's
// memory past 2 GiB, so the result's address is 2^31 or more, which the
// module hands back as a negative number: read as it is, the package would
// copy out 64 MiB of the payload's own filler. At 2^31 - 1 bytes the size
// slot after the input is at 2^31 as well. Every pixel is checked. The
// memory reaches about 2.2 GB.
import assert from "node:assert/strict";
import { test } from "node:test";

import * as api from "maskjpeg";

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
