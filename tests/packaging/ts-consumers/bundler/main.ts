// Code for a bundler (moduleResolution bundler) with the DOM's types: the
// package's browser entry, the options a page passes to init(), and the
// results handed to the DOM as the package's README shows.
import { init, decodeMask, repairJpeg, type InitOptions } from "maskjpeg";

const options: InitOptions = { wasm: new URL("./maskjpeg.wasm", import.meta.url), simd: false };
await init(options);
// @ts-expect-error: init takes options, not a path alone
await init("./maskjpeg.wasm");
const image = new ImageData(decodeMask(new Uint8Array(10), 5, 3), 5, 3);
const blob = new Blob([repairJpeg(new Uint8Array(20))], { type: "image/jpeg" });
console.log(image.width, blob.size);
