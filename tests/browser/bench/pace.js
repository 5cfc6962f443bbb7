// The browser version's pace on this machine, in headless Chromium and
// Firefox: the title animation's length (the space bar after the rules to
// the first word's complete picture, plus Enter to the second's) in windows
// of three sizes and pixel densities, and the start (opening the page to the
// complete name screen); each the median of five runs in a fresh browser
// context, beside the program's own figure for the same (the script
// driver's virtual clock: from the key taken to the first frame that is
// the picture) and their ratio, with the slowest run's ratio too. Prints a
// table; run by hand after scripts/test-web.sh:
//   node tests/browser/bench/pace.js [--runs N] [--only start|title]
// MODELTEST_BROWSERS picks the browsers, MODELTEST_SITE the site's folder.
'use strict';

const assert = require('node:assert/strict');
const h = require('../harness');
const {step} = h;

const SIZES = [
  {width: 1280, height: 720, deviceScaleFactor: 1},
  {width: 1920, height: 1080, deviceScaleFactor: 2},
  {width: 3840, height: 2160, deviceScaleFactor: 1},
];
const START_SIZE = {width: 1280, height: 720, deviceScaleFactor: 1};

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const RUNS = Number(option('--runs', 5));
const ONLY = option('--only', null);

// Installed before the page's own scripts: notes when each key reaches the
// page, keeps a copy of each frame put on the native canvas until a picture
// is awaited, and from then on notes when a frame equals the awaited one.
// (The pictures come only when awaited: decoding them here would slow the
// start being measured.)
function watch() {
  window.__keysAt = [];
  window.__shownAt = {};
  window.__kept = [];
  window.__want = null;
  window.addEventListener('keydown', () => window.__keysAt.push(performance.now()), true);
  window.__same = (data, w) => {
    if (data.length !== w.rgba.length) return false;
    for (let i = 0; i < data.length; i += 4)
      if (data[i] !== w.rgba[i] || data[i + 1] !== w.rgba[i + 1] || data[i + 2] !== w.rgba[i + 2]) return false;
    return true;
  };
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (image, ...rest) {
    put.call(this, image, ...rest);
    const at = performance.now(), w = window.__want;
    if (window.__kept) {
      if (window.__kept.length < 100) window.__kept.push({at, data: image.data.slice()});
    } else if (w && window.__same(image.data, w)) {
      window.__shownAt[w.name] = at;
      window.__want = null;
    }
  };
}

// Awaits the picture `name` from now on, or finds it among the frames kept
// since the start.
async function awaitPicture(page, name, pictures) {
  const {base64} = pictures[name];
  await page.evaluate((n, b64) => {
    const w = {name: n, rgba: Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))};
    const kept = window.__kept;
    window.__kept = null;
    const found = kept && kept.find((f) => window.__same(f.data, w));
    if (found) window.__shownAt[n] = found.at;
    else window.__want = w;
  }, name, base64);
}

async function openAt(browser, url, size) {
  const context = await browser.createBrowserContext();  // a fresh storage each time
  const page = await context.newPage();
  await page.setViewport(size);
  await page.evaluateOnNewDocument(watch);
  await page.goto(url, {waitUntil: 'load'});
  return {context, page};
}

async function shown(page, name) {
  await page.waitForFunction((n) => window.__shownAt[n] !== undefined, {timeout: 60000, polling: 20}, name);
  return page.evaluate((n) => window.__shownAt[n], name);
}

// The name screen, complete: found among the frames of the start, once the
// program waits for the name (its frames have stopped for a while).
async function nameScreen(page, pictures) {
  let frames = -1;
  for (;;) {
    const now = await page.evaluate(() => window.__kept.length);
    if (now === frames && now > 0) break;
    frames = now;
    await new Promise((r) => setTimeout(r, 300));
  }
  await awaitPicture(page, 'name', pictures);
  return shown(page, 'name');
}

// Presses a key awaiting the picture `name`, and returns the time from the
// key's arrival to that picture.
async function keyToPicture(page, key, name, pictures) {
  await awaitPicture(page, name, pictures);
  const keys = await page.evaluate(() => window.__keysAt.length);
  await page.keyboard.press(key);
  const at = await shown(page, name);
  const pressed = await page.evaluate((k) => window.__keysAt[k], keys);
  return at - pressed;
}

async function start(browser, url, pictures) {
  const {context, page} = await openAt(browser, url, START_SIZE);
  const at = await nameScreen(page, pictures);
  await context.close();
  return at;
}

async function title(browser, url, size, pictures, space) {
  const {context, page} = await openAt(browser, url, size);
  await nameScreen(page, pictures);
  await awaitPicture(page, 'rules', pictures);
  for (const ch of 'темп') await page.keyboard.sendCharacter(ch);
  await page.keyboard.press('Enter');
  await shown(page, 'rules');
  const first = await keyToPicture(page, space, 'word1', pictures);
  const second = await keyToPicture(page, 'Enter', 'word2', pictures);
  await context.close();
  return first + second;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const figures = (values) => `median ${median(values).toFixed(0)} ms, slowest ${Math.max(...values).toFixed(0)} ms ` +
  `(${values.map((v) => v.toFixed(0)).join(', ')})`;

// The model's time for the title animation as title() measures it: from
// each key taken to the first frame that is its picture, in ms.
function modelTitle(run) {
  const pictureAfter = (name, from) => {
    const want = h.digest(run.shots[name]);
    const frame = run.frames.find((f) => f.at >= from && f.digest === want);
    assert.ok(frame, `the script driver showed ${name}`);
    return frame.at;
  };
  // The keys: the four letters of the name, Enter, then Space and Enter.
  const [space, enter] = [run.keysAt[5], run.keysAt[6]];
  return (pictureAfter('word1', space) - space + pictureAfter('word2', enter) - enter) / 1000;
}

(async () => {
  const expected = h.runScriptDriver([step.checkpoint('name'), step.type('ТЕМП'), step.keys('Enter'),
    step.checkpoint('rules'), step.keys('Space'), step.checkpoint('word1'), step.keys('Enter'),
    step.checkpoint('word2')], {frames: true});
  const model = modelTitle(expected);
  console.log(`the model: the title animation ${model.toFixed(0)} ms`);
  const pictures = {};
  for (const name of ['name', 'rules', 'word1', 'word2']) {
    const shot = expected.shots[name];
    pictures[name] = {base64: Buffer.from(shot.rgba).toString('base64')};
  }
  const site = await h.serve();
  try {
    for (const kind of h.BROWSERS) {
      const browser = await h.launch(kind);
      try {
        if (ONLY !== 'title') {
          const times = [];
          for (let i = 0; i < RUNS; ++i) times.push(await start(browser, site.url, pictures));
          console.log(`${kind}: opening to the complete name screen: ${figures(times)}`);
        }
        if (ONLY !== 'start') {
          for (const size of SIZES) {
            const times = [];
            // WebDriver BiDi names the space bar by its character.
            for (let i = 0; i < RUNS; ++i) times.push(await title(browser, site.url, size, pictures, kind === 'firefox' ? ' ' : 'Space'));
            console.log(`${kind}: the title animation at ${size.width}x${size.height}, density ` +
              `${size.deviceScaleFactor}: ${figures(times)}; ${(median(times) / model).toFixed(3)}x the model, ` +
              `slowest ${(Math.max(...times) / model).toFixed(3)}x`);
          }
        }
      } finally {
        await browser.close();
      }
    }
  } finally {
    await site.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
