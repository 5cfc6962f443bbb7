// A page whose program cannot start says why and what to do, in Russian,
// instead of staying black: opened from the disk (file://), and served
// with a program file that does not load. Served whole, it says nothing.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {pathToFileURL} = require('node:url');
const {after, before, test} = require('node:test');
const h = require('./harness');

// What the notice shows, or null while it is hidden.
async function notice(page) {
  return page.evaluate(() => {
    const screen = document.getElementById('unloaded');
    if (!screen || screen.hidden) return null;
    const box = screen.getBoundingClientRect();
    return {text: screen.innerText, width: box.width, height: box.height};
  });
}

async function noticeShown(page) {
  await page.waitForFunction(() => {
    const screen = document.getElementById('unloaded');
    return screen && !screen.hidden;
  }, {timeout: 20000});
  return notice(page);
}

h.eachBrowser((kind) => {
  let browser, broken, site, downloads;
  before(async () => {
    browser = await h.launch(kind);
    downloads = h.tempDir('modeltest-downloads-');
    // The site with a program file that is not WebAssembly.
    broken = h.tempDir('modeltest-broken-site-');
    for (const f of ['index.html', 'modeltest.js']) fs.copyFileSync(path.join(h.SITE, f), path.join(broken, f));
    fs.writeFileSync(path.join(broken, 'modeltest.wasm'), 'not a program');
    site = await h.serve(broken);
  });
  after(async () => {
    if (browser) await browser.close();
    if (site) await site.close();
    for (const dir of [broken, downloads]) if (dir) fs.rmSync(dir, {recursive: true, force: true});
  });

  const cases = [
    {how: 'opened from the disk', url: () => pathToFileURL(path.join(h.SITE, 'index.html')).href,
      why: 'открыта прямо с диска', reason: null},
    {how: 'a program file that does not load', url: () => site.url,
      why: 'не смог загрузить программу теста', reason: /wasm|WebAssembly/i},
  ];
  for (const c of cases) {
    test(`${kind}: ${c.how}: the page says why and what to do`, async () => {
      const page = await browser.newPage();
      try {
        await page.goto(c.url(), {waitUntil: 'load'});
        const shown = await noticeShown(page);
        assert.ok(shown.width > 200 && shown.height > 100, `the notice is on the screen: ${JSON.stringify(shown)}`);
        assert.ok(shown.text.includes('Тест не запустился'), shown.text);
        assert.ok(shown.text.includes(c.why), shown.text);
        for (const advice of ['веб-сервер', 'http://', 'modeltest-classroom', 'настольной'])
          assert.ok(shown.text.includes(advice), `"${advice}" in: ${shown.text}`);
        const reason = await page.$eval('#unloaded .reason', (e) => e.textContent);
        if (c.reason) assert.match(reason, c.reason);
        else assert.equal(reason, '');
      } finally {
        await page.close();
      }
    });
  }

  test(`${kind}: the whole site served: no notice over the program`, async () => {
    const whole = await h.serve();
    try {
      const expected = h.runScriptDriver([h.step.checkpoint('name')]);
      const opened = await h.openPage(browser, whole.url, downloads);
      await new h.Run(opened.page, opened.cdp, expected).expectPicture('name');
      assert.equal(await notice(opened.page), null);
      await opened.page.close();
    } finally {
      await whole.close();
    }
  });
});
