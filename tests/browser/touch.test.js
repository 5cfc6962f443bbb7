// A phone: a whole turn by taps alone on a phone-sized page, in portrait
// and in landscape, every screen and the stored zachet equal to the script
// driver's run of the same keys. Chromium emulates a phone (touch, a
// coarse pointer: the controls are there from the start); Firefox has a
// phone's viewport and touch input only (its controls come with the first
// touch).
'use strict';

const assert = require('node:assert/strict');
const {after, before, test} = require('node:test');
const h = require('./harness');
const {step} = h;

const PORTRAIT = {width: 390, height: 844};
const LANDSCAPE = {width: 844, height: 390};
const NAME = 'ЩЕРБАКОВА';

let site;
before(async () => { site = await h.serve(); });
after(async () => { if (site) await site.close(); });

async function setViewport(run, size) {
  if (run.cdp) await run.page.setViewport({...size, deviceScaleFactor: 2, isMobile: true, hasTouch: true});
  else await run.page.setViewport(size);
  await run.page.waitForFunction((w, hh) => innerWidth === w && innerHeight === hh, {timeout: 10000},
    size.width, size.height);
}

// Until the program waits for `mode` and the wait has had no tap yet
// (and, for an answer, the question is `question`).
async function waiting(run, mode, question) {
  try {
    await run.page.waitForFunction((m, q) => {
      const t = modeltestPage.touch;
      return t.mode === m && t.armed && (!q || modeltestPage.lastProgress.question === q);
    }, {timeout: 30000, polling: 50}, mode, question || 0);
  } catch (err) {
    const now = await run.page.evaluate(() => ({mode: modeltestPage.touch.mode, armed: modeltestPage.touch.armed,
      question: modeltestPage.lastProgress && modeltestPage.lastProgress.question}));
    assert.fail(`the program does not wait for ${mode}${question ? ` of question ${question}` : ''}: ` +
      `it waits for ${now.mode}${now.armed ? '' : ' (had its tap)'}, question ${now.question}`);
  }
}

async function rectOf(run, selector) {
  return run.page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height};
  });
}

// A finger's tap. Firefox refuses puppeteer's touchscreen (its touch
// start carries altitudeAngle, which Firefox's synthesized touch takes as
// an illegal value): there the tap is WebDriver BiDi's own pointer actions
// with pointerType touch, down and up in one go, which give the page the
// same pointerdown (pointerType touch), touchstart and click.
let fingers = 0;
async function tapAt(run, x, y) {
  if (run.cdp) {
    await run.page.touchscreen.tap(x, y);
    return;
  }
  await run.page.mainFrame().browsingContext.performActions([{
    type: 'pointer', id: `finger-${++fingers}`, parameters: {pointerType: 'touch'},
    actions: [{type: 'pointerMove', x: Math.round(x), y: Math.round(y)}, {type: 'pointerDown', button: 0},
      {type: 'pointerUp', button: 0}],
  }]);
}

async function tapElement(run, selector) {
  const r = await rectOf(run, selector);
  await tapAt(run, r.left + r.width / 2, r.top + r.height / 2);
}

// The picture whole in the window at 4:3, and clear of the shown touch
// controls, which are clear of the links at the page's foot.
async function checkPlaces(run, letters) {
  const size = await run.page.evaluate(() => ({width: innerWidth, height: innerHeight}));
  const view = await rectOf(run, '#view');
  const slack = 1;
  assert.ok(view.left >= -slack && view.top >= -slack && view.right <= size.width + slack &&
    view.bottom <= size.height + slack, `the picture ${JSON.stringify(view)} is not whole in ${JSON.stringify(size)}`);
  assert.ok(Math.abs(view.width * 3 - view.height * 4) <= 4, `the picture is ${view.width}x${view.height}`);
  assert.ok(view.width >= Math.min(size.width, 300) - slack, `the picture is ${view.width} px wide in ${size.width}`);
  // What shows is what the wait wants: the letters, or the reply.
  const shown = await run.page.evaluate(() => ['#touch', '#touch-letters', '#touch-reply'].map((id) => {
    const r = document.querySelector(id).getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }));
  assert.deepEqual(shown, [true, letters, !letters], 'the touch controls shown (all, the letters, the reply)');
  const panel = await rectOf(run, '#touch');
  assert.ok(panel.top >= view.bottom - slack, `the controls (top ${panel.top}) cover the picture (bottom ${view.bottom})`);
  assert.ok(panel.bottom <= size.height + slack, 'the controls are not whole in the window');
  const bar = await rectOf(run, '#bar');
  assert.ok(bar.top >= panel.bottom - slack, `the controls (bottom ${panel.bottom}) cover the links (top ${bar.top})`);
}

// Taps as steps: the script driver gets the keys they stand for.
const tap = {
  // The name on the on-screen keyboard, a wrong last letter taken back.
  name: (text) => ({
    script: () => [`type ${text}Я`, 'key Backspace', 'key Enter'],
    browser: async (run) => {
      await waiting(run, 'name');
      // Firefox: the first touch brings the controls.
      if (!(await run.page.evaluate(() => modeltestPage.touch.on))) {
        assert.equal(run.cdp, null, 'Chromium\'s phone has a coarse pointer: its controls are there at once');
        const view = await rectOf(run, '#view');
        await tapAt(run, view.left + view.width / 2, view.top + view.height / 2);
        await run.page.waitForFunction(() => modeltestPage.touch.on, {timeout: 10000});
      }
      await checkPlaces(run, true);
      for (const ch of text.toLowerCase() + 'я')
        await tapElement(run, `#touch-letters [data-code="${h.RUSSIAN_CODES[ch]}"]`);
      await tapElement(run, '#touch-letters [data-code="Backspace"]');
      await tapElement(run, '#touch-letters [data-code="Enter"]');
    },
  }),
  // A tap on the picture where the program waits for the space bar.
  space: () => ({
    script: () => ['key Space'],
    browser: async (run) => {
      await waiting(run, 'space');
      const view = await rectOf(run, '#view');
      await tapAt(run, view.left + view.width / 2, view.top + view.height / 3);
    },
  }),
  // Each answer: a tap on its option (the marker goes there), another on it
  // (accepted). Option k begins on text row 11 + 2k of the screen's 25.
  answers: (options) => ({
    script: () => step.answers(options).script(),
    browser: async (run) => {
      for (const [i, option] of options.entries()) {
        await waiting(run, 'answer', i + 1);
        const view = await rectOf(run, '#view');
        const y = view.top + ((14 * (10 + 2 * option) + 7) / 350) * view.height;
        const x = view.left + view.width * 0.4;
        if (option !== 1) await tapAt(run, x, y);
        await tapAt(run, x, y);
      }
    },
  }),
  // The teacher's key on the letter keyboard the button brings.
  teacher: (letter) => ({
    script: () => [`type ${letter}`],
    browser: async (run) => {
      await waiting(run, 'teacher');
      assert.ok(await run.page.$eval('#touch', (e) => e.hidden), 'no controls while the teacher is awaited');
      await tapElement(run, '#touch-toggle');
      await run.page.waitForFunction(() => !document.getElementById('touch-letters').hidden, {timeout: 10000});
      await checkPlaces(run, true);
      await tapElement(run, `#touch-letters [data-code="${h.RUSSIAN_CODES[letter.toLowerCase()]}"]`);
    },
  }),
  reply: (yes) => ({
    script: () => [`type ${yes ? 'Д' : 'Н'}`, 'key Enter'],
    browser: async (run) => {
      await waiting(run, 'next');
      await checkPlaces(run, false);
      await tapElement(run, `#touch-reply [data-reply="${yes ? 'yes' : 'no'}"]`);
    },
  }),
  turn: (size) => ({script: () => [], browser: (run) => setViewport(run, size)}),
};

// Two turns: all right (the mark 5 and its space bar), then «Да» and the
// next name; four wrong, then «Нет», the roster and the teacher's exit key.
const TURNS = [
  {answers: h.RIGHT, grade: 5, trail: '+'.repeat(16), next: true},
  {answers: h.ANSWERS_B, grade: 4, trail: '-+++-+++-++++++-', next: false},
];

h.eachBrowser((kind) => {
  const suite = h.suiteBrowser(kind);

  for (const turn of TURNS) {
    test(`a whole turn by taps on a phone (the mark ${turn.grade}, «${turn.next ? 'Да' : 'Нет'}») equals the ` +
      'script driver\'s, in portrait and landscape', async () => {
      const steps = [
        step.checkpoint('a-name'),
        tap.name(NAME),
        step.checkpoint('a-rules'),
        tap.space(),
        step.checkpoint('a-word1'),
        tap.space(),
        step.checkpoint('a-word2'),
        tap.space(),
        step.checkpoint('a-test'),
        tap.turn(LANDSCAPE),
        tap.answers(turn.answers),
        step.wait(2.5),
      ];
      if (turn.grade === 5) steps.push(step.checkpoint('a-grade'), tap.space());
      steps.push(step.checkpoint('a-trail'), tap.teacher('Ю'), step.checkpoint('a-next'), tap.reply(turn.next));
      if (turn.next) steps.push(tap.turn(PORTRAIT), step.checkpoint('b-name'));
      else steps.push(step.checkpoint('roster'), tap.teacher('Щ'));
      const expected = h.runScriptDriver(steps);
      assert.deepEqual(expected.zachet, h.cp866(h.record(NAME, turn.grade, turn.trail)), 'the script driver\'s zachet');
      // A storage of its own for each turn's page.
      const context = await suite.browser.createBrowserContext();
      context.modeltestKind = kind;
      try {
        const opened = await h.openPage(context, site.url, suite.downloads, null, async (page) => {
          if (kind === 'chromium')
            await page.emulate({viewport: {...PORTRAIT, deviceScaleFactor: 2, isMobile: true, hasTouch: true},
              userAgent: await suite.browser.userAgent()});
          else await page.setViewport(PORTRAIT);
        });
        const run = new h.Run(opened.page, opened.cdp, expected);
        for (const s of steps) await s.browser(run);
        if (!turn.next) await run.page.waitForFunction(() => modeltestPage.status === 0, {timeout: 10000});
        const stored = Buffer.from(await run.page.evaluate(async () => Array.from(await modeltestPage.store.read('zachet'))));
        assert.deepEqual(stored, expected.zachet, 'the page\'s zachet');
        assert.deepEqual(opened.errors.filter((e) => !/404/.test(e)), [], 'errors in the page');
      } finally {
        await context.close();
      }
    });
  }
});
