// The npm package's checks (bindings/js/test/checks.mjs, copied beside this
// file) under a JavaScript runtime other than Node.js (Deno or Bun): the
// package as ENTRY names it (the bare name, as the runtime resolves it, or
// a path to one of its entries), the conformance table from TABLE. Prints
// one line a check, then "RUNTIME: N passed, N failed"; exits 1 if any
// failed.
// usage: deno run --no-prompt --allow-read runtime_checks.mjs ENTRY TABLE
//        bun runtime_checks.mjs ENTRY TABLE
import { readFileSync } from "node:fs";
import process from "node:process";
import vm from "node:vm";

import { checks, parseTable } from "./checks.mjs";

const runtime = globalThis.Deno ? `Deno ${Deno.version.deno}` : globalThis.Bun ? `Bun ${Bun.version}` : "Node.js";
const [entry, tableFile] = process.argv.slice(2);
const where = entry.startsWith("/") ? new URL(`file://${entry}`).href : entry;
const api = await import(where);
const loaded = await api.init();
console.log(`${runtime}: ${entry} is ${import.meta.resolve(where)}; init() loaded the ${loaded} module`);

const table = parseTable(readFileSync(tableFile, "utf8"));
const foreign = vm.runInNewContext("({ Uint8Array, ArrayBuffer, DataView })");
let passed = 0;
let failed = 0;
for (const [name, fn] of checks(api, table, foreign)) {
  try {
    const note = fn();
    passed++;
    console.log(`ok ${name}${note ? ` (${note})` : ""}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}: ${error.message}`);
  }
}
console.log(`${runtime.split(" ")[0]}: ${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
