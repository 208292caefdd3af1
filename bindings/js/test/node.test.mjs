// The npm package in Node.js, through its ESM entry, with the module that
// MASKJPEG_SIMD chooses (1: SIMD128, 0: baseline; unset: what init picks).
// MASKJPEG_VECTORS names the vectors the native build wrote.
import { readFileSync } from "node:fs";
import { test } from "node:test";
import * as api from "maskjpeg";

import { checks } from "./checks.mjs";

const simd = process.env.MASKJPEG_SIMD === undefined ? undefined : process.env.MASKJPEG_SIMD === "1";
await api.init(simd === undefined ? {} : { simd });
const vectors = JSON.parse(readFileSync(process.env.MASKJPEG_VECTORS, "utf8"));

test(`the version is ${vectors.version}`, () => {
  const manifest = JSON.parse(readFileSync(new URL(import.meta.resolve("maskjpeg/package.json")), "utf8"));
  if (manifest.version !== vectors.version) throw new Error(`package ${manifest.version}`);
});
test("init picks SIMD128 where the engine has it", () => {
  if (!api.hasSimd()) throw new Error("Node.js 18 and later validate SIMD128");
});
for (const [name, fn] of checks(api, vectors)) test(`${simd === false ? "baseline" : "SIMD128"}: ${name}`, fn);
