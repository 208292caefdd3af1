// The npm package through its CommonJS entry, in a process of its own:
// refusing to work before init(), then the same results as the ESM entry.
const { readFileSync } = require("node:fs");
const { test } = require("node:test");
const vm = require("node:vm");
const api = require("maskjpeg");

test("CommonJS: before init() a call says so, and no module is loaded", () => {
  if (api.loadedModule() !== null) throw new Error(`loadedModule() is ${api.loadedModule()}`);
  try {
    api.repairJpeg(new Uint8Array([0xFF, 0xD8, 0xFF, 0xD9]));
  } catch (error) {
    if (error instanceof api.MaskjpegError && /await init\(\) first/.test(error.message)) return;
    throw error;
  }
  throw new Error("a call before init() worked");
});

test("CommonJS: the checks", async () => {
  if (await api.init() !== "simd") throw new Error("init() did not load the SIMD128 module");
  const { checks, parseTable } = await import("./checks.mjs");
  const table = parseTable(readFileSync(process.env.MASKJPEG_CONFORMANCE, "utf8"));
  const foreign = vm.runInNewContext("({ Uint8Array, ArrayBuffer, DataView })");
  for (const [, fn] of checks(api, table, foreign).slice(0, -1)) fn();
});
