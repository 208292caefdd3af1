// Runs a WASI program (a test built for wasm32-wasi) under Node.js, the
// way qemu-user runs a foreign Linux program: its arguments, standard
// streams and exit status are the program's own, and the file system is
// its root, as qemu-user gives a foreign program.
// usage: node run_wasm.mjs PROGRAM.wasm [ARG...]
import { readFile } from "node:fs/promises";
import process from "node:process";
import { WASI } from "node:wasi";

const [program, ...args] = process.argv.slice(2);
const wasi = new WASI({
  version: "preview1",
  args: [program, ...args],
  env: { GTEST_COLOR: "no" },
  preopens: { "/": "/" },
  returnOnExit: true,
});
const module = await WebAssembly.compile(await readFile(program));
const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
process.exitCode = wasi.start(instance);
