// A district's classroom on this machine, for the browser tests: a
// throw-away PostgreSQL (tests/postgres/pg_test_cluster.sh), modeltest-classroom servers
// on it (--database), and Debian's HAProxy with docs/haproxy.cfg in front
// of them, each a process the test owns and ends; and the teacher's
// downloads read over HTTP with a session of the teacher's code.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const {promisify} = require('node:util');
const c = require('./classroom_harness');
const h = require('./harness');

const ROOT = path.resolve(__dirname, '../..');
const HAPROXY = process.env.MODELTEST_HAPROXY || '/usr/sbin/haproxy';
// The address HAProxy speaks to the servers from, the one they trust as
// their proxy: the browsers' own 127.0.0.1 may then reach a server directly.
const PROXY_SOURCE = '127.0.0.9';
const execFile = promisify(childProcess.execFile);

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const {port} = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// What a child printed, for a failure's message, without the database's
// password.
function withoutPassword(text) {
  return text.replace(/^PGPASSWORD=.*$/gm, 'PGPASSWORD=(hidden)');
}

// --- PostgreSQL ----------------------------------------------------------------

// The cluster lives while its tests/postgres/pg_test_cluster.sh does (a
// cluster of its own: name, port, folders, as the PostgreSQL tests make
// theirs, so that it never meets another cluster of this machine): the
// shell inside makes the class's database, prints the environment the
// script gives, and waits on its stdin; closing that ends it, and the
// script drops the cluster. The tests measure no durability: fsync is off.
const CLUSTER = path.join(ROOT, 'tests/postgres/pg_test_cluster.sh');
const HOLD = 'createdb modeltest || exit 1; env; echo MODELTEST-READY; read _';
const ENV_NAMES = ['PGHOST', 'PGPORT', 'PGUSER', 'PGPASSWORD', 'PG_CLUSTER_CONF_ROOT', 'MODELTEST_PG_CLUSTER'];

class Database {
  static async start() {
    const child = childProcess.spawn(CLUSTER, ['-o', 'fsync=off', 'sh', '-c', HOLD], {
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    const db = new Database(child);
    db.env = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no cluster in 60 s: ${withoutPassword(db.output)}`)), 60000);
      child.stdout.on('data', () => {
        if (!/^MODELTEST-READY$/m.test(db.output)) return;
        clearTimeout(timer);
        const env = {};
        for (const line of db.output.split('\n')) {
          const at = line.indexOf('=');
          if (at > 0 && ENV_NAMES.includes(line.slice(0, at))) env[line.slice(0, at)] = line.slice(at + 1);
        }
        resolve(env);
      });
      child.on('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`pg_test_cluster.sh ended (${code}): ${withoutPassword(db.output)}`));
      });
    });
    for (const name of ENV_NAMES) assert.ok(db.env[name], `pg_test_cluster.sh gave no ${name}`);
    // ["15", "test_PORT"]: the cluster as pg_ctlcluster names it.
    db.cluster = db.env.MODELTEST_PG_CLUSTER.split(' ');
    return db;
  }

  constructor(child) {
    this.child = child;
    this.output = '';
    child.stdout.on('data', (d) => { this.output += d; });
    child.stderr.on('data', (d) => { this.output += d; });
    this.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({code, signal})));
  }

  // The servers' URI: the password is not in it, they take PGPASSWORD.
  get uri() { return `postgresql://${this.env.PGUSER}@${this.env.PGHOST}:${this.env.PGPORT}/modeltest`; }

  // What a server needs in its environment to reach the database.
  get serverEnv() { return {PGPASSWORD: this.env.PGPASSWORD}; }

  // The cluster's tools see this cluster only.
  get toolEnv() { return {...process.env, PG_CLUSTER_CONF_ROOT: this.env.PG_CLUSTER_CONF_ROOT}; }

  // pg_ctlcluster ACTION [options], e.g. ('restart', '-m', 'fast').
  async ctl(action, ...options) {
    await execFile('pg_ctlcluster', [...this.cluster, action, ...options], {env: this.toolEnv});
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGTERM'), 30000);
      await this.ended;
      clearTimeout(timer);
    }
    return this.ended;
  }
}

// --- HAProxy -------------------------------------------------------------------

function replaceOnce(text, from, to) {
  assert.ok(text.includes(from), `docs/haproxy.cfg has no "${from}"`);
  return text.replace(from, to);
}

// docs/haproxy.cfg as the project ships it, only its address and the
// servers' lines put in, over plain HTTP.
class Haproxy {
  // `certificate`: the school's PEM; HTTPS is then on a port of its own
  // (proxy.tlsPort) and plain HTTP is sent on to it.
  static async start(dir, serverPorts, {certificate} = {}) {
    assert.ok(fs.existsSync(HAPROXY), `${HAPROXY} is missing (scripts/test.sh installs haproxy)`);
    const port = await freePort();
    const tlsPort = certificate ? await freePort() : 0;
    let config = fs.readFileSync(path.join(ROOT, 'docs/haproxy.cfg'), 'utf8');
    config = replaceOnce(config, 'bind :80\n', `bind 127.0.0.1:${port}\n`);
    if (certificate) {
      config = replaceOnce(config, 'bind :443 ssl crt /etc/haproxy/school.pem',
        `bind 127.0.0.1:${tlsPort} ssl crt ${certificate}`);
    } else {
      // The students' side over plain HTTP: the HTTPS address and the
      // redirect to it taken out.
      config = replaceOnce(config, '    bind :443 ssl crt /etc/haproxy/school.pem alpn http/1.1\n', '');
      config = replaceOnce(config, '    http-request redirect scheme https code 307 unless { ssl_fc }\n', '');
    }
    const lines = serverPorts.map((p, i) => `server room${i + 1} 127.0.0.1:${p} source ${PROXY_SOURCE}`);
    config = replaceOnce(config, 'server room1 10.0.0.11:8066\n    server room2 10.0.0.12:8066', lines.join('\n    '));
    if (process.getuid() !== 0) {  // only root may change to the haproxy user
      config = replaceOnce(config, '    user haproxy\n', '');
      config = replaceOnce(config, '    group haproxy\n', '');
    }
    const file = path.join(dir, 'haproxy.cfg');
    fs.writeFileSync(file, config);
    await execFile(HAPROXY, ['-c', '-f', file]);
    const child = childProcess.spawn(HAPROXY, ['-db', '-f', file], {stdio: ['ignore', 'pipe', 'pipe']});
    const proxy = new Haproxy(child, port);
    proxy.tlsPort = tlsPort;
    // Over plain HTTP with a certificate, HAProxy sends everyone on to
    // HTTPS (307) itself: its servers' first checks are then not waited for.
    await c.until('HAProxy answering /healthz', async () => {
      if (child.exitCode !== null) assert.fail(`haproxy ended: ${proxy.output}`);
      const r = await fetch(proxy.url + 'healthz', {redirect: 'manual'}).catch(() => null);
      return r && r.status === (certificate ? 307 : 200);
    }, 15000);
    return proxy;
  }

  constructor(child, port) {
    this.child = child;
    this.port = port;
    this.output = '';
    child.stdout.on('data', (d) => { this.output += d; });
    child.stderr.on('data', (d) => { this.output += d; });
    this.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({code, signal})));
  }

  get url() { return `http://127.0.0.1:${this.port}/`; }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    return this.ended;
  }
}

// --- the students' PCs -----------------------------------------------------------

// A PC's own address on this machine: the browser has no say in the address
// it connects from, so a page opens a relay on 127.0.0.1, which carries each
// of its connections on to `port` from 127.0.1.N, N 1..250. HAProxy and the
// servers behind it then see each page as a PC of its own, as they would in
// a computer room (every limit per PC, and HAProxy's choice of server by
// address, count it alone).
async function pcRelay(port, n) {
  assert.ok(n >= 1 && n <= 250, `PC ${n}`);
  const open = new Set();
  const relay = net.createServer((pc) => {
    const way = net.connect({host: '127.0.0.1', port, localAddress: `127.0.1.${n}`});
    for (const s of [pc, way]) {
      open.add(s);
      s.on('close', () => open.delete(s));
      s.on('error', () => { pc.destroy(); way.destroy(); });
    }
    pc.pipe(way);
    way.pipe(pc);
  });
  await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${relay.address().port}/`,
    address: `127.0.1.${n}`,
    close: () => new Promise((resolve) => {
      relay.close(resolve);
      for (const s of open) s.destroy();
    }),
  };
}

// --- the teacher over HTTP -------------------------------------------------------

// A session of the teacher's code at `url` (a server or HAProxy): get(path)
// answers {status, body: Buffer}.
async function teacherSession(url) {
  const login = await fetch(url + 'teacher/login', {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({code: c.TEACHER_CODE}),
  });
  assert.equal(login.status, 200, `the teacher's login at ${url}`);
  const cookie = h.setCookies(login.headers).map((v) => v.split(';')[0]).join('; ');
  return {
    async get(where) {
      const r = await fetch(url + where, {headers: {Cookie: cookie}});
      return {status: r.status, body: Buffer.from(await r.arrayBuffer())};
    },
    async json(where) {
      const r = await this.get(where);
      assert.equal(r.status, 200, `${url}${where}`);
      return JSON.parse(r.body.toString('utf8'));
    },
  };
}

module.exports = {Database, Haproxy, PROXY_SOURCE, freePort, pcRelay, teacherSession};
