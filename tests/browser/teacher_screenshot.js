// The README's picture of the teacher's page: a small class of five takes
// the test in headless Chromium against modeltest-classroom (one of them
// leaves the page twice), while one more has opened the test; then the
// teacher's page at 1200x760.
//   node tests/browser/teacher_screenshot.js docs/screens/teacher.png
'use strict';

const fs = require('node:fs');
const h = require('./harness');
const c = require('./classroom_harness');

const WRONG = (places) => h.RIGHT.map((o, q) => (places.includes(q) ? (o % 4) + 1 : o));
const CLASS = [
  {name: 'ИВАНОВ', answers: h.RIGHT},
  {name: 'ПЕТРОВА АННА', answers: WRONG([4, 9])},
  {name: 'SMITH J', answers: WRONG([0, 4, 8, 15])},
  {name: 'КУЗНЕЦОВ', answers: WRONG([1, 4, 5, 9, 11, 13])},
  {name: 'ЁЛКИНА', answers: WRONG([0, 1, 2, 4, 6, 8, 9, 10, 12, 14])},
];

(async () => {
  const out = process.argv[2] || 'teacher.png';
  const dir = h.tempDir('modeltest-class-');
  const server = await c.Server.start(dir);
  const browser = await h.launch();
  try {
    const pcs = await Promise.all([...CLASS, null].map(() => c.openStudentPage(browser, server.url)));
    for (const [i, s] of CLASS.entries()) {
      await c.takeTest(pcs[i], s, c.expectFor(s), i === 3 ? async (pc) => {
        const {windowId} = await pc.cdp.send('Browser.getWindowForTarget');
        await pc.cdp.send('Emulation.setFocusEmulationEnabled', {enabled: false});
        for (const state of ['minimized', 'normal', 'minimized', 'normal'])
          await pc.cdp.send('Browser.setWindowBounds', {windowId, bounds: {windowState: state}});
        await pc.cdp.send('Emulation.setFocusEmulationEnabled', {enabled: true});
      } : undefined);
      await c.acknowledged(pcs[i]);
    }
    const teacher = await c.teacherPage(browser, server.url, CLASS.length);
    await teacher.page.setViewport({width: 1200, height: 760});
    await teacher.page.screenshot({path: out});
    console.log(`wrote ${out}`);
  } finally {
    await browser.close();
    await server.stop();
    fs.rmSync(dir, {recursive: true, force: true});
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
