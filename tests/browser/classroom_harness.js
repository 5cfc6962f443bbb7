// What the classroom's browser tests share: modeltest-classroom started in a
// folder of its own on 127.0.0.1, its zachet and journal read back, the
// students (a name, the 16 options) with the script driver's run of the same
// turn as the oracle, and a turn taken in a real page of headless Chromium
// or Firefox, each page in a browser context of its own, as each PC of a
// class has its own browser storage; every class test runs in each browser
// of MODELTEST_BROWSERS.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const {randomUUID} = require('node:crypto');
const fs = require('node:fs');
const {after, before} = require('node:test');
const os = require('node:os');
const path = require('node:path');
const h = require('./harness');

const ROOT = path.resolve(__dirname, '../..');
const SERVER = process.env.MODELTEST_CLASSROOM || path.join(ROOT, 'build/src/classroom/modeltest-classroom');
const TEACHER_CODE = 'CLASS-TEST-7';
const RECORD_BYTES = 37;

// Pages taking the test at once: a turn mostly waits (the tune, the
// pictures), so a few pages a core; never more than the class.
function parallelPages(students) {
  const wanted = Number(process.env.MODELTEST_PARALLEL_PAGES) || 3 * os.availableParallelism();
  return Math.max(1, Math.min(students, wanted));
}

// --- the server --------------------------------------------------------------

class Server {
  // Starts the server in `dir`; `port` 0 picks a free one; `site` the
  // browser version's folder; `args` and `env` more of the command line
  // and the environment.
  static async start(dir, {port = 0, resume = false, site = h.SITE, args = [], env = {}, group = Server.running} = {}) {
    assert.ok(fs.existsSync(SERVER), `${SERVER} is missing (the host build makes it)`);
    const line = ['--listen', '127.0.0.1', '--port', String(port), '--site', site, ...args];
    if (resume) line.push('--resume');
    const child = childProcess.spawn(SERVER, line, {
      cwd: dir, env: {...process.env, MODELTEST_TEACHER_CODE: TEACHER_CODE, ...env}, stdio: ['ignore', 'pipe', 'pipe'],
    });
    const server = new Server(dir, child, group);
    group.add(server);
    server.port = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the server printed no address: ${server.output}`)), 20000);
      child.stdout.on('data', (d) => {
        server.output += d;
        const m = /http:\/\/127\.0\.0\.1:([0-9]+)\/teacher/.exec(server.output);
        if (m) {
          clearTimeout(timer);
          resolve(Number(m[1]));
        }
      });
      child.on('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`the server ended (${code}): ${server.output}`));
      });
    });
    return server;
  }

  constructor(dir, child, group) {
    this.dir = dir;
    this.child = child;
    this.output = '';
    child.stderr.on('data', (d) => { this.output += d; });
    this.ended = new Promise((resolve) => child.on('exit', (code, signal) => {
      group.delete(this);
      resolve({code, signal});
    }));
  }

  // Every server a test started and has not stopped, for its after hook:
  // a test that fails half-way must not leave one running.
  static async stopAll(group = Server.running) {
    await Promise.all([...group].map((s) => s.stop('SIGKILL')));
  }

  get url() { return `http://127.0.0.1:${this.port}/`; }

  // Ends it by its process id: SIGKILL for a crash, SIGTERM for Ctrl+C.
  async stop(signal = 'SIGTERM') {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill(signal);
    return this.ended;
  }

  zachet() { return readZachet(this.dir); }
  journal() { return readJournal(this.dir); }
}

Server.running = new Set();

// The servers of one browser's tests, so that its after hook stops its own
// while the other browser's tests go on.
class Servers {
  constructor() { this.running = new Set(); }
  start(dir, options = {}) { return Server.start(dir, {...options, group: this.running}); }
  stopAll() { return Server.stopAll(this.running); }
}

// What one browser's class tests share: the browser, launched before them,
// and the servers and folders they make, stopped and removed after them
// (also when a test fails half-way). Made inside the browser's suite.
// `options` as h.launch takes them; with `downloads: true`, the suite's
// downloads go to a folder of its own (this.downloads).
class BrowserSuite {
  constructor(kind, options = {}) {
    this.servers = new Servers();
    this.browser = null;
    this.dirs = [];
    this.downloads = options.downloads ? this.folder('modeltest-downloads-') : null;
    before(async () => { this.browser = await h.launch(kind, {...options, downloads: this.downloads || undefined}); });
    after(async () => {
      if (this.browser) await this.browser.close();
      await this.servers.stopAll();
      for (const d of this.dirs) fs.rmSync(d, {recursive: true, force: true});
    });
  }

  // A new folder, removed after the suite.
  folder(prefix) {
    const dir = h.tempDir(prefix);
    this.dirs.push(dir);
    return dir;
  }
}

// The class tests of `body(kind)` once for each browser (harness.js): each
// test with servers, folders and browser contexts of its own, so that a
// browser's tests run as many at once as the browsers do.
function eachBrowser(body, {together = true} = {}) {
  h.eachBrowser(body, {together, testsAtOnce: together ? h.BROWSERS.length : 1});
}

function readZachet(dir) {
  const file = path.join(dir, 'zachet');
  return fs.existsSync(file) ? fs.readFileSync(file) : Buffer.alloc(0);
}

function records(bytes) {
  assert.equal(bytes.length % RECORD_BYTES, 0, `zachet of ${bytes.length} bytes is not whole records`);
  const out = [];
  for (let at = 0; at < bytes.length; at += RECORD_BYTES) out.push(bytes.subarray(at, at + RECORD_BYTES));
  return out;
}

// zachet.journal, one line a record: {seq, id, time, focusLost, rows}.
function readJournal(dir) {
  const file = path.join(dir, 'zachet.journal');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => {
    const [seq, id, time, focus, rows] = line.split(' ');
    return {seq: Number(seq), id, time, focusLost: Number(focus), rows: [...rows].map(Number)};
  });
}

// --- the students ---------------------------------------------------------------

// A turn up to the trail: the record is stored then, before the teacher's key.
// A mark of 5 has its picture first, which waits for a key.
function turnToTrail(student, grade) {
  const steps = h.turn('s', student.name, 'insertText', student.answers, grade);
  return steps.slice(0, steps.findIndex((s) => s.script()[0] === 'shot s-trail') + 1);
}

// The script driver's run of the student's turn: the record the program
// makes (the oracle for the server's grading) and its shots.
function expectFor(student) {
  // Not knowing the mark yet: a 5's record comes after its picture.
  let run = h.runScriptDriver(turnToTrail(student, 4));
  if (run.zachet.length === 0 || run.zachet[15] === 0x35) run = h.runScriptDriver(turnToTrail(student, 5));
  assert.equal(run.zachet.length, RECORD_BYTES, `the script driver made no record for ${student.name}: ${run.stderr}`);
  const grade = Number(String.fromCharCode(run.zachet[15]));
  const trail = run.zachet.subarray(18, 34).toString('latin1');
  assert.ok(run.shots['s-trail'] !== undefined, `the turn of ${student.name} does not reach the trail: ${run.stderr}`);
  return {record: run.zachet, grade, trail, shots: run.shots};
}

// --- a class of 30 -------------------------------------------------------------

// Names of 1 to 12 characters: Cyrillic, Latin, with blanks and hyphens.
const CLASS_NAMES = [
  'ИВАНОВ', 'ПЕТРОВА АННА', 'SMITH J', 'Ё', 'ЩЕРБАКОВА', 'O NEIL', 'ЛИ', 'КУЗНЕЦОВ-ИВ', 'ANNA MARIA',
  'ЁЛКИН П', 'СОКОЛОВА', 'X', 'ЖУКОВ А Б', 'MILLER', 'ЭЙЗЕНШТЕЙН', 'ФЁДОРОВ', 'ЮЛИЯ', 'ЧЕН ВЭЙ',
  'ABCDEFGHIJKL', 'ЯКОВЛЕВА Е', 'ОРЛОВ', 'ТИХОНОВА', 'KIM', 'ЦОЙ В', 'ГРИШИН', 'ШАРОВА', 'ZHANG WEI',
  'МАКСИМОВ', 'БЕЛОВА Т', 'ДЬЯЧКОВ',
];
const WRONG = {2: 1, 3: 4, 4: 1, 1: 4};  // a wrong option for each right one

// Deterministic answers: student i gets a growing number of wrong answers
// (so every mark from 2 to 5 occurs), at places and options a small
// generator picks.
function classAnswers(i) {
  let seed = 0x9e3779b9 ^ (i * 7919);
  const random = () => {
    seed = (Math.imul(seed ^ (seed >>> 15), 0x2c1b3c6d) + 0x6d2b79f5) >>> 0;
    return seed / 2 ** 32;
  };
  const answers = [...h.RIGHT];
  const wrongCount = Math.floor((i * 16) / CLASS_NAMES.length);
  const places = [...Array(16).keys()].sort(() => random() - 0.5).slice(0, wrongCount);
  for (const q of places) {
    const choices = [1, 2, 3, 4].filter((o) => o !== h.RIGHT[q]);
    answers[q] = random() < 0.5 ? WRONG[h.RIGHT[q]] : choices[Math.floor(random() * 3)];
  }
  return answers;
}

// The 30 students, {name, answers}.
function classOf30() {
  return CLASS_NAMES.map((name, i) => ({name, answers: classAnswers(i)}));
}

// --- a page -------------------------------------------------------------------

// The watched run of one page, with more time for a picture (30 pages share
// the machine) and a slower look at the canvas.
class ClassRun extends h.Run {
  expectPicture(name, timeoutMs = 60000) {
    return super.expectPicture(name, timeoutMs, 150);
  }
}

// A page in a browser context of its own. In Firefox each is a window of
// its own (a tab behind another is hidden, and its timers slowed), and the
// page is kept believing it has the focus whatever window has it last, as
// Chromium's headless pages all do: there every PC of a class is one
// window, here they share one browser.
async function newPage(browser) {
  const context = await browser.createBrowserContext();
  if (browser.modeltestKind !== 'firefox') {
    const page = await context.newPage();
    await page.evaluateOnNewDocument(h.installCanvasDigest);
    return {context, page};
  }
  await context.userContext.createBrowsingContext('window');
  const [page] = await context.pages();
  await page.evaluateOnNewDocument(h.installCanvasDigest);
  await page.evaluateOnNewDocument(() => {
    Document.prototype.hasFocus = () => !document.hidden;
    window.addEventListener('blur', (e) => { if (e.target === window) e.stopImmediatePropagation(); }, true);
  });
  return {context, page};
}

// A student's PC: a browser context of its own with one page at the
// server's address; the results it sent ({id, status}) are noted as they
// go, by the page's own calls (the same in every browser; WebDriver BiDi
// gives no request bodies). `cdp` is null in Firefox.
async function openStudentPage(browser, url) {
  const {context, page} = await newPage(browser);
  const cdp = browser.modeltestKind === 'firefox' ? null : await page.createCDPSession();
  const sent = [];      // identities in the bodies of POST /api/results
  const answered = [];  // {id, status} of the server's answers
  const failed = [];    // sends that met no server
  const errors = [];
  await page.exposeFunction('__modeltestNoteResult', (what, id, detail) => {
    if (what === 'sent') sent.push(id);
    else if (what === 'answered') answered.push({id, status: detail});
    else failed.push(detail);
  });
  await page.evaluateOnNewDocument(() => {
    const realFetch = window.fetch;
    window.fetch = async function (input, init, ...rest) {
      // The page names it relative to its own address (/ or /k/CODE/).
      const url = new URL(String(input), location.href);
      if (!(init && init.method === 'POST' && url.pathname.endsWith('/api/results')))
        return realFetch.call(this, input, init, ...rest);
      const note = window.__modeltestNoteResult;
      const {id} = JSON.parse(init.body);
      note('sent', id);
      try {
        const res = await realFetch.call(this, input, init, ...rest);
        note('answered', id, res.status);
        return res;
      } catch (e) {
        note('failed', id, String(e));
        throw e;
      }
    };
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url, {waitUntil: 'load'});
  return {context, page, cdp, sent, answered, failed, errors};
}

// The page's sends of results refused, as if no server were there, until
// the function returned lets them through.
async function blockResults(pc) {
  let blocked = true;
  await pc.page.setRequestInterception(true);
  pc.page.on('request', (r) => {
    if (r.isInterceptResolutionHandled()) return;
    if (blocked && r.url().endsWith('/api/results')) r.abort('connectionrefused');
    else r.continue();
  });
  return () => { blocked = false; };
}

// Takes the test in the page up to the trail; `during` runs on the test
// screen, before the answers.
async function takeTest(pc, student, expected, during) {
  const run = new ClassRun(pc.page, pc.cdp, expected);
  for (const s of turnToTrail(student, expected.grade)) {
    await s.browser(run);
    if (during && s.script()[0] === 'shot s-test') await during(pc);
  }
}

async function until(what, check, timeoutMs = 60000) {
  const started = Date.now();
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() - started > timeoutMs) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// Waits until `check(...args)`, run in the page, is true, asking every
// 200 ms. For the teacher's page: its policy forbids eval, and puppeteer's
// waitForFunction makes its check with Function() inside the page; a
// function handed to page.evaluate needs none.
function pageUntil(page, what, check, args = [], timeoutMs = 30000) {
  return until(what, () => page.evaluate(check, ...args), timeoutMs);
}

// Waits until the server has acknowledged a result of the page, and the
// page's outbox is empty.
async function acknowledged(pc, timeoutMs = 60000) {
  await until('the acknowledgement', async () => pc.answered.some((a) => a.status === 200) &&
    (await pc.page.evaluate(() => document.documentElement.dataset.classroomPending)) === '0', timeoutMs);
}

// --- a student's page's calls, made as the page makes them -----------------------

// A page's hello: {page, run}, the page's identity and the class's run.
async function hello(server) {
  const page = randomUUID();
  const res = await fetch(server.url + 'api/hello', {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({page})});
  const body = await res.text();
  assert.equal(res.status, 200, body);
  return {page, run: JSON.parse(body).run};
}

// A student's result (`rows`: the 16 options), sent as the page sends it.
async function sendResult(server, name, rows, seen = null) {
  const {run} = seen || await hello(server);
  const res = await fetch(server.url + 'api/results', {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({id: randomUUID(), run, name, rows, focusLost: 0})});
  assert.equal(res.status, 200, await res.text());
}

// How far the page of `seen` (a hello's answer) is, as the page says it.
async function sendProgress(server, seen, name, question, finished = false) {
  const res = await fetch(server.url + 'api/progress', {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({run: seen.run, page: seen.page, name, question, finished})});
  assert.equal(res.status, 204, await res.text());
}

// --- the teacher's page -------------------------------------------------------

// How many times, as the teacher's page says it: "1 раз", "3 раза", "12 раз".
function times(n) {
  const few = n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 12 && n % 100 <= 14);
  return `${n} ${few ? 'раза' : 'раз'}`;
}

// Logs in with the code and waits until the page shows `finished` results:
// {page, started, finished, roster: [[cells]], questions: [[cells]]} as a
// user reads them.
async function teacherPage(browser, url, finished) {
  const {page} = await newPage(browser);
  await page.goto(url + 'teacher', {waitUntil: 'load'});
  await page.type('#code', TEACHER_CODE);
  await page.click('#login button[type=submit]');
  await pageUntil(page, `the teacher's page showing ${finished} finished`, (n) =>
    document.getElementById('finished').textContent === String(n) &&
    document.querySelectorAll('#roster tbody tr').length === n, [finished]);
  return readTeacherPage(page);
}

async function readTeacherPage(page) {
  return page.evaluate(() => {
    const cells = (sel) => [...document.querySelectorAll(sel)].map((tr) => [...tr.cells].map((td) => td.innerText));
    return {
      shown: !document.getElementById('class').hidden,
      started: document.getElementById('started').innerText,
      finished: document.getElementById('finished').innerText,
      roster: cells('#roster tbody tr'),
      questions: cells('#questions tbody tr'),
    };
  }).then((seen) => ({page, ...seen}));
}

// CP866 bytes of a record's name, as the teacher's page shows it.
function nameOf(record) {
  return decodeCp866(record.subarray(1, 13)).replace(/ +$/, '');
}

function decodeCp866(bytes) {
  let s = '';
  for (const b of bytes) {
    if (b < 0x80) s += String.fromCharCode(b);
    else if (b < 0xb0) s += String.fromCharCode(0x410 + b - 0x80);
    else if (b >= 0xe0 && b < 0xf0) s += String.fromCharCode(0x440 + b - 0xe0);
    else if (b === 0xf0) s += 'Ё';
    else if (b === 0xf1) s += 'ё';
    else throw new Error(`no letter for CP866 ${b} in the tests' table`);
  }
  return s;
}

// Runs `work(item, i)` for every item, `limit` at a time.
async function pool(items, limit, work) {
  const results = new Array(items.length);
  let next = 0;
  await Promise.all(Array.from({length: Math.min(limit, items.length)}, async () => {
    while (next < items.length) {
      const i = next++;
      results[i] = await work(items[i], i);
    }
  }));
  return results;
}

// CPU seconds used so far by the browser's processes (each renderer is one).
function browserCpuSeconds(browser) {
  const root = browser.process()?.pid;
  if (!root) return NaN;
  const out = childProcess.execFileSync('ps', ['-e', '-o', 'pid=,ppid=,times='], {encoding: 'utf8'});
  const rows = out.trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
  const inTree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of rows) if (inTree.has(ppid) && !inTree.has(pid)) { inTree.add(pid); grew = true; }
  }
  return rows.filter(([pid]) => inTree.has(pid)).reduce((n, r) => n + r[2], 0);
}

module.exports = {
  BrowserSuite, RECORD_BYTES, Server, Servers, TEACHER_CODE, acknowledged, browserCpuSeconds, classOf30, decodeCp866, eachBrowser, expectFor,
  blockResults, hello, nameOf, newPage, openStudentPage, pageUntil, parallelPages, pool, readTeacherPage, records,
  sendProgress, sendResult, takeTest, teacherPage, times, until,
};
