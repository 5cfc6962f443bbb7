// A result belongs to its lesson: a page of class 7A whose result did not
// get through before 7A's server went away, and the next lesson's server
// (7B, a folder of its own) at the same address. 7B refuses the result, the
// page keeps it, says so in Russian and offers it as a file, and nothing of
// 7A reaches 7B's zachet, even after a reload.
'use strict';

const assert = require('node:assert/strict');
const {before, test} = require('node:test');
const h = require('./harness');
const c = require('./classroom_harness');

const STUDENT = {name: 'ИЗ 7А', answers: h.ANSWERS_B};

c.eachBrowser((kind) => {
  const suite = new c.BrowserSuite(kind);
  let expected;
  before(() => { expected = c.expectFor(STUDENT); });


  // What the page shows of results of another lesson, and the bytes of the
  // file it offers.
  async function otherLesson(page) {
    return page.evaluate(async () => {
      const box = document.getElementById('classroom-other-lesson');
      const link = box && box.querySelector('a');
      const bytes = link ? [...new Uint8Array(await (await fetch(link.href)).arrayBuffer())] : [];
      return {
        count: document.documentElement.dataset.classroomOtherLesson,
        pending: document.documentElement.dataset.classroomPending,
        text: box ? box.innerText : '',
        download: link ? link.download : '',
        bytes,
      };
    });
  }

  test('a result of another lesson is refused by its server and kept by the page for download', async () => {
    const lessonA = await suite.servers.start(suite.folder('modeltest-lesson-'));
    const port = lessonA.port;
    const pc = await c.openStudentPage(suite.browser, lessonA.url);
    // The page's sends fail from the test screen on, so its result waits.
    const unblock = await c.blockResults(pc);
    await c.takeTest(pc, STUDENT, expected);
    await c.until('the result waiting in the page', async () =>
      (await pc.page.evaluate(() => document.documentElement.dataset.classroomPending)) === '1' && pc.failed.length > 0);
    assert.equal((await otherLesson(pc.page)).text, '', 'nothing said while the result only waits');

    // 7A's server is gone; the next lesson's runs at the same address.
    await lessonA.stop('SIGKILL');
    const lessonB = await suite.servers.start(suite.folder('modeltest-lesson-'), {port});
    unblock();
    await c.until('the refusal of another lesson', async () => pc.answered.some((a) => a.status === 409), 30000);
    const seen = await c.until('the page saying so', async () => {
      const s = await otherLesson(pc.page);
      return s.count === '1' ? s : null;
    }, 10000);
    assert.equal(seen.pending, '0', 'the refused result no longer waits to be sent');
    assert.match(seen.text, /другому уроку/);
    assert.match(seen.text, /не принял/);
    assert.ok(seen.download, 'the link is a download');
    assert.deepEqual(Buffer.from(seen.bytes), expected.record, 'the file holds the student\'s record');
    assert.equal(lessonB.zachet().length, 0, 'nothing of 7A in 7B\'s zachet');
    assert.equal(lessonB.journal().length, 0);
    assert.equal(lessonA.zachet().length, 0, 'nor in 7A\'s: it never got through');

    // A reload keeps it offered, and sends it nowhere again.
    const sent = pc.sent.length;
    await pc.page.reload({waitUntil: 'load'});
    const again = await c.until('the reloaded page', async () => {
      const s = await otherLesson(pc.page);
      return s.count === '1' ? s : null;
    }, 10000);
    assert.deepEqual(Buffer.from(again.bytes), expected.record);
    await new Promise((r) => setTimeout(r, 4000));
    assert.equal(pc.sent.length, sent, 'the refused result is not sent again');
    assert.equal(lessonB.zachet().length, 0);
    await lessonB.stop();
    await pc.context.close();
  });
});
