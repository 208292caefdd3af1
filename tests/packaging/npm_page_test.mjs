// Opens pages that use the npm package (examples/npm-page, as it is and as
// each bundler built it) in headless Chromium, waits until each has written
// its lines into #output, and compares them with the lines every example
// prints. Exits 1 if any page differs, failed, or threw.
// usage: node --experimental-websocket npm_page_test.mjs EXPECTED_OUTPUT NAME=URL...
import { readFileSync } from "node:fs";
import process from "node:process";

import { openPage } from "../../scripts/chromium.mjs";

const [expectedFile, ...pages] = process.argv.slice(2);
const expected = readFileSync(expectedFile, "utf8");
let failed = 0;
for (const argument of pages) {
  const [name, url] = argument.split(/=(.*)/s);
  const page = await openPage(url);
  let text;
  try {
    await page.waitFor("document.getElementById('output')?.dataset.state", 60);
    text = await page.evaluate("document.getElementById('output').textContent");
  } catch (error) {
    text = `no result: ${error.message}\n`;
  } finally {
    await page.close();
  }
  if (text === expected && page.errors.length === 0) {
    console.log(`ok ${name}: prints expected_output.txt`);
  } else {
    failed++;
    console.log(`FAIL ${name} (${url}):\n${text}${page.errors.join("\n")}`);
  }
}
process.exitCode = failed === 0 ? 0 : 1;
