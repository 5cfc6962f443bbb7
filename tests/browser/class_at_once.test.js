// A whole class at once: 30 students, each in a page of headless Chromium
// (and then of Firefox) with its own browser storage, take the test against
// one modeltest-classroom at the same time. The server's zachet must hold exactly their 30 records,
// as the script driver makes them, in the order of the server's journal;
// the teacher's page, read as the teacher sees it, lists the 30 and counts
// the questions as worked out here from the 30 results.
'use strict';

const assert = require('node:assert/strict');
const {before, test} = require('node:test');
const h = require('./harness');
const c = require('./classroom_harness');

// The table of questions worked out from the results: [right, right
// option, "wrong option (count times)" or "—"], the lowest option on a tie.
function questionTable(results) {
  return h.RIGHT.map((right, q) => {
    const chosen = [0, 0, 0, 0, 0];
    for (const r of results) ++chosen[r.answers[q]];
    let wrong = 0;
    for (let o = 1; o <= 4; ++o) if (o !== right && chosen[o] > 0 && (wrong === 0 || chosen[o] > chosen[wrong])) wrong = o;
    return [String(q + 1), `${chosen[right]} из ${results.length}`, String(right),
      wrong ? `${wrong} (${c.times(chosen[wrong])})` : '—'];
  });
}

c.eachBrowser((kind) => {
  const suite = new c.BrowserSuite(kind);
  let server, expected;
  const students = c.classOf30();
  before(async () => {
    expected = students.map(c.expectFor);
    server = await suite.servers.start(suite.folder('modeltest-class-'));
  });

  test('the students\' names and answers cover what a class has', () => {
    const names = students.map((s) => s.name);
    for (const name of names) assert.ok([...name].length <= 12, name);
    assert.equal(names.length, 30);
    assert.equal(new Set(names).size, 30);
    const grades = new Set(expected.map((e) => e.grade));
    assert.deepEqual([...grades].sort(), [2, 3, 4, 5]);
  });

  test('30 students at once: every record once in zachet, the teacher\'s page lists them and counts the questions', async () => {
    const parallel = c.parallelPages(students.length);
    const cpuBefore = c.browserCpuSeconds(suite.browser);
    const started = Date.now();
    // Every page opens first (the class sits down), then all take the test.
    const pcs = await c.pool(students, parallel, (s) => c.openStudentPage(suite.browser, server.url));
    const turnTimes = await c.pool(students, parallel, async (s, i) => {
      const t0 = Date.now();
      await c.takeTest(pcs[i], s, expected[i]);
      await c.acknowledged(pcs[i]);
      return (Date.now() - t0) / 1000;
    });
    const wall = (Date.now() - started) / 1000;
    const cpu = c.browserCpuSeconds(suite.browser) - cpuBefore;
    console.log(`30 students, ${parallel} pages at once: ${wall.toFixed(1)} s in all, turns of ` +
      `${Math.min(...turnTimes).toFixed(1)}-${Math.max(...turnTimes).toFixed(1)} s; the browser used ` +
      `${cpu.toFixed(0)} CPU seconds (${(cpu / wall).toFixed(1)} cores of ${require('node:os').availableParallelism()})`);

    // Each page made one result and the server wrote each once, in the
    // journal's order, with the record the program itself makes.
    const ids = pcs.map((pc, i) => {
      const made = new Set(pc.sent);
      assert.equal(made.size, 1, `${students[i].name}: results sent ${JSON.stringify(pc.sent)}`);
      return [...made][0];
    });
    const journal = server.journal();
    const records = c.records(server.zachet());
    assert.equal(records.length, 30, 'records in zachet');
    assert.equal(journal.length, 30, 'lines in the journal');
    const byId = new Map(ids.map((id, i) => [id, i]));
    journal.forEach((line, at) => {
      assert.equal(line.seq, at);
      assert.ok(byId.has(line.id), `journal line ${at}: ${line.id} came from no page`);
      const i = byId.get(line.id);
      byId.delete(line.id);
      assert.deepEqual(records[at], expected[i].record, `record ${at + 1}, ${students[i].name}`);
      assert.deepEqual(line.rows, students[i].answers, `the options kept for ${students[i].name}`);
      assert.equal(line.focusLost, 0, `${students[i].name} never left the page`);
    });
    assert.equal(byId.size, 0, 'every page\'s result is in the journal');
    for (const pc of pcs) assert.deepEqual(pc.errors, []);

    // The teacher's page, newest at the top.
    const teacher = await c.teacherPage(suite.browser, server.url, 30);
    assert.equal(teacher.started, '30', 'pages that opened the test');
    const newestFirst = [...journal].reverse();
    assert.deepEqual(teacher.roster.map((r) => r.slice(0, 3).concat(r[4])),
      newestFirst.map((line) => {
        const rec = records[line.seq];
        return [c.nameOf(rec), String.fromCharCode(rec[15]), rec.subarray(18, 34).toString('latin1'), '0'];
      }), 'the roster');
    assert.deepEqual(teacher.roster.map((r) => r[3]), newestFirst.map((line) => line.time.replace('T', ' ')),
      'the times');
    assert.deepEqual(teacher.questions, questionTable(students), 'the table of questions');
    await teacher.page.browserContext().close();
    await Promise.all(pcs.map((pc) => pc.context.close()));
  });
}, {together: false});
