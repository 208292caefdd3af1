// An ES module that imports the package; the calls' types must be the
// package's own: a wrong argument is an error for tsc, and a TypeError when
// it runs.
import { init, decodeMask, repairJpeg, MaskjpegError, MAX_MASK_PIXELS } from "maskjpeg";

await init({ simd: true });
const payload = Uint8Array.of(0x17, 0xe4, 0x03, 0x1b, 0x02, 0xff, 0xfe, 0x11, 0, 0);
const rgba: Uint8ClampedArray = decodeMask(payload, 5, 3);
// Into a buffer of the caller's: a view of the pixels there.
const into: Uint8ClampedArray = decodeMask(payload, 5, 3, new ArrayBuffer(64));
if (into.join() !== rgba.join()) throw new Error("decodeMask into out differs from its plain call");
let refused = "";
try {
  // @ts-expect-error: the width is a number
  decodeMask(new Uint8Array(1), "5", 3);
} catch (error) {
  if (error instanceof TypeError) refused = error.name;
}
let rejected = "";
try {
  const jpeg: Uint8Array = repairJpeg(new Uint8Array(3));
  console.log(jpeg);
} catch (error) {
  if (error instanceof MaskjpegError) rejected = error.name;
}
console.log(`esm: ${rgba.length} ${rejected} ${refused} ${MAX_MASK_PIXELS}`);
