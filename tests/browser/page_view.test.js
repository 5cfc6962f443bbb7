// The page's picture: at 4:3, centred on black in a view of any shape, each
// pixel of the program's screen shown in its own colour after the
// enlargement and the smooth step; F11 switches full screen; the title
// names the layout.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const {after, before, test} = require('node:test');
const {PNG} = require('pngjs');
const h = require('./harness');

h.eachBrowser((kind) => {
  let site, browser, downloads, page, expected;
  before(async () => {
    site = await h.serve();
    browser = await h.launch(kind);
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

  // What the window shows, in device pixels, with the links and notices
  // at its foot hidden (they stand over the picture's corner).
  async function windowShot() {
    await page.evaluate(() => { for (const id of ['bar', 'notes']) document.getElementById(id).style.visibility = 'hidden'; });
    const png = PNG.sync.read(Buffer.from(await page.screenshot({encoding: 'base64'}), 'base64'));
    await page.evaluate(() => { for (const id of ['bar', 'notes']) document.getElementById(id).style.visibility = ''; });
    return png;
  }

  // Samples the window at the centre of every source pixel whose 3x3
  // neighbourhood is one colour (there the smooth step cannot blend), and
  // the bars beside the picture; returns the mismatches.
  async function viewMismatches(r, device) {
    const shot = expected.shots.name;
    const png = await windowShot();
    assert.deepEqual([png.width, png.height], device, 'the window\'s size in device pixels');
    const at = (x, y) => { const i = (y * png.width + x) * 4; return [...png.data.subarray(i, i + 3)]; };
    const src = (x, y) => { const i = (y * shot.width + x) * 4; return [...shot.rgba.subarray(i, i + 3)]; };
    const same = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 2);
    const bad = [];
    let checked = 0;
    for (let y = 1; y < shot.height - 1; y += 3)
      for (let x = 1; x < shot.width - 1; x += 3) {
        const c = src(x, y);
        let uniform = true;
        for (let dy = -1; dy <= 1 && uniform; ++dy)
          for (let dx = -1; dx <= 1; ++dx) if (!same(src(x + dx, y + dy), c)) uniform = false;
        if (!uniform) continue;
        const vx = Math.floor(r.x + (x + 0.5) * r.w / shot.width), vy = Math.floor(r.y + (y + 0.5) * r.h / shot.height);
        ++checked;
        if (!same(at(vx, vy), c) && bad.length < 5) bad.push({x, y, vx, vy, got: at(vx, vy), want: c});
      }
    for (const [x, y] of [[0, 0], [r.x - 1, r.y + (r.h >> 1)], [r.x + (r.w >> 1), r.y - 1], [png.width - 1, png.height - 1]])
      if (x >= 0 && y >= 0 && (x < r.x || x >= r.x + r.w || y < r.y || y >= r.y + r.h) && !same(at(x, y), [0, 0, 0]))
        bad.push({bar: [x, y], got: at(x, y)});
    return {checked, bad};
  }

  // The picture's place in device pixels, and the view's backing store:
  // the screen times the smallest whole numbers that reach that place,
  // whatever the window's size and density.
  const VIEWS = [
    {size: [1300, 600], density: 1, rect: {x: 250, y: 0, w: 800, h: 600}, backing: [1280, 700]},
    {size: [700, 900], density: 1, rect: {x: 0, y: 187, w: 700, h: 525}, backing: [1280, 700]},
    {size: [640, 480], density: 1, rect: {x: 0, y: 0, w: 640, h: 480}, backing: [640, 700]},
    {size: [1000, 700], density: 2, rect: {x: 66, y: 0, w: 1867, h: 1400}, backing: [1920, 1400]},
    {size: [3840, 2160], density: 1, rect: {x: 480, y: 0, w: 2880, h: 2160}, backing: [3200, 2450]},
  ];

  for (const {size, density, rect, backing} of VIEWS) {
    test(`a ${size[0]}x${size[1]} view at density ${density} shows the picture at ${rect.w}x${rect.h}, centred`, async () => {
      await page.setViewport({width: size[0], height: size[1], deviceScaleFactor: density});
      await page.waitForFunction((r) => ['x', 'y', 'w', 'h'].every((k) => modeltestPage.viewRect[k] === r[k]),
        {timeout: 5000}, rect);
      assert.deepEqual(await page.evaluate(() => modeltestPage.viewRect), rect);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('view').width, document.getElementById('view').height]),
        backing, 'the backing store');
      const {checked, bad} = await viewMismatches(rect, [size[0] * density, size[1] * density]);
      assert.ok(checked > 1000, `only ${checked} pixels could be checked`);
      assert.deepEqual(bad, []);
    });
  }

  // A frame mostly changes a few rows, and only those are enlarged anew:
  // the view must still be the whole screen enlarged.
  test('a frame that changes a few rows leaves the view as a whole enlargement would', async () => {
    await page.setViewport({width: 1300, height: 600, deviceScaleFactor: 1});
    await page.waitForFunction(() => modeltestPage.viewRect && modeltestPage.viewRect.w === 800, {timeout: 5000});
    const viewAsWhole = () => page.evaluate(() => {
      const screen = document.getElementById('screen'), view = document.getElementById('view');
      const whole = document.createElement('canvas');
      whole.width = view.width;
      whole.height = view.height;
      const ctx = whole.getContext('2d', {alpha: false});
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(screen, 0, 0, whole.width, whole.height);
      const want = ctx.getImageData(0, 0, whole.width, whole.height).data;
      const got = view.getContext('2d').getImageData(0, 0, view.width, view.height).data;
      let differing = 0;
      for (let i = 0; i < got.length; ++i) if (got[i] !== want[i]) ++differing;
      return differing;
    });
    const changedBy = async (press) => {
      const before = await page.evaluate(() => document.getElementById('screen').toDataURL());
      await press();
      await page.waitForFunction((b) => document.getElementById('screen').toDataURL() !== b, {timeout: 5000}, before);
    };
    await changedBy(() => page.keyboard.sendCharacter('ж'));
    assert.equal(await viewAsWhole(), 0, 'bytes of the view that differ from the whole screen enlarged');
    await changedBy(() => page.keyboard.press('Backspace'));
    assert.equal(await viewAsWhole(), 0, 'after the letter is taken back');
  });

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
});
