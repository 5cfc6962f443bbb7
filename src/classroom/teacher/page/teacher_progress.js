// The teacher's page: how far each student is while the lesson goes on
// (the name typed, the question on the screen, finished), asked for every
// second while the class is shown. Information only: the marks are in the
// roster. Everything a student sent is put on the page as text, never as
// markup.
'use strict';

(function () {
  const progress_poll_ms = 1000;
  const questions = 16;

  function state_text(s) {
    if (s.finished) return 'закончил(а)';
    if (s.question > 0) return 'вопрос ' + s.question + ' из ' + questions;
    return s.name ? 'читает правила' : '';
  }

  function draw(students) {
    const section = document.getElementById('progress');
    const list = section.querySelector('ol');
    list.replaceChildren(...students.map((s) => {
      const li = document.createElement('li');
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = s.name || (s.question === 0 && !s.finished ? 'вводит имя' : '(без имени)');
      const state = document.createElement('span');
      state.className = 'state';
      state.textContent = state_text(s);
      li.append(name, ' ', state);
      if (s.finished) li.className = 'finished';
      return li;
    }));
    section.hidden = students.length === 0;
  }

  async function poll() {
    // Only while the class is shown: before the code is given there is
    // nothing to ask for.
    if (!document.getElementById('class').hidden) {
      try {
        const res = await fetch('teacher/progress', { cache: 'no-store' });
        if (res.ok) draw((await res.json()).students);
      } catch (e) {
        // the class's own refresh says when the server is away
      }
    }
    setTimeout(poll, progress_poll_ms);
  }

  poll();
})();
