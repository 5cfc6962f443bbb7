// Eyes on the test: a page whose window is minimised during the test (so
// that it is hidden and loses the focus) sends how often that happened;
// the teacher's page shows the count beside the student, and the mark is
// the one the same answers get without it.
'use strict';

const assert = require('node:assert/strict');
const {before, test} = require('node:test');
const h = require('./harness');
const c = require('./classroom_harness');

// A hidden page draws no frames: its state is looked at on a timer, not
// on the animation frames a wait looks at by default.
const TIMER = {polling: 100};

c.eachBrowser((kind) => {
  const suite = new c.BrowserSuite(kind);
  let server;
  before(async () => { server = await suite.servers.start(suite.folder('modeltest-class-')); });

  // Leaves the page `times` times and comes back: Chromium minimises its
  // window (the browser's own focus emulation, on by default in the tests,
  // switched off so that the page sees the real state of its window);
  // Firefox, whose window is out of reach over WebDriver BiDi, switches to
  // another tab of the same browser and back, as a student may.
  async function leave(pc, times) {
    if (!pc.cdp) {
      for (let n = 0; n < times; ++n) {
        // A tab in the page's own window.
        await pc.context.userContext.createBrowsingContext('tab', {referenceContext: pc.page.mainFrame().browsingContext});
        const other = (await pc.context.pages()).find((p) => p !== pc.page);
        await other.bringToFront();
        await pc.page.waitForFunction(() => document.visibilityState === 'hidden', TIMER);
        await pc.page.bringToFront();
        await pc.page.waitForFunction(() => document.visibilityState === 'visible' && document.hasFocus(), TIMER);
        await other.close();
      }
      return;
    }
    await pc.cdp.send('Emulation.setFocusEmulationEnabled', {enabled: false});
    const {windowId} = await pc.cdp.send('Browser.getWindowForTarget');
    for (let n = 0; n < times; ++n) {
      await pc.cdp.send('Browser.setWindowBounds', {windowId, bounds: {windowState: 'minimized'}});
      await pc.page.waitForFunction(() => document.visibilityState === 'hidden', TIMER);
      await pc.cdp.send('Browser.setWindowBounds', {windowId, bounds: {windowState: 'normal'}});
      await pc.page.waitForFunction(() => document.visibilityState === 'visible', TIMER);
    }
    await pc.cdp.send('Emulation.setFocusEmulationEnabled', {enabled: true});
  }

  test('the times a page was left are sent and shown beside the student, and change no mark', async () => {
    const answers = h.ANSWERS_B;
    const students = [{name: 'СТАРАТЕЛЬНЫЙ', answers, away: 0}, {name: 'ЛЮБОПЫТНЫЙ', answers, away: 3}];
    const expected = students.map(c.expectFor);
    const pcs = await Promise.all(students.map(() => c.openStudentPage(suite.browser, server.url)));
    await Promise.all(students.map(async (s, i) => {
      await c.takeTest(pcs[i], s, expected[i], s.away ? (pc) => leave(pc, s.away) : undefined);
      await c.acknowledged(pcs[i]);
    }));

    const journal = server.journal();
    const records = c.records(server.zachet());
    assert.equal(records.length, 2);
    for (const [i, s] of students.entries()) {
      const at = records.findIndex((r) => r.equals(expected[i].record));
      assert.ok(at >= 0, `${s.name}: the record the program makes`);
      assert.equal(journal[at].focusLost, s.away, `${s.name}: the count kept`);
    }
    const teacher = await c.teacherPage(suite.browser, server.url, 2);
    const shown = Object.fromEntries(teacher.roster.map((r) => [r[0], {grade: r[1], trail: r[2], away: r[4]}]));
    for (const [i, s] of students.entries())
      assert.deepEqual(shown[s.name], {grade: String(expected[i].grade), trail: expected[i].trail, away: String(s.away)},
        `${s.name} on the teacher's page`);
    // The same answers, the same mark.
    assert.deepEqual(shown[students[0].name].grade, shown[students[1].name].grade);
    const marked = await teacher.page.$$eval('#roster tbody td.away.some', (tds) => tds.map((td) => td.innerText));
    assert.deepEqual(marked, ['3'], 'only the count above 0 is marked');
    await teacher.page.browserContext().close();
  });

  // The count is the student's: the next student on the same page (here
  // after a reload, which keeps the page's count for its tab) starts at 0.
  test('the next student on the same page starts with no times left', async () => {
    const first = {name: 'ПЕРВЫЙ', answers: h.ANSWERS_B, away: 2};
    const next = {name: 'СЛЕДУЮЩИЙ', answers: h.RIGHT, away: 0};
    const own = await suite.servers.start(suite.folder('modeltest-class-'));
    const pc = await c.openStudentPage(suite.browser, own.url);
    await c.takeTest(pc, first, c.expectFor(first), (p) => leave(p, first.away));
    await c.acknowledged(pc);
    await pc.page.reload({waitUntil: 'load'});
    await c.takeTest(pc, next, c.expectFor(next));
    // Both acknowledged as the page saw it: the page's note of the last
    // answer has come back from it (a context closed while that note is
    // being answered leaves the browser's reply with no page).
    await c.until('both results acknowledged', async () => pc.answered.filter((a) => a.status === 200).length === 2 &&
      (await pc.page.evaluate(() => document.documentElement.dataset.classroomPending)) === '0', 30000);
    await pc.page.evaluate(() => 0);
    assert.deepEqual(own.journal().map((l) => l.focusLost), [first.away, next.away], 'each student\'s own count');
    await pc.context.close();
  });
});
