// The teacher's page: the code opens a session (a cookie the server sets),
// then the class is asked for every second and drawn. Each time only the
// students who finished since the last answer come (?since=N, the count
// this page has, and the class's run); the server sends the whole roster
// again when the page's run is not the class's (a new class). Everything a student
// sent is put on the page as text, never as markup.
'use strict';

const poll_ms = 1000;

function cell(row, text, cls) {
  const td = document.createElement('td');
  td.textContent = String(text);
  if (cls) td.className = cls;
  row.appendChild(td);
}

function fill(tbody, rows) {
  tbody.replaceChildren(...rows);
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
    cell(tr, q.wrongOption ? q.wrongOption + ' (' + q.wrongCount + ')' : '—');
    return tr;
  }));
}

async function poll() {
  const status = document.getElementById('status');
  try {
    const res = await fetch('/teacher/class?since=' + students.length + '&run=' + encodeURIComponent(run), { cache: 'no-store' });
    if (res.status === 401) {
      document.getElementById('class').hidden = true;
      document.getElementById('login').hidden = false;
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
  poll();
}

document.getElementById('login').addEventListener('submit', async (event) => {
  event.preventDefault();
  const message = document.getElementById('login-message');
  const code = document.getElementById('code').value.trim();
  const res = await fetch('/teacher/login', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ code }),
  });
  if (res.ok) {
    message.textContent = '';
    show_class();
  } else if (res.status === 403) {
    message.textContent = 'Неверный код. Следующая попытка через ' + res.headers.get('Retry-After') + ' с.';
  } else if (res.status === 429) {
    message.textContent = 'Подождите ' + res.headers.get('Retry-After') + ' с.';
  } else {
    message.textContent = 'Ошибка ' + res.status;
  }
});

// A session kept from before (a reload of the page) opens the class at once.
fetch('/teacher/class', { cache: 'no-store' }).then((res) => { if (res.ok) show_class(); }, () => {});
