// The web page as a user meets it, in headless Chromium: make web's folder
// served on 127.0.0.1, the demo's stored photo and mask picked in the file
// input (as a drop would give them) with a file that is neither, and the
// results checked by their pixels: the repaired JPEG is the native
// library's photo.jpg byte for byte and decodes to the same pixels; the
// mask's download is exactly the RGBA the native library decodes, its
// image shows each pixel's alpha over white (a canvas keeps no colour
// under alpha 0), and its grey view the demo's grey levels; the third file
// is refused, saying so.
// A screenshot of the page is kept.
// usage: node --experimental-websocket web_test.mjs WEB_DIR DEMO_DIR CONFORMANCE_TSV SCREENSHOT_PNG
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import process from "node:process";
import { fileURLToPath } from "node:url";

import { openPage } from "../../scripts/chromium.mjs";

const [web, demo, tablePath, screenshot] = process.argv.slice(2).map((p) => resolve(p));
const here = fileURLToPath(new URL(".", import.meta.url));
// The conformance table's row of the demo's mask: its expected field is
// the native library's RGBA.
const demoMask = readFileSync(tablePath, "utf8").split("\n").map((line) => line.split("\t"))
  .map(([call, what, , , , outcome, expected]) => ({ call, what, outcome, expected }))
  .find((row) => row.call === "decode_mask" && row.what === "the demo's mask" && row.outcome === "ok");
assert.ok(demoMask, "the conformance table has no row for the demo's mask");

// The native results, where the page can fetch them to compare.
copyFileSync(join(demo, "photo.jpg"), join(web, "native-photo.jpg"));
writeFileSync(join(web, "native-mask.rgba"), Buffer.from(demoMask.expected, "hex"));
const refusedFile = join(dirname(screenshot), "neither-8x8.bin");
writeFileSync(refusedFile, Buffer.from("this is neither a JPEG nor a mask"));

const server = spawn(process.execPath, [join(here, "../../scripts/serve.mjs"), web, "0"],
  { stdio: ["ignore", "pipe", "inherit"] });
const url = await new Promise((resolveUrl) => server.stdout.once("data", (d) => resolveUrl(String(d).trim())));
const page = await openPage(url);
try {
  await page.waitFor("document.body.dataset.ready === 'true'");
  await page.setFiles("#files", [join(demo, "photo.stored"), join(demo, "mask-256x256.lzo"), refusedFile]);
  await page.waitFor("document.querySelectorAll('#results > li[data-state]').length === 3");
  const states = await page.evaluate(
    "[...document.querySelectorAll('#results > li')].map((li) => [li.dataset.name, li.dataset.state])");
  assert.deepEqual(states, [["photo.stored", "jpeg"], ["mask-256x256.lzo", "mask"],
    ["neither-8x8.bin", "refused"]]);

  // The repaired JPEG: the native library's bytes, and the same pixels
  // once the browser decodes both.
  const jpeg = await page.evaluate(`(async () => {
    const img = document.querySelector('li[data-state=jpeg] img');
    await img.decode();
    const mine = new Uint8Array(await (await fetch(img.src)).arrayBuffer());
    const theirs = new Uint8Array(await (await fetch('native-photo.jpg')).arrayBuffer());
    const pixels = async (source) => {
      const bitmap = await createImageBitmap(await (await fetch(source)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      return [bitmap.width, bitmap.height, context.getImageData(0, 0, bitmap.width, bitmap.height).data];
    };
    const [w, h, a] = await pixels(img.src);
    const [, , b] = await pixels('native-photo.jpg');
    let differ = 0;
    for (let i = 0; i < a.length; i++) differ += a[i] !== b[i];
    const sameBytes = mine.length === theirs.length && mine.every((v, i) => v === theirs[i]);
    return { w, h, sameBytes, differ, shown: img.naturalWidth + 'x' + img.naturalHeight };
  })()`);
  assert.deepEqual(jpeg, { w: 320, h: 240, sameBytes: true, differ: 0, shown: "320x240" });

  // The mask: the RGBA offered for download is the native library's; the
  // image shows its alpha over white, and the grey view maps each alpha to
  // its grey.
  const mask = await page.evaluate(`(async () => {
    const native = new Uint8Array(await (await fetch('native-mask.rgba')).arrayBuffer());
    const link = document.querySelector('li[data-state=mask] .rgba-link a');
    const offered = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    const sameBytes = offered.length === native.length && offered.every((v, i) => v === native[i]);
    const read = (selector) => {
      const canvas = document.querySelector('li[data-state=mask] canvas.' + selector);
      return canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    };
    const alpha = read('alpha');
    const grey = read('grey');
    let alphaDiffer = 0;
    let greyDiffer = 0;
    const greyOf = { 0: 0, 1: 110, 128: 255 };
    for (let i = 0; i < native.length; i += 4) {
      const white = native[i + 3] === 0 || (alpha[i] === 255 && alpha[i + 1] === 255 && alpha[i + 2] === 255);
      alphaDiffer += alpha[i + 3] !== native[i + 3] || !white;
      const g = greyOf[native[i + 3]];
      greyDiffer += grey[i] !== g || grey[i + 1] !== g || grey[i + 2] !== g || grey[i + 3] !== 255;
    }
    const codes = new Set();
    for (let i = 3; i < native.length; i += 4) codes.add(native[i]);
    return { sameBytes, pixels: alpha.length / 4, alphaDiffer, greyDiffer,
             codes: [...codes].sort((x, y) => x - y) };
  })()`);
  assert.deepEqual(mask, { sameBytes: true, pixels: 65536, alphaDiffer: 0, greyDiffer: 0, codes: [0, 1, 128] });

  // The size given twice in a row, faster than a PNG is encoded: the mask
  // is still offered once as RGBA and once as PNG.
  await page.evaluate(`(() => {
    const width = document.querySelector('li[data-state=mask] input.width');
    for (const value of ['256', '256']) {
      width.value = value;
      width.dispatchEvent(new Event('change', { bubbles: true }));
    }
  })()`);
  const offers = "[...document.querySelectorAll('li[data-state=mask] a.download')].map((a) => a.download)";
  await page.waitFor(`${offers}.includes('mask-256x256.png')`);
  await new Promise((settle) => setTimeout(settle, 500));
  assert.deepEqual(await page.evaluate(offers), ["mask-256x256.rgba", "mask-256x256.png"]);

  const refused = await page.evaluate("document.querySelector('li[data-state=refused] .refused').textContent");
  assert.equal(refused, "Refused: not a valid 8x8 mask payload (33 bytes)");
  const status = await page.evaluate("document.getElementById('status').textContent");
  assert.match(status, /nothing was sent anywhere/);
  await page.screenshot(screenshot);
  console.log(`the page converts the demo's photo (the native bytes, the same 320x240 pixels) and mask ` +
              `(65536 pixels as native), refuses the third file ("${refused}"); screenshot: ${screenshot}`);
} finally {
  await page.close();
  server.kill();
}
