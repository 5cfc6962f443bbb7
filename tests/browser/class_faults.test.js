// Faults during a class, through real pages: the server killed in the middle
// and started again with --resume, a page off the network for a while, a
// page reloaded after its turn. Every result must be written exactly once.
'use strict';

const assert = require('node:assert/strict');
const {before, test} = require('node:test');
const h = require('./harness');
const c = require('./classroom_harness');

const STUDENTS = [
  {name: 'АНДРЕЕВ', answers: h.RIGHT},
  {name: 'BORISOVA', answers: h.ANSWERS_B},
  {name: 'ВАСИН К', answers: h.RIGHT.map((o, q) => (q < 6 ? (o % 4) + 1 : o))},
  {name: 'ГЕРАСИМОВА', answers: h.RIGHT.map((o, q) => (q % 2 ? (o % 4) + 1 : o))},
  {name: 'DENISOV', answers: h.RIGHT.map((o, q) => (q === 3 ? (o % 4) + 1 : o))},
  {name: 'ЕГОРОВА Л', answers: h.RIGHT.map((o) => (o % 4) + 1)},
];

c.eachBrowser((kind) => {
  const suite = new c.BrowserSuite(kind);
  let expected;
  before(() => { expected = STUDENTS.map(c.expectFor); });

  function newServer() {
    return suite.servers.start(suite.folder('modeltest-class-'));
  }

  // The records of zachet, each the one the program makes for its student,
  // each student exactly once.
  function assertEachOnce(server, which) {
    const records = c.records(server.zachet());
    const wanted = which.map((i) => expected[i].record);
    const key = (b) => b.toString('hex');
    assert.deepEqual(records.map(key).sort(), wanted.map(key).sort(), 'zachet holds each result once');
    const ids = server.journal().map((l) => l.id);
    assert.equal(new Set(ids).size, ids.length, 'no identity twice in the journal');
    assert.equal(ids.length, records.length);
  }

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  test('the server killed in the middle of the class and resumed: every result once', async () => {
    let server = await newServer();
    const port = server.port;
    const pcs = await Promise.all(STUDENTS.map(() => c.openStudentPage(suite.browser, server.url)));
    // The students start a little apart, so that some finish while the
    // server is down.
    const turns = STUDENTS.map(async (s, i) => {
      await sleep(i * 2500);
      await c.takeTest(pcs[i], s, expected[i]);
    });
    await c.until('the first results', async () => server.zachet().length >= 2 * c.RECORD_BYTES, 90000);
    const down = await server.stop('SIGKILL');
    assert.equal(down.signal, 'SIGKILL');
    const before = c.records(server.zachet()).length;
    // Down until two sends have met no server (a page's and its next try,
    // or two pages'), however slow the pages are.
    const failedSends = () => pcs.reduce((n, pc) => n + pc.failed.length, 0);
    await c.until('two sends that met no server', async () => failedSends() >= 2, 90000);
    server = await suite.servers.start(server.dir, {port, resume: true});
    await Promise.all(turns);
    await Promise.all(pcs.map((pc) => c.acknowledged(pc, 90000)));
    assertEachOnce(server, STUDENTS.map((_, i) => i));
    const refused = pcs.reduce((n, pc) => n + pc.failed.length, 0);
    console.log(`killed with ${before} of ${STUDENTS.length} results in; ${refused} sends met no server`);
    assert.ok(before < STUDENTS.length, 'the kill came before the last result');
    assert.ok(refused > 0, 'some page sent while the server was down');
    for (const pc of pcs) assert.equal(new Set(pc.sent).size, 1, 'one identity per page');
    await server.stop();
    await Promise.all(pcs.map((pc) => pc.context.close()));
  });

  // A page's turn cut off from the server from the test screen on, and a
  // reload after the record: the result reaches the server once, when the
  // way is open again, and never again after. `cut`: 'offline' (the page's
  // network gone), 'results' (the sends fail, the page's files still load,
  // as when the server is restarted just before a reload) or 'busy' (the
  // server answers each send "too many, wait": 429 with Retry-After).
  const PAGE_CASES = [
    {title: 'a page off the network sends its result when it is back', cut: 'offline', reload: false},
    {title: 'a page whose sends fail for a while sends its result when they get through', cut: 'results', reload: false},
    {title: 'a page reloaded after its turn does not send again', cut: null, reload: true},
    {title: 'a page reloaded before its result got through sends it once', cut: 'results', reload: true},
    {title: 'a page told to wait keeps its result and sends it when let', cut: 'busy', reload: false},
  ];

  async function cutOff(pc, cut) {
    if (cut === 'offline') return pc.page.setOfflineMode(true);
    pc.blocked = true;
    await pc.page.setRequestInterception(true);
    pc.page.on('request', (r) => {
      if (r.isInterceptResolutionHandled()) return;
      if (!pc.blocked || !r.url().endsWith('/api/results')) r.continue();
      else if (cut === 'busy')
        r.respond({status: 429, headers: {'Retry-After': '1'}, contentType: 'text/plain', body: 'too many results\n'});
      else r.abort('connectionrefused');
    });
  }

  async function reconnect(pc, cut) {
    if (cut === 'offline') return pc.page.setOfflineMode(false);
    pc.blocked = false;
  }

  PAGE_CASES.forEach(({title, cut, reload}, n) => {
    // Firefox's offline switch is not reachable over WebDriver BiDi.
    const skip = cut === 'offline' && kind === 'firefox' ? 'no offline switch in Firefox over WebDriver BiDi' : false;
    test(title, {skip}, async () => {
      const server = await newServer();
      const i = n + 1;
      const pc = await c.openStudentPage(suite.browser, server.url);
      await c.takeTest(pc, STUDENTS[i], expected[i], cut ? (p) => cutOff(p, cut) : undefined);
      if (cut) {
        // The sends that did not get through: met no server, or told to wait.
        const refused = () => (cut === 'busy' ? pc.answered.filter((a) => a.status === 429) : pc.failed).length;
        const pending = () => pc.page.evaluate(() => document.documentElement.dataset.classroomPending);
        await c.until('the result waiting in the page', async () => (await pending()) === '1' && refused() > 0);
        // The page's next try, after its pause, fails too.
        const failedBefore = refused();
        await c.until('the page trying again', async () => refused() > failedBefore, 30000);
        assert.equal(await pending(), '1', 'the result still waits in the page');
        assert.equal(server.zachet().length, 0, 'nothing reached the server while the page was cut off');
      } else {
        await c.acknowledged(pc);
      }
      const sentBefore = pc.sent.length;
      if (reload) {
        // Leaving asks while the result has not got through, and only then;
        // the student leaves.
        const asked = [];
        const leave = (d) => {
          if (d.type() !== 'beforeunload') return;
          asked.push(d.type());
          d.accept().catch(() => {});
        };
        pc.page.on('dialog', leave);
        await pc.page.reload({waitUntil: 'load'});
        pc.page.off('dialog', leave);
        assert.equal(asked.length, cut ? 1 : 0, cut ? 'leaving with the result not yet sent asks'
          : 'leaving with the result acknowledged does not ask');
        if (!cut) {
          // The reloaded page reads its outbox as it loads and sends only
          // what it finds there: nothing, and so nothing ever after.
          assert.equal(await pc.page.evaluate(() => document.documentElement.dataset.classroomPending), '0',
            'the reloaded page holds the acknowledged result to send again');
          assert.equal(pc.sent.length, sentBefore, 'the reloaded page sent the acknowledged result again');
        } else {
          await c.until('the reloaded page trying its waiting result again', () => pc.sent.length > sentBefore, 30000);
        }
      }
      if (cut) {
        await reconnect(pc, cut);
        await c.acknowledged(pc, 30000);
      }
      assertEachOnce(server, [i]);
      assert.equal(new Set(pc.sent).size, 1, 'one identity');
      await server.stop();
      await pc.context.close();
    });
  });
});
