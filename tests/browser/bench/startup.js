// How long the browser version takes from opening the page to the complete
// name screen (the frame that equals the script driver's first shot), on
// this machine: a fresh tab each time, five times; prints the figures and
// fails when the median is a second or more.
//   node tests/browser/bench/startup.js      (after scripts/test-web.sh)
'use strict';

const h = require('../harness');

// Installed before the page's own scripts: notes the moment a frame equal
// to the expected picture is put on the canvas.
function watchFrames(width, height, base64) {
  const want = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (image, ...rest) {
    put.call(this, image, ...rest);
    if (window.__completeAt || image.width !== width || image.height !== height) return;
    const got = image.data;
    for (let p = 0; p < width * height; ++p)
      if (got[p * 4] !== want[p * 4] || got[p * 4 + 1] !== want[p * 4 + 1] || got[p * 4 + 2] !== want[p * 4 + 2]) return;
    window.__completeAt = performance.now();
  };
}

(async () => {
  const expected = h.runScriptDriver([h.step.checkpoint('name')]);
  const shot = expected.shots.name;
  const site = await h.serve();
  const browser = await h.launch();
  const downloads = h.tempDir('modeltest-bench-');
  const times = [];
  try {
    for (let i = 0; i < 5; ++i) {
      const ctx = await browser.createBrowserContext();  // a fresh storage each time
      const {page} = await h.openPage(ctx, site.url, downloads,
        {fn: watchFrames, args: [shot.width, shot.height, Buffer.from(shot.rgba).toString('base64')]});
      await page.waitForFunction(() => window.__completeAt, {timeout: 10000});
      times.push(await page.evaluate(() => window.__completeAt));
      await ctx.close();
    }
  } finally {
    await browser.close();
    await site.close();
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`opening to the complete name screen: median ${median.toFixed(0)} ms` +
    ` (${times.map((t) => t.toFixed(0)).join(', ')} ms)`);
  process.exit(median < 1000 ? 0 : 1);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
