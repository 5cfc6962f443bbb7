// The classroom server's Windows program under Wine, as a class meets it:
// modeltest-classroom.exe serves a real headless Chromium on this machine a
// whole turn of the browser version; its zachet is the script driver's
// record byte for byte; the teacher's page shows the student and its CSV is
// the Linux server's for the same files, byte for byte, and its workbook
// holds the same parts; Ctrl+C ends it cleanly with the result on disk.
// Run by wine_classroom.sh (the programs' paths in the environment).
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, test} = require('node:test');

const EXE = process.env.MODELTEST_WINDOWS_CLASSROOM;
const LINUX_SERVER = process.env.MODELTEST_LINUX_CLASSROOM;
const WORK = process.env.MODELTEST_WINE_WORK;
assert.ok(EXE && fs.existsSync(EXE), `${EXE} is missing: run scripts/build-windows.sh first`);
assert.ok(LINUX_SERVER && fs.existsSync(LINUX_SERVER), `${LINUX_SERVER} is missing (the host build makes it)`);
assert.ok(WORK, 'MODELTEST_WINE_WORK names the test\'s work folder');

// A Wine prefix of the test's own, and a program that starts the Windows
// server in it: the classroom harness starts that as its server (exec keeps
// the process id, so that its signals reach the Windows program).
// Wine reads the names of Linux files in the character set of the locale:
// in the C locale (LANG unset, as in a container) it takes the UTF-8 bytes
// of "класс 7А" for single-byte letters, cannot open that folder as the
// current one, and starts the program in C:\windows instead. The files are
// UTF-8 named here whatever the caller's locale, so the test's programs,
// Wine among them, run in C.UTF-8. Windows' code page stays Wine's default
// for that locale, 1252, which has no Cyrillic: the program's paths must
// not pass through it.
fs.rmSync(WORK, {recursive: true, force: true});
fs.mkdirSync(WORK, {recursive: true});
const PREFIX = path.join(WORK, 'wine-prefix');
Object.assign(process.env, {WINEPREFIX: PREFIX, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'winemenubuilder.exe=d',
  LC_ALL: 'C.UTF-8'});
const LAUNCHER = path.join(WORK, 'modeltest-classroom-under-wine');
fs.writeFileSync(LAUNCHER, `#!/bin/sh\nexec wine '${path.resolve(EXE)}' "$@"\n`, {mode: 0o755});
process.env.MODELTEST_CLASSROOM = LAUNCHER;

const h = require('../browser/harness');
const c = require('../browser/classroom_harness');

const STUDENT = {name: 'ПЕТРОВА 7Б', answers: h.ANSWERS_B};

let browser, expected;
const linuxServers = [];
before(async () => {
  const boot = childProcess.spawnSync('wineboot', ['-i'], {env: process.env, stdio: 'ignore', timeout: 180000});
  assert.equal(boot.status, 0, 'wineboot made the prefix');
  expected = c.expectFor(STUDENT);
  browser = await h.launch();
});
after(async () => {
  if (browser) await browser.close();
  await c.Server.stopAll();
  for (const s of linuxServers) if (s.exitCode === null) s.kill('SIGKILL');
  childProcess.spawnSync('wineserver', ['-k'], {env: process.env, stdio: 'ignore', timeout: 60000});
  childProcess.spawnSync('wineserver', ['-w'], {env: process.env, stdio: 'ignore', timeout: 60000});
});

// The Linux server in `dir` continuing its class; resolves to its address.
function startLinux(dir) {
  const child = childProcess.spawn(LINUX_SERVER,
    ['--listen', '127.0.0.1', '--port', '0', '--site', h.SITE, '--resume'],
    {cwd: dir, env: {...process.env, MODELTEST_TEACHER_CODE: c.TEACHER_CODE}, stdio: ['ignore', 'pipe', 'pipe']});
  linuxServers.push(child);
  let output = '';
  return new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => { output += d; });
    child.stdout.on('data', (d) => {
      output += d;
      const m = /http:\/\/127\.0\.0\.1:([0-9]+)\/teacher/.exec(output);
      if (m) resolve(`http://127.0.0.1:${m[1]}/`);
    });
    child.on('exit', (code) => reject(new Error(`the Linux server ended (${code}): ${output}`)));
  });
}

// The teacher's downloads, fetched in the signed-in teacher's page.
async function downloads(page) {
  return page.evaluate(async () => {
    const get = async (name) => {
      const r = await fetch(`/teacher/${name}`);
      return {status: r.status, type: r.headers.get('content-type'),
        disposition: r.headers.get('content-disposition'), bytes: [...new Uint8Array(await r.arrayBuffer())]};
    };
    return {csv: await get('class.csv'), xlsx: await get('class.xlsx'), zachet: await get('zachet')};
  }).then((d) => {
    for (const f of Object.values(d)) f.bytes = Buffer.from(f.bytes);
    return d;
  });
}

// The names of the parts a zip holds, from its central directory.
function zipParts(bytes) {
  const names = [];
  for (let at = bytes.indexOf('PK\x01\x02'); at >= 0; at = bytes.indexOf('PK\x01\x02', at + 4)) {
    const nameLength = bytes.readUInt16LE(at + 28);
    names.push(bytes.subarray(at + 46, at + 46 + nameLength).toString('utf8'));
  }
  return names.sort();
}

test('modeltest-classroom.exe serves a whole turn; its zachet and downloads are the Linux server\'s', async () => {
  const dir = path.join(WORK, 'класс 7А');
  fs.mkdirSync(dir);
  const server = await c.Server.start(dir);
  assert.match(server.output, /Новый урок: 0 результатов в zachet/, 'its lines are UTF-8 on the console');
  assert.doesNotMatch(server.output, /could not open working directory/, 'Wine started it in the class folder');

  const pc = await c.openStudentPage(browser, server.url);
  await c.takeTest(pc, STUDENT, expected);
  await c.acknowledged(pc);
  assert.deepEqual(pc.errors, [], 'the page ran without errors');
  assert.deepEqual(server.zachet(), expected.record, 'zachet holds the script driver\'s record');

  const [line] = server.journal();
  assert.deepEqual(line.rows, STUDENT.answers, 'the journal keeps the options chosen');
  const teacher = await c.teacherPage(browser, server.url, 1);
  assert.deepEqual(teacher.roster, [[STUDENT.name, String(expected.grade), expected.trail,
    line.time.replace('T', ' '), '0']], 'the teacher\'s page shows the student\'s result');
  assert.equal(await teacher.page.$eval('#folder', (e) => e.textContent), `Z:${dir.replace(/\//g, '\\')}`,
    'the teacher\'s page names the folder it was started in');
  const windows = await downloads(teacher.page);
  await teacher.page.browserContext().close();
  assert.equal(windows.zachet.status, 200);
  assert.deepEqual(windows.zachet.bytes, expected.record, 'the zachet download is the file');
  assert.equal(windows.csv.status, 200);
  assert.match(windows.csv.disposition, /filename="class\.csv"/);
  assert.ok(windows.csv.bytes.toString('utf8').includes(STUDENT.name), 'the CSV names the student');
  assert.equal(windows.xlsx.status, 200, `class.xlsx: ${windows.xlsx.bytes.toString('utf8')}`);
  assert.match(windows.xlsx.disposition, /filename="class\.xlsx"/);
  assert.equal(windows.xlsx.bytes.subarray(0, 4).toString('latin1'), 'PK\x03\x04', 'the workbook is a zip');

  // Ctrl+C: the Windows program stops as on Linux, its result on disk.
  const end = await server.stop('SIGINT');
  assert.deepEqual(end, {code: 0, signal: null}, `the server's end: ${server.output}`);
  assert.match(server.output, /Сервер остановлен; zachet: 1 результат\r?\n/);
  assert.deepEqual(c.records(fs.readFileSync(path.join(dir, 'zachet'))), [expected.record]);

  // The Linux server continues the same folder's class: the files are the
  // same on both systems, and so are the downloads made from them.
  const copy = path.join(WORK, 'linux');
  fs.cpSync(dir, copy, {recursive: true});
  const linuxUrl = await startLinux(copy);
  const linuxTeacher = await c.teacherPage(browser, linuxUrl, 1);
  assert.deepEqual(linuxTeacher.roster, teacher.roster, 'the Linux server\'s page shows the same class');
  const linux = await downloads(linuxTeacher.page);
  await linuxTeacher.page.browserContext().close();
  assert.deepEqual(windows.zachet.bytes, linux.zachet.bytes);
  assert.deepEqual(windows.csv.bytes, linux.csv.bytes, 'the CSV is the Linux server\'s byte for byte');
  assert.equal(windows.csv.type, linux.csv.type);
  assert.equal(windows.xlsx.type, linux.xlsx.type);
  assert.deepEqual(zipParts(windows.xlsx.bytes), zipParts(linux.xlsx.bytes), 'the workbook has the same parts');
  assert.ok(zipParts(windows.xlsx.bytes).includes('xl/worksheets/sheet2.xml'), 'both sheets');
  await pc.context.close();
});
