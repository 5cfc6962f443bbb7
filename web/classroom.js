// The page's side of the classroom: every record the test stores is sent to
// the classroom server that served the page, and kept in the page's own
// storage until the server has acknowledged it, across network losses,
// reloads and restarts of the server. The page calls
// window.modeltestRecordStored(rec) after each record is safely stored,
// rec = {name, nameBytes, rows, grade, trail, bytes}; only the name and the
// rows are sent (the server grades them itself), with an identity made here
// so that a result sent twice is written once, and the count of times the
// page lost the focus or was hidden since the previous record.
//
// Each result names the run of the class it was taken in (the server gives
// it in its answer to the page's hello). A server of another lesson refuses
// it (409): the page keeps such a result and offers it to the teacher as a
// file, so it is neither lost nor mixed into the other class.
//
// A result of a lesson the teacher has ended is refused too (409, with
// {"lesson": "ended"}; the hello's answer says "ended" as well): the page
// says so and offers it as a file for the teacher. So it does while a
// result waits and the server does not answer (it stopped at the end of
// the lesson, say): after a few failed sends the page says the result
// waits, keeps sending it, and offers the file meanwhile. The file's link
// is also Alt+S, by the key's place on the keyboard whatever the layout
// (Tab belongs to the test, and an access key is matched by the letter the
// layout gives).
(function () {
  'use strict';

  // Each waiting result under a key of its own, so that two tabs of the
  // same browser never overwrite each other's.
  // The server's classes share this origin (its own at /, each other one at
  // /k/CODE/): each keeps its results under names of its own.
  const place = location.pathname.replace(/[^/]*$/, '');
  const keys = place === '/' ? 'modeltest-classroom' : 'modeltest-classroom' + place;
  const outbox_prefix = keys + '-outbox:';
  const away_key = keys + '-away';
  const page_key = keys + '-page';
  const run_key = keys + '-run';
  // Results another lesson's server refused, each under a key of its own.
  const other_prefix = keys + '-other-lesson:';
  // Results the server refused because their lesson had ended.
  const ended_prefix = keys + '-ended-lesson:';
  const retry_ms = 3000;
  // Sends that met no server, one after another, before the page says so.
  const fails_before_notice = 3;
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

  // The browser's storage of the site (`name`: 'localStorage' or
  // 'sessionStorage'), or the page's memory where the browser refuses it
  // (settings that block the site's data throw at the first touch) or a
  // write fails (its quota): the results still go to the teacher, and
  // `persistent` says whether they would outlive the tab.
  function storage_of(name) {
    let real = null;
    try {
      real = window[name];
      real.setItem(keys + '-probe', '1');
      real.removeItem(keys + '-probe');
    } catch (e) {
      real = null;
    }
    const memory = new Map();
    const store = {
      persistent: real !== null,
      get(key) {
        if (memory.has(key)) return memory.get(key);
        try {
          return real ? real.getItem(key) : null;
        } catch (e) {
          return null;
        }
      },
      set(key, value) {
        if (real) {
          try {
            real.setItem(key, value);
            memory.delete(key);
            return;
          } catch (e) {
            store.persistent = false;
          }
        }
        memory.set(key, value);
      },
      remove(key) {
        memory.delete(key);
        try {
          if (real) real.removeItem(key);
        } catch (e) {
          // the storage has gone: nothing is kept there
        }
      },
      keys() {
        const all = new Set(memory.keys());
        try {
          for (let i = 0; real && i < real.length; i++) all.add(real.key(i));
        } catch (e) {
          // the storage has gone: the memory's keys are all
        }
        return [...all];
      },
    };
    return store;
  }
  const local = storage_of('localStorage');
  const session = storage_of('sessionStorage');
  // The page's results go to the teacher: the page's own notice of a
  // browser that keeps nothing needs not stop the student.
  if (window.modeltestPage) {
    window.modeltestPage.classroom = true;
    const store = window.modeltestPage.store;
    if (store && store.memory) window.modeltestPage.storageUnavailable(store.error);
  }

  // The entries kept under keys that begin with `prefix`, oldest first;
  // `wanted` says which parsed entries are whole.
  function read_kept(prefix, wanted) {
    const list = [];
    for (const key of local.keys()) {
      if (!key || !key.startsWith(prefix)) continue;
      try {
        const entry = JSON.parse(local.get(key));
        if (entry && wanted(entry)) list.push(entry);
      } catch (e) {
        // not one of ours
      }
    }
    list.sort((a, b) => a.stored - b.stored);
    return list;
  }

  // The waiting results, oldest first.
  function read_outbox() {
    return read_kept(outbox_prefix, (entry) => entry.result && entry.result.id);
  }

  function keep_in_outbox(entry) {
    local.set(outbox_prefix + entry.result.id, JSON.stringify(entry));
  }

  function take_from_outbox(result) {
    local.remove(outbox_prefix + result.id);
  }

  // --- focus losses: one for each time the page goes from seen and focused
  // to hidden or unfocused; kept in sessionStorage so a reload keeps it.
  let away = document.visibilityState === 'hidden' || !document.hasFocus();
  // A page going away (a reload, the tab closed) is hidden as it goes: that
  // is no time the student left it, and would count for the next student.
  let unloading = false;
  window.addEventListener('pagehide', () => { unloading = true; });
  window.addEventListener('pageshow', () => { unloading = false; });
  function away_count() {
    return Number(session.get(away_key) || '0');
  }
  function note_focus() {
    const now_away = document.visibilityState === 'hidden' || !document.hasFocus();
    if (now_away && !away && !unloading) session.set(away_key, String(away_count() + 1));
    away = now_away;
  }
  window.addEventListener('blur', note_focus);
  window.addEventListener('focus', note_focus);
  document.addEventListener('visibilitychange', note_focus);

  // --- sending
  let sending = false;
  let timer = null;
  let failed_sends = 0;      // one after another, each meeting no server
  let lesson_ended = false;  // as the server last said

  function schedule(ms) {
    if (timer === null) timer = setTimeout(() => { timer = null; flush(); }, ms);
  }

  // The run this page's server gave: kept for the tab, so that a reload
  // while the server is away still knows its lesson.
  let run = session.get(run_key);

  async function send(result) {
    const res = await fetch('api/results', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(result),
      cache: 'no-store',
    });
    // 200: stored (now or before). Another 4xx: the server will never take
    // it (the page's own zachet still has it); 429, 5xx: later.
    if (res.ok) return 'done';
    if (res.status === 409) {
      let body = null;
      try {
        body = await res.json();
      } catch (e) {
        // a plain refusal: another lesson's
      }
      return body && body.lesson === 'ended' ? 'lesson ended' : 'other lesson';
    }
    if (res.status === 429) return 'wait';
    if (res.status >= 400 && res.status < 500 && res.status !== 408 && res.status !== 429) return 'refused';
    return 'later';
  }

  async function flush() {
    if (sending) return;
    sending = true;
    let left = false;
    try {
      for (const entry of read_outbox()) {
        const result = entry.result;
        // A result stored before the page heard of its run was taken in
        // the lesson it hears of first.
        if (!result.run) {
          if (!run) {
            left = true;
            break;
          }
          result.run = run;
          keep_in_outbox(entry);
        }
        let outcome;
        try {
          outcome = await send(result);
        } catch (e) {
          outcome = 'later';  // no network, or no server
        }
        // The server answered, if only "not now".
        failed_sends = outcome === 'later' ? failed_sends + 1 : 0;
        if (outcome === 'later' || outcome === 'wait') {
          left = true;
          break;
        }
        if (outcome === 'refused') console.warn('modeltest: the classroom server refused result', result.id);
        if (outcome === 'other lesson') local.set(other_prefix + result.id, JSON.stringify(entry));
        if (outcome === 'lesson ended') {
          lesson_ended = true;
          local.set(ended_prefix + result.id, JSON.stringify(entry));
        }
        take_from_outbox(result);
      }
    } finally {
      sending = false;
    }
    if (left || read_outbox().length > 0) schedule(retry_ms);
    update_status();
  }

  // --- results of another lesson: said on the page, and offered as a file
  // of their records (the program's own zachet lines, as the teacher's
  // zachet holds them).
  function read_other_lessons() {
    return read_kept(other_prefix, (entry) => entry.result);
  }

  // The bars of results the teacher has not got, one above the other at
  // the top of the window; the picture is laid out below them, so that
  // they cover neither it nor the page's links and notes.
  function bars() {
    let box = document.getElementById('classroom-bars');
    if (!box) {
      box = document.createElement('div');
      box.id = 'classroom-bars';
      box.style.cssText = 'position:fixed;left:0;right:0;top:0;z-index:10';
      document.body.appendChild(box);
    }
    return box;
  }
  function lay_out_picture() {
    const box = document.getElementById('classroom-bars');
    const height = box ? box.getBoundingClientRect().height : 0;
    const shown = window.modeltestPage;
    if (!shown || shown.topInset === height) return;
    shown.topInset = height;
    if (typeof shown.draw === 'function') shown.draw();
  }
  window.addEventListener('resize', lay_out_picture);

  // Results saved as a file by the student (by their identities): closing
  // the tab loses nothing of them.
  const saved = new Set();

  // A bar for results the teacher has not got: `text`, and a link that
  // saves their records as a file; none when `list` is empty. Made again
  // only when its results or its text change, so that a click on its link
  // always meets a file.
  function result_bar(id, list, text, file_name, link_text) {
    let bar = document.getElementById(id);
    const ids = list.map((entry) => entry.result.id).join(' ') + '|' + text;
    if (bar && bar.dataset.shows === ids) return;
    if (bar) {
      URL.revokeObjectURL(bar.querySelector('a').href);
      if (list.length === 0) bar.remove();
    }
    if (list.length === 0) return lay_out_picture();
    const bytes = [];
    for (const entry of list) for (const b of entry.record || []) bytes.push(b);
    if (!bar) {
      bar = document.createElement('div');
      bar.id = id;
      bar.setAttribute('role', 'alert');
      bar.style.cssText = 'padding:6px 12px;background:#ffffaa;color:#000;font:16px sans-serif;' +
        'border-bottom:1px solid #bb8';
      const link = document.createElement('a');
      link.download = file_name;
      link.addEventListener('click', () => {
        for (const shown of (link.dataset.ids || '').split(' ')) if (shown) saved.add(shown);
      });
      bar.append(document.createElement('span'), ' ', link);
      bars().appendChild(bar);
    }
    bar.dataset.shows = ids;
    bar.firstChild.textContent = text;
    const link = bar.querySelector('a');
    link.textContent = link_text;
    link.dataset.ids = list.map((entry) => entry.result.id).join(' ');
    link.href = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: 'application/octet-stream' }));
    lay_out_picture();
  }

  // Where the results the page holds are kept, in words.
  function kept_where(one) {
    if (local.persistent) return one ? 'Он сохранён в этом браузере' : 'Они сохранены в этом браузере';
    return one ? 'Он есть только в этой вкладке' : 'Они есть только в этой вкладке';
  }

  function show_other_lessons() {
    const list = read_other_lessons();
    const one = list.length === 1;
    result_bar('classroom-other-lesson', list,
      (one ? 'Результат с этого компьютера относится к другому уроку: сервер класса его не принял. '
        : 'Результаты с этого компьютера (' + list.length + ') относятся к другому уроку: сервер класса их не принял. ') +
      kept_where(one) + (one ? ' и не попал в журнал этого класса.' : ' и не попали в журнал этого класса.'),
      'zachet-drugoi-urok', (one ? 'Сохранить его файлом' : 'Сохранить их файлом') + ' (Alt+S)');
  }

  // --- results the teacher did not get: of an ended lesson, or waiting
  // for a server that does not answer. Said at the top of the page, with
  // their records as a file. Alt+S saves the file of the first bar.
  window.addEventListener('keydown', (e) => {
    const link = document.querySelector('#classroom-bars a');
    if (!link || !e.altKey || e.ctrlKey || e.metaKey || e.code !== 'KeyS') return;
    e.preventDefault();
    if (!e.repeat) link.click();
  }, true);
  function unsent_notice(ended_list, pending) {
    const waiting = pending.length > 0 && (lesson_ended || failed_sends >= fails_before_notice);
    const list = ended_list.concat(waiting ? pending : []);
    document.documentElement.dataset.classroomUnsent = String(list.length);
    const one = list.length === 1;
    let text;
    if (lesson_ended || ended_list.length > 0) {
      text = one
        ? 'Урок закончен: результат не отправлен учителю. Сохраните его файлом и отдайте учителю.'
        : 'Урок закончен: результаты (' + list.length + ') не отправлены учителю. Сохраните их файлом и отдайте учителю.';
    } else {
      text = (one ? 'Результат ещё не отправлен учителю' : 'Результаты (' + list.length +
        ') ещё не отправлены учителю') + ': сервер класса не отвечает. Страница отправит ' + (one ? 'его' : 'их') +
        ', когда сервер ответит; можно сохранить ' + (one ? 'его' : 'их') + ' файлом и отдать учителю.';
    }
    result_bar('classroom-unsent', list, text, 'zachet-ne-otpravlen', 'Сохранить файлом (Alt+S)');
  }

  // A result on its way is said in the page's notes while it waits (after
  // a send that met no server, or at once where the browser keeps nothing
  // for this site).
  function waiting_note(pending) {
    const shown = window.modeltestPage;
    if (!shown || typeof shown.note !== 'function') return;
    let text = '';
    if (pending.length > 0 && (failed_sends > 0 || !local.persistent)) {
      text = (pending.length === 1 ? 'Результат ещё не принят сервером класса: страница отправляет его.'
        : 'Результаты (' + pending.length + ') ещё не приняты сервером класса: страница отправляет их.');
      if (!local.persistent) text += ' Браузер не хранит данные этого сайта: не закрывайте вкладку, пока ' +
        (pending.length === 1 ? 'он не принят.' : 'они не приняты.');
    }
    shown.note('classroom', text);
  }

  // Closing the tab asks while a result has not reached the server, or
  // while results the teacher has not got are only in this tab's memory
  // and were not saved as a file.
  window.addEventListener('beforeunload', (e) => {
    const unsaved = local.persistent ? [] : read_other_lessons().concat(read_kept(ended_prefix, (entry) => entry.result))
      .filter((entry) => !saved.has(entry.result.id));
    if (read_outbox().length === 0 && unsaved.length === 0) return undefined;
    e.preventDefault();
    e.returnValue = '';
    return '';
  });

  function update_status() {
    const outbox = read_outbox();
    document.documentElement.dataset.classroomPending = String(outbox.length);
    document.documentElement.dataset.classroomOtherLesson = String(read_other_lessons().length);
    show_other_lessons();
    unsent_notice(read_kept(ended_prefix, (entry) => entry.result), outbox);
    waiting_note(outbox);
  }

  window.modeltestRecordStored = function (rec) {
    const result = {
      id: new_id(),
      run,
      name: String(rec.name),
      rows: Array.from(rec.rows, Number),
      focusLost: away_count(),
    };
    // Stored before anything is sent, so a reload now still sends it.
    keep_in_outbox({ stored: Date.now(), result, record: Array.from(rec.bytes || [], Number) });
    session.set(away_key, '0');
    update_status();
    flush();
  };

  // --- live progress: how far the student is (window.modeltestProgress,
  // page.js), for the teacher's page. At most one update is on its way; a
  // newer state waiting replaces an older one, and one that is lost is
  // simply superseded by the next. It never waits on the results' queue,
  // nor holds it up.
  let progress_latest = (window.modeltestPage && window.modeltestPage.lastProgress) || null;
  let progress_sent = null;     // the last state the server took
  let progress_busy = false;    // an update on its way, or a wait the server asked for
  async function send_progress() {
    if (progress_busy || !run || !progress_latest || progress_latest === progress_sent) return;
    progress_busy = true;
    const state = progress_latest;
    let wait_ms = 0;
    try {
      const res = await fetch('api/progress', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ run, page, name: state.name, question: state.question, finished: state.finished }),
        cache: 'no-store',
      });
      // Too many from this PC just now: the latest state goes when the
      // server says.
      if (res.status === 429) wait_ms = 1000 * (Number(res.headers.get('Retry-After')) || 1);
      else progress_sent = state;
    } catch (e) {
      progress_sent = state;  // lost: the next state supersedes it
    }
    setTimeout(() => {
      progress_busy = false;
      send_progress();
    }, wait_ms);
  }
  window.modeltestProgress = function (state) {
    progress_latest = { name: String(state.name), question: Number(state.question), finished: !!state.finished };
    send_progress();
  };

  // --- "started": each page says once it is open (and again now and then,
  // so a restarted server learns of it); a reload keeps its identity.
  let page = session.get(page_key);
  if (!page) {
    page = new_id();
    session.set(page_key, page);
  }
  // The answer names the class's run.
  async function hello() {
    try {
      const res = await fetch('api/hello', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ page }),
      });
      const answer = res.ok ? await res.json() : null;
      if (answer && typeof answer.ended === 'boolean' && answer.ended !== lesson_ended) {
        lesson_ended = answer.ended;
        update_status();
      }
      if (answer && typeof answer.run === 'string' && answer.run) {
        const first = !run;
        run = answer.run;
        session.set(run_key, run);
        if (first) {
          flush();
          send_progress();
        }
      }
    } catch (e) {
      // no server now: said again later
    }
  }
  hello();
  setInterval(hello, hello_ms);

  window.addEventListener('online', flush);
  update_status();
  flush();
})();
