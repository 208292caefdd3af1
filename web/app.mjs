// The page's logic: each dropped or picked file becomes an entry in the
// list. A file that starts like a JPEG (FF D8, or FF FF fill bytes) is
// repaired; anything else is taken as a mask, decoded at the size its name
// gives (NAME-WxH.ext) or the one typed in. Each result is shown (the JPEG
// as an image; the mask as grey levels and as white pixels with its
// alpha), offered for download, or refused with the library's reason.
import { init, decodeMask, repairJpeg } from "./maskjpeg/index.mjs";

const status = document.getElementById("status");
const results = document.getElementById("results");
const drop = document.getElementById("drop");
const input = document.getElementById("files");

const element = (tag, props = {}, ...children) => {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...children);
  return e;
};

function downloadLink(bytes, type, name) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  return element("a", { href: url, download: name, className: "download" }, `Download ${name}`);
}

function refusal(item, error) {
  item.querySelector(".output").replaceChildren(
    element("p", { className: "refused", role: "alert" }, `Refused: ${error.message}`));
  item.dataset.state = "refused";
}

function showJpeg(item, name, bytes) {
  try {
    const jpeg = repairJpeg(bytes);
    const repaired = name.replace(/\.[^.]*$/, "") + ".jpg";
    const image = element("img", { src: URL.createObjectURL(new Blob([jpeg], { type: "image/jpeg" })),
      alt: `${name}, repaired` });
    item.querySelector(".output").replaceChildren(
      element("p", {}, `A standard JPEG of ${jpeg.length} bytes (from ${bytes.length}).`),
      element("div", { className: "views" }, element("figure", {}, image)),
      downloadLink(jpeg, "image/jpeg", repaired));
    item.dataset.state = "jpeg";
  } catch (error) {
    refusal(item, error);
  }
}

// The mask's alpha (0, 1, 128) as opaque grey levels, 0 black, 1 grey,
// 128 white, as the command line's demo shows it.
function greyView(rgba, width, height) {
  const grey = new Uint8ClampedArray(rgba.length);
  for (let i = 0; i < rgba.length; i += 4) {
    const a = rgba[i + 3];
    grey[i] = grey[i + 1] = grey[i + 2] = a === 0 ? 0 : a === 1 ? 110 : 255;
    grey[i + 3] = 255;
  }
  return new ImageData(grey, width, height);
}

function canvasOf(image, className) {
  const canvas = element("canvas", { width: image.width, height: image.height, className });
  canvas.getContext("2d").putImageData(image, 0, 0);
  return canvas;
}

function showMask(item, name, bytes) {
  const width = Number(item.querySelector("input.width").value);
  const height = Number(item.querySelector("input.height").value);
  try {
    const rgba = decodeMask(bytes, width, height);
    const base = name.replace(/\.[^.]*$/, "");
    const alpha = canvasOf(new ImageData(rgba, width, height), "alpha checker");
    const output = item.querySelector(".output");
    const pngLink = element("span", { className: "png-link" });
    output.replaceChildren(
      element("p", {}, `A ${width}x${height} mask.`),
      element("div", { className: "views" },
        element("figure", {}, canvasOf(greyView(rgba, width, height), "grey"),
          element("figcaption", {}, "alpha as grey: 0 black, 1 grey, 128 white")),
        element("figure", {}, alpha, element("figcaption", {}, "white pixels with their alpha"))),
      element("span", { className: "rgba-link" }, downloadLink(rgba, "application/octet-stream", `${base}.rgba`)),
      " ", pngLink);
    // The PNG is encoded later; its link goes into this call's own slot, so
    // a size changed meanwhile replaces the slot rather than adding a second
    // (and stale) link.
    alpha.toBlob((png) => pngLink.replaceChildren(downloadLink(png, "image/png", `${base}.png`)), "image/png");
    item.dataset.state = "mask";
  } catch (error) {
    refusal(item, error);
  }
}

const looksLikeJpeg = (bytes) => bytes.length >= 2 && bytes[0] === 0xFF && (bytes[1] === 0xD8 || bytes[1] === 0xFF);

async function add(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const item = element("li", {}, element("h2", {}, file.name), element("div", { className: "output" }));
  item.dataset.name = file.name;
  results.append(item);
  if (looksLikeJpeg(bytes)) {
    showJpeg(item, file.name, bytes);
    return;
  }
  const size = file.name.match(/(\d+)x(\d+)/);
  const field = (className, value) => element("input", { type: "number", min: 1, value, className });
  const form = element("p", { className: "size" }, "Width ", field("width", size ? size[1] : ""),
    " height ", field("height", size ? size[2] : ""));
  item.insertBefore(form, item.querySelector(".output"));
  form.addEventListener("change", () => showMask(item, file.name, bytes));
  if (size) showMask(item, file.name, bytes);
  else {
    item.querySelector(".output").textContent = "Give the mask's width and height.";
    item.dataset.state = "needs-size";
  }
}

async function addAll(files) {
  for (const file of files) await add(file);
  status.textContent = `${results.children.length} file(s) read and converted in this page; nothing was sent anywhere.`;
}

input.addEventListener("change", () => addAll(input.files));
drop.addEventListener("dragover", (event) => {
  event.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  addAll(event.dataTransfer.files);
});

init().then(
  () => {
    status.textContent = "Ready.";
    document.body.dataset.ready = "true";
  },
  (error) => {
    status.textContent = `The module could not be loaded: ${error.message}`;
  });
