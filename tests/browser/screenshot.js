// The README's picture of the browser version: the page in headless
// Chromium at 1100x700 (the picture at 4:3 in the middle, the link and the
// full-screen button at the foot), showing the rules after a name.
//   node tests/browser/screenshot.js docs/screens/browser.png
'use strict';

const h = require('./harness');
const {step} = h;

(async () => {
  const out = process.argv[2] || 'browser.png';
  const steps = [step.checkpoint('name'), step.type('ИВАНОВ', 'insertText'), step.keys('Enter'), step.checkpoint('rules')];
  const expected = h.runScriptDriver(steps);
  const site = await h.serve();
  const browser = await h.launch();
  try {
    const {page, cdp} = await h.openPage(browser, site.url, h.tempDir('modeltest-shot-'));
    await page.setViewport({width: 1100, height: 700});
    const run = new h.Run(page, cdp, expected);
    for (const s of steps) await s.browser(run);
    await page.screenshot({path: out});
    console.log(`wrote ${out}`);
  } finally {
    await browser.close();
    await site.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
