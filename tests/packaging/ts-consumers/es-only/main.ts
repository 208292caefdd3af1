// A project with the language's own library alone, neither the DOM's nor
// Node.js's types: the package's declarations must check without them.
import { init, decodeMask, repairJpeg, type InitOptions } from "maskjpeg";

const options: InitOptions = { wasm: new Uint8Array(8) };
await init(options);
const rgba = decodeMask(new Uint8Array(10), 5, 3);
const jpeg = repairJpeg(new ArrayBuffer(4));
export const sizes: number[] = [rgba.length, jpeg.byteLength];
