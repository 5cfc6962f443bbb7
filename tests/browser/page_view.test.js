// The page's picture: at 4:3, centred on black in a view of any shape, each
// pixel of the program's screen shown in its own colour after the
// enlargement and the smooth step; F11 switches full screen; the title
// names the layout.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const {after, before, test} = require('node:test');
const h = require('./harness');

let site, browser, downloads, page, expected;
before(async () => {
  site = await h.serve();
  browser = await h.launch();
  downloads = h.tempDir('modeltest-downloads-');
  expected = h.runScriptDriver([h.step.checkpoint('name')]);
  const opened = await h.openPage(browser, site.url, downloads);
  page = opened.page;
  await new h.Run(page, opened.cdp, expected).expectPicture('name');
});
after(async () => {
  if (browser) await browser.close();
  if (site) await site.close();
  if (downloads) fs.rmSync(downloads, {recursive: true, force: true});
});

// Samples the view at the centre of every source pixel whose 3x3
// neighbourhood is one colour (there the smoothing cannot blend), and the
// bars beside the picture; returns the mismatches.
async function viewMismatches(rect) {
  const shot = expected.shots.name;
  return page.evaluate((r, width, height, base64) => {
    const want = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const view = document.getElementById('view');
    const got = view.getContext('2d').getImageData(0, 0, view.width, view.height).data;
    const at = (x, y) => { const i = (y * view.width + x) * 4; return [got[i], got[i + 1], got[i + 2]]; };
    const src = (x, y) => { const i = (y * width + x) * 4; return [want[i], want[i + 1], want[i + 2]]; };
    const same = (a, b) => Math.abs(a[0] - b[0]) <= 2 && Math.abs(a[1] - b[1]) <= 2 && Math.abs(a[2] - b[2]) <= 2;
    const bad = [];
    let checked = 0;
    for (let y = 1; y < height - 1; y += 3)
      for (let x = 1; x < width - 1; x += 3) {
        const c = src(x, y);
        let uniform = true;
        for (let dy = -1; dy <= 1 && uniform; ++dy)
          for (let dx = -1; dx <= 1; ++dx) if (!same(src(x + dx, y + dy), c)) uniform = false;
        if (!uniform) continue;
        const vx = Math.floor(r.x + (x + 0.5) * r.w / width), vy = Math.floor(r.y + (y + 0.5) * r.h / height);
        ++checked;
        if (!same(at(vx, vy), c) && bad.length < 5) bad.push({x, y, vx, vy, got: at(vx, vy), want: c});
      }
    for (const [x, y] of [[0, 0], [r.x - 1, r.y + (r.h >> 1)], [view.width - 1, view.height - 1]])
      if (x >= 0 && (x < r.x || x >= r.x + r.w || y < r.y || y >= r.y + r.h) && !same(at(x, y), [0, 0, 0]))
        bad.push({bar: [x, y], got: at(x, y)});
    return {checked, bad};
  }, rect, shot.width, shot.height, Buffer.from(shot.rgba).toString('base64'));
}

const VIEWS = [
  {size: [1300, 600], rect: {x: 250, y: 0, w: 800, h: 600}},
  {size: [700, 900], rect: {x: 0, y: 187, w: 700, h: 525}},
  {size: [640, 480], rect: {x: 0, y: 0, w: 640, h: 480}},
];

for (const {size, rect} of VIEWS) {
  test(`a ${size[0]}x${size[1]} view shows the picture at ${rect.w}x${rect.h}, centred`, async () => {
    await page.setViewport({width: size[0], height: size[1]});
    await page.waitForFunction((w, hh) => {
      const v = document.getElementById('view');
      return v.width === w && v.height === hh;
    }, {timeout: 5000}, size[0], size[1]);
    assert.deepEqual(await page.evaluate(() => modeltestPage.viewRect), rect);
    const {checked, bad} = await viewMismatches(rect);
    assert.ok(checked > 1000, `only ${checked} pixels could be checked`);
    assert.deepEqual(bad, []);
  });
}

test('the title names the layout, and F12 switches it', async () => {
  assert.equal(await page.title(), 'Зачёт: раскладка системная (F12: русская ЙЦУКЕН)');
  await page.keyboard.press('F12');
  await page.waitForFunction(() => document.title.includes('раскладка русская ЙЦУКЕН'), {timeout: 5000});
  assert.equal(await page.title(), 'Зачёт: раскладка русская ЙЦУКЕН (F12: системная)');
  await page.keyboard.press('F12');
  await page.waitForFunction(() => document.title.includes('раскладка системная'), {timeout: 5000});
});

test('F11 switches full screen on and off', async () => {
  await page.keyboard.press('F11');
  await page.waitForFunction(() => document.fullscreenElement !== null, {timeout: 5000});
  await page.keyboard.press('F11');
  await page.waitForFunction(() => document.fullscreenElement === null, {timeout: 5000});
});
