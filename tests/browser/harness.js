// What the browser tests share: the site served on 127.0.0.1, a headless
// Chromium or Firefox, the script driver's run of the same steps (its shots and tone
// trace are the expected pictures and tones), and the steps themselves.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const {after, before, describe} = require('node:test');
const os = require('node:os');
const path = require('node:path');
const {PNG} = require('pngjs');
const puppeteer = require('puppeteer-core');

const ROOT = path.resolve(__dirname, '../..');
const SITE = process.env.MODELTEST_SITE || path.join(ROOT, 'build-web/site');
const SCRIPT_DRIVER = process.env.MODELTEST_SCRIPT_DRIVER || path.join(ROOT, 'build/modeltest-script');
const CHROMIUM = process.env.MODELTEST_CHROMIUM || '/usr/bin/chromium';
const FIREFOX = process.env.MODELTEST_FIREFOX || '/usr/lib/firefox-esr/firefox-esr';
// The browsers the whole-turn and store tests run in (MODELTEST_BROWSERS:
// a comma-separated choice of them).
const BROWSERS = (process.env.MODELTEST_BROWSERS || 'chromium,firefox').split(',');

// The tests of `body(kind)` once for each browser, each in a suite of its
// own named by the browser; the browsers' suites run at the same time
// unless `together` is false (a test that wants the machine to itself).
// Within a browser's suite `testsAtOnce` tests run at a time (one: they
// share its browser and its storage).
function eachBrowser(body, {together = true, testsAtOnce = 1} = {}) {
  describe('every browser', {concurrency: together ? BROWSERS.length : 1}, () => {
    for (const kind of BROWSERS) describe(kind, {concurrency: testsAtOnce}, () => body(kind));
  });
}

// A browser of `kind` for a suite's tests and a folder for its downloads:
// launched before them, closed and removed after; {browser, downloads} is
// filled in once the tests begin.
function suiteBrowser(kind, options = {}) {
  const it = {browser: null, downloads: null};
  before(async () => {
    it.downloads = tempDir('modeltest-downloads-');
    it.browser = await launch(kind, {...options, downloads: it.downloads});
  });
  after(async () => {
    if (it.browser) await it.browser.close();
    if (it.downloads) fs.rmSync(it.downloads, {recursive: true, force: true});
  });
  return it;
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// The Set-Cookie lines of a fetch answer. Node 18's Headers has no
// getSetCookie(): there they come joined by ", ", which an Expires date
// also holds, so the join is cut only before a next cookie's "name=".
function setCookies(headers) {
  if (typeof headers.getSetCookie === 'function') return headers.getSetCookie();
  const joined = headers.get('set-cookie');
  return joined === null ? [] : joined.split(/, (?=[^;,=\s]+=)/);
}

// --- the site --------------------------------------------------------------

const TYPES = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm'};

// Serves the folder's files (and nothing else) on 127.0.0.1, port 0.
async function serve(folder = SITE) {
  for (const f of ['index.html', 'modeltest.js', 'modeltest.wasm'])
    assert.ok(fs.existsSync(path.join(folder, f)), `${folder}/${f} is missing (scripts/build-web.sh builds it)`);
  const names = new Set(fs.readdirSync(folder));
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname.slice(1)) || 'index.html';
    if (!names.has(name)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream'});
    fs.createReadStream(path.join(folder, name)).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r))};
}

// Firefox with no network: every request that is not the local site goes
// to a closed port, else it waits on its own start-up requests.
const FIREFOX_PREFS = {
  'network.proxy.type': 1,
  'network.proxy.http': '127.0.0.1',
  'network.proxy.http_port': 9,
  'network.proxy.ssl': '127.0.0.1',
  'network.proxy.ssl_port': 9,
  'network.proxy.no_proxies_on': '127.0.0.1,localhost',
  'network.proxy.allow_hijacking_localhost': false,
  'keyword.enabled': false,
};

// A headless browser, Chromium unless `kind` is 'firefox'. Options:
//   downloads     where Firefox saves downloads (Chromium's are set per page)
//   siteDataBlocked  the browser refuses the site its storage (Firefox:
//                 site data blocked; Chromium: cookies blocked)
// The browser's `kind` is kept on it as `modeltestKind`.
async function launch(kind = 'chromium', options = {}) {
  let browser;
  if (kind === 'firefox') {
    assert.ok(fs.existsSync(FIREFOX), `${FIREFOX} is missing (scripts/test-web.sh installs firefox-esr)`);
    const prefs = {...FIREFOX_PREFS};
    if (options.downloads)
      Object.assign(prefs, {'browser.download.dir': options.downloads, 'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true, 'browser.download.always_ask_before_handling_new_types': false});
    if (options.siteDataBlocked) prefs['network.cookie.cookieBehavior'] = 2;
    Object.assign(prefs, options.prefs);
    browser = await puppeteer.launch({browser: 'firefox', executablePath: FIREFOX, headless: true,
      extraPrefsFirefox: prefs, defaultViewport: {width: 1024, height: 768}});
  } else {
    assert.ok(fs.existsSync(CHROMIUM), `${CHROMIUM} is missing (scripts/test.sh installs chromium)`);
    const args = ['--window-size=1024,768'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    let userDataDir;
    if (options.siteDataBlocked) {
      // A profile whose content settings block every site's cookies (and
      // with them its storage).
      userDataDir = tempDir('modeltest-profile-');
      fs.mkdirSync(path.join(userDataDir, 'Default'));
      fs.writeFileSync(path.join(userDataDir, 'Default', 'Preferences'),
        JSON.stringify({profile: {default_content_setting_values: {cookies: 2}}}));
    }
    // options.home: the HOME it runs with (its certificate store,
    // ~/.pki/nssdb, is there); options.args: more of its arguments.
    args.push(...(options.args || []));
    const env = options.home ? {...process.env, HOME: options.home} : undefined;
    browser = await puppeteer.launch({executablePath: CHROMIUM, headless: true, args, userDataDir, env,
      defaultViewport: {width: 1024, height: 768}});
  }
  browser.modeltestKind = kind;
  return browser;
}

// --- the steps ---------------------------------------------------------------

// The answer rows of the question bank's right options, and a second
// student's: four of them wrong.
const RIGHT = [2, 3, 3, 2, 4, 2, 3, 4, 2, 2, 1, 3, 2, 3, 4, 3];
const WRONG_FOR_B = {0: 1, 4: 1, 8: 4, 15: 1};
const ANSWERS_B = RIGHT.map((o, i) => WRONG_FOR_B[i] ?? o);

function record(name, grade, trail) {
  return `"${name.padEnd(12)}",${grade},"${trail}"\r\n`;
}

// CP866 of the letters the runs type (the program's results are CP866).
function cp866(text) {
  const out = [];
  for (const ch of text) {
    const u = ch.codePointAt(0);
    if (u < 0x80) out.push(u);
    else if (u >= 0x410 && u <= 0x42f) out.push(0x80 + u - 0x410);
    else if (u >= 0x430 && u <= 0x43f) out.push(0xa0 + u - 0x430);
    else if (u >= 0x440 && u <= 0x44f) out.push(0xe0 + u - 0x440);
    else if (u === 0x401) out.push(0xf0);
    else if (u === 0x451) out.push(0xf1);
    else throw new Error(`no CP866 code for ${ch} in the tests' table`);
  }
  return Buffer.from(out);
}

// The built-in Russian layout by physical key: the KeyboardEvent.code of
// each letter, an oracle of its own (the program's table is in C++).
const RUSSIAN_CODES = {};
[...'ёйцукенгшщзхъфывапролджэячсмитьбю'].forEach((ch, i) => {
  RUSSIAN_CODES[ch] = ['Backquote', 'KeyQ', 'KeyW', 'KeyE', 'KeyR', 'KeyT', 'KeyY', 'KeyU', 'KeyI', 'KeyO', 'KeyP',
    'BracketLeft', 'BracketRight', 'KeyA', 'KeyS', 'KeyD', 'KeyF', 'KeyG', 'KeyH', 'KeyJ', 'KeyK', 'KeyL',
    'Semicolon', 'Quote', 'KeyZ', 'KeyX', 'KeyC', 'KeyV', 'KeyB', 'KeyN', 'KeyM', 'Comma', 'Period'][i];
});

// Puppeteer's key names and the script driver's.
const SCRIPT_KEY = {Enter: 'Enter', Space: 'Space', ArrowDown: 'Down', ArrowUp: 'Up', Backspace: 'Backspace'};
const PUPPETEER_KEY = {Enter: 'Enter', Space: 'Space', ArrowDown: 'ArrowDown', ArrowUp: 'ArrowUp', Backspace: 'Backspace'};

// A step is {script(): [lines], browser(run)}.
const step = {
  // The program waits for a key: the page's picture must be the script
  // driver's shot of this moment, pixel for pixel; `then` checks more.
  checkpoint: (name, then) => ({
    script: () => [`shot ${name}`],
    browser: async (run) => {
      await run.expectPicture(name);
      if (then) await then(run);
    },
  }),
  keys: (...names) => ({
    script: () => names.map((n) => `key ${SCRIPT_KEY[n]}`),
    browser: async (run) => {
      // WebDriver BiDi names the space bar by its character.
      for (const n of names) await run.page.keyboard.press(!run.cdp && n === 'Space' ? ' ' : PUPPETEER_KEY[n]);
    },
  }),
  // Letters as they must arrive (capitals, under the program's lock); the
  // page gets the small letters, `how`: 'insertText' (text with no key, as
  // an input method gives), 'keyText' (key events carrying the text), or
  // 'layout' (key codes of a US keyboard, the built-in layout on).
  type: (text, how) => ({
    script: () => [`type ${text}`],
    browser: async (run) => {
      const lower = text.toLowerCase();
      if (how === 'insertText') {
        if (run.cdp) await run.cdp.send('Input.insertText', {text: lower});
        else for (const ch of lower) await run.page.keyboard.sendCharacter(ch);
      } else if (how === 'keyText') {
        for (const ch of lower) {
          if (!run.cdp) {
            // WebDriver BiDi: a key that is one character types it.
            await run.page.keyboard.press(ch);
            continue;
          }
          await run.cdp.send('Input.dispatchKeyEvent', {type: 'keyDown', key: ch, text: ch, unmodifiedText: ch});
          await run.cdp.send('Input.dispatchKeyEvent', {type: 'keyUp', key: ch});
        }
      } else if (how === 'layout') {
        for (const ch of lower) {
          const code = RUSSIAN_CODES[ch];
          assert.ok(code, `no key for ${ch}`);
          await run.page.keyboard.press(code);
        }
      } else {
        throw new Error(`unknown way of typing ${how}`);
      }
    },
  }),
  answers: (options) => {
    const keys = [];
    for (const o of options) keys.push(...(o === 4 ? ['ArrowUp'] : Array(o - 1).fill('ArrowDown')), 'Enter');
    return step.keys(...keys);
  },
  // Time passes with no key (the script driver's clock; the page's next
  // checkpoint waits for its picture anyway).
  wait: (seconds) => ({script: () => [`wait ${seconds}`], browser: async () => {}}),
  // The built-in layout on or off, with F12; the page's title says which.
  layout: (which) => ({
    script: () => [],
    browser: async (run) => {
      const wanted = which === 'builtin' ? 'раскладка русская ЙЦУКЕН' : 'раскладка системная';
      if ((await run.page.title()).startsWith(`Зачёт: ${wanted}`)) return;
      await run.page.keyboard.press('F12');
      await run.page.waitForFunction((w) => document.title.startsWith(`Зачёт: ${w}`), {timeout: 10000}, wanted);
    },
  }),
};

// One student's turn, from the name entry to the next-student question.
function turn(student, name, how, answers, grade, checks = {}) {
  const steps = [
    step.checkpoint(`${student}-name`, checks.name),
    step.type(name, how),
    step.keys('Enter'),
    step.checkpoint(`${student}-rules`),
    step.keys('Space'),
    step.checkpoint(`${student}-word1`),
    step.keys('Enter'),
    step.checkpoint(`${student}-word2`),
    step.keys('Enter'),
    step.checkpoint(`${student}-test`, checks.test),
    step.answers(answers),
    step.wait(2.5),
  ];
  if (grade === 5) steps.push(step.checkpoint(`${student}-grade`), step.keys('Space'));
  steps.push(step.checkpoint(`${student}-trail`, checks.trail), step.type('Ю', 'keyText'),
    step.checkpoint(`${student}-next`));
  return steps;
}

// --- the script driver -------------------------------------------------------

function readPng(file) {
  const png = PNG.sync.read(fs.readFileSync(file));
  return {width: png.width, height: png.height, rgba: png.data};
}

// Runs the steps on the script driver: {status, zachet, shots: {name: picture}, trace: [lines]}.
// With {frames: true}, also the times on the program's virtual clock of
// each frame it showed ({at, digest}, digest as digest() makes it) and of
// each key it took (keysAt), in microseconds.
function runScriptDriver(steps, {frames = false} = {}) {
  assert.ok(fs.existsSync(SCRIPT_DRIVER), `${SCRIPT_DRIVER} is missing (the host build makes it)`);
  const work = tempDir('modeltest-script-');
  const script = steps.flatMap((s) => s.script()).join('\n') + '\n';
  fs.writeFileSync(path.join(work, 'steps.txt'), script);
  const args = ['steps.txt', '--shots', '.', '--trace', 'trace.txt'];
  if (frames) args.push('--frames', 'frames.txt');
  const r = childProcess.spawnSync(SCRIPT_DRIVER, args, {cwd: work, encoding: 'utf8', timeout: 60000});
  const shots = {};
  for (const f of fs.readdirSync(work))
    if (f.endsWith('.png')) shots[f.slice(0, -4)] = readPng(path.join(work, f));
  const read = (f) => (fs.existsSync(path.join(work, f)) ? fs.readFileSync(path.join(work, f)) : Buffer.alloc(0));
  const result = {status: r.status, stderr: r.stderr, zachet: read('zachet'), shots,
    trace: read('trace.txt').toString().split('\n').filter(Boolean)};
  if (frames) {
    result.frames = [];
    result.keysAt = [];
    for (const line of read('frames.txt').toString().split('\n').filter(Boolean)) {
      const [what, at, digest] = line.split(' ');
      if (what === 'key') result.keysAt.push(Number(at));
      else result.frames.push({at: Number(at), digest: Number(digest)});
    }
  }
  fs.rmSync(work, {recursive: true, force: true});
  return result;
}

// --- the page ------------------------------------------------------------------

// A picture as a short digest (FNV-1a over each pixel's red, green and blue),
// so that a page can be watched many times a second without sending it the
// whole picture each time.
function digest(picture) {
  if (picture.digest === undefined) {
    let x = 0x811c9dc5;
    const {rgba} = picture;
    for (let i = 0; i < rgba.length; i += 4)
      for (let c = 0; c < 3; ++c) x = Math.imul(x ^ rgba[i + c], 16777619) >>> 0;
    picture.digest = x;
  }
  return picture.digest;
}

// The same digest of the page's canvas, worked out in the page (-1 while a
// pixel is not opaque). Installed in the page before its scripts run, as the
// page's own function: one handed to page.evaluate runs, in Firefox, where
// every read of the pixels crosses a wrapper (eight times slower: six pages
// watched at once kept two cores busy).
function installCanvasDigest() {
  window.__modeltestCanvasDigest = function () {
    const canvas = document.getElementById('screen');
    if (!canvas) return -1;
    const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let x = 0x811c9dc5;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] !== 255) return -1;
      for (let c = 0; c < 3; ++c) x = Math.imul(x ^ d[i + c], 16777619) >>> 0;
    }
    return x;
  };
}

async function canvasDigest(page) {
  const got = await page.evaluate(() => window.__modeltestCanvasDigest && window.__modeltestCanvasDigest());
  if (typeof got === 'number') return got;
  // A page opened without it: installed now, for this document.
  await page.evaluate(installCanvasDigest);
  return page.evaluate(() => window.__modeltestCanvasDigest());
}

// The page's native canvas compared with a picture in the page itself:
// {differing, first: {x, y, got, want}} or null when they are equal.
async function compareCanvas(page, picture) {
  return page.evaluate((width, height, base64) => {
    const canvas = document.getElementById('screen');
    if (canvas.width !== width || canvas.height !== height)
      return {differing: -1, size: `${canvas.width}x${canvas.height}`};
    const got = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const want = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    let differing = 0, first = null;
    for (let p = 0; p < width * height; ++p) {
      const i = p * 4;
      if (got[i] !== want[i] || got[i + 1] !== want[i + 1] || got[i + 2] !== want[i + 2] || got[i + 3] !== 255) {
        if (!first) first = {x: p % width, y: Math.floor(p / width), got: [got[i], got[i + 1], got[i + 2], got[i + 3]],
          want: [want[i], want[i + 1], want[i + 2]]};
        ++differing;
      }
    }
    return differing ? {differing, first} : null;
  }, picture.width, picture.height, Buffer.from(picture.rgba).toString('base64'));
}

class Run {
  constructor(page, cdp, expected) {
    this.page = page;
    this.cdp = cdp;
    this.expected = expected;
    this.log = [];
  }

  // Waits until the page shows the script driver's shot `name`, by
  // digest; when it is late, says how the canvas differs from the shot.
  async expectPicture(name, timeoutMs = 30000, pollMs = 100) {
    const picture = this.expected.shots[name];
    assert.ok(picture, `the script driver took no shot ${name}`);
    const want = digest(picture);
    const started = Date.now();
    while (await canvasDigest(this.page) !== want) {
      if (Date.now() - started > timeoutMs) {
        const last = await compareCanvas(this.page, picture);
        if (!last) return;
        assert.fail(`checkpoint ${name}: the canvas differs from the script driver's shot: ${JSON.stringify(last)}`);
      }
      await new Promise((r) => setTimeout(r, pollMs));
    }
  }
}

// A fresh page at the site: {page, cdp, errors}, its downloads going to
// `downloads` (Firefox: where its launch said; it has no CDP, cdp is null);
// `prepare(page)`, when given, runs before the page is loaded (a phone's
// viewport).
async function openPage(browser, url, downloads, beforeLoad, prepare) {
  const page = await browser.newPage();
  let cdp = null;
  if (browser.modeltestKind !== 'firefox') {
    cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads, eventsEnabled: true});
  }
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  // Counts the page's timers, so a test can see how often a waiting
  // program wakes.
  await page.evaluateOnNewDocument(() => {
    const setTimer = window.setTimeout;
    window.__timersSet = 0;
    window.setTimeout = function (...args) {
      ++window.__timersSet;
      return setTimer.apply(this, args);
    };
  });
  await page.evaluateOnNewDocument(installCanvasDigest);
  if (beforeLoad) await page.evaluateOnNewDocument(beforeLoad.fn, ...beforeLoad.args);
  if (prepare) await prepare(page);
  await page.goto(url, {waitUntil: 'load'});
  return {page, cdp, errors};
}

// Clicks a download link and returns the file's bytes. Chromium writes
// file.crdownload, Firefox file.part, until the file is whole; but Firefox
// first makes the file itself empty, as a place held, and only then its
// .part: an empty file with no .part beside it is whole only once its
// .part has been seen and gone, or when it stays so to the end of the wait
// (a download of nothing).
async function download(page, selector, downloads, fileName) {
  const file = path.join(downloads, fileName);
  const partial = [file + '.crdownload', file + '.part'];
  fs.rmSync(file, {force: true});
  await page.click(selector);
  let sawPart = false;
  for (let i = 0; i < 400; ++i) {
    const writing = partial.some((p) => fs.existsSync(p));
    sawPart ||= writing;
    if (!writing && fs.existsSync(file) && (sawPart || fs.statSync(file).size > 0)) return fs.readFileSync(file);
    await new Promise((r) => setTimeout(r, 25));
  }
  if (fs.existsSync(file) && !partial.some((p) => fs.existsSync(p))) return fs.readFileSync(file);
  assert.fail(`no ${fileName} was downloaded from ${selector}`);
}

// While nothing happens: the renderer's main-thread time per wall second
// in %, and the page's timers set per second (each a wake of the program).
async function idle(page, cdp, seconds) {
  await cdp.send('Performance.enable');
  const task = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const timers = () => page.evaluate(() => window.__timersSet);
  const before = await task(), timersBefore = await timers();
  const t0 = Date.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const used = (await task()) - before, set = (await timers()) - timersBefore;
  const wall = (Date.now() - t0) / 1000;
  return {cpuPercent: (100 * used) / wall, wakesPerSecond: set / wall};
}

module.exports = {
  ANSWERS_B, BROWSERS, RIGHT, RUSSIAN_CODES, Run, SITE, cp866, digest, download, eachBrowser, idle, installCanvasDigest, launch, openPage,
  record, runScriptDriver, serve,
  setCookies, step, suiteBrowser, tempDir, turn,
};
