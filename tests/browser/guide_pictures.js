// The teacher's guide's pictures of the classroom server, from a real
// lesson: modeltest-classroom started as the menu starts it (--menu: port
// 8066, every network of the PC, the class folder in the home folder, the
// teacher's page opened signed in through the one-time link it hands to the
// opener; with no display, so no window of its own), a class in headless
// Chromium taking the test at the PC's network address, and the teacher's
// pages at the moments the guide shows:
//   login.png    the sign-in from another PC, the code typed in
//   teacher.png  the whole page during the lesson: the students' address,
//                «Ход работы», the roster and the whole table of questions
//   end.png      the question «Закончить урок?» with its counts
//   ended.png    «Урок закончен» with the class's files
// scripts/guide-pictures.sh runs it in a network namespace of its own with
// a LAN-looking address and HOME where teachers have it:
//   node tests/browser/guide_pictures.js OUT_DIR ADDRESS
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./harness');
const c = require('./classroom_harness');
const {CLASS: FINISHED, WRONG, takeInTurn} = require('./class_of_five');

const SERVER = process.env.MODELTEST_CLASSROOM || path.resolve(__dirname, '../../build/src/classroom/modeltest-classroom');
const PORT = 8066;
const CODE = 'K7QF-2M9X';

// Beside the five who finished (class_of_five.js), still at work when the pictures are taken: at question 7, on the rules,
// and one typing the name.
const AT_QUESTION = {name: 'СОКОЛОВА', answers: WRONG([3]), answered: 6};
const ON_RULES = {name: 'ОРЛОВ', answers: h.RIGHT};

// A picture, and its size written into the guide's <img> of it, so that
// the page keeps the right room for it (the page's height depends on what
// the lesson showed).
async function shot(page, file, options = {}) {
  await page.screenshot({path: file, ...options});
  const png = fs.readFileSync(file);
  const [width, height] = [png.readUInt32BE(16), png.readUInt32BE(20)];
  const index = path.join(path.dirname(file), 'index.html');
  const guide = fs.readFileSync(index, 'utf8');
  const img = new RegExp(`(<img src="${path.basename(file).replace('.', '\\.')}"[^>]*?) width="\\d+" height="\\d+"`);
  assert.ok(img.test(guide), `${index} has no <img src="${path.basename(file)}" ... width height>`);
  fs.writeFileSync(index, guide.replace(img, `$1 width="${width}" height="${height}"`));
  console.log(`wrote ${file}, ${width}x${height}`);
}

// The opener the server starts instead of the desktop's browser: it only
// notes the address it was given, for this script's own teacher's page.
function noteOpener(dir) {
  const script = path.join(dir, 'open-teacher-page');
  const noted = path.join(dir, 'opened');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" > '${noted}.part' && mv '${noted}.part' '${noted}'\n`, {mode: 0o755});
  return {script, noted};
}

async function startServer(open) {
  const env = {...process.env, MODELTEST_TEACHER_CODE: CODE, MODELTEST_OPEN_WITH: open.script};
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = childProcess.spawn(SERVER, ['--menu'], {cwd: os.homedir(), stdio: ['ignore', 'pipe', 'pipe'], env});
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({code, signal})));
  const link = await c.until('the one-time link handed to the opener', async () => {
    if (child.exitCode !== null) assert.fail(`the server ended: ${output}`);
    return fs.existsSync(open.noted) && fs.readFileSync(open.noted, 'utf8').trim();
  }, 20000);
  return {child, ended, link, output: () => output};
}

// A student's page brought to question k (k - 1 answered), or to the rules.
async function partWay(browser, url, student, answered) {
  const pc = await c.openStudentPage(browser, url);
  const expected = c.expectFor(student);
  const run = new h.Run(pc.page, pc.cdp, expected);
  const steps = h.turn('s', student.name, 'insertText', student.answers, expected.grade);
  const upTo = answered === undefined ? 's-rules' : 's-test';
  for (const s of steps.slice(0, steps.findIndex((s) => s.script()[0] === `shot ${upTo}`) + 1)) await s.browser(run);
  if (answered) await h.step.answers(student.answers.slice(0, answered)).browser(run);
  return pc;
}

function progressLines(page) {
  return page.evaluate(() => [...document.querySelectorAll('#progress li')].map((li) => li.textContent.trim()));
}

(async () => {
  const [out, address] = process.argv.slice(2);
  assert.ok(out && address, 'usage: guide_pictures.js OUT_DIR ADDRESS');
  const work = h.tempDir('modeltest-guide-');
  const open = noteOpener(work);
  const server = await startServer(open);
  const url = `http://${address}:${PORT}/`;
  const browser = await h.launch();
  try {
    // Signing in from another PC: the address's teacher's page, the code typed.
    const other = await c.newPage(browser);
    await other.page.setViewport({width: 760, height: 300});
    await other.page.goto(url + 'teacher', {waitUntil: 'load'});
    await other.page.type('#code', CODE);
    await shot(other.page, path.join(out, 'login.png'));
    await other.page.click('#login button[type=submit]');
    await c.pageUntil(other.page, 'the class shown after the sign-in', () => !document.getElementById('class').hidden);
    await other.context.close();

    // The teacher's own page, as the menu start opens it.
    const teacher = await c.newPage(browser);
    await teacher.page.setViewport({width: 1200, height: 800});
    await teacher.page.goto(server.link, {waitUntil: 'load'});
    await c.pageUntil(teacher.page, 'the class shown through the one-time link', () =>
      !document.getElementById('class').hidden);
    // The address and the folder come with the class's first refresh.
    const shown = await c.pageUntil(teacher.page, 'the students\' address on the page', () =>
      document.getElementById('address').textContent);
    assert.ok(shown.includes(address), `the page gives the students ${shown}, not the address ${address}`);
    const folder = await teacher.page.evaluate(() => document.getElementById('folder').textContent);
    assert.equal(folder, path.join(os.homedir(), 'modeltest', 'класс'), 'the class folder of the menu start');

    const typing = await c.openStudentPage(browser, url);
    const pcs = await Promise.all(FINISHED.map(() => c.openStudentPage(browser, url)));
    await takeInTurn(pcs);
    await partWay(browser, url, AT_QUESTION, AT_QUESTION.answered);
    await partWay(browser, url, ON_RULES);

    const started = FINISHED.length + 3;
    await c.pageUntil(teacher.page, `the page showing ${FINISHED.length} results`, (n) =>
      document.getElementById('finished').textContent === String(n) &&
      document.querySelectorAll('#roster tbody tr').length === n, [FINISHED.length]);
    await c.until('every student in «Ход работы»', async () => {
      const lines = await progressLines(teacher.page);
      return lines.length === started &&
        lines.some((l) => l === `${AT_QUESTION.name} вопрос ${AT_QUESTION.answered + 1} из 16`) &&
        lines.some((l) => l === `${ON_RULES.name} читает правила`) && lines.some((l) => l.startsWith('вводит имя'));
    });
    await c.pageUntil(teacher.page, 'the count of pages', (n) =>
      document.getElementById('started').textContent === String(n), [started]);
    await shot(teacher.page, path.join(out, 'teacher.png'), {fullPage: true});

    // The end of the lesson: its question, then the page it leaves.
    await teacher.page.click('#end');
    await c.pageUntil(teacher.page, 'the question «Закончить урок?»', () =>
      !document.getElementById('confirm-end').hidden);
    const join = await teacher.page.$('#join');
    await shot(join, path.join(out, 'end.png'));
    await teacher.page.click('#end-yes');
    await c.pageUntil(teacher.page, 'the page «Урок закончен»', () => !document.getElementById('ended').hidden);
    await teacher.page.setViewport({width: 900, height: 300});
    await shot(teacher.page, path.join(out, 'ended.png'), {fullPage: true});
    await typing.context.close();
    const end = await Promise.race([server.ended, new Promise((r) => setTimeout(() => r(null), 30000))]);
    assert.ok(end && end.code === 0, `the server did not stop by itself after the end of the lesson: ${server.output()}`);
  } finally {
    await browser.close();
    if (server.child.exitCode === null) server.child.kill('SIGKILL');
    fs.rmSync(work, {recursive: true, force: true});
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
