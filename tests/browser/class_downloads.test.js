// What a student's page costs the school's network: the program comes
// gzipped, and a reload of unchanged files costs only their headers (a
// 304 for each), in each browser as it loads the page itself.
'use strict';

const assert = require('node:assert/strict');
const {test} = require('node:test');
const c = require('./classroom_harness');

c.eachBrowser((kind) => {
  const suite = new c.BrowserSuite(kind);

  // The page's own view of what it fetched, by Resource Timing.
  async function fetched(page) {
    return page.evaluate(() => {
      const by = {};
      for (const e of performance.getEntriesByType('resource')) {
        const name = new URL(e.name).pathname;
        by[name] = {encoded: e.encodedBodySize, decoded: e.decodedBodySize, transfer: e.transferSize};
      }
      const nav = performance.getEntriesByType('navigation')[0];
      by['/'] = {encoded: nav.encodedBodySize, decoded: nav.decodedBodySize, transfer: nav.transferSize};
      return by;
    });
  }

  test('the program comes gzipped and a reload fetches no file again', async () => {
    const server = await suite.servers.start(suite.folder('modeltest-downloads-'));
    const page = await suite.browser.newPage();
    await page.goto(server.url, {waitUntil: 'load'});
    const files = ['/', '/modeltest.js', '/modeltest.wasm', '/classroom.js'];
    const first = await c.until('the program loaded', async () => {
      const f = await fetched(page);
      return files.every((n) => f[n] && f[n].decoded > 0) ? f : null;
    }, 30000);
    for (const name of files) {
      assert.ok(first[name].encoded < first[name].decoded * 0.6,
        `${name} came gzipped: ${first[name].encoded} B for ${first[name].decoded} B`);
    }
    // The browser asks again for each file, and each answer is a 304: its
    // copy is current (Firefox's Resource Timing counts the cached body as
    // transferred, so the answers' statuses are what tells).
    const answers = new Map();
    page.on('response', (r) => answers.set(new URL(r.url()).pathname, r.status()));
    await page.reload({waitUntil: 'load'});
    await c.until('every file asked for again', async () => files.every((n) => answers.has(n)), 30000);
    for (const name of files) assert.equal(answers.get(name), 304, `${name} on the reload`);
    await page.close();
  });
});
