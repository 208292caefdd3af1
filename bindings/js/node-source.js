// index.cjs's SOURCE part, which scripts/build_npm.mjs puts in place of
// index.mjs's: in Node.js the package's modules are files beside index.cjs,
// and init({ wasm }) reads a file: URL or a path from disk, and fetches
// other URLs (http:, https:, data:).
const nodeFs = require("node:fs/promises");
const nodePath = require("node:path");
const nodeUrl = require("node:url");

function packageModule(name) {
  return nodeUrl.pathToFileURL(nodePath.join(__dirname, name));
}

// A path is taken relative to the working directory. A scheme has two
// letters or more, so that C:\ is a path.
async function readSource(source) {
  const text = String(source);
  const scheme = /^([a-z][a-z\d+.-]+):/i.exec(text)?.[1].toLowerCase();
  if (scheme === undefined || scheme === "file") {
    const path = scheme === "file" ? nodeUrl.fileURLToPath(text) : text;
    try {
      return await nodeFs.readFile(path);
    } catch (error) {
      throw new MaskjpegError(`cannot read the module ${path}: ${error.message}`, { cause: error });
    }
  }
  try {
    return await fetch(text);
  } catch (error) {
    throw new MaskjpegError(`cannot fetch the module ${text}: ${error.message}`, { cause: error });
  }
}
