// The page around the program, in one file per job, linked into
// modeltest.js with --pre-js in this order:
//   page.js           the state the jobs share (`modeltestPage`) and the
//                     program's sleep until a key or its deadline
//   page_keys.js      the keyboard: key events to the program's keys
//   page_view.js      the picture: the program's screen on the canvases
//   page_sound.js     the tone schedule and its sound (WebAudio)
//   page_store.js     the results store: zachet in IndexedDB
//   page_downloads.js the download links of this run's log and kept runs
//   touch_layout.js   where a tap falls on the screen, the on-screen keys
//   page_touch.js     taps as the keys the program waits for
//   page_chrome.js    the page around the picture: notices, full screen,
//                     a question before a turn is lost; sets it all up
// library.js (the program's calls into the page) uses `modeltestPage`.
//
// The classroom hook: after a record is stored (durably; or, with the
// browser's storage unavailable or failing, kept in the page's memory for
// the download), the page calls window.modeltestRecordStored(rec) when
// that function exists, without waiting for it, with
//   rec = { name: <the name as typed, a Unicode string of 12 characters>,
//           nameBytes: <its 12 CP866 bytes>, rows: <16 options, 1..4>,
//           grade: <the mark>, trail: <16 of "+" and "-">,
//           bytes: <the record's 37 bytes> }.
// The progress hook: as the student's turn goes on (a turn begun, the name
// typed, each question shown, the record written) the page calls
// window.modeltestProgress(state) when that function exists, without
// waiting for it, with
//   state = { name: <the name typed, blanks at its end left off; "" while
//                    it is being typed>,
//             question: <the question on the screen, 1..16; 0 before the
//                        first>,
//             finished: <true once the turn's record is written> }.
// index.html also loads classroom.js when the server offers one (a 404 is
// harmless: the test runs on its own).

var modeltestPage = (function () {
  'use strict';

  var page = {
    origin: performance.now(),
    keys: [],
    schedule: [],  // every tone entry started: {tick, kind, frequency, ticks, atMicros, endMicros}
    runs: [],      // the first tick of each run of the generator
    layout: 'system',
    status: null,
    loadedAt: 0,
    // Set while a student's turn has begun and a key has been taken in it,
    // until its record is stored.
    turnBegun: false,
    turnTyped: false,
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

  // A key event for the program; wakes it when it sleeps.
  page.push = function (e) {
    page.keys.push(e);
    if (page.turnBegun) page.turnTyped = true;
    if (waker) waker();
  };

  page.turnBegan = function () {
    page.turnBegun = true;
    page.turnTyped = false;
  };
  page.turnEnded = function () {
    page.turnBegun = false;
    page.turnTyped = false;
  };

  page.progress = function (name, question, finished) {
    var state = { name: name, question: question, finished: finished };
    page.lastProgress = state;
    if (typeof window.modeltestProgress === 'function')
      setTimeout(function () {
        try { window.modeltestProgress(state); } catch (err) { console.error(err); }
      }, 0);
  };

  window.modeltestPage = page;
  return page;
})();
