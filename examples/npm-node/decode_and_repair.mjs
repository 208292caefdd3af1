// maskjpeg from Node.js through the npm package maskjpeg (WebAssembly, no
// native library): decode a mask, repair a stored JPEG, show a rejection.
// Results are plain typed arrays that JavaScript owns; nothing is released
// by hand.
import { init, decodeMask, repairJpeg, MaskjpegError } from "maskjpeg";

const mask5x3 = Buffer.from("17E4031B02FFFE110000", "hex");
const storedJpeg = Buffer.from("FFD8FFA0FFDA000903010002110311" + "12FF34FFD9", "hex");
const notAJpeg = Buffer.from([0x00, 0x01, 0x02]);

await init();

const rgba = decodeMask(mask5x3, 5, 3);
const alpha = [];
for (let i = 3; i < rgba.length; i += 4) alpha.push(rgba[i]);
console.log(`decode_mask 5x3: ${rgba.length} bytes, alpha ${alpha.join(" ")}`);

const jpeg = repairJpeg(storedJpeg);
const hex = Array.from(jpeg, (b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
console.log(`repair_jpeg: ${storedJpeg.length} bytes in, ${jpeg.length} bytes out: ${hex}`);

try {
  repairJpeg(notAJpeg);
  process.exit(1);
} catch (error) {
  if (!(error instanceof MaskjpegError)) throw error;
  console.log(`rejected: ${notAJpeg.length} bytes that are not a JPEG give no result, size 0`);
}
