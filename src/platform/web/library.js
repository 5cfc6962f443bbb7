// The page's side of the browser platform, linked into modeltest.js with
// --js-library. The state it shares with the page (the canvases, the key
// events waiting, the tone schedule, the results store) lives in
// `modeltestPage`, set up by page.js and the page_*.js beside it.

mergeInto(LibraryManager.library, {
  web_now_ms: function () {
    return performance.now() - modeltestPage.origin;
  },

  // Sleeps until a key event waits or `ms` have passed.
  web_wait__deps: ['$Asyncify'],
  web_wait: function (ms) {
    return Asyncify.handleSleep(function (wakeUp) {
      modeltestPage.sleep(ms, wakeUp);
    });
  },

  web_next_key: function (usagePtr, charPtr, modsPtr) {
    var e = modeltestPage.keys.shift();
    if (!e) return 0;
    HEAP32[usagePtr >> 2] = e.usage | 0;
    HEAP32[charPtr >> 2] = e.character | 0;
    HEAP32[modsPtr >> 2] = e.modifiers | 0;
    return e.kind;
  },

  web_present: function (pixels, width, height, palette) {
    var colours = new Array(16);
    for (var i = 0; i < 16; ++i) colours[i] = HEAPU32[(palette >> 2) + i];
    modeltestPage.present(HEAPU8.subarray(pixels, pixels + width * height), width, height, colours);
  },

  web_show_layout: function (builtin) {
    modeltestPage.showLayout(!!builtin);
  },

  web_tone_run: function (firstTick, firstMicros) {
    modeltestPage.toneRun(firstTick, firstMicros);
  },

  web_tone: function (tick, atMicros, endMicros, isTone, frequency, ticks) {
    modeltestPage.tone(tick, atMicros, endMicros, !!isTone, frequency, ticks);
  },

  web_turn_began: function () {
    modeltestPage.turnBegan();
  },

  web_progress: function (nameUtf8, question, finished) {
    modeltestPage.progress(UTF8ToString(nameUtf8), question, !!finished);
  },

  web_awaiting: function (what) {
    modeltestPage.awaiting(what);
  },

  web_finished: function (status) {
    modeltestPage.finished(status);
  },
});

mergeInto(LibraryManager.library, {
  // The results store (page.js): each call resolves once the browser has
  // stored the bytes; 0 for success, else the reason is in web_store_error.
  web_store_start_run__deps: ['$Asyncify'],
  web_store_start_run: function () {
    return Asyncify.handleSleep(function (wakeUp) {
      modeltestPage.store.startRun().then(wakeUp);
    });
  },

  web_store_append__deps: ['$Asyncify'],
  web_store_append: function (record, length, nameUtf8, nameBytes, rows, grade, trail) {
    var bytes = HEAPU8.slice(record, record + length);
    var rec = {
      name: UTF8ToString(nameUtf8),
      nameBytes: Array.from(HEAPU8.subarray(nameBytes, nameBytes + 12)),
      rows: Array.from(HEAPU8.subarray(rows, rows + 16)),
      grade: grade,
      trail: UTF8ToString(trail),
      bytes: Array.from(bytes),
    };
    return Asyncify.handleSleep(function (wakeUp) {
      modeltestPage.store.append(bytes, rec).then(wakeUp);
    });
  },

  web_store_end_run__deps: ['$Asyncify'],
  web_store_end_run: function () {
    return Asyncify.handleSleep(function (wakeUp) {
      modeltestPage.store.endRun().then(wakeUp);
    });
  },

  web_store_size: function () {
    return modeltestPage.store.bytes.length;
  },

  web_store_copy: function (out) {
    HEAPU8.set(modeltestPage.store.bytes, out);
  },

  web_store_error: function (out, size) {
    stringToUTF8(modeltestPage.store.error || 'the browser storage failed', out, size);
  },
});
