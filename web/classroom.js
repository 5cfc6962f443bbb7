// The page's side of the classroom: every record the test stores is sent to
// the classroom server that served the page, and kept in the page's own
// storage until the server has acknowledged it, across network losses,
// reloads and restarts of the server. The page calls
// window.modeltestRecordStored(rec) after each record is safely stored,
// rec = {name, nameBytes, rows, grade, trail, bytes}; only the name and the
// rows are sent (the server grades them itself), with an identity made here
// so that a result sent twice is written once, and the count of times the
// page lost the focus or was hidden since the previous record.
(function () {
  'use strict';

  // Each waiting result under a key of its own, so that two tabs of the
  // same browser never overwrite each other's.
  const outbox_prefix = 'modeltest-classroom-outbox:';
  const away_key = 'modeltest-classroom-away';
  const page_key = 'modeltest-classroom-page';
  const retry_ms = 3000;
  const hello_ms = 20000;

  // crypto.randomUUID needs a secure context, which a page served over
  // plain HTTP on the school's network is not; getRandomValues does not.
  function new_id() {
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
  }

  // The waiting results, oldest first.
  function read_outbox() {
    const list = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (!key || !key.startsWith(outbox_prefix)) continue;
      try {
        const entry = JSON.parse(localStorage.getItem(key));
        if (entry && entry.result && entry.result.id) list.push(entry);
      } catch (e) {
        // not one of ours
      }
    }
    list.sort((a, b) => a.stored - b.stored);
    return list.map((entry) => entry.result);
  }

  function keep_in_outbox(result) {
    localStorage.setItem(outbox_prefix + result.id, JSON.stringify({ stored: Date.now(), result }));
  }

  function take_from_outbox(result) {
    localStorage.removeItem(outbox_prefix + result.id);
  }

  // --- focus losses: one for each time the page goes from seen and focused
  // to hidden or unfocused; kept in sessionStorage so a reload keeps it.
  let away = document.visibilityState === 'hidden' || !document.hasFocus();
  function away_count() {
    return Number(sessionStorage.getItem(away_key) || '0');
  }
  function note_focus() {
    const now_away = document.visibilityState === 'hidden' || !document.hasFocus();
    if (now_away && !away) sessionStorage.setItem(away_key, String(away_count() + 1));
    away = now_away;
  }
  window.addEventListener('blur', note_focus);
  window.addEventListener('focus', note_focus);
  document.addEventListener('visibilitychange', note_focus);

  // --- sending
  let sending = false;
  let timer = null;

  function schedule(ms) {
    if (timer === null) timer = setTimeout(() => { timer = null; flush(); }, ms);
  }

  async function send(result) {
    const res = await fetch('/api/results', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(result),
      cache: 'no-store',
    });
    // 200: stored (now or before). Another 4xx: the server will never take
    // it (the page's own zachet still has it); 429, 5xx: later.
    if (res.ok) return 'done';
    if (res.status >= 400 && res.status < 500 && res.status !== 408 && res.status !== 429) return 'refused';
    return 'later';
  }

  async function flush() {
    if (sending) return;
    sending = true;
    let left = false;
    try {
      for (const result of read_outbox()) {
        let outcome;
        try {
          outcome = await send(result);
        } catch (e) {
          outcome = 'later';  // no network, or no server
        }
        if (outcome === 'later') {
          left = true;
          break;
        }
        if (outcome === 'refused') console.warn('modeltest: the classroom server refused result', result.id);
        take_from_outbox(result);
      }
    } finally {
      sending = false;
    }
    if (left || read_outbox().length > 0) schedule(retry_ms);
    update_status();
  }

  function update_status() {
    const pending = read_outbox().length;
    document.documentElement.dataset.classroomPending = String(pending);
  }

  window.modeltestRecordStored = function (rec) {
    const result = {
      id: new_id(),
      name: String(rec.name),
      rows: Array.from(rec.rows, Number),
      focusLost: away_count(),
    };
    // Stored before anything is sent, so a reload now still sends it.
    keep_in_outbox(result);
    sessionStorage.setItem(away_key, '0');
    update_status();
    flush();
  };

  // --- "started": each page says once it is open (and again now and then,
  // so a restarted server learns of it); a reload keeps its identity.
  let page = sessionStorage.getItem(page_key);
  if (!page) {
    page = new_id();
    sessionStorage.setItem(page_key, page);
  }
  function hello() {
    fetch('/api/hello', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ page }),
    }).catch(() => {});
  }
  hello();
  setInterval(hello, hello_ms);

  window.addEventListener('online', flush);
  update_status();
  flush();
})();
