// The teacher over HTTPS: HAProxy (docs/haproxy.cfg) with the school's
// certificate, signed by a throw-away authority the test makes (openssl),
// in front of three servers. Chromium, given a certificate store that
// trusts that authority (certutil, in the HOME it runs with), opens the
// teacher's page at https://school.test, signs in with the code and gets
// the class shown, its session cookie Secure; a Chromium that does not
// trust the authority gets no page. (Firefox keeps its store in its
// profile, which the test does not make: Chromium only.)
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {promisify} = require('node:util');
const {after, before, test} = require('node:test');
const h = require('./harness');
const c = require('./classroom_harness');
const d = require('./district_harness');

const execFile = promisify(childProcess.execFile);

// ca.pem and school.pem (certificate and key for school.test) in `dir`.
async function schoolCertificate(dir) {
  fs.writeFileSync(path.join(dir, 'school.ext'),
    'subjectAltName=DNS:school.test\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n');
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  for (const args of [
    ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Test school authority'],
    ['req', ...ec, '-keyout', 'school.key', '-out', 'school.csr', '-subj', '/CN=school.test'],
    ['x509', '-req', '-in', 'school.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
      '-extfile', 'school.ext', '-out', 'school.crt'],
  ]) await execFile('openssl', args, {cwd: dir});
  const pem = path.join(dir, 'school.pem');
  fs.writeFileSync(pem, Buffer.concat(['school.crt', 'school.key'].map((f) => fs.readFileSync(path.join(dir, f)))));
  return pem;
}

// A HOME whose certificate store trusts the authority of `ca`, or trusts
// nothing more than Chromium's own (no `ca`).
async function homeTrusting(dir, ca) {
  const store = path.join(dir, '.pki', 'nssdb');
  fs.mkdirSync(store, {recursive: true});
  await execFile('certutil', ['-N', '-d', `sql:${store}`, '--empty-password']);
  if (ca) await execFile('certutil', ['-A', '-d', `sql:${store}`, '-n', 'school', '-t', 'C,,', '-i', ca]);
  return dir;
}

const servers = new c.Servers();
let dir, proxy;
const browsers = [];
before(async () => {
  dir = h.tempDir('modeltest-https-');
  const certificate = await schoolCertificate(dir);
  const rooms = await Promise.all([1, 2, 3].map((n) => {
    const room = path.join(dir, `room${n}`);
    fs.mkdirSync(room);
    return servers.start(room, {args: ['--trusted-proxy', d.PROXY_SOURCE]});
  }));
  proxy = await d.Haproxy.start(dir, rooms.map((r) => r.port), {certificate});
});
after(async () => {
  await Promise.all(browsers.map((b) => b.close()));
  if (proxy) await proxy.stop();
  await servers.stopAll();
  if (dir) fs.rmSync(dir, {recursive: true, force: true});
});

async function chromium(home) {
  const browser = await h.launch('chromium', {home, args: ['--host-resolver-rules=MAP school.test 127.0.0.1']});
  browsers.push(browser);
  return browser;
}

test('the teacher signs in over HTTPS in Chromium trusting the school\'s authority; the cookie is Secure', async () => {
  const address = `https://school.test:${proxy.tlsPort}/`;
  const trusting = await chromium(await homeTrusting(path.join(dir, 'home-trusting'), path.join(dir, 'ca.pem')));
  const {page} = await c.newPage(trusting);
  // The servers come up behind HAProxy after their first checks.
  await c.until('the teacher\'s page over HTTPS', async () => {
    const r = await page.goto(address + 'teacher', {waitUntil: 'load'}).catch(() => null);
    return r && r.status() === 200;
  }, 20000);
  await page.type('#code', c.TEACHER_CODE);
  await page.click('#login button[type=submit]');
  await c.pageUntil(page, 'the class shown', () => !document.getElementById('class').hidden &&
    document.getElementById('address').textContent !== '');
  const cookies = await page.cookies();
  assert.ok(cookies.length > 0, 'no cookie');
  for (const cookie of cookies) {
    assert.equal(cookie.secure, true, `${cookie.name} is not Secure`);
    assert.equal(cookie.httpOnly, true, `${cookie.name} is not HttpOnly`);
  }

  const doubting = await chromium(await homeTrusting(path.join(dir, 'home-doubting'), null));
  const other = await doubting.newPage();
  await assert.rejects(other.goto(address + 'teacher'), /ERR_CERT_AUTHORITY_INVALID/);
});
