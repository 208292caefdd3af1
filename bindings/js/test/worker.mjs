// The package in a Web Worker (browser.mjs starts it): loads the module
// there and repairs what it is sent, sending the result back.
import { init, repairJpeg } from "../node_modules/maskjpeg/index.mjs";

self.onmessage = async ({ data }) => {
  try {
    await init();
    const jpeg = repairJpeg(data);
    self.postMessage(jpeg, [jpeg.buffer]);
  } catch (error) {
    self.postMessage(String(error));
  }
};
