// A student's turn watched on the teacher's page, in each browser: the
// student's line says "вводит имя" while the name is typed, then the name,
// then each question as it comes, then finished; the result reaches zachet
// as always. The student's page waits at each step until the teacher's page
// shows it, so that every state is seen whatever the refresh's moment.
'use strict';

const assert = require('node:assert/strict');
const {before, test} = require('node:test');
const h = require('./harness');
const c = require('./classroom_harness');
const {step} = h;

const STUDENT = {name: 'СМИРНОВА', answers: h.ANSWERS_B};

let expected;
before(() => { expected = c.expectFor(STUDENT); });

// The teacher's page signed in with the code, showing the class.
async function openTeacher(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.goto(url + 'teacher', {waitUntil: 'load'});
  await page.type('#code', c.TEACHER_CODE);
  await page.click('#login button[type=submit]');
  await c.until('the class shown', async () => page.evaluate(() => !document.getElementById('class').hidden), 30000);
  return {context, page};
}

// The progress lines as the teacher reads them ("вводит имя" has no state
// beside it), or null while the section is hidden.
function progressLines(page) {
  return page.evaluate(() => {
    const section = document.getElementById('progress');
    if (section.hidden) return null;
    // The name and the state exactly as the page holds them.
    return [...section.querySelectorAll('li')].map((li) =>
      [...li.querySelectorAll('span')].map((span) => span.textContent).join(' '));
  });
}

// A student's PC: a context of its own, as in a class.
async function openStudent(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const cdp = browser.modeltestKind === 'firefox' ? null : await page.createCDPSession();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url, {waitUntil: 'load'});
  return {context, page, cdp, errors};
}

function answerKeys(option) {
  return [...(option === 4 ? ['ArrowUp'] : Array(option - 1).fill('ArrowDown')), 'Enter'];
}

c.eachBrowser((kind) => {
  const suite = new c.BrowserSuite(kind);

  test('the teacher sees the name, the questions counting up, then finished', async () => {
    const server = await suite.servers.start(suite.folder('modeltest-progress-'));
    const teacher = await openTeacher(suite.browser, server.url);
    assert.equal(await progressLines(teacher.page), null, 'nothing shown before a student begins');

    const seen = [];
    const shows = async (line) => {
      const lines = await c.until(`the teacher's page showing "${line}"`, async () => {
        const now = await progressLines(teacher.page);
        return now && now.length === 1 && now[0] === line ? now : null;
      }, 20000);
      seen.push(lines[0]);
    };

    const pc = await openStudent(suite.browser, server.url);
    const run = new h.Run(pc.page, pc.cdp, expected);
    await step.checkpoint('s-name').browser(run);
    await shows('вводит имя ');
    await step.type(STUDENT.name, 'insertText').browser(run);
    await step.keys('Enter').browser(run);
    await step.checkpoint('s-rules').browser(run);
    await shows(`${STUDENT.name} читает правила`);
    await step.keys('Space').browser(run);
    await step.checkpoint('s-word1').browser(run);
    await step.keys('Enter').browser(run);
    await step.checkpoint('s-word2').browser(run);
    await step.keys('Enter').browser(run);
    await step.checkpoint('s-test').browser(run);
    for (let k = 1; k <= 16; ++k) {
      await shows(`${STUDENT.name} вопрос ${k} из 16`);
      await step.keys(...answerKeys(STUDENT.answers[k - 1])).browser(run);
    }
    if (expected.grade === 5) {
      await step.checkpoint('s-grade').browser(run);
      await step.keys('Space').browser(run);
    }
    await step.checkpoint('s-trail').browser(run);
    await shows(`${STUDENT.name} закончил(а)`);

    assert.deepEqual(seen, [
      'вводит имя ', `${STUDENT.name} читает правила`,
      ...Array.from({length: 16}, (_, i) => `${STUDENT.name} вопрос ${i + 1} из 16`),
      `${STUDENT.name} закончил(а)`,
    ]);
    // The result went its own way, as always, and is the only record.
    await c.until('the record in zachet', async () => server.zachet().length === c.RECORD_BYTES, 20000);
    assert.deepEqual(server.zachet(), expected.record);
    // (Asked, not awaited by animation frames: the teacher's tab is not
    // the one in front.)
    await c.until('the roster\'s count', async () =>
      (await teacher.page.evaluate(() => document.getElementById('finished').textContent)) === '1', 20000);
    assert.deepEqual(pc.errors, []);
    await pc.context.close();
    await teacher.context.close();
    await server.stop();
  });
});
