// The page around the program (linked into modeltest.js with --pre-js): the
// canvases, the keyboard, the tone schedule and its sound, the results
// store in IndexedDB, the download link and full screen.
//
// The classroom hook: after a record is stored durably, the page calls
// window.modeltestRecordStored(rec) when that function exists, without
// waiting for it, with
//   rec = { name: <the name as typed, a Unicode string of 12 characters>,
//           nameBytes: <its 12 CP866 bytes>, rows: <16 options, 1..4>,
//           grade: <the mark>, trail: <16 of "+" and "-">,
//           bytes: <the record's 37 bytes> }.
// index.html also loads classroom.js when the server offers one (a 404 is
// harmless: the test runs on its own).

var modeltestPage = (function () {
  'use strict';

  var TICK_SECONDS = 2048 / 1193180;
  var TITLES = {
    system: 'Зачёт: раскладка системная (F12: русская ЙЦУКЕН)',
    builtin: 'Зачёт: раскладка русская ЙЦУКЕН (F12: системная)',
  };

  // --- keys: KeyboardEvent.code to USB HID usage --------------------------
  var USAGE = {
    Enter: 0x28, Escape: 0x29, Backspace: 0x2a, Tab: 0x2b, Space: 0x2c, Minus: 0x2d, Equal: 0x2e,
    BracketLeft: 0x2f, BracketRight: 0x30, Backslash: 0x31, Semicolon: 0x33, Quote: 0x34,
    Backquote: 0x35, Comma: 0x36, Period: 0x37, Slash: 0x38, CapsLock: 0x39,
    Insert: 0x49, Home: 0x4a, PageUp: 0x4b, Delete: 0x4c, End: 0x4d, PageDown: 0x4e,
    ArrowRight: 0x4f, ArrowLeft: 0x50, ArrowDown: 0x51, ArrowUp: 0x52,
    NumpadEnter: 0x58, Numpad0: 0x62, NumpadDecimal: 0x63,
  };
  for (var i = 0; i < 26; ++i) USAGE['Key' + String.fromCharCode(65 + i)] = 0x04 + i;
  for (var d = 1; d <= 9; ++d) USAGE['Digit' + d] = 0x1e + d - 1;
  USAGE.Digit0 = 0x27;
  for (var f = 1; f <= 12; ++f) USAGE['F' + f] = 0x3a + f - 1;
  for (var n = 1; n <= 9; ++n) USAGE['Numpad' + n] = 0x59 + n - 1;

  // Keys the browser would act on itself (go back, leave the canvas,
  // scroll, reload, search): the program has them instead.
  var KEPT = /^(Backspace|Tab|Space|Enter|NumpadEnter|Escape|Arrow.*|Page.*|Home|End|Insert|Delete|F\d+|Quote|Slash)$/;

  var page = {
    origin: performance.now(),
    keys: [],
    schedule: [],  // every tone entry started: {tick, kind, frequency, ticks}
    runs: [],      // the first tick of each run of the generator
    layout: 'system',
    status: null,
    loadedAt: 0,
  };
  var waker = null;
  var sleepTimer = 0;

  page.sleep = function (ms, wakeUp) {
    var done = false;
    function wake() {
      if (done) return;
      done = true;
      waker = null;
      clearTimeout(sleepTimer);
      wakeUp();
    }
    if (page.keys.length) return setTimeout(wake, 0);
    waker = wake;
    sleepTimer = setTimeout(wake, Math.max(0, Math.min(ms, 0x3fffffff)));
  };

  function push(e) {
    page.keys.push(e);
    if (waker) waker();
  }

  function oneCharacter(s) {
    var cp = s.codePointAt(0);
    return s.length === (cp > 0xffff ? 2 : 1) ? cp : 0;
  }

  function onKeyDown(e) {
    if (e.isComposing || e.key === 'Process' || e.key === 'Dead') return;
    startSound();
    if (e.code === 'F11') {
      e.preventDefault();
      if (!e.repeat) toggleFullScreen();
      return;
    }
    var usage = USAGE[e.code] || 0;
    var ctrl = e.ctrlKey, alt = e.altKey, meta = e.metaKey;
    var character = e.key ? oneCharacter(e.key) : 0;
    var mods = (e.shiftKey ? 1 : 0) | (ctrl ? 2 : 0) | (alt ? 4 : 0) | (meta ? 8 : 0) | (e.repeat ? 16 : 0) |
               (e.getModifierState && e.getModifierState('NumLock') ? 32 : 0);
    // A character with Ctrl, Alt or the system key is the browser's (a
    // shortcut), except Ctrl+C (the break key of a line entry).
    var ours = KEPT.test(e.code) || e.code === 'F12' || e.code === 'CapsLock' ||
               (character !== 0 && !ctrl && !alt && !meta) || (ctrl && e.code === 'KeyC') ||
               (ctrl && /^(Arrow.*|Page.*|Home|End)$/.test(e.code));
    if (!ours) return;
    e.preventDefault();
    push({kind: 1, usage: usage, character: character, modifiers: mods});
  }

  // Text that comes with no key event of its own: an input method, a
  // paste, a test's insertText.
  function onInput(e) {
    var text = e.data || (e.target && e.target.value) || '';
    for (var ch of text) push({kind: 2, usage: 0, character: ch.codePointAt(0), modifiers: 0});
    if (e.target) e.target.value = '';
  }

  // --- the picture ----------------------------------------------------------
  var screen = null, screenCtx = null, view = null, viewCtx = null, large = null, largeCtx = null;
  var image = null;

  function canvases() {
    if (screen) return;
    screen = document.getElementById('screen');
    screenCtx = screen.getContext('2d');
    view = document.getElementById('view');
    viewCtx = view.getContext('2d');
    large = document.createElement('canvas');
    largeCtx = large.getContext('2d');
  }

  page.present = function (indices, width, height, palette) {
    canvases();
    if (screen.width !== width || screen.height !== height) {
      screen.width = width;
      screen.height = height;
      image = null;
    }
    if (!image) image = screenCtx.createImageData(width, height);
    var out = new Uint32Array(image.data.buffer);
    var abgr = new Uint32Array(16);
    for (var i = 0; i < 16; ++i) {
      var c = palette[i];
      abgr[i] = (0xff000000 | ((c & 0xff) << 16) | (c & 0xff00) | ((c >> 16) & 0xff)) >>> 0;
    }
    for (var p = 0; p < indices.length; ++p) out[p] = abgr[indices[p] & 15];
    screenCtx.putImageData(image, 0, 0);
    draw();
    if (!page.shownAt) page.shownAt = performance.now();
  };

  // The 4:3 place of the picture in a view of this size, centred.
  function pictureRect(w, h) {
    var r = {};
    if (w * 3 >= h * 4) {
      r.h = h;
      r.w = Math.min(w, Math.floor((h * 4 + 1) / 3));
    } else {
      r.w = w;
      r.h = Math.min(h, Math.floor((w * 3 + 2) / 4));
    }
    r.x = Math.floor((w - r.w) / 2);
    r.y = Math.floor((h - r.h) / 2);
    return r;
  }
  page.pictureRect = pictureRect;

  // Enlarged by whole numbers (nearest neighbour), then one smooth step to
  // the picture's place.
  function draw() {
    canvases();
    var ratio = window.devicePixelRatio || 1;
    var w = Math.max(1, Math.round(view.clientWidth * ratio));
    var h = Math.max(1, Math.round(view.clientHeight * ratio));
    if (view.width !== w || view.height !== h) {
      view.width = w;
      view.height = h;
    }
    viewCtx.fillStyle = '#000';
    viewCtx.fillRect(0, 0, w, h);
    if (!screen.width) return;
    var r = pictureRect(w, h);
    var fx = r.w > screen.width ? Math.ceil(r.w / screen.width) : 1;
    var fy = r.h > screen.height ? Math.ceil(r.h / screen.height) : 1;
    if (large.width !== screen.width * fx || large.height !== screen.height * fy) {
      large.width = screen.width * fx;
      large.height = screen.height * fy;
    }
    largeCtx.imageSmoothingEnabled = false;
    largeCtx.drawImage(screen, 0, 0, large.width, large.height);
    viewCtx.imageSmoothingEnabled = true;
    viewCtx.imageSmoothingQuality = 'high';
    viewCtx.drawImage(large, r.x, r.y, r.w, r.h);
    page.viewRect = r;
  }
  page.draw = draw;

  page.showLayout = function (builtin) {
    page.layout = builtin ? 'builtin' : 'system';
    document.title = TITLES[page.layout];
  };

  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen();
  }
  page.toggleFullScreen = toggleFullScreen;

  // --- sound ----------------------------------------------------------------
  var audio = null, oscillator = null, gain = null;
  var runBase = null;  // {tick, time}: the audio time of the run's first tick

  // Browsers start sound only in answer to the user: the first key does it.
  function startSound() {
    if (audio) {
      if (audio.state === 'suspended') audio.resume();
      return;
    }
    var Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    try {
      audio = new Context();
      oscillator = audio.createOscillator();
      oscillator.type = 'square';
      gain = audio.createGain();
      gain.gain.value = 0;
      oscillator.connect(gain);
      gain.connect(audio.destination);
      oscillator.start();
    } catch (err) {
      audio = null;
    }
  }

  page.toneRun = function (firstTick) {
    page.runs.push(firstTick);
    // A little ahead of now: the ticks are run on the page's clock while
    // the program waits, up to 20 ms late.
    runBase = audio ? {tick: firstTick, time: audio.currentTime + 0.1} : null;
  };

  page.tone = function (tick, isTone, frequency, ticks) {
    page.schedule.push({tick: tick, kind: isTone ? 'tone' : 'gap', frequency: frequency, ticks: ticks});
    if (!runBase || !audio) return;
    var at = runBase.time + (tick - runBase.tick) * TICK_SECONDS;
    var end = at + ticks * TICK_SECONDS;
    if (isTone && frequency > 0) {
      oscillator.frequency.setValueAtTime(frequency, at);
      gain.gain.setValueAtTime(0.08, at);
    } else {
      gain.gain.setValueAtTime(0, at);
    }
    gain.gain.setValueAtTime(0, end);  // silence after it, unless the next entry follows at once
  };


  // --- the results store: zachet in IndexedDB ---------------------------------
  // "zachet" holds this run's records; a new run keeps the bytes of the one
  // before under "kept <time>" (ISO time, so the keys sort by time), in the
  // same transaction that empties the log.
  var store = {db: null, bytes: new Uint8Array(0), previous: null, previousKey: null, error: ''};
  page.store = store;

  function request(r) {
    return new Promise(function (resolve, reject) {
      r.onsuccess = function () { resolve(r.result); };
      r.onerror = function () { reject(r.error); };
    });
  }

  function openDatabase() {
    if (store.db) return Promise.resolve(store.db);
    var r = indexedDB.open('modeltest', 1);
    r.onupgradeneeded = function () { r.result.createObjectStore('files'); };
    return request(r).then(function (db) { store.db = db; return db; });
  }

  // Resolves once the transaction has completed, that is, the data is stored.
  function transaction(db, body) {
    return new Promise(function (resolve, reject) {
      var tx;
      try {
        tx = db.transaction('files', 'readwrite', {durability: 'strict'});
      } catch (err) {
        tx = db.transaction('files', 'readwrite');
      }
      tx.oncomplete = function () { resolve(); };
      tx.onerror = function () { reject(tx.error); };
      tx.onabort = function () { reject(tx.error || new Error('the transaction was aborted')); };
      body(tx.objectStore('files'));
    });
  }

  function asBytes(value) {
    if (!value) return new Uint8Array(0);
    return value instanceof Uint8Array ? value : new Uint8Array(value);
  }

  function failed(err) {
    store.error = (err && (err.message || err.name)) || String(err);
    return 1;
  }

  store.startRun = function () {
    return openDatabase().then(function (db) {
      var old = null, keptKey = null;
      return transaction(db, function (files) {
        var get = files.get('zachet');
        get.onsuccess = function () {
          old = asBytes(get.result);
          if (old.length) {
            keptKey = 'kept ' + new Date().toISOString();
            files.put(old.slice().buffer, keptKey);
          }
          files.put(new ArrayBuffer(0), 'zachet');
        };
      }).then(function () {
        store.bytes = new Uint8Array(0);
        if (keptKey) {
          store.previous = old;
          store.previousKey = keptKey;
          var link = document.getElementById('previous');
          if (link) {
            link.download = 'zachet-' + keptKey.slice(5).replace(/[:.]/g, '-');
            link.hidden = false;
          }
        }
        return 0;
      });
    }).catch(failed);
  };

  store.append = function (record, rec) {
    var next = new Uint8Array(store.bytes.length + record.length);
    next.set(store.bytes, 0);
    next.set(record, store.bytes.length);
    return openDatabase().then(function (db) {
      return transaction(db, function (files) { files.put(next.slice().buffer, 'zachet'); });
    }).then(function () {
      store.bytes = next;
      // The classroom hook, not waited for.
      if (typeof window.modeltestRecordStored === 'function')
        setTimeout(function () {
          try { window.modeltestRecordStored(rec); } catch (err) { console.error(err); }
        }, 0);
      return 0;
    }).catch(failed);
  };

  // Every byte stored under a key (for the tests and the download of a
  // kept run).
  store.read = function (key) {
    return openDatabase().then(function (db) {
      return request(db.transaction('files').objectStore('files').get(key));
    }).then(asBytes);
  };
  store.keys = function () {
    return openDatabase().then(function (db) {
      return request(db.transaction('files').objectStore('files').getAllKeys());
    });
  };

  page.download = function (e, link, which) {
    var bytes = which === 'previous' ? store.previous : store.bytes;
    if (!bytes) {
      e.preventDefault();
      return;
    }
    if (link.href && link.href.indexOf('blob:') === 0) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
  };

  // --- the end of the program -------------------------------------------------
  page.finished = function (status) {
    page.status = status;
    var end = document.getElementById('ended');
    if (end) end.hidden = false;
    var link = document.getElementById('download');
    if (link) link.classList.add('prominent');
  };

  // --- setting up -----------------------------------------------------------
  function setUp() {
    var input = document.getElementById('keys');
    window.addEventListener('keydown', onKeyDown, true);
    if (input) {
      input.addEventListener('input', onInput);
      input.focus();
      document.addEventListener('pointerdown', function () { setTimeout(function () { input.focus(); }, 0); });
      window.addEventListener('focus', function () { input.focus(); });
    }
    window.addEventListener('resize', draw);
    document.addEventListener('fullscreenchange', draw);
    var button = document.getElementById('fullscreen');
    if (button) button.addEventListener('click', toggleFullScreen);
    var link = document.getElementById('download');
    if (link) link.addEventListener('click', function (e) { page.download(e, link, 'current'); });
    var previous = document.getElementById('previous');
    if (previous) previous.addEventListener('click', function (e) { page.download(e, previous, 'previous'); });
    page.showLayout(false);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', setUp);
  else setUp();

  window.modeltestPage = page;
  return page;
})();
