// The results store in the browser, in Chromium and Firefox, as a class
// meets it: two tabs of one profile both adding to the log, the storage
// blocked from the start, a write that fails, reloads that continue the
// class log and keep offering every earlier run, and the question before a
// tab with a turn in the middle is closed. The stored bytes are read with
// IndexedDB itself, not through the page's store.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const {after, before, test} = require('node:test');
const h = require('./harness');
const {step} = h;

const RECORD = (name) => h.cp866(h.record(name, 5, '+'.repeat(16)));

let site;
before(async () => { site = await h.serve(); });
after(async () => { if (site) await site.close(); });

// The script driver's shots of one student's turn under `name`, each a
// checkpoint of the page's.
const expectedTurns = new Map();
function expectedTurn(name) {
  if (!expectedTurns.has(name)) {
    const expected = h.runScriptDriver(h.turn('a', name, 'insertText', h.RIGHT, 5));
    assert.deepEqual(expected.zachet, RECORD(name), `the script driver's zachet: ${expected.stderr}`);
    expectedTurns.set(name, expected);
  }
  return expectedTurns.get(name);
}

// One student's turn on the page, from the name screen through the
// checkpoint `until` (name, rules, word1, word2, test, grade, trail,
// next). From the trail on, the record is made: this waits until the page
// has it.
async function takeTurn(opened, name, until = 'trail') {
  const run = new h.Run(opened.page, opened.cdp, expectedTurn(name));
  const steps = h.turn('a', name, 'insertText', h.RIGHT, 5);
  const upTo = steps.findIndex((s) => s.script()[0] === `shot a-${until}`);
  assert.ok(upTo >= 0, `no checkpoint ${until} in a turn`);
  await opened.page.bringToFront();
  const before = await opened.page.evaluate(() => modeltestPage.store.bytes.length);
  for (const s of steps.slice(0, upTo + 1)) await s.browser(run);
  if (until === 'trail' || until === 'next')
    await opened.page.waitForFunction((n) => modeltestPage.store.bytes.length > n || modeltestPage.store.unsaved,
      {polling: 100, timeout: 15000}, before);
  return run;
}

// Every key and value of the page's database, read with IndexedDB itself:
// bytes as Buffers, other values as they are.
async function database(page) {
  const dump = await page.evaluate(() => new Promise((resolve, reject) => {
    const open = indexedDB.open('modeltest');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      if (!db.objectStoreNames.contains('files')) {
        db.close();
        return resolve({});
      }
      const out = {};
      const cursor = db.transaction('files').objectStore('files').openCursor();
      cursor.onerror = () => reject(cursor.error);
      cursor.onsuccess = () => {
        const c = cursor.result;
        if (!c) {
          db.close();
          return resolve(out);
        }
        const v = c.value;
        out[c.key] = v instanceof ArrayBuffer || ArrayBuffer.isView(v) ? {bytes: Array.from(new Uint8Array(v.buffer || v))}
          : v;
        c.continue();
      };
    };
  }));
  for (const k of Object.keys(dump)) if (dump[k] && dump[k].bytes) dump[k] = Buffer.from(dump[k].bytes);
  return dump;
}

// Writes `values` into the site's database from a page of the site where
// the program does not run (its script shown as text), before the test's
// page opens or beside it. Buffers are stored as bytes.
async function seed(browser, values) {
  const page = await browser.newPage();
  await page.goto(`${site.url}modeltest.js`);
  const plain = {};
  for (const [k, v] of Object.entries(values)) plain[k] = Buffer.isBuffer(v) ? {bytes: Array.from(v)} : v;
  await page.evaluate((vals) => new Promise((resolve, reject) => {
    const open = indexedDB.open('modeltest', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('files');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction('files', 'readwrite');
      for (const [k, v] of Object.entries(vals)) tx.objectStore('files').put(v && v.bytes ? new Uint8Array(v.bytes).buffer : v, k);
      tx.oncomplete = () => { db.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
  }), plain);
  await page.close();
}

// The page, waiting until its store has started the run (or gone to memory).
async function openStarted(browser, downloads) {
  const opened = await h.openPage(browser, site.url, downloads);
  await started(opened.page);
  return opened;
}
async function started(page) {
  await page.waitForFunction(() => modeltestPage.store.runId !== null || modeltestPage.store.memory, {polling: 100, timeout: 15000});
}

async function reload(opened) {
  await opened.page.reload({waitUntil: 'load'});
  await started(opened.page);
}

// The teacher ends the run at the next-student question and leaves the
// roster (the keys wait for it); the program's status.
async function endRun(run) {
  await step.type('Н', 'keyText').browser(run);
  await step.keys('Enter').browser(run);
  await step.type('Щ', 'insertText').browser(run);
  await run.page.waitForFunction(() => modeltestPage.status !== null, {polling: 100, timeout: 15000});
  return run.page.evaluate(() => modeltestPage.status);
}

async function notes(page) {
  return page.$eval('#notes', (n) => n.textContent);
}

// The browser's own reload of the page (as F5 gives), answered "stay" when
// the page asks: true when it asked (and the page stayed).
async function leaveAsks(page) {
  await page.evaluate(() => { window.leavingForTest = true; });
  let answered;
  const question = new Promise((resolve) => { answered = resolve; });
  const onDialog = async (d) => {
    if (d.type() !== 'beforeunload') return;
    try {
      await d.dismiss();
    } finally {
      answered('asked');
    }
  };
  page.on('dialog', onDialog);
  try {
    // Refused after the question, the reload fails (Firefox) or never ends
    // (Chromium): only its success is waited for. Firefox may say the
    // reload failed before the question reaches here: a failed reload
    // waits for its question.
    const reloading = page.reload({waitUntil: 'load', timeout: 20000}).then(() => 'reloaded', () => 'failed');
    let how = await Promise.race([reloading, question]);
    if (how === 'failed')
      how = await Promise.race([question, new Promise((r) => setTimeout(() => r('failed'), 10000))]);
    if (how !== 'asked') {
      assert.equal(how, 'reloaded', 'the reload failed with no question');
      await started(page);
      return false;
    }
  } finally {
    page.off('dialog', onDialog);
  }
  assert.equal(await page.evaluate(() => window.leavingForTest), true, 'the page stayed after the question');
  return true;
}

h.eachBrowser((kind) => {
  let browser, downloads;
  async function fresh(options = {}) {
    if (browser) await browser.close();
    browser = await h.launch(kind, {downloads, ...options});
    return browser;
  }
  before(() => { downloads = h.tempDir('modeltest-downloads-'); });
  after(async () => {
    if (browser) await browser.close();
    if (downloads) fs.rmSync(downloads, {recursive: true, force: true});
  });

  test('two tabs of one profile both add to the log and each says the other is open', async () => {
    await fresh();
    const a = await openStarted(browser, downloads);
    const b = await openStarted(browser, downloads);
    await a.page.waitForFunction(() => modeltestPage.otherTabs === 1, {polling: 100, timeout: 10000});
    await b.page.waitForFunction(() => modeltestPage.otherTabs === 1, {polling: 100, timeout: 10000});
    for (const tab of [a, b]) assert.match(await notes(tab.page), /Тест открыт ещё в одной вкладке этого браузера/);
    // A record that another page stored a moment ago, its word not yet
    // here: each write extends what is stored, not the page's own copy.
    await seed(browser, {zachet: RECORD('СОСЕД')});
    await takeTurn(a, 'ИВАНОВ');
    await takeTurn(b, 'ПЕТРОВ');
    const both = Buffer.concat([RECORD('СОСЕД'), RECORD('ИВАНОВ'), RECORD('ПЕТРОВ')]);
    assert.deepEqual((await database(b.page)).zachet, both, 'zachet in IndexedDB');
    // Tab A's copy follows B's record.
    await a.page.bringToFront();
    await a.page.waitForFunction((n) => modeltestPage.store.bytes.length === n, {polling: 100, timeout: 10000},
      both.length);
    assert.deepEqual(await h.download(a.page, '#download', downloads, 'zachet'), both, 'tab A\'s download');
    await b.page.bringToFront();
    assert.deepEqual(await h.download(b.page, '#download', downloads, 'zachet'), both, 'tab B\'s download');
    await b.page.close();
    await a.page.waitForFunction(() => modeltestPage.otherTabs === 0, {polling: 100, timeout: 10000});
    assert.equal(await notes(a.page), '', 'the note goes with the other tab');
  });

  test('a page whose run a newer page kept adds its late records to the kept run, not to the new log', async () => {
    await fresh();
    // Three students on page A, one after another, as the script driver
    // takes them.
    const names = ['ИВАНОВ', 'ПЕТРОВ', 'СИДОРОВ'];
    const turns = names.map((name, i) => h.turn('abc'[i], name, 'insertText', h.RIGHT, 5));
    const nextStudent = [step.type('Д', 'keyText'), step.keys('Enter')];
    const expected = h.runScriptDriver([...turns[0], ...nextStudent, ...turns[1], ...nextStudent, ...turns[2]]);
    assert.deepEqual(expected.zachet, Buffer.concat(names.map(RECORD)), `the script driver's zachet: ${expected.stderr}`);

    const a = await openStarted(browser, downloads);
    const run = new h.Run(a.page, a.cdp, expected);
    const stored = async (n) => a.page.waitForFunction((m) => modeltestPage.store.storedRecords === m,
      {polling: 100, timeout: 15000}, n);
    for (const s of turns[0]) await s.browser(run);
    await stored(1);
    const runA = await a.page.evaluate(() => modeltestPage.store.runId);
    assert.deepEqual((await database(a.page)).zachet, RECORD('ИВАНОВ'), 'A\'s first record in the log');

    // A left for 41 minutes (the run as A wrote it, its last write put
    // back): page B that opens now keeps A's run and begins its own.
    const runStored = (await database(a.page))['zachet run'];
    assert.equal(runStored.id, runA);
    await seed(browser, {'zachet run': {...runStored, touched: Date.now() - 41 * 60000}});
    const b = await openStarted(browser, downloads);
    const runB = await b.page.evaluate(() => modeltestPage.store.runId);
    assert.notEqual(runB, runA, 'B begins a run of its own');
    const kept = `kept ${runA}`;
    assert.deepEqual((await database(b.page))[kept], RECORD('ИВАНОВ'), 'B kept A\'s run');

    // A's next two students: late records of the kept run.
    await a.page.bringToFront();
    for (const [i, more] of [[2, [...nextStudent, ...turns[1]]], [3, [...nextStudent, ...turns[2]]]]) {
      for (const s of more) await s.browser(run);
      await stored(i);
    }
    const late = await database(b.page);
    assert.deepEqual(late.zachet, Buffer.alloc(0), 'B\'s log holds none of A\'s records');
    assert.equal(late['zachet run'].id, runB, 'the log is still B\'s run');
    assert.deepEqual(late[kept], expected.zachet, 'A\'s kept run: its first record, then both late ones');
    assert.deepEqual(await h.download(a.page, '#download', downloads, 'zachet'), expected.zachet, 'A\'s download');
    // The teacher at B is offered A's run with every record, as it is and
    // after a reload. A tells B of each record it stores: B's offer follows
    // once B has read the kept runs again.
    await b.page.bringToFront();
    for (const when of ['as it is', 'reloaded']) {
      if (when === 'reloaded') await reload(b);
      await b.page.waitForFunction((key, n) => modeltestPage.store.kept.some((k) => k.key === key && k.bytes.length === n),
        {polling: 100, timeout: 15000}, kept, expected.zachet.length).catch(() => {
        assert.fail(`B ${when}: its kept runs do not follow A's late records`);
      });
      const name = await b.page.$eval('#previous', (link) => (link.hidden ? '' : link.download));
      assert.equal(name, `zachet-${runA.replace(/[:.]/g, '-')}`, `B ${when} offers A's run as the previous zachet`);
      assert.deepEqual(await h.download(b.page, '#previous', downloads, name), expected.zachet, `B's previous zachet ${when}`);
    }
  });

  test('storage blocked from the start: a screen says so, the test is taken, zachet downloads', async () => {
    await fresh({siteDataBlocked: true});
    const opened = await openStarted(browser, downloads);
    const {page} = opened;
    assert.equal(await page.evaluate(() => modeltestPage.store.memory), true, 'the store is in memory');
    const screen = await page.$eval('#storage', (s) => (s.hidden ? '' : s.textContent.replace(/\s+/g, ' ')));
    assert.match(screen, /Хранилище браузера недоступно/);
    assert.match(screen, /При запуске теста браузер не дал открыть хранилище сайта \(IndexedDB\): \S/);
    assert.match(screen, /скачайте zachet/);
    assert.match(await notes(page), /недоступно с начала теста/);
    // The key that closes the screen is not the student's.
    const run = new h.Run(page, opened.cdp, expectedTurn('ИВАНОВ'));
    await run.expectPicture('a-name');
    await step.type('Ж', 'keyText').browser(run);
    assert.equal(await page.$eval('#storage', (s) => s.hidden), true, 'the screen closed with a key');
    await run.expectPicture('a-name');
    await takeTurn(opened, 'ИВАНОВ', 'next');
    assert.equal(await leaveAsks(page), true, 'a record only in memory: the page asks before it goes');
    assert.deepEqual(await h.download(page, '#download', downloads, 'zachet'), RECORD('ИВАНОВ'));
    assert.equal(await endRun(run), 0, 'the program\'s status');
    assert.match(await page.$eval('#ended', (e) => e.textContent), /не сохранены в браузере/);
    assert.equal(await leaveAsks(page), false, 'downloaded: nothing to lose');
  });

  test('a write that fails shows the failure and leaves the record in the downloaded zachet', async () => {
    const quotaKb = 1024;
    await fresh(kind === 'firefox' ? {prefs: {'dom.quotaManager.temporaryStorage.fixedLimit': quotaKb}} : {});
    const opened = await h.openPage(browser, site.url, downloads);
    if (opened.cdp) {
      await opened.cdp.send('Storage.overrideQuotaForOrigin', {origin: new URL(site.url).origin,
        quotaSize: quotaKb * 1024});
      await reload(opened);
    }
    await started(opened.page);
    // The site's storage filled to the last bytes its quota allows, in
    // the page's own database (under keys the page does not read): ever
    // smaller values until even 16 bytes are refused (a new connection
    // after each refusal: Firefox leaves the next write of the refused
    // one waiting).
    const filled = await opened.page.evaluate(() => new Promise((resolve, reject) => {
      let size = 65536, n = 0;
      const round = () => {
        const open = indexedDB.open('modeltest');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const next = () => {
            if (size < 16) return resolve(n);
            const tx = db.transaction('files', 'readwrite');
            tx.objectStore('files').put(crypto.getRandomValues(new Uint8Array(size)), `filler ${n++}`);
            tx.oncomplete = next;
            tx.onabort = () => {
              size >>= 2;
              db.close();
              round();
            };
          };
          next();
        };
      };
      round();
    }));
    assert.ok(filled > 0, 'nothing filled the storage');
    const run = await takeTurn(opened, 'ИВАНОВ', 'grade');
    await step.keys('Space').browser(run);
    const {page} = opened;
    await page.waitForFunction(() => modeltestPage.store.unsaved || modeltestPage.store.bytes.length,
      {polling: 100, timeout: 30000});
    assert.equal(await page.evaluate(() => modeltestPage.store.unsaved), true, 'the write was refused');
    assert.match(await notes(page), /Браузер не сохранил результат/);
    assert.deepEqual(await h.download(page, '#download', downloads, 'zachet'), RECORD('ИВАНОВ'),
      'the downloaded zachet holds the record the browser refused');
    assert.equal((await database(page)).zachet.length, 0, 'nothing of the record is stored');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => modeltestPage.status !== null, {polling: 100, timeout: 15000});
    assert.equal(await page.evaluate(() => modeltestPage.status), 1, 'the program stops on the failure');
    assert.match(await page.$eval('#ended', (e) => e.textContent), /не сохранены в браузере/);
  });

  test('reloads continue the class log, and every ended run is offered after any number of them', async () => {
    await fresh();
    const opened = await openStarted(browser, downloads);
    await takeTurn(opened, 'ИВАНОВ');
    await reload(opened);
    assert.match(await notes(opened.page), /Продолжен журнал этого урока .*записей: 1/);
    await takeTurn(opened, 'ПЕТРОВ');
    await reload(opened);
    const two = Buffer.concat([RECORD('ИВАНОВ'), RECORD('ПЕТРОВ')]);
    assert.deepEqual((await database(opened.page)).zachet, two, 'one log after two reloads');
    const run = await takeTurn(opened, 'СИДОРОВ', 'next');
    const three = Buffer.concat([two, RECORD('СИДОРОВ')]);
    assert.deepEqual(await h.download(opened.page, '#download', downloads, 'zachet'), three);
    assert.equal(await endRun(run), 0);
    const ended = await database(opened.page);
    assert.equal(ended['zachet run'].ended, true, 'the teacher ended the run');

    // The next lesson: a new log, the class's kept and offered, reload
    // after reload.
    for (let i = 0; i < 3; ++i) {
      await reload(opened);
      const stored = await database(opened.page);
      assert.deepEqual(stored.zachet, Buffer.alloc(0), 'the new run starts an empty log');
      assert.deepEqual(stored[`kept ${ended['zachet run'].id}`], three, 'the ended run is kept by its start');
      const name = await opened.page.$eval('#previous', (a) => (a.hidden ? '' : a.download));
      assert.equal(name, `zachet-${ended['zachet run'].id.replace(/[:.]/g, '-')}`);
      assert.deepEqual(await h.download(opened.page, '#previous', downloads, name), three, `after reload ${i + 1}`);
    }
  });

  // What a page that opens does with the run it finds.
  const MINUTE = 60000;
  const OLD = Buffer.from(RECORD('СТАРЫЙ'));
  const CASES = [
    {what: 'a run written to a minute ago goes on', run: {ended: false, ago: MINUTE}, continued: true},
    {what: 'a run ended by the teacher is kept', run: {ended: true, ago: MINUTE}, continued: false},
    {what: 'a run left for 41 minutes is kept', run: {ended: false, ago: 41 * MINUTE}, continued: false},
    {what: 'a log with no run of its own is kept', run: null, continued: false},
  ];
  for (const c of CASES)
    test(`opening: ${c.what}`, async () => {
      await fresh();
      const id = '2026-03-02T08:30:00.000Z';
      const values = {'zachet': OLD, 'kept 2026-03-01T08:30:00.000Z': RECORD('ВЧЕРА'),
        'kept 2026-02-01T08:30:00.000Z': RECORD('МЕСЯЦ')};
      if (c.run) values['zachet run'] = {id, ended: c.run.ended, touched: Date.now() - c.run.ago};
      await seed(browser, values);
      const {page} = await openStarted(browser, downloads);
      const stored = await database(page);
      const kept = Object.keys(stored).filter((k) => k.startsWith('kept ')).sort().reverse();
      if (c.continued) {
        assert.deepEqual(stored.zachet, OLD, 'the log goes on');
        assert.equal(stored['zachet run'].id, id);
        assert.equal(kept.length, 2);
      } else {
        assert.deepEqual(stored.zachet, Buffer.alloc(0), 'a new log');
        assert.notEqual(stored['zachet run'].id, id);
        assert.equal(kept.length, 3);
        assert.deepEqual(stored[kept[0]], OLD, 'the log found is kept as the newest');
        if (c.run) assert.equal(kept[0], `kept ${id}`);
      }
      // Each kept run is offered: the newest as "прошлый zachet", the
      // others in the list.
      const offered = await page.evaluate(() => [document.getElementById('previous'),
        ...document.querySelectorAll('#kept a')].filter((a) => !a.hidden).map((a) => a.download));
      assert.deepEqual(offered, kept.map((k) => `zachet-${k.slice(5).replace(/[:.]/g, '-')}`));
      assert.equal(await page.$eval('#kept', (d) => d.hidden), kept.length < 2);
      await page.$eval('#kept', (d) => { d.open = true; });
      const oldest = kept[kept.length - 1];
      assert.deepEqual(await h.download(page, '#kept a:last-child', downloads, offered[offered.length - 1]),
        stored[oldest], 'the oldest kept run downloaded');
    });

  test('the page asks before a turn in the middle is lost, and not once its record is stored', async () => {
    await fresh();
    const opened = await openStarted(browser, downloads);
    assert.equal(await leaveAsks(opened.page), false, 'nothing typed yet: no question');
    await takeTurn(opened, 'ИВАНОВ', 'test');
    assert.equal(await leaveAsks(opened.page), true, 'the questions under way: the page asks');
    assert.equal(await opened.page.evaluate(() => modeltestPage.store.bytes.length), 0);
    // Staying keeps the turn: it goes on to its record.
    const run = new h.Run(opened.page, opened.cdp, expectedTurn('ИВАНОВ'));
    await step.answers(h.RIGHT).browser(run);
    await run.expectPicture('a-grade');
    assert.equal(await leaveAsks(opened.page), true, 'the mark shown, the record not yet made: the page asks');
    await step.keys('Space').browser(run);
    await run.expectPicture('a-trail');
    await opened.page.waitForFunction(() => modeltestPage.store.bytes.length > 0, {polling: 100, timeout: 15000});
    assert.deepEqual((await database(opened.page)).zachet, RECORD('ИВАНОВ'));
    assert.equal(await leaveAsks(opened.page), false, 'the record stored: no question');
  });
});
