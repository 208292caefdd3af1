// A CommonJS module (module node16, no "type": "module"): its imports
// compile to require(), so it gets the package's CommonJS entry and must
// get that entry's types, not the ES module's (TS1479).
import { init, decodeMask, repairJpeg, MaskjpegError, MAX_MASK_PIXELS } from "maskjpeg";
import maskjpeg = require("maskjpeg");

async function main(): Promise<void> {
  await init({ simd: false });
  const rgba: Uint8ClampedArray = decodeMask(Uint8Array.of(0x17, 0xe4, 0x03, 0x1b, 0x02, 0xff, 0xfe, 0x11, 0, 0), 5, 3);
  let refused = "";
  try {
    // @ts-expect-error: the payload is bytes, not a string
    maskjpeg.repairJpeg("FFD8");
  } catch (error) {
    if (error instanceof TypeError) refused = error.name;
  }
  let rejected = "";
  try {
    const jpeg: Uint8Array = repairJpeg(new Uint8Array(3));
    console.log(jpeg);
  } catch (error) {
    if (error instanceof maskjpeg.MaskjpegError && error instanceof MaskjpegError) rejected = error.name;
  }
  console.log(`cjs: ${rgba.length} ${rejected} ${refused} ${MAX_MASK_PIXELS}`);
}

// A rejection left unhandled ends Node.js with an error.
void main();
