// A school PC whose browser refuses the site its storage (cookies and site
// data blocked): the student's result still reaches the teacher, the page
// says while it waits that nothing is kept in the browser, and closing the
// tab asks while it has not got through. A result of another lesson's is
// offered in a bar above the picture that covers neither it nor the page's
// links, and is saved with Alt+S.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {before, test} = require('node:test');
const h = require('./harness');
const c = require('./classroom_harness');

const STUDENT = {name: 'БЕЗ ХРАНИЛИЩА', answers: h.ANSWERS_B};

c.eachBrowser((kind) => {
  const suite = new c.BrowserSuite(kind, {downloads: true, siteDataBlocked: true});
  let expected;
  before(() => { expected = c.expectFor(STUDENT); });

  // The browser's own reload, answered "stay" when the page asks: whether
  // it asked.
  async function closingAsks(page) {
    let asked;
    const question = new Promise((resolve) => { asked = resolve; });
    const onDialog = (d) => {
      if (d.type() !== 'beforeunload') return;
      d.dismiss().catch(() => {}).finally(() => asked('asked'));
    };
    page.on('dialog', onDialog);
    try {
      const reloading = page.reload({waitUntil: 'load', timeout: 20000}).then(() => 'reloaded', () => 'failed');
      let how = await Promise.race([reloading, question]);
      if (how === 'failed') how = await Promise.race([question, new Promise((r) => setTimeout(() => r('failed'), 10000))]);
      return how === 'asked';
    } finally {
      page.off('dialog', onDialog);
    }
  }

  test('with the site\'s storage refused the result reaches the teacher, and the page says what it keeps', async () => {
    const server = await suite.servers.start(suite.folder('modeltest-storage-'));
    const pc = await c.openStudentPage(suite.browser, server.url);
    assert.equal(await pc.page.evaluate(() => {
      try {
        return typeof window.localStorage.length;
      } catch (e) {
        return e.name;
      }
    }), 'SecurityError', 'the browser refuses the site its storage');
    const unblock = await c.blockResults(pc);
    await c.takeTest(pc, STUDENT, expected);
    const note = await c.until('the waiting result said', async () => {
      const text = await pc.page.$eval('#notes', (n) => n.textContent);
      return /не закрывайте вкладку/.test(text) ? text : null;
    }, 20000);
    assert.match(note, /ещё не принят сервером класса/);
    assert.match(note, /Браузер не хранит данные этого сайта/);
    assert.equal(await closingAsks(pc.page), true, 'closing the tab asks while the result has not got through');

    unblock();
    await c.acknowledged(pc, 30000);
    assert.deepEqual(server.zachet(), expected.record, 'the teacher\'s zachet holds the student\'s record');
    assert.equal(await pc.page.$eval('#notes', (n) => n.textContent.includes('сервером класса')), false,
      'the note goes once the result is taken');
    assert.equal(await closingAsks(pc.page), false, 'nothing to lose: closing does not ask');
    assert.deepEqual(pc.errors, [], 'the page ran without an error');
    await pc.context.close();
  });

  test('a result of another lesson is offered above the picture, covering nothing, and saved with Alt+S', async () => {
    const lessonA = await suite.servers.start(suite.folder('modeltest-storage-a-'));
    const pc = await c.openStudentPage(suite.browser, lessonA.url);
    if (pc.cdp)
      await pc.cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: suite.downloads,
        browserContextId: pc.context.id, eventsEnabled: true});
    const unblock = await c.blockResults(pc);
    await c.takeTest(pc, STUDENT, expected);
    await c.until('the result waiting', async () => pc.failed.length > 0);
    const port = lessonA.port;
    await lessonA.stop('SIGKILL');
    await suite.servers.start(suite.folder('modeltest-storage-b-'), {port});
    unblock();
    const bar = await c.until('the bar of another lesson', async () => pc.page.evaluate(() => {
      const box = document.getElementById('classroom-other-lesson');
      if (!box) return null;
      const rect = (e) => e.getBoundingClientRect().toJSON();
      // What is under the middle of each of the page's own links and notes.
      const uncovered = [...document.querySelectorAll('#bar a:not([hidden]), #bar button, #notes div')]
        .filter((e) => e.offsetParent !== null)
        .map((e) => {
          const r = e.getBoundingClientRect();
          return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === e || e.contains(
            document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
        });
      return {text: box.innerText, bar: rect(box), view: rect(document.getElementById('view')), uncovered};
    }), 30000);
    assert.match(bar.text, /Результат с этого компьютера относится к другому уроку: сервер класса его не принял/);
    assert.match(bar.text, /Он есть только в этой вкладке и не попал в журнал этого класса/);
    assert.ok(bar.view.top >= bar.bar.bottom - 0.5, `the picture (${JSON.stringify(bar.view)}) is below the bar ` +
      `(${JSON.stringify(bar.bar)})`);
    assert.ok(bar.uncovered.length > 0 && bar.uncovered.every(Boolean), 'the page\'s links and notes are uncovered');

    const file = path.join(suite.downloads, 'zachet-drugoi-urok');
    fs.rmSync(file, {force: true});
    await pc.page.keyboard.down('Alt');
    await pc.page.keyboard.press('KeyS');
    await pc.page.keyboard.up('Alt');
    const saved = await c.until('the file saved', () => fs.existsSync(file) && fs.statSync(file).size > 0 &&
      !fs.existsSync(file + '.crdownload') && !fs.existsSync(file + '.part') && fs.readFileSync(file), 20000);
    assert.deepEqual(saved, expected.record, 'the file holds the student\'s record');
    await pc.context.close();
  });
});
