// The teacher's page: the code opens a session (a cookie the server sets),
// then the class is asked for every second and drawn. Each time only the
// students who finished since the last answer come (?since=N, the count
// this page has, and the class's run); the server sends the whole roster
// again when the page's run is not the class's (a new class). Everything a student
// sent is put on the page as text, never as markup.
//
// Beside the roster: the students' address with its QR code, the teacher's
// code on request, the folder's earlier classes, and the end of the lesson
// (a POST that carries the page's token from /teacher/info). Signed in with
// the server's code, the server's own page also lists its classes and opens
// new ones (the same guard as the end).
//
// The same page serves the server's own class at /teacher and each class at
// /k/CODE/teacher: every request is relative to the page.
'use strict';

const poll_ms = 1000;

// The word of a count by the Russian rules: `one` after 1, 21, 101...
// (but not 11), `few` after 2-4, 22-24... (but not 12-14), `many` after
// the rest: 1 результат, 3 результата, 11 результатов.
function ru_plural(n, one, few, many) {
  const tens = Math.abs(n) % 100;
  const units = tens % 10;
  if (tens >= 11 && tens <= 14) return many;
  if (units === 1) return one;
  if (units >= 2 && units <= 4) return few;
  return many;
}

// The count with its word: "3 результата".
function counted(n, one, few, many) {
  return n + ' ' + ru_plural(n, one, few, many);
}

// What the teacher reads when the server answers a request with an error:
// what happened and what to do, not a bare status.
function trouble_text(status) {
  if (status === 503) return 'Сервер сейчас не может это сделать (он занят или останавливается). ' +
    'Подождите несколько секунд и попробуйте ещё раз.';
  if (status === 401) return 'Вход устарел: войдите снова с кодом учителя.';
  if (status === 409) return 'Этот урок уже закончен на сервере. Обновите страницу.';
  if (status >= 500) return 'На сервере произошла ошибка (код ' + status + '). Попробуйте ещё раз; ' +
    'если не получится, перезапустите сервер.';
  return 'Сервер не принял запрос (код ' + status + '). Обновите страницу и попробуйте ещё раз.';
}

// The students' address with a break opportunity after each "/" (but
// not inside "//") and nowhere else: a narrow window wraps it there, never
// inside the number.
function show_address(element, address) {
  const parts = address.split(/(?<=\/)(?!\/)/);
  element.replaceChildren(...parts.flatMap((part, i) => {
    const span = document.createElement('span');
    span.textContent = part;
    return i + 1 < parts.length ? [span, document.createElement('wbr')] : [span];
  }));
}

function cell(row, text, cls) {
  const td = document.createElement('td');
  td.textContent = String(text);
  if (cls) td.className = cls;
  row.appendChild(td);
}

function fill(tbody, rows) {
  tbody.replaceChildren(...rows);
}

// A table with rows, or only its line that there are none.
function show_table(table, none, rows) {
  document.getElementById(table).hidden = rows === 0;
  document.getElementById(none).hidden = rows > 0;
}

// The roster so far, newest first, and the run it is of.
let students = [];
let run = '';

function draw(cls) {
  document.getElementById('started').textContent = String(cls.started);
  document.getElementById('finished').textContent = String(cls.finished);
  run = cls.run;
  if (cls.since === 0) {
    students = cls.students;
  } else if (cls.students.length > 0) {
    students = cls.students.concat(students);
  } else {
    return draw_questions(cls);
  }
  show_table('roster', 'no-results', students.length);
  fill(document.querySelector('#roster tbody'), students.map((s) => {
    const tr = document.createElement('tr');
    cell(tr, s.name);
    cell(tr, s.grade, 'grade');
    cell(tr, s.trail);
    cell(tr, s.time);
    cell(tr, s.focusLost, s.focusLost > 0 ? 'away some' : 'away');
    return tr;
  }));
  draw_questions(cls);
}

function draw_questions(cls) {
  fill(document.querySelector('#questions tbody'), cls.questions.map((q, i) => {
    const tr = document.createElement('tr');
    cell(tr, i + 1);
    cell(tr, q.right + ' из ' + cls.finished);
    cell(tr, q.rightOption);
    cell(tr, q.wrongOption ? q.wrongOption + ' (' + counted(q.wrongCount, 'раз', 'раза', 'раз') + ')' : '—');
    return tr;
  }));
}

// What /teacher/info gave: the page's token for the end of the lesson.
let page_token = '';
let ended = false;

async function show_info() {
  const res = await fetch('teacher/info', { cache: 'no-store' });
  if (!res.ok) return;
  const info = await res.json();
  page_token = info.token;
  show_address(document.getElementById('address'), info.addresses[0] || '');
  // Only the loopback: no student's PC reaches it.
  document.getElementById('only-this-pc').hidden =
    !info.addresses.every((a) => /^http:\/\/(127\.[0-9.]+|localhost|\[::1\])(:|\/)/.test(a));
  document.getElementById('more-addresses').textContent =
    info.addresses.length > 1 ? 'или: ' + info.addresses.slice(1).join(', ') : '';
  document.getElementById('teacher-code').textContent = info.code;
  // A class's own code is kept only as a hash: there is none to show.
  document.getElementById('code-line').hidden = !info.code;
  document.getElementById('folder').textContent = info.folder;
  document.getElementById('qr').src = 'teacher/qr.svg';
  if (info.name) {
    document.getElementById('class-title').textContent = ' — ' + info.name;
    document.title = info.name + ' — страница учителя';
    document.getElementById('ended-stop').textContent = 'Эту страницу можно закрыть.';
  }
  show_classes();
}

function show_class_list(classes) {
  show_table('class-list', 'no-classes', classes.length);
  fill(document.querySelector('#class-list tbody'), classes.map((c) => {
    const tr = document.createElement('tr');
    cell(tr, c.name);
    const where = document.createElement('td');
    const a = document.createElement('a');
    a.href = c.addresses[0] || '';
    a.textContent = c.addresses[0] || '';
    where.appendChild(a);
    tr.appendChild(where);
    cell(tr, c.count + (c.ended ? ' (урок закончен)' : ''));
    const page = document.createElement('td');
    const link = document.createElement('a');
    link.href = c.teacher;
    link.textContent = 'открыть';
    page.appendChild(link);
    tr.appendChild(page);
    return tr;
  }));
}

// Only a session of every class on the server's own page gets the list.
async function show_classes() {
  const res = await fetch('teacher/classes', { cache: 'no-store' });
  if (!res.ok) return;
  const { classes } = await res.json();
  document.getElementById('classes').hidden = false;
  show_class_list(classes);
}

document.getElementById('new-class').addEventListener('submit', async (event) => {
  event.preventDefault();
  const message = document.getElementById('class-message');
  const input = document.getElementById('new-class-name');
  message.textContent = '';
  try {
    const res = await fetch('teacher/classes', {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Modeltest-Token': page_token },
      body: JSON.stringify({ name: input.value }),
    });
    if (!res.ok) {
      message.textContent = res.status === 400 ? (await res.text()).trim() : 'Класс не открыт. ' + trouble_text(res.status);
      return;
    }
    const made = await res.json();
    document.getElementById('made-name').textContent = made.name;
    document.getElementById('made-address').textContent = made.addresses[0] || '';
    document.getElementById('made-code').textContent = made.teacherCode;
    document.getElementById('class-made').hidden = false;
    input.value = '';
    show_classes();
  } catch (e) {
    message.textContent = 'Нет связи с сервером: класс не открыт. Проверьте, что сервер запущен, и попробуйте ещё раз.';
  }
});

// The files of a lesson and what their links say.
const downloads = [['zachet', 'Скачать zachet'], ['class.csv', 'Скачать таблицу (CSV)'],
  ['class.xlsx', 'Скачать таблицу (XLSX)']];

async function show_runs() {
  const res = await fetch('teacher/runs', { cache: 'no-store' });
  if (!res.ok) return;
  const { runs } = await res.json();
  show_table('runs', 'no-runs', runs.length);
  fill(document.querySelector('#runs tbody'), runs.map((r) => {
    const tr = document.createElement('tr');
    cell(tr, r.time || '—');
    cell(tr, r.count);
    const td = document.createElement('td');
    for (const [file, label] of downloads) {
      const a = document.createElement('a');
      a.href = 'teacher/runs/' + encodeURIComponent(r.name) + '/' + file;
      a.textContent = label;
      a.download = file === 'zachet' ? r.name : r.name + '.' + file.split('.')[1];
      td.appendChild(a);
    }
    tr.appendChild(td);
    return tr;
  }));
}

document.getElementById('show-code').addEventListener('click', () => {
  const box = document.getElementById('code-box');
  box.hidden = !box.hidden;
  document.getElementById('show-code').textContent = box.hidden ? 'Показать код учителя' : 'Скрыть код';
});

// The classes of this server whose lesson goes on, for the question at
// the end of the server's own lesson: none on a class's own page (a class
// ends alone) or when they cannot be asked for.
async function classes_at_work() {
  if (document.getElementById('classes').hidden) return [];
  try {
    const res = await fetch('teacher/classes', { cache: 'no-store' });
    if (!res.ok) return [];
    return (await res.json()).classes.filter((c) => !c.ended);
  } catch (e) {
    return [];
  }
}

function class_line(c) {
  const li = document.createElement('li');
  li.textContent = c.name + ': начали ' + c.started + ', закончили ' + c.count;
  return li;
}

function close_question() {
  document.getElementById('confirm-end').hidden = true;
  document.getElementById('end').focus();
}

document.getElementById('end').addEventListener('click', async () => {
  const started = document.getElementById('started').textContent;
  const finished = document.getElementById('finished').textContent;
  const at_work = await classes_at_work();
  const text = document.getElementById('confirm-text');
  const yes = document.getElementById('end-yes');
  if (at_work.length === 0) {
    text.textContent = 'Закончить урок? Начали: ' + started + ', закончили: ' + finished +
      '. Результаты, присланные после этого, не будут приняты.';
    yes.textContent = 'Да, закончить';
  } else {
    text.textContent = 'Закончить урок? Здесь начали: ' + started + ', закончили: ' + finished +
      '. Результаты, присланные после этого, не будут приняты.';
    yes.textContent = at_work.length === 1 ? 'Закончить и урок класса ' + at_work[0].name : 'Закончить все уроки';
  }
  fill(document.getElementById('confirm-class-list'), at_work.map(class_line));
  document.getElementById('confirm-classes').hidden = at_work.length === 0;
  document.getElementById('end-own').hidden = at_work.length === 0;
  document.getElementById('confirm-end').hidden = false;
  yes.focus();
});

// "Отмена" or Escape: the question closes and the focus goes back to the
// button that asked it.
document.getElementById('end-no').addEventListener('click', close_question);
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && !document.getElementById('confirm-end').hidden) {
    event.preventDefault();
    close_question();
  }
});

function file_list(list, folder, files) {
  const sep = folder.includes('\\') ? '\\' : '/';
  fill(list, files.map((f) => {
    const li = document.createElement('li');
    li.textContent = folder + sep + f;
    return li;
  }));
}

// {"others": "end"}: the classes at work are ended with it, each whole;
// "keep": they go on, and the server with them.
async function end_lesson(others) {
  const message = document.getElementById('end-message');
  try {
    const res = await fetch('teacher/end', {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Modeltest-Token': page_token },
      body: JSON.stringify({ others }),
    });
    if (!res.ok) {
      message.textContent = 'Урок не закончен. ' + trouble_text(res.status);
      return;
    }
    const done = await res.json();
    ended = true;
    document.getElementById('ended-folder').textContent = done.folder;
    file_list(document.getElementById('ended-files'), done.folder, done.files);
    const with_it = done.classes || [];
    fill(document.getElementById('ended-class-list'), with_it.map((c) => {
      const li = document.createElement('li');
      li.append(c.name + ' (' + c.count + ' рез.), папка ' + c.folder + ':');
      const ul = document.createElement('ul');
      file_list(ul, c.folder, c.files);
      li.appendChild(ul);
      return li;
    }));
    document.getElementById('ended-classes').hidden = with_it.length === 0;
    const at_work = done.atWork || [];
    fill(document.getElementById('at-work-list'), at_work.map((c) => {
      const li = document.createElement('li');
      const a = document.createElement('a');
      a.href = c.teacher;
      a.textContent = c.name;
      li.append(a, ': начали ' + c.started + ', закончили ' + c.count);
      return li;
    }));
    document.getElementById('at-work').hidden = at_work.length === 0;
    if (at_work.length > 0) document.getElementById('ended-stop').textContent = 'Эту страницу можно закрыть.';
    document.getElementById('class').hidden = true;
    document.getElementById('ended').hidden = false;
  } catch (e) {
    message.textContent = 'Нет связи с сервером: урок не закончен. Проверьте, что сервер запущен, и попробуйте ещё раз.';
  }
}

document.getElementById('end-yes').addEventListener('click', () => end_lesson('end'));
document.getElementById('end-own').addEventListener('click', () => end_lesson('keep'));

async function poll() {
  if (ended) return;
  const status = document.getElementById('status');
  try {
    const res = await fetch('teacher/class?since=' + students.length + '&run=' + encodeURIComponent(run), { cache: 'no-store' });
    if (res.status === 401) {
      // The server no longer knows this page's session: it was started
      // again (sessions live in its memory), or the session ended.
      document.getElementById('class').hidden = true;
      document.getElementById('login').hidden = false;
      document.getElementById('login-message').textContent =
        'Сервер перезапущен или вход устарел: войдите снова с кодом учителя.';
      document.getElementById('code').focus();
      return;
    }
    if (!res.ok) throw new Error(String(res.status));
    draw(await res.json());
    status.textContent = '';
  } catch (e) {
    status.textContent = ' — нет связи с сервером';
  }
  setTimeout(poll, poll_ms);
}

function show_class() {
  document.getElementById('login').hidden = true;
  document.getElementById('class').hidden = false;
  show_info();
  show_runs();
  poll();
}

// The wait the server asked for, in seconds with their word.
function wait_text(res) {
  return counted(Number(res.headers.get('Retry-After')) || 1, 'секунду', 'секунды', 'секунд');
}

document.getElementById('login').addEventListener('submit', async (event) => {
  event.preventDefault();
  const message = document.getElementById('login-message');
  const code = document.getElementById('code').value.trim();
  let res;
  try {
    res = await fetch('teacher/login', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ code }),
    });
  } catch (e) {
    message.textContent = 'Нет связи с сервером. Проверьте, что сервер запущен, и попробуйте ещё раз.';
    return;
  }
  if (res.ok) {
    message.textContent = '';
    show_class();
  } else if (res.status === 403) {
    message.textContent = 'Неверный код. Следующая попытка через ' + wait_text(res) + '.';
  } else if (res.status === 429) {
    message.textContent = 'Слишком много неверных кодов. Подождите ' + wait_text(res) + ' и попробуйте снова.';
  } else {
    message.textContent = 'Вход не удался. ' + trouble_text(res.status);
  }
});

// A session kept from before (a reload of the page) opens the class at once.
fetch('teacher/class', { cache: 'no-store' }).then((res) => { if (res.ok) show_class(); }, () => {});
