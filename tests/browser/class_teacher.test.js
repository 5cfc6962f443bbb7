// The teacher's page as a teacher without a terminal meets it, in Chromium
// and Firefox: the server started with --open hands its one-time link to
// the "browser" (MODELTEST_OPEN_WITH catches it), the page opened by it is
// signed in and shows the students' address with its QR code; a student's
// result appears; "Закончить урок" asks first, then ends the lesson, the
// page names the folder and the files, which are there, and the server
// stops; started again in the folder, the page lists that class among the
// earlier ones with its downloads.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, test} = require('node:test');
const h = require('./harness');
const c = require('./classroom_harness');

const dirs = [];
after(() => {
  for (const d of dirs) fs.rmSync(d, {recursive: true, force: true});
});

// The server in `dir` with a site of one page (the students' pages are
// not what is tested here), opening its page through `opener` when given.
function start(servers, dir, opener) {
  const site = path.join(dir, 'site');
  fs.mkdirSync(site, {recursive: true});
  fs.writeFileSync(path.join(site, 'index.html'), '<!DOCTYPE html><title>class</title>');
  if (!opener) return servers.start(dir, {site});
  return servers.start(dir, {site, args: ['--open'], env: {MODELTEST_OPEN_WITH: opener}});
}

c.eachBrowser((kind) => {
  const servers = new c.Servers();
  after(() => servers.stopAll());

  test(`the teacher's page opened by the link ends the lesson and lists it later`, async () => {
    const dir = h.tempDir('modeltest-teacher-');
    dirs.push(dir);
    const opener = path.join(dir, 'opener.sh');
    fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(dir, 'opened')}'\n`, {mode: 0o700});
    const browser = await h.launch(kind);
    try {
      const server = await start(servers, dir, opener);
      const link = await c.until('the link', () => fs.existsSync(path.join(dir, 'opened')) &&
        fs.readFileSync(path.join(dir, 'opened'), 'utf8').trim(), 10000);
      assert.match(link, new RegExp(`^http://127\\.0\\.0\\.1:${server.port}/teacher/once/[0-9a-f]{32}$`));
      assert.ok(!server.output.includes(link.split('/').pop()), 'the link is never printed');

      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      await page.goto(link, {waitUntil: 'load'});
      assert.equal(new URL(page.url()).pathname, '/teacher');
      // The list of earlier lessons is answered on its own (teacher/runs):
      // its line or its table shows once it has come.
      await c.pageUntil(page, 'the class with its address, QR code and earlier lessons', () =>
        !document.getElementById('class').hidden && document.getElementById('address').textContent !== '' &&
        document.getElementById('qr').complete && document.getElementById('qr').naturalWidth > 0 &&
        (!document.getElementById('no-runs').hidden || !document.getElementById('runs').hidden), [], 20000);
      const shown = await page.evaluate(() => ({
        address: document.getElementById('address').textContent,
        codeHidden: document.getElementById('code-box').hidden,
        folder: document.getElementById('folder').textContent,
        noRuns: !document.getElementById('no-runs').hidden,
        progress: !!document.getElementById('progress'),
      }));
      assert.deepEqual(shown, {address: server.url, codeHidden: true, folder: fs.realpathSync(dir), noRuns: true,
        progress: true});
      await page.click('#show-code');
      assert.equal(await page.$eval('#teacher-code', (e) => e.innerText), c.TEACHER_CODE);
      assert.equal(await page.$eval('#code-box', (e) => e.hidden), false);

      await c.sendResult(server, 'Иванова', h.RIGHT);
      await c.pageUntil(page, 'the student in the roster', () => document.querySelectorAll('#roster tbody tr').length === 1,
        [], 20000);
      const row = await page.$eval('#roster tbody tr', (tr) => [...tr.cells].map((td) => td.innerText));
      assert.deepEqual(row.slice(0, 2), ['Иванова', '5']);

      // Asked first (once the page has asked the server for the classes
      // still at work); "Отмена" changes nothing.
      const asked = () => c.pageUntil(page, 'the question asked', () => !document.getElementById('confirm-end').hidden);
      await page.click('#end');
      await asked();
      assert.match(await page.$eval('#confirm-text', (e) => e.innerText), /Начали: 1, закончили: 1/);
      await page.click('#end-no');
      assert.equal(await page.$eval('#confirm-end', (e) => e.hidden), true);
      assert.ok(!fs.existsSync(path.join(dir, 'zachet.csv')));
      await page.click('#end');
      await asked();
      await page.click('#end-yes');
      await c.pageUntil(page, 'the lesson ended', () => !document.getElementById('ended').hidden, [], 20000);
      const ended = await page.evaluate(() => ({
        folder: document.getElementById('ended-folder').innerText,
        files: [...document.querySelectorAll('#ended-files li')].map((li) => li.innerText),
        classHidden: document.getElementById('class').hidden,
      }));
      const folder = fs.realpathSync(dir);
      assert.deepEqual(ended, {folder, files: ['zachet', 'zachet.csv', 'zachet.xlsx'].map((f) => path.join(folder, f)),
        classHidden: true});
      for (const f of ended.files) assert.ok(fs.existsSync(f), f);
      assert.match(fs.readFileSync(path.join(dir, 'zachet.csv'), 'utf8'), /Иванова/);
      const {code} = await server.ended;
      assert.equal(code, 0, server.output);
      await context.close();

      // Started again: a new class, and the ended one among the earlier.
      const again = await start(servers, dir);
      const teacher = await c.teacherPage(browser, again.url, 0);
      await c.pageUntil(teacher.page, 'the earlier class listed', () => document.querySelectorAll('#runs tbody tr').length === 1,
        [], 20000);
      const runs = await teacher.page.evaluate(async () => {
        const tr = document.querySelector('#runs tbody tr');
        const links = [...tr.querySelectorAll('a')];
        const zachet = new Uint8Array(await (await fetch(links[0].href)).arrayBuffer());
        return {count: tr.cells[1].innerText, labels: links.map((a) => a.innerText), zachet: [...zachet]};
      });
      const kept = fs.readdirSync(path.join(dir, 'zachet-runs')).filter((n) => /^zachet-[0-9-]+$/.test(n));
      assert.equal(kept.length, 1);
      assert.deepEqual(runs, {count: '1', labels: ['Скачать zachet', 'Скачать таблицу (CSV)', 'Скачать таблицу (XLSX)'],
        zachet: [...fs.readFileSync(path.join(dir, 'zachet-runs', kept[0]))]});
      await teacher.page.browserContext().close();
      await again.stop();
    } finally {
      await browser.close();
    }
  });
});
