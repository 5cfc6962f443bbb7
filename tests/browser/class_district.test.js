// A district's class: 30 students, each in a page of a browser context of
// its own, take the test through HAProxy (docs/haproxy.cfg) to three
// servers on one PostgreSQL. In the middle of the class the server the
// pages reached is killed with SIGKILL, and later PostgreSQL is stopped
// with a fast shutdown and started again; the pages send again by their
// own logic. Every page's result must be acknowledged, and the zachet and
// the teacher's page of each living server, read directly and through
// HAProxy, must hold the 30 records exactly once, as the script driver
// makes them.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, test} = require('node:test');
const h = require('./harness');
const c = require('./classroom_harness');
const d = require('./district_harness');

// The pages start this far apart, so that the results come in over a
// while and the faults fall among them even when the whole class takes the
// test at once.
const STAGGER_MS = 600;
const KILL_AT = 10;           // results in when the server is killed
const DATABASE_STOP_AT = 20;  // and when the database is stopped

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const hex = (b) => b.toString('hex');

// The sends of every page noted so far, to count those after a moment.
function sendsNow(pcs) {
  return pcs.map((pc) => ({answered: pc.answered.length, failed: pc.failed.length}));
}

// Sends since `mark` that were not acknowledged: refused (not 200) or with
// no answer at all.
function refusedSince(pcs, mark) {
  return pcs.reduce((n, pc, i) => n + pc.failed.length - mark[i].failed +
    pc.answered.slice(mark[i].answered).filter((a) => a.status !== 200).length, 0);
}

// [name, mark, trail] of each record, as the teacher's roster shows them.
function rosterOf(records) {
  return records.map((r) => [c.nameOf(r), String.fromCharCode(r[15]), r.subarray(18, 34).toString('latin1')]);
}

c.eachBrowser((kind) => {
  const servers = new c.Servers();
  const students = c.classOf30();
  let browser, db, starting, proxy, dir, expected, rooms;
  const relays = [];
  before(async () => {
    // The cluster is made while the script driver runs the 30 turns.
    starting = d.Database.start();
    starting.catch(() => {});
    expected = students.map(c.expectFor);
    dir = h.tempDir('modeltest-district-');
    db = await starting;
    rooms = await Promise.all([1, 2, 3].map((n) => {
      const room = path.join(dir, `room${n}`);
      fs.mkdirSync(room);
      return servers.start(room, {args: ['--database', db.uri, '--trusted-proxy', d.PROXY_SOURCE], env: db.serverEnv});
    }));
    proxy = await d.Haproxy.start(dir, rooms.map((r) => r.port));
    browser = await h.launch(kind);
  });
  after(async () => {
    if (browser) await browser.close();
    await Promise.all(relays.map((r) => r.close()));
    if (proxy) await proxy.stop();
    await servers.stopAll();
    if (starting) await (await starting.catch(() => null))?.stop();
    if (dir) fs.rmSync(dir, {recursive: true, force: true});
  });

  test('30 pages through HAProxy to three servers on one database, a server killed and the database ' +
       'restarted: every result once on every server', async () => {
    const parallel = c.parallelPages(students.length);
    const started = Date.now();
    // Each page on a PC of its own address, as HAProxy and the servers
    // would see a computer room.
    for (let n = 1; n <= students.length; ++n) relays.push(await d.pcRelay(proxy.port, n));
    const pcs = await c.pool(students, parallel, (s, i) => c.openStudentPage(browser, relays[i].url));

    // HAProxy keeps each PC with one server; the one killed is the one
    // that took most of the class's hellos.
    const sessions = await Promise.all(rooms.map((r) => d.teacherSession(r.url)));
    const startedOn = await c.until('every page\'s hello', async () => {
      const counts = await Promise.all(sessions.map(async (s) => (await s.json('teacher/class')).started));
      return counts.reduce((a, b) => a + b, 0) >= students.length && counts;
    });
    const victim = startedOn.indexOf(Math.max(...startedOn));
    const survivor = sessions[(victim + 1) % rooms.length];
    const inClass = async () => {
      const z = await survivor.get('teacher/zachet');
      return z.status === 200 ? c.records(z.body).length : -1;
    };

    const faults = (async () => {
      await c.until(`${KILL_AT} results in`, async () => (await inClass()) >= KILL_AT, 300000);
      const killedWith = await inClass();
      const down = await rooms[victim].stop('SIGKILL');
      assert.equal(down.signal, 'SIGKILL');
      const killed = sendsNow(pcs);

      await c.until(`${DATABASE_STOP_AT} results in`, async () => (await inClass()) >= DATABASE_STOP_AT, 300000);
      const stoppedWith = await inClass();
      const refusedAfterKill = refusedSince(pcs, killed);
      await db.ctl('stop', '-m', 'fast');
      const stopped = sendsNow(pcs);
      // Away until a page has met it (or every result was in before).
      await c.until('a send while the database is down', async () => refusedSince(pcs, stopped) > 0 ||
        pcs.every((pc) => pc.answered.some((a) => a.status === 200)), 300000);
      const refusedWhileStopped = refusedSince(pcs, stopped);
      await db.ctl('start');
      return {killedWith, stoppedWith, refusedAfterKill, refusedWhileStopped};
    })();
    const turns = c.pool(students, parallel, async (s, i) => {
      const wait = started + i * STAGGER_MS - Date.now();
      if (wait > 0) await sleep(wait);
      await c.takeTest(pcs[i], s, expected[i]);
    });
    const [fault] = await Promise.all([faults, turns]);
    await Promise.all(pcs.map((pc) => c.acknowledged(pc, 120000)));
    const wall = (Date.now() - started) / 1000;
    console.log(`${kind}: 30 students, ${parallel} pages at once, ${wall.toFixed(1)} s; server ${victim + 1} killed ` +
      `with ${fault.killedWith} results in (then ${fault.refusedAfterKill} sends refused or lost), the database ` +
      `stopped with ${fault.stoppedWith} in (${fault.refusedWhileStopped} sends refused while it was down)`);
    assert.ok(fault.killedWith < students.length, 'the server was killed before the last result');
    assert.ok(fault.stoppedWith < students.length, 'the database was stopped before the last result');
    assert.ok(fault.refusedWhileStopped > 0, 'some page sent while the database was down');
    for (const [i, pc] of pcs.entries()) {
      assert.equal(new Set(pc.sent).size, 1, `${students[i].name}: results sent ${JSON.stringify(pc.sent)}`);
      assert.deepEqual(pc.errors, [], students[i].name);
    }

    // Each living server's and HAProxy's zachet (the database's, in the
    // order the results committed), and the teacher's page as the teacher
    // reads it there, newest at the top.
    const wanted = expected.map((e) => hex(e.record)).sort();
    const places = rooms.filter((_, i) => i !== victim).map((r, n) => [`server ${n + 1} of the living`, r.url]);
    let order = null;
    for (const [where, url] of [...places, ['HAProxy', proxy.url]]) {
      const zachet = await (await d.teacherSession(url)).get('teacher/zachet');
      assert.equal(zachet.status, 200, where);
      const records = c.records(zachet.body);
      assert.deepEqual(records.map(hex).sort(), wanted, `${where}: the zachet holds each result once`);
      if (order) assert.deepEqual(records.map(hex), order, `${where}: the same order as the others'`);
      order = records.map(hex);
      const teacher = await c.teacherPage(browser, url, students.length);
      assert.deepEqual(teacher.roster.map((r) => r.slice(0, 3)), rosterOf(records).reverse(), `${where}: the roster`);
      await teacher.page.browserContext().close();
    }
    await Promise.all(pcs.map((pc) => pc.context.close()));
  });
}, {together: false});
