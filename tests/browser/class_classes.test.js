// Several classes on one server: the server's teacher's page opens class
// "7Б", a student's page at its address /k/CODE/ takes a whole turn, and the
// result appears on that class's teacher's page (signed in with the class's
// own code, shown once when it was opened) and in its folder only, never on
// the server's own class.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {before, test} = require('node:test');
const h = require('./harness');
const c = require('./classroom_harness');

const STUDENT = {name: 'УЧЕНИК 7Б', answers: h.ANSWERS_B};

c.eachBrowser((kind) => {
  const suite = new c.BrowserSuite(kind);
  let expected, dir;
  before(() => {
    expected = c.expectFor(STUDENT);
    dir = suite.folder('modeltest-classes-');
  });

  async function signIn(page, url, code) {
    await page.goto(url, {waitUntil: 'load'});
    await page.type('#code', code);
    await page.click('#login button[type=submit]');
    await c.pageUntil(page, 'the class shown', () => !document.getElementById('class').hidden);
  }

  test('a class opened on the teacher\'s page gets its student\'s result, and only it does', async () => {
    const server = await suite.servers.start(dir);
    const {page: desk} = await c.newPage(suite.browser);
    await signIn(desk, server.url + 'teacher', c.TEACHER_CODE);
    await c.pageUntil(desk, 'the list of classes shown', () => !document.getElementById('classes').hidden, [], 10000);
    await desk.type('#new-class-name', '7Б');
    await desk.click('#new-class button[type=submit]');
    await c.pageUntil(desk, 'the class made', () => !document.getElementById('class-made').hidden);
    const made = await desk.evaluate(() => ({
      address: document.getElementById('made-address').innerText,
      code: document.getElementById('made-code').innerText,
    }));
    // The page asks for the list again once the class is made: its answer
    // is drawn after the message.
    await c.pageUntil(desk, 'the new class in the list', (address) => [...document.querySelectorAll('#class-list tbody tr a')]
      .some((a) => a.textContent === address), [made.address]);
    made.rows = await desk.evaluate(() => [...document.querySelectorAll('#class-list tbody tr')]
      .map((tr) => [...tr.cells].map((td) => td.innerText)));
    const m = /^http:\/\/127\.0\.0\.1:[0-9]+\/k\/([2-9A-HJKMNP-Z]{5})\/$/.exec(made.address);
    assert.ok(m, `the class's address: ${made.address}`);
    const code = m[1];
    assert.match(made.code, /^[2-9A-HJKMNP-Z]{4}-[2-9A-HJKMNP-Z]{4}$/);
    assert.deepEqual(made.rows, [['7Б', made.address, '0', 'открыть']]);

    const pc = await c.openStudentPage(suite.browser, made.address);
    await c.takeTest(pc, STUDENT, expected);
    await c.acknowledged(pc);
    assert.deepEqual(pc.errors, []);
    assert.deepEqual(fs.readFileSync(path.join(dir, code, 'zachet')), expected.record, 'the record is the class\'s');
    assert.equal(server.zachet().length, 0, 'nothing in the server\'s own class');

    // The class's teacher's page, signed in with the class's own code.
    const {page: teacher} = await c.newPage(suite.browser);
    await signIn(teacher, made.address + 'teacher', made.code);
    await c.pageUntil(teacher, 'the student in the roster', () => document.querySelectorAll('#roster tbody tr').length === 1);
    const seen = await c.readTeacherPage(teacher);
    assert.equal(seen.roster[0][0], STUDENT.name);
    assert.equal(seen.roster[0][1], String(expected.grade));
    assert.equal(seen.roster[0][2], expected.trail);
    assert.equal(seen.finished, '1');
    const shown = await teacher.evaluate(() => ({
      title: document.getElementById('class-title').innerText,
      address: document.getElementById('address').innerText,
      codeHidden: document.getElementById('code-line').hidden,
      classesHidden: document.getElementById('classes').hidden,
    }));
    assert.deepEqual(shown, {title: ' — 7Б', address: made.address, codeHidden: true, classesHidden: true});

    // The server's own class has none of it; its list counts the result.
    // The page asks for its roster again only once it has drawn the last
    // answer: at the reloaded page's second ask (its first names no run
    // yet), the first answer is on the page.
    let polls = 0;
    desk.on('request', (r) => {
      const url = new URL(r.url());
      if (url.pathname !== '/teacher/class' || !url.searchParams.has('since')) return;
      if (url.searchParams.get('run') === '') polls = 1;
      else if (polls > 0) ++polls;
    });
    await desk.reload({waitUntil: 'load'});
    await c.pageUntil(desk, 'the list of classes again', () => document.querySelectorAll('#class-list tbody tr').length === 1,
      [], 10000);
    await c.until('the reloaded page\'s roster asked for twice', () => polls >= 2, 10000);
    const own = await c.readTeacherPage(desk);
    assert.equal(own.finished, '0');
    assert.deepEqual(own.roster, []);
    const listed = await desk.evaluate(() => document.querySelector('#class-list tbody tr').cells[2].innerText);
    assert.equal(listed, '1');
    await pc.context.close();
    await server.stop();
  });
});
