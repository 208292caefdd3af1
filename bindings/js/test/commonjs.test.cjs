// The npm package through its CommonJS entry: the same API, refusing to
// work before init(), and the same results.
const { readFileSync } = require("node:fs");
const { test } = require("node:test");
const api = require("maskjpeg");

test("CommonJS: before init() a call says so", () => {
  try {
    api.repairJpeg(new Uint8Array([0xFF, 0xD8, 0xFF, 0xD9]));
  } catch (error) {
    if (error instanceof api.MaskjpegError && /await init\(\) first/.test(error.message)) return;
    throw error;
  }
  throw new Error("a call before init() worked");
});

test("CommonJS: the vectors", async () => {
  await api.init();
  const { checks } = await import("./checks.mjs");
  const vectors = JSON.parse(readFileSync(process.env.MASKJPEG_VECTORS, "utf8"));
  for (const [, fn] of checks(api, vectors).slice(0, 3)) fn();
});
