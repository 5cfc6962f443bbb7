// The page around the picture: the title naming the layout, full screen,
// the notices of the store and of a second tab, the end of the program,
// the question before a tab with a turn in the middle (or results only in
// memory) is closed or reloaded; and the setting up of every job.
(function (page) {
  'use strict';

  var store = page.store;
  var TITLES = {
    system: 'Зачёт: раскладка системная (F12: русская ЙЦУКЕН)',
    builtin: 'Зачёт: раскладка русская ЙЦУКЕН (F12: системная)',
  };

  page.showLayout = function (builtin) {
    page.layout = builtin ? 'builtin' : 'system';
    document.title = TITLES[page.layout];
  };

  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen();
  }
  page.toggleFullScreen = toggleFullScreen;

  // --- notices ----------------------------------------------------------------
  // One line each at the foot of the page, by what it is about.
  function note(which, text) {
    var notes = document.getElementById('notes');
    if (!notes) return;
    var line = notes.querySelector('[data-about="' + which + '"]');
    if (!text) {
      if (line) line.remove();
      return;
    }
    if (!line) {
      line = document.createElement('div');
      line.dataset.about = which;
      notes.appendChild(line);
    }
    line.textContent = text;
  }
  page.note = note;

  // The screen over the picture that waits for a key; true when a key
  // closed it (the key is not the program's).
  page.dismissNotice = function () {
    var screen = document.getElementById('storage');
    if (!screen || screen.hidden) return false;
    screen.hidden = true;
    return true;
  };

  // On the classroom's page (page.classroom, set by classroom.js) the
  // results go to the teacher: a note says the browser keeps nothing, and
  // no screen stops the student.
  page.storageUnavailable = function (reason) {
    if (page.classroom) {
      page.dismissNotice();
      note('store', 'Браузер не хранит данные этого сайта (' + reason + '): результаты уходят учителю, ' +
        'пока эта вкладка открыта.');
      return;
    }
    var screen = document.getElementById('storage');
    if (screen) {
      screen.querySelector('.reason').textContent = reason;
      screen.hidden = false;
    }
    note('store', 'Хранилище браузера недоступно с начала теста: результаты только в памяти вкладки. ' +
      'Скачайте zachet до закрытия вкладки.');
  };

  page.runStarted = function (run) {
    if (!run.continued) return;
    var since = new Date(run.id);
    note('store', 'Продолжен журнал этого урока (начат в ' +
      since.toLocaleTimeString('ru-RU', {hour: '2-digit', minute: '2-digit'}) + ', записей: ' +
      Math.round(run.bytes.length / 37) + ').');
  };

  page.recordStored = function () {
    if (tabs) tabs.postMessage({stored: tabId});
  };
  page.recordKept = function () {};

  page.recordUnsaved = function (reason) {
    note('store', 'Браузер не сохранил результат этого ученика: ' + reason + '. Пока вкладка открыта, он ' +
      'есть в zachet этой страницы: скачайте zachet (ссылка внизу справа), прежде чем закрыть вкладку.');
  };

  // --- a second tab -----------------------------------------------------------
  // Each page of the test says so to the others of this browser; each then
  // knows the others by their ids until they close.
  var tabs = null, tabId = Math.random().toString(36).slice(2), others = {};

  function showTabs() {
    var count = Object.keys(others).length;
    page.otherTabs = count;
    note('tabs', count ? 'Тест открыт ещё в ' + (count === 1 ? 'одной вкладке' : count + ' вкладках') +
      ' этого браузера. Результаты всех вкладок пишутся в один журнал zachet; лишнюю вкладку закройте.' : '');
  }

  function watchTabs() {
    if (typeof BroadcastChannel !== 'function') return;
    try {
      tabs = new BroadcastChannel('modeltest');
    } catch (err) {
      return;
    }
    tabs.onmessage = function (e) {
      var m = e.data || {};
      if (m.hello) {
        others[m.hello] = true;
        tabs.postMessage({here: tabId});
      } else if (m.here) {
        others[m.here] = true;
      } else if (m.bye) {
        delete others[m.bye];
      } else if (m.stored) {
        store.refresh();
      }
      showTabs();
    };
    tabs.postMessage({hello: tabId});
    window.addEventListener('pagehide', function () { tabs.postMessage({bye: tabId}); });
  }

  // --- leaving the page ---------------------------------------------------------
  // True while closing the tab loses something: a turn with keys taken and
  // no record yet, or records that only memory holds and were not
  // downloaded since.
  page.wouldLose = function () {
    if (page.turnBegun && page.turnTyped && page.status === null) return true;
    // The classroom's results are the teacher's: its page asks while one
    // has not got there (classroom.js).
    if (page.classroom) return false;
    return (store.memory || store.unsaved) && store.bytes.length > page.downloadedBytes;
  };

  function onBeforeUnload(e) {
    if (!page.wouldLose()) return undefined;
    e.preventDefault();
    e.returnValue = '';
    return '';
  }

  // --- the end of the program -------------------------------------------------
  page.finished = function (status) {
    page.status = status;
    var end = document.getElementById('ended');
    if (end) {
      if (store.memory || store.unsaved)
        end.textContent = 'Тест закончен. ' + (store.storedRecords ? 'Не все результаты сохранены в браузере'
          : 'Результаты не сохранены в браузере') + ': скачайте zachet (ссылка «скачать zachet» внизу справа).';
      end.hidden = false;
    }
    var link = document.getElementById('download');
    if (link) link.classList.add('prominent');
  };

  // --- a program that cannot start -------------------------------------------
  // Opened from the disk (file://), the browser gives the page no program
  // file; a program file that fails to load leaves the page black too.
  // Either way the page says so and what to do instead.
  var FROM_DISK = 'Страница открыта прямо с диска (её адрес начинается с file://): так браузер не даёт ' +
    'ей загрузить программу теста.';
  var NOT_LOADED = 'Браузер не смог загрузить программу теста (файл modeltest.wasm рядом со страницей).';
  page.cannotStart = function (why, reason) {
    var screen = document.getElementById('unloaded');
    if (!screen) return;
    screen.querySelector('.why').textContent = why;
    if (reason) screen.querySelector('.reason').textContent = reason;
    screen.hidden = false;
  };

  function watchTheLoad() {
    if (location.protocol === 'file:') {
      page.cannotStart(FROM_DISK, '');
      return;
    }
    function failed(error) {
      var text = String(error && error.message || error || '');
      if (/wasm|WebAssembly/i.test(text)) page.cannotStart(NOT_LOADED, text);
    }
    window.addEventListener('unhandledrejection', function (e) { failed(e.reason); });
    window.addEventListener('error', function (e) { failed(e.error || e.message); });
  }

  // --- setting up -----------------------------------------------------------
  function setUp() {
    var input = document.getElementById('keys');
    window.addEventListener('keydown', page.onKeyDown, true);
    if (input) {
      input.addEventListener('input', page.onInput);
      input.focus();
      document.addEventListener('pointerdown', function () { setTimeout(function () { input.focus(); }, 0); });
      window.addEventListener('focus', function () { input.focus(); });
    }
    window.addEventListener('resize', page.draw);
    window.addEventListener('beforeunload', onBeforeUnload);
    document.addEventListener('fullscreenchange', page.draw);
    var button = document.getElementById('fullscreen');
    if (button) button.addEventListener('click', toggleFullScreen);
    page.setUpDownloads();
    page.setUpTouch();
    page.showLayout(false);
    watchTabs();
  }
  watchTheLoad();
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', setUp);
  else setUp();
})(modeltestPage);
