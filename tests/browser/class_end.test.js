// The end of a lesson as the teacher and a late student meet it. The
// teacher ends the server's own lesson while class 7Б opened on it is at
// work: the question names 7Б with its counts, and "only this lesson"
// leaves 7Б and the server running. A student of the ended lesson who
// finishes afterwards is told so in Russian, and the file the page offers
// (saved with Alt+S, the Tab key being the test's) holds the
// student's record. A student whose server stopped altogether is told,
// after a few failed sends, that the result waits, with the same file.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, test} = require('node:test');
const h = require('./harness');
const c = require('./classroom_harness');

const STUDENT = {name: 'ПОЗЖЕ ВСЕХ', answers: h.ANSWERS_B};

c.eachBrowser((kind) => {
  const servers = new c.Servers();
  const dirs = [];
  let browser, downloads, expected;
  const folder = (prefix) => {
    const dir = h.tempDir(prefix);
    dirs.push(dir);
    return dir;
  };
  before(async () => {
    expected = c.expectFor(STUDENT);
    downloads = folder('modeltest-end-downloads-');
    browser = await h.launch(kind, {downloads});
  });
  after(async () => {
    if (browser) await browser.close();
    await servers.stopAll();
    for (const d of dirs) fs.rmSync(d, {recursive: true, force: true});
  });

  // A student's PC whose downloads go to `downloads` (Firefox's go there
  // by its launch).
  async function studentPc(url) {
    const pc = await c.openStudentPage(browser, url);
    if (pc.cdp)
      await pc.cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads,
        browserContextId: pc.context.id, eventsEnabled: true});
    return pc;
  }

  async function unsent(page) {
    return page.evaluate(() => {
      const box = document.getElementById('classroom-unsent');
      const link = box && box.querySelector('a');
      return {
        count: document.documentElement.dataset.classroomUnsent,
        text: box ? box.innerText : '',
        label: link ? link.innerText : '',
        download: link ? link.download : '',
      };
    });
  }

  // The offered file, saved with Alt+S.
  async function saveByKey(page, name) {
    const file = path.join(downloads, name);
    fs.rmSync(file, {force: true});
    const partial = [file + '.crdownload', file + '.part'];
    await page.keyboard.down('Alt');
    await page.keyboard.press('KeyS');
    await page.keyboard.up('Alt');
    return c.until(`${name} saved`, () => fs.existsSync(file) && !partial.some((p) => fs.existsSync(p)) &&
      fs.statSync(file).size > 0 && fs.readFileSync(file), 20000);
  }

  test('the lesson ended with a class at work: the server goes on, and a late student gets the file', async () => {
    const server = await servers.start(folder('modeltest-end-'));
    const {page: desk} = await c.newPage(browser);
    await desk.goto(server.url + 'teacher', {waitUntil: 'load'});
    await desk.type('#code', c.TEACHER_CODE);
    await desk.click('#login button[type=submit]');
    await c.pageUntil(desk, 'the list of classes', () => !document.getElementById('classes').hidden, [], 10000);
    await desk.type('#new-class-name', '7Б');
    await desk.click('#new-class button[type=submit]');
    await c.pageUntil(desk, 'the class made', () => !document.getElementById('class-made').hidden);
    const classAddress = await desk.evaluate(() => document.getElementById('made-address').innerText);

    // The student's page is open before the end; the turn comes after it.
    const pc = await studentPc(server.url);
    await desk.click('#end');
    await c.pageUntil(desk, 'the question', () => !document.getElementById('confirm-end').hidden);
    const question = await desk.evaluate(() => ({
      text: document.getElementById('confirm-text').innerText,
      classes: [...document.querySelectorAll('#confirm-class-list li')].map((li) => li.innerText),
      yes: document.getElementById('end-yes').innerText,
      own: document.getElementById('end-own').hidden ? '' : document.getElementById('end-own').innerText,
    }));
    assert.match(question.text, /не будут приняты/);
    assert.deepEqual(question.classes, ['7Б: начали 0, закончили 0']);
    assert.equal(question.yes, 'Закончить и урок класса 7Б');
    assert.equal(question.own, 'Закончить только этот урок');
    // Escape takes the question back; asked again, it ends this lesson only.
    await desk.keyboard.press('Escape');
    await c.pageUntil(desk, 'the question closed', () => document.getElementById('confirm-end').hidden);
    await desk.click('#end');
    await c.pageUntil(desk, 'the question again', () => !document.getElementById('end-own').hidden);
    await desk.click('#end-own');
    await c.pageUntil(desk, 'the lesson ended', () => !document.getElementById('ended').hidden);
    const ended = await desk.evaluate(() => ({
      atWork: [...document.querySelectorAll('#at-work-list li')].map((li) => li.innerText),
      shown: !document.getElementById('at-work').hidden,
    }));
    assert.deepEqual(ended, {atWork: ['7Б: начали 0, закончили 0'], shown: true});
    assert.ok(fs.existsSync(path.join(server.dir, 'zachet.ended')));

    // The late student: refused as an ended lesson's, told, and offered
    // the file, while the server serves on for 7Б.
    await c.takeTest(pc, STUDENT, expected);
    const seen = await c.until('the page saying the lesson ended', async () => {
      const s = await unsent(pc.page);
      return s.count === '1' ? s : null;
    }, 30000);
    await c.until('the server\'s refusal noted', async () => pc.answered.some((a) => a.status === 409), 10000);
    assert.match(seen.text, /^Урок закончен: результат не отправлен учителю\. Сохраните его файлом и отдайте учителю\./);
    assert.equal(seen.label, 'Сохранить файлом (Alt+S)');
    assert.deepEqual(await saveByKey(pc.page, seen.download), expected.record, 'the file holds the student\'s record');
    assert.equal(server.zachet().length, 0, 'nothing written after the end');
    const classPage = await fetch(classAddress);
    assert.equal(classPage.status, 200, '7Б is still served');
    await pc.context.close();
    await server.stop();
  });

  test('a student whose server has stopped is told the result waits, and gets the file', async () => {
    const server = await servers.start(folder('modeltest-end-'));
    const pc = await studentPc(server.url);
    // The page's failed sends, counted in the page, and their count when
    // the notice first showed.
    await pc.page.evaluateOnNewDocument(() => {
      window.__sendFailures = 0;
      const inner = window.fetch;
      window.fetch = async function (input, ...rest) {
        try {
          return await inner.call(this, input, ...rest);
        } catch (e) {
          if (String(input).endsWith('api/results')) ++window.__sendFailures;
          throw e;
        }
      };
      new MutationObserver(() => {
        if (window.__failuresWhenShown === undefined && document.getElementById('classroom-unsent'))
          window.__failuresWhenShown = window.__sendFailures;
      }).observe(document, {childList: true, subtree: true});
    });
    await pc.page.reload({waitUntil: 'load'});
    await c.until('the page\'s hello', async () => pc.page.evaluate(() =>
      sessionStorage.getItem('modeltest-classroom-run') !== null));
    await server.stop('SIGKILL');
    await c.takeTest(pc, STUDENT, expected);
    const seen = await c.until('the page saying the result waits', async () => {
      const s = await unsent(pc.page);
      return s.count === '1' ? s : null;
    }, 30000);
    assert.equal(await pc.page.evaluate(() => window.__failuresWhenShown), 3, 'said after three failed sends');
    assert.match(seen.text, /^Результат ещё не отправлен учителю: сервер класса не отвечает\./);
    assert.equal(await pc.page.evaluate(() => document.documentElement.dataset.classroomPending), '1',
      'it is still to be sent');
    assert.deepEqual(await saveByKey(pc.page, seen.download), expected.record);
    await pc.context.close();
  });
});
