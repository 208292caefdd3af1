// maskjpeg in a web page through the npm package maskjpeg: decode a mask and
// draw it, repair a stored JPEG and offer it as a file, show a rejection.
// The lines written into #output are the ones every example prints; the
// element's data-state becomes "done" or "failed" at the end.
import { init, decodeMask, repairJpeg, MaskjpegError } from "maskjpeg";

const bytes = (hex) => Uint8Array.from(hex.match(/../g), (h) => parseInt(h, 16));
const mask5x3 = bytes("17E4031B02FFFE110000");
const storedJpeg = bytes("FFD8FFA0FFDA000903010002110311" + "12FF34FFD9");
const notAJpeg = Uint8Array.of(0x00, 0x01, 0x02);

const output = document.getElementById("output");
const lines = [];

async function main() {
  // Fetches maskjpeg-simd.wasm (or maskjpeg.wasm where the engine lacks
  // SIMD128) from beside the package's index.mjs, or beside the bundle.
  await init();

  const rgba = decodeMask(mask5x3, 5, 3);
  document.getElementById("mask").getContext("2d").putImageData(new ImageData(rgba, 5, 3), 0, 0);
  const alpha = [];
  for (let i = 3; i < rgba.length; i += 4) alpha.push(rgba[i]);
  lines.push(`decode_mask 5x3: ${rgba.length} bytes, alpha ${alpha.join(" ")}`);

  const jpeg = repairJpeg(storedJpeg);
  const hex = Array.from(jpeg, (b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
  lines.push(`repair_jpeg: ${storedJpeg.length} bytes in, ${jpeg.length} bytes out: ${hex}`);
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([jpeg], { type: "image/jpeg" }));
  link.download = "repaired.jpg";
  link.textContent = "the repaired JPEG";
  document.body.append(link);

  try {
    repairJpeg(notAJpeg);
    throw new Error("a payload that is not a JPEG was repaired");
  } catch (error) {
    if (!(error instanceof MaskjpegError)) throw error;
    lines.push(`rejected: ${notAJpeg.length} bytes that are not a JPEG give no result, size 0`);
  }
}

main().then(() => {
  output.textContent = `${lines.join("\n")}\n`;
  output.dataset.state = "done";
}, (error) => {
  output.textContent = `${lines.join("\n")}\nfailed: ${error}\n`;
  output.dataset.state = "failed";
});
