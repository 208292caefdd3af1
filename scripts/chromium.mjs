// Drives Debian's headless Chromium through the DevTools protocol, with
// nothing but Node.js (its WebSocket: node --experimental-websocket on
// Node.js 20): opens a page, waits for an expression to become true,
// reads values, sets a file input's files, takes screenshots.
//
// As a program, for a test page that writes its verdict into the page:
//   node --experimental-websocket chromium.mjs URL EXPRESSION [TIMEOUT_SECONDS]
// prints EXPRESSION's value once it is no longer "running" (or at the
// timeout), and exits 0 if that value ends with PASSED.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import process from "node:process";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

const BROWSER = process.env.CHROMIUM ?? "chromium";

export async function openPage(url) {
  const profile = mkdtempSync(join(tmpdir(), "maskjpeg-chromium-"));
  const browser = spawn(BROWSER, ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
    "--disable-crash-reporter", "--disable-breakpad",
    "--remote-debugging-port=0", `--user-data-dir=${profile}`, "about:blank"],
  { stdio: ["ignore", "ignore", "ignore"], detached: true });
  let endpoint = null;
  for (let i = 0; i < 300 && endpoint === null; i++) {
    try {
      const [port, path] = readFileSync(join(profile, "DevToolsActivePort"), "utf8").split("\n");
      if (path) endpoint = `ws://127.0.0.1:${port}${path}`;
    } catch {
      await sleep(100);
    }
  }
  if (endpoint === null) {
    browser.kill();
    throw new Error(`${BROWSER} did not open its DevTools port`);
  }
  // The port file can come before the browser takes connections: a socket
  // closed at once is tried again.
  let socket = null;
  for (let attempt = 0; socket === null; attempt++) {
    const candidate = new WebSocket(endpoint);
    const opened = await new Promise((resolve) => {
      candidate.onopen = () => resolve(true);
      candidate.onerror = () => resolve(false);
      candidate.onclose = () => resolve(false);
    });
    if (opened) socket = candidate;
    else if (attempt === 50) {
      browser.kill();
      throw new Error("cannot reach Chromium's DevTools");
    } else await sleep(100);
  }
  let next = 0;
  const pending = new Map();
  const console_ = [];
  socket.onmessage = ({ data }) => {
    const message = JSON.parse(data);
    if (message.id !== undefined && pending.has(message.id)) {
      const { resolve, reject } = pending.get(message.id);
      pending.delete(message.id);
      if (message.error) reject(new Error(`${message.error.message}`));
      else resolve(message.result);
    } else if (message.method === "Runtime.exceptionThrown") {
      console_.push(message.params.exceptionDetails.exception?.description ?? "exception");
    }
  };
  socket.onclose = () => {
    for (const { reject } of pending.values()) reject(new Error("Chromium closed its DevTools connection"));
    pending.clear();
  };
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    if (socket.readyState !== WebSocket.OPEN) {
      reject(new Error("Chromium's DevTools connection is closed"));
      return;
    }
    const id = ++next;
    pending.set(id, { resolve, reject });
    socket.send(JSON.stringify({ id, method, params, sessionId }));
  });
  const { targetId } = await send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
  const call = (method, params) => send(method, params, sessionId);
  await call("Page.enable");
  await call("Runtime.enable");
  await call("Page.navigate", { url });

  const page = {
    errors: console_,
    async evaluate(expression) {
      const { result, exceptionDetails } = await call("Runtime.evaluate",
        { expression, returnByValue: true, awaitPromise: true });
      if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? expression);
      return result.value;
    },
    // Polls `expression` until it is truthy; returns its value.
    async waitFor(expression, seconds = 60) {
      const deadline = Date.now() + seconds * 1000;
      for (;;) {
        const value = await page.evaluate(expression).catch(() => undefined);
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
        await sleep(100);
      }
    },
    async setFiles(selector, files) {
      const { root } = await call("DOM.getDocument", {});
      const { nodeId } = await call("DOM.querySelector", { nodeId: root.nodeId, selector });
      await call("DOM.setFileInputFiles", { nodeId, files });
    },
    // The whole page, not only what the window shows.
    async screenshot(path) {
      const { cssContentSize: size } = await call("Page.getLayoutMetrics");
      const { data } = await call("Page.captureScreenshot", { format: "png", captureBeyondViewport: true,
        clip: { x: 0, y: 0, width: size.width, height: size.height, scale: 1 } });
      writeFileSync(path, Buffer.from(data, "base64"));
    },
    // Closes the browser as its own menu would, then ends whatever of its
    // process group is left, and removes its profile.
    async close() {
      const exited = new Promise((resolve) => (browser.exitCode !== null ? resolve() : browser.once("exit", resolve)));
      await send("Browser.close").catch(() => {});
      socket.close();
      await Promise.race([exited, sleep(5000)]);
      try {
        process.kill(-browser.pid, "SIGKILL");
      } catch {
        // the group has ended already
      }
      // A helper of the browser's may still be writing there for a moment.
      try {
        rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch (error) {
        console.error(`note: ${profile} is left behind: ${error.message}`);
      }
    },
  };
  return page;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [url, expression, seconds] = process.argv.slice(2);
  const page = await openPage(url);
  let value;
  try {
    const ready = `(() => { const v = ${expression}; return v && v !== "running" ? v : ""; })()`;
    value = await page.waitFor(ready, Number(seconds ?? 60)).catch((error) => `FAILED: ${error.message}`);
  } finally {
    await page.close();
  }
  console.log(value);
  if (page.errors.length) console.log(page.errors.join("\n"));
  process.exitCode = /PASSED\s*$/.test(String(value)) ? 0 : 1;
}
