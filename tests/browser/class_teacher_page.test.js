// The teacher's page as a teacher reads it, in Chromium and Firefox: a
// class of 30 on a wide window, at 200 % and on a narrow one (nothing cut
// off, each student's progress on its own lines, the students' address on
// one line and broken, if ever, only after a "/"); the students' names as
// text, never as markup, the newest result at the top; the downloads, the
// workbook leaving no temporary file; the empty tables, the question of
// the lesson's end closed by Escape, the counts' words, and the sign-in
// again after the server was started anew.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {test} = require('node:test');
const h = require('./harness');
const c = require('./classroom_harness');

// The server in a folder of the suite with a site of one page (the
// students' pages are not what is tested here).
function start(suite, prefix, options = {}) {
  const dir = suite.folder(prefix);
  const site = path.join(dir, 'site');
  fs.mkdirSync(site, {recursive: true});
  fs.writeFileSync(path.join(site, 'index.html'), '<!DOCTYPE html><title>class</title>');
  return suite.servers.start(dir, {site, ...options}).then((server) => ({server, dir}));
}

// The teacher's page signed in, in a browser context of its own.
async function signedIn(browser, url) {
  const {page} = await c.newPage(browser);
  await page.goto(url + 'teacher', {waitUntil: 'load'});
  await page.type('#code', c.TEACHER_CODE);
  await page.click('#login button[type=submit]');
  await c.pageUntil(page, 'the class shown', () => !document.getElementById('class').hidden &&
    document.getElementById('address').textContent !== '');
  return page;
}

// What does not fit, as the page lays itself out now: the page wider than
// the window, a box wider than the page's, a box whose content is wider
// than it and is cut off instead of scrolling, a student's progress line
// running out of its column or into another's, the address on more than
// one line; and whether the boxes stand in one column. `roomy`: the
// window is wide enough for every box to hold its content unscrolled.
function layoutFaults(roomy) {
  const faults = [];
  const doc = document.documentElement;
  if (doc.scrollWidth > doc.clientWidth) faults.push(`the page is ${doc.scrollWidth} wide in ${doc.clientWidth}`);
  const main = document.getElementById('class').getBoundingClientRect();
  const panels = [...document.querySelectorAll('#class .panel, #class header')].filter((p) => !p.hidden);
  for (const p of panels) {
    const r = p.getBoundingClientRect();
    const name = p.id || p.className;
    if (r.left < main.left - 0.5 || r.right > main.right + 0.5) faults.push(`${name} sticks out of the page`);
    const overflow = getComputedStyle(p).overflowX;
    if (p.scrollWidth > p.clientWidth && (roomy || (overflow !== 'auto' && overflow !== 'scroll')))
      faults.push(`${name} ${roomy ? 'scrolls' : 'cuts'} its content (${p.scrollWidth} in ${p.clientWidth})`);
  }
  const lines = [...document.querySelectorAll('#progress li')];
  const rects = lines.map((li) => li.getBoundingClientRect());
  // A line's number stands left of it, outside its box: as wide as "30. "
  // in the list's font.
  const probe = document.createElement('span');
  const font = lines.length ? getComputedStyle(lines[0]) : null;
  if (font) probe.style.cssText = `position: absolute; visibility: hidden; white-space: pre; font-family: ${
    font.fontFamily}; font-size: ${font.fontSize}; font-weight: ${font.fontWeight}`;
  probe.textContent = `${lines.length}. `;
  document.body.appendChild(probe);
  const numberWidth = probe.getBoundingClientRect().width;
  probe.remove();
  for (const [i, li] of lines.entries()) {
    if (li.scrollWidth > li.clientWidth) faults.push(`progress line ${i + 1} runs out of its column`);
    for (const span of li.querySelectorAll('span')) {
      const s = span.getBoundingClientRect();
      if (s.right > rects[i].right + 0.5) faults.push(`progress line ${i + 1}: "${span.textContent}" runs on`);
    }
    for (let j = i + 1; j < lines.length; ++j) {
      const a = rects[i];
      const b = rects[j];
      const side = a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
      if (side && a.left < b.right - 0.5 && b.left < a.right - 0.5) faults.push(`progress lines ${i + 1} and ${j + 1} overlap`);
      // Side by side: the number of the one on the right stays clear of
      // the one on its left.
      const [left, right, k] = a.left < b.left ? [a, b, j] : [b, a, i];
      if (side && right.left - numberWidth < left.right - 0.5)
        faults.push(`the number of progress line ${k + 1} runs into the line beside it`);
    }
  }
  const address = document.getElementById('address');
  const lineHeight = parseFloat(getComputedStyle(address).lineHeight);
  if (!(address.getBoundingClientRect().height < 1.5 * lineHeight)) faults.push('the address takes more than one line');
  const lefts = new Set(panels.map((p) => Math.round(p.getBoundingClientRect().left)));
  return {faults, oneColumn: lefts.size === 1};
}

// Where the address's lines end: the character before each break.
function addressBreaks() {
  const address = document.getElementById('address');
  const breaks = [];
  let top = null;
  let before = '';
  for (const node of [...address.querySelectorAll('span')].map((s) => s.firstChild)) {
    for (let i = 0; i < node.length; ++i) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const t = range.getBoundingClientRect().top;
      if (top !== null && t > top + 1) breaks.push(before);
      top = t;
      before = node.data[i];
    }
  }
  return {breaks, text: address.textContent};
}

// The page drawn at its new size (two frames after the change).
function settled(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

c.eachBrowser((kind) => {
  const suite = new c.BrowserSuite(kind);

  test('a class of 30 fits a wide window, 200 % and a narrow window', async () => {
    const {server} = await start(suite, 'modeltest-layout-');
    const students = c.classOf30();
    // Each at the last question, the longest line of the progress list,
    // and each with a result in the roster.
    for (const s of students) {
      const seen = await c.hello(server);
      await c.sendProgress(server, seen, s.name, 16);
      await c.sendResult(server, s.name, s.answers, seen);
    }
    const page = await signedIn(suite.browser, server.url);
    await c.pageUntil(page, 'the 30 in the roster and the progress list', () =>
      document.querySelectorAll('#roster tbody tr').length === 30 &&
      document.querySelectorAll('#progress li').length === 30, [], 20000);
    assert.equal(await page.$eval('#address', (e) => e.textContent), server.url);
    // The questions' table: the wrong option chosen most, with how many
    // times in words ("2 раза", "5 раз", "1 раз").
    const mistakes = await page.$$eval('#questions tbody tr', (rows) => rows.map((tr) => tr.cells[3].textContent));
    assert.equal(mistakes.length, 16);
    for (const m of mistakes) {
      const parts = /^[1-4] \(([0-9]+) раза?\)$/.exec(m);
      assert.ok(parts && m.endsWith(`(${c.times(Number(parts[1]))})`), m);
    }

    // A wide window, where nothing scrolls; the same at 200 % (half the
    // width in CSS pixels, two device pixels each); a phone's width: there
    // a table may scroll inside its box.
    for (const [what, viewport, oneColumn] of [
      ['wide', {width: 1200, height: 760, deviceScaleFactor: 1}, false],
      ['200 %', {width: 600, height: 380, deviceScaleFactor: 2}, true],
      ['narrow', {width: 360, height: 640, deviceScaleFactor: 1}, true],
    ]) {
      await page.setViewport(viewport);
      await settled(page);
      const seen = await page.evaluate(layoutFaults, !oneColumn);
      assert.deepEqual(seen, {faults: [], oneColumn}, what);
      // The tables are all there, scrolled inside their boxes if need be.
      assert.equal(await page.$$eval('#roster tbody tr', (rows) => rows.length), 30, what);
    }

    // Narrower than the address: it breaks only after a "/".
    await page.setViewport({width: 220, height: 640, deviceScaleFactor: 1});
    await settled(page);
    const narrowest = await page.evaluate(addressBreaks);
    assert.equal(narrowest.text, server.url);
    assert.ok(narrowest.breaks.length > 0, 'the address fits even at 220 px: the check would see no break');
    assert.deepEqual(narrowest.breaks, narrowest.breaks.map(() => '/'));
    await page.browserContext().close();
    await server.stop();
  });

  test('names show as text, the newest first, and the workbook leaves no temporary file', async () => {
    const dir = suite.folder('modeltest-names-');
    const tmp = path.join(dir, 'tmp');
    fs.mkdirSync(tmp);
    const {server} = await start(suite, 'modeltest-names-class-', {env: {TMPDIR: tmp}});
    const page = await signedIn(suite.browser, server.url);
    const fetched = [];
    page.on('request', (r) => fetched.push(new URL(r.url()).pathname));
    // Markup that would fetch "x" or make an element, an entity, a plain name.
    const names = ['<img src=x>', '<b>Ж</b>', '&lt;Ё&gt;', '<i>x</i>', 'ИВАНОВ'];
    const roster = () => page.$$eval('#roster tbody tr', (rows) => rows.map((tr) => ({
      name: tr.cells[0].textContent, elements: tr.querySelectorAll('*').length - tr.cells.length})));
    // One at a time, then two together: each new one comes at the top.
    for (const [i, name] of names.slice(0, 3).entries()) {
      const seen = await c.hello(server);
      await c.sendProgress(server, seen, name, 3);
      await c.sendResult(server, name, h.RIGHT, seen);
      await c.pageUntil(page, `${i + 1} in the roster`, (n) => document.querySelectorAll('#roster tbody tr').length === n,
        [i + 1], 20000);
    }
    await Promise.all(names.slice(3).map((name) => c.sendResult(server, name, h.RIGHT)));
    await c.pageUntil(page, 'all in the roster', (n) => document.querySelectorAll('#roster tbody tr').length === n,
      [names.length], 20000);
    let rows = await roster();
    // The last two came together: either may be first; the three before
    // them follow, newest first.
    assert.deepEqual(rows.slice(0, 2).map((r) => r.name).sort(), names.slice(3).sort());
    assert.deepEqual(rows.slice(2).map((r) => r.name), [names[2], names[1], names[0]]);
    assert.deepEqual(rows.map((r) => r.elements), names.map(() => 0), 'no cell holds an element');
    assert.deepEqual(await page.evaluate(() => ({table: document.getElementById('roster').offsetParent !== null,
      none: document.getElementById('no-results').offsetParent !== null})), {table: true, none: false});
    await c.pageUntil(page, 'the progress list', (n) => document.querySelectorAll('#progress li').length >= n, [3], 20000);
    const progress = await page.$$eval('#progress li .name', (spans) => spans.map((s) => ({
      name: s.textContent, elements: s.children.length})));
    assert.deepEqual(progress.map((p) => p.name).sort(), names.slice(0, 3).sort());
    assert.deepEqual(progress.map((p) => p.elements), [0, 0, 0]);

    // Read again from the start (a reload): the same order.
    const before = rows.map((r) => r.name);
    await page.reload({waitUntil: 'load'});
    await c.pageUntil(page, 'the roster again', (n) => document.querySelectorAll('#roster tbody tr').length === n,
      [names.length], 20000);
    rows = await roster();
    assert.deepEqual(rows.map((r) => r.name), before);
    assert.deepEqual(await page.$$eval('img', (imgs) => imgs.map((i) => i.id)), ['qr'], 'no image but the QR code');
    assert.ok(!fetched.some((p) => p.endsWith('/x')), `a name's markup fetched "x": ${fetched}`);

    // The downloads as their links give them; the workbook's temporary
    // file is gone once it is sent.
    const downloads = await page.evaluate(async () => Promise.all([...document.querySelectorAll('nav a[download]')]
      .map(async (a) => {
        const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
        return {label: a.textContent, head: [...bytes.subarray(0, 4)], size: bytes.length};
      })));
    assert.deepEqual(downloads.map((d) => d.label), ['Скачать zachet', 'Скачать таблицу (CSV)', 'Скачать таблицу (XLSX)']);
    assert.equal(downloads[0].size, names.length * c.RECORD_BYTES);
    assert.deepEqual(downloads[1].head.slice(0, 3), [0xef, 0xbb, 0xbf]);
    assert.deepEqual(downloads[2].head, [0x50, 0x4b, 0x03, 0x04]);
    assert.deepEqual(fs.readdirSync(tmp), [], 'the temporary folder after the downloads');
    await page.browserContext().close();
    await server.stop();
  });

  test('empty tables, the end question closed by Escape, the words, and the sign-in after a restart', async () => {
    const {server, dir} = await start(suite, 'modeltest-words-');
    const page = await signedIn(suite.browser, server.url);
    // Once the lists of classes and of earlier lessons have come.
    await c.pageUntil(page, 'the lists drawn', () => !document.getElementById('classes').hidden &&
      (!document.getElementById('no-runs').hidden || !document.getElementById('runs').hidden));
    // An empty table is only its line, without headings.
    const empty = await page.evaluate(() => Object.fromEntries([['roster', 'no-results'], ['runs', 'no-runs'],
      ['class-list', 'no-classes']].map(([table, none]) => [table, {
      table: document.getElementById(table).offsetParent === null,
      none: document.getElementById(none).offsetParent !== null ? document.getElementById(none).textContent : null,
    }])));
    assert.deepEqual(empty, {
      'roster': {table: true, none: 'Результатов пока нет.'},
      'runs': {table: true, none: 'Прошлых уроков нет.'},
      'class-list': {table: true, none: 'Других классов нет: все ученики открывают адрес выше.'},
    });
    assert.equal(await page.$eval('.runs h2', (e) => e.textContent), 'Прошлые уроки');
    // The teacher's guide is linked, and there.
    const guide = await page.$$eval('a[href="/help/"]', (links) => links.map((a) => a.textContent));
    assert.ok(guide.length > 0 && guide.every((t) => t === 'Руководство учителя'), String(guide));
    assert.equal(await page.evaluate(async () => (await fetch('/help/')).status), 200);
    // The students' address is this PC's own (the tests' server listens on
    // 127.0.0.1): the page says no student's PC reaches it; an address on
    // the school's network has no such line.
    assert.match(await page.$eval('#only-this-pc', (e) => (e.hidden ? '' : e.textContent)),
      /Этот адрес открывается только на этом компьютере/);
    const lan = await c.newPage(suite.browser);
    await lan.page.setRequestInterception(true);
    lan.page.on('request', (r) => {
      if (r.isInterceptResolutionHandled()) return;
      if (!r.url().endsWith('/teacher/info')) return r.continue();
      return r.respond({status: 200, contentType: 'application/json', body: JSON.stringify({
        addresses: ['http://192.168.1.20:8066/'], code: '', name: '', folder: '/home/olga/modeltest/класс',
        ended: false, token: 'x'})});
    });
    await lan.page.goto(server.url + 'teacher', {waitUntil: 'load'});
    await lan.page.type('#code', c.TEACHER_CODE);
    await lan.page.click('#login button[type=submit]');
    await c.pageUntil(lan.page, 'the school network\'s address shown', () =>
      document.getElementById('address').textContent === 'http://192.168.1.20:8066/');
    assert.equal(await lan.page.$eval('#only-this-pc', (e) => e.hidden), true, 'no line for a network address');
    await lan.context.close();

    // The counts' words by the Russian rules.
    const cases = [[0, 'many'], [1, 'one'], [2, 'few'], [4, 'few'], [5, 'many'], [11, 'many'], [12, 'many'],
      [14, 'many'], [20, 'many'], [21, 'one'], [22, 'few'], [25, 'many'], [101, 'one'], [111, 'many'],
      [112, 'many'], [122, 'few'], [1000, 'many'], [1021, 'one']];
    const words = await page.evaluate((all) => all.map(([n]) => window.ru_plural(n, 'one', 'few', 'many')), cases);
    assert.deepEqual(words, cases.map(([, w]) => w));

    // The end's question: its words, then Escape closes it and gives the
    // focus back to its button.
    await c.sendResult(server, 'ИВАНОВА', h.RIGHT);
    await c.pageUntil(page, 'the result', () => document.getElementById('finished').textContent === '1', [], 20000);
    await page.click('#end');
    // Asked once the page has asked the server for the classes at work.
    await c.pageUntil(page, 'the question asked', () => !document.getElementById('confirm-end').hidden);
    assert.equal(await page.$eval('#confirm-text', (e) => e.textContent),
      'Закончить урок? Начали: 1, закончили: 1. Результаты, присланные после этого, не будут приняты.');
    assert.equal(await page.evaluate(() => document.getElementById('confirm-end').contains(document.activeElement)), true);
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => ({hidden: document.getElementById('confirm-end').hidden,
      focus: document.activeElement.id})), {hidden: true, focus: 'end'});
    assert.ok(!fs.existsSync(path.join(dir, 'zachet.csv')), 'Escape ended nothing');

    // The server started again on its port: the page's session is gone,
    // and the sign-in says why.
    const port = server.port;
    await server.stop();
    const again = await suite.servers.start(dir, {port, site: path.join(dir, 'site')});
    await c.pageUntil(page, 'the sign-in with its reason', () => !document.getElementById('login').hidden &&
      document.getElementById('class').hidden, [], 20000);
    assert.equal(await page.$eval('#login-message', (e) => e.textContent),
      'Сервер перезапущен или вход устарел: войдите снова с кодом учителя.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'code');
    await page.browserContext().close();
    await again.stop();
  });
});
