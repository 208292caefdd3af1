// The npm package's suite in a browser: the checks of checks.mjs against
// the installed package and the conformance table, with the module that
// ?simd=1 or ?simd=0 chooses (or what init picks), buffers of an iframe's
// realm among them; init() compiling the module as it streams in, and
// refusing to load the other one after it; and the package in a Web
// Worker. The result, one line a check and then PASSED or FAILED, becomes
// the text of #result, which the test reads.
import * as api from "../node_modules/maskjpeg/index.mjs";
import { checks, parseTable } from "./checks.mjs";

const out = document.getElementById("result");
try {
  const simd = new URLSearchParams(location.search).get("simd");
  let streamed = 0;
  const compileStreaming = WebAssembly.compileStreaming;
  WebAssembly.compileStreaming = (response) => {
    streamed++;
    return compileStreaming(response);
  };
  const loaded = await api.init(simd === null ? {} : { simd: simd === "1" });
  const other = await api.init({ simd: loaded !== "simd" }).then((kind) => kind, (error) => error);
  const table = parseTable(await (await fetch("../conformance.tsv")).text());
  const frame = document.body.appendChild(document.createElement("iframe"));
  const lines = [`module: ${loaded}; SIMD128 validates: ${api.hasSimd()}`];
  let failed = 0;
  const kind = simd === "0" ? "baseline" : "simd";
  if (loaded !== kind || api.loadedModule() !== loaded || streamed !== 1 || await api.init() !== kind ||
      !(other instanceof api.MaskjpegError && /^maskjpeg is already loaded with the /.test(other.message))) {
    failed++;
    lines.push(`FAIL init() resolved to ${loaded}, loadedModule() is ${api.loadedModule()}, compileStreaming ` +
      `ran ${streamed} times, init() of the other module gave ${other}`);
  } else {
    lines.push("ok init() compiles the module as it streams in, and refuses the other one after it");
  }
  for (const [name, fn] of checks(api, table, frame.contentWindow)) {
    try {
      const note = fn();
      lines.push(`ok ${name}${note ? ` (${note})` : ""}`);
    } catch (error) {
      failed++;
      lines.push(`FAIL ${name}: ${error.message}`);
    }
  }
  // A Web Worker loads the package on its own and repairs a stored JPEG.
  const stored = Uint8Array.from([0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01, 0x00,
    0x02, 0x11, 0x03, 0x11, 0x12, 0xFF, 0x34, 0xFF, 0xD9]);
  const reply = await new Promise((resolve, reject) => {
    const worker = new Worker("worker.mjs", { type: "module" });
    worker.onmessage = ({ data }) => resolve(data);
    worker.onerror = (event) => reject(new Error(event.message));
    worker.postMessage(stored);
  });
  const want = "ffd8ffda000c03010002110311003f0012ff0034ffd9";
  const got = reply instanceof Uint8Array ? Array.from(reply, (b) => b.toString(16).padStart(2, "0")).join("") : reply;
  if (got === want) {
    lines.push("ok a Web Worker loads the package and repairs");
  } else {
    failed++;
    lines.push(`FAIL a Web Worker: ${got}`);
  }
  out.textContent = `${lines.join("\n")}\n${failed === 0 ? "PASSED" : "FAILED"}`;
} catch (error) {
  out.textContent = `FAILED: ${error}`;
}
