// The README's picture of the teacher's page: a small class of five takes
// the test in headless Chromium against modeltest-classroom (one of them
// leaves the page twice), while one more has opened the test; then the
// teacher's page at 1200x760.
//   node tests/browser/teacher_screenshot.js docs/screens/teacher.png
'use strict';

const fs = require('node:fs');
const h = require('./harness');
const c = require('./classroom_harness');
const {CLASS, takeInTurn} = require('./class_of_five');

(async () => {
  const out = process.argv[2] || 'teacher.png';
  const dir = h.tempDir('modeltest-class-');
  const server = await c.Server.start(dir);
  const browser = await h.launch();
  try {
    const pcs = await Promise.all([...CLASS, null].map(() => c.openStudentPage(browser, server.url)));
    await takeInTurn(pcs);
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
