// The browser version in a real headless Chromium and Firefox, as a class
// uses it: two students and the teacher, every screen compared pixel for
// pixel with the script driver's run of the same steps, zachet downloaded
// byte for byte, the tune's schedule against the driver's trace, a reload
// that continues the log with the finished student, and (Chromium) the CPU
// used while the program waits for a key.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, test} = require('node:test');
const h = require('./harness');
const {step} = h;

const FIRST_RECORD = h.cp866(h.record('ИВАНОВ', 5, '+'.repeat(16)));
const EXPECTED_ZACHET = Buffer.concat([FIRST_RECORD, h.cp866(h.record('ЩЕРБАКОВА', 4, '-+++-+++-++++++-'))]);
const IDLE_SECONDS = 3;
const IDLE_LIMIT_PERCENT = 5;  // the aim is below 2; the margin is for a loaded machine

let site;
before(async () => { site = await h.serve(); });
after(async () => { if (site) await site.close(); });

async function stored(run, key) {
  return Buffer.from(await run.page.evaluate(async (k) => Array.from(await modeltestPage.store.read(k)), key));
}

function relative(schedule) {
  const first = schedule.length ? schedule[0].tick : 0;
  return schedule.map((e) => `${e.tick - first} ${e.kind} ${e.frequency} ${e.ticks}`);
}

test('the folder is one page, its script and its wasm, at most 400 KB', () => {
  const files = fs.readdirSync(h.SITE).sort();
  assert.deepEqual(files, ['index.html', 'modeltest.js', 'modeltest.wasm']);
  const bytes = ['modeltest.js', 'modeltest.wasm'].reduce((n, f) => n + fs.statSync(path.join(h.SITE, f)).size, 0);
  console.log(`wasm and JavaScript: ${bytes} bytes`);
  assert.ok(bytes <= 400 * 1024, `${bytes} bytes of wasm and JavaScript`);
});

h.eachBrowser((kind) => {
  const suite = h.suiteBrowser(kind);

  test('a whole run of two students and the teacher equals the script driver\'s', async () => {
    const notes = [];
    const checks = {
      test: async (run) => {
        if (!run.cdp) return;  // the renderer's own time is read over CDP
        const {cpuPercent, wakesPerSecond} = await h.idle(run.page, run.cdp, IDLE_SECONDS);
        notes.push(`idle while waiting for an answer: ${cpuPercent.toFixed(2)}% of a core, ` +
          `${wakesPerSecond.toFixed(1)} wakes a second`);
        assert.ok(cpuPercent < IDLE_LIMIT_PERCENT, `the page used ${cpuPercent.toFixed(1)}% of a core waiting for a key`);
        // A wait for a key sleeps until the key: no polling.
        assert.ok(wakesPerSecond < 2, `the program woke ${wakesPerSecond.toFixed(0)} times a second waiting for a key`);
      },
      trail: async (run) => {
        assert.deepEqual(await stored(run, 'zachet'), FIRST_RECORD, 'the first record is stored before the teacher\'s key');
      },
    };
    const steps = [
      step.layout('system'),
      ...h.turn('a', 'ИВАНОВ', 'insertText', h.RIGHT, 5, checks),
      step.layout('builtin'),
      step.type('Д', 'keyText'),
      step.keys('Enter'),
      ...h.turn('b', 'ЩЕРБАКОВА', 'layout', h.ANSWERS_B, 4),
      step.type('Н', 'keyText'),
      step.keys('Enter'),
      step.checkpoint('roster'),
      step.layout('system'),
      step.type('Щ', 'insertText'),
    ];
    const expected = h.runScriptDriver(steps);
    assert.equal(expected.status, 0, `the steps no longer fit the program: ${expected.stderr}`);
    assert.deepEqual(expected.zachet, EXPECTED_ZACHET, 'the script driver\'s zachet');

    const {page, cdp, errors} = await h.openPage(suite.browser, site.url, suite.downloads);
    const run = new h.Run(page, cdp, expected);
    for (const s of steps) await s.browser(run);
    await page.waitForFunction(() => modeltestPage.status !== null, {timeout: 10000});
    assert.equal(await page.evaluate(() => modeltestPage.status), 0, 'the program\'s exit status');

    assert.deepEqual(await h.download(page, '#download', suite.downloads, 'zachet'), EXPECTED_ZACHET, 'the downloaded zachet');
    assert.deepEqual(await stored(run, 'zachet'), EXPECTED_ZACHET, 'zachet in IndexedDB');

    const schedule = await page.evaluate(() => modeltestPage.schedule);
    const traced = expected.trace.map((line) => line.split(' '));
    const firstTraced = Number(traced[0][0]);
    assert.deepEqual(relative(schedule), traced.map(([t, k, f, n]) => `${Number(t) - firstTraced} ${k} ${f} ${n}`),
      'the page\'s tone schedule against the script driver\'s trace');
    // Each entry's time, and its end's, as the program's clock has them:
    // a tick every 2048 periods of the 1193180 Hz timer, in whole
    // microseconds.
    const micros = (k) => Math.floor((k * 2048 * 1e6) / 1193180);
    assert.deepEqual(schedule.map((e) => [e.atMicros, e.endMicros]),
      schedule.map((e) => [micros(e.tick), micros(e.tick + e.ticks)]), 'the times handed to the sound');
    const last = schedule[schedule.length - 1];
    notes.push(`the tune: ${schedule.length} entries over ${last.tick + last.ticks - schedule[0].tick} ticks`);

    assert.deepEqual(errors.filter((e) => !/404/.test(e)), [], 'errors in the page');
    for (const n of notes) console.log(n);
  });

  test('a reload after the first student continues the log with the first record', async () => {
    const steps = h.turn('a', 'ИВАНОВ', 'keyText', h.RIGHT, 5);
    const expected = h.runScriptDriver(steps);
    const {page, cdp} = await h.openPage(suite.browser, site.url, suite.downloads);
    const run = new h.Run(page, cdp, expected);
    // Up to the trail: the record is made; the reload comes before the teacher's key.
    for (const s of steps.slice(0, steps.length - 2)) await s.browser(run);
    assert.deepEqual(await stored(run, 'zachet'), FIRST_RECORD);

    await page.reload({waitUntil: 'load'});
    await run.expectPicture('a-name');
    await page.waitForFunction(() => modeltestPage.store.runId !== null, {timeout: 10000});
    assert.deepEqual(await stored(run, 'zachet'), FIRST_RECORD, 'the log goes on after the reload');
    assert.deepEqual(await h.download(page, '#download', suite.downloads, 'zachet'), FIRST_RECORD,
      'the downloaded zachet after the reload');
    await page.close();
  });
});
