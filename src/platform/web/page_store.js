// The results store: zachet in IndexedDB (database "modeltest", object
// store "files").
//   "zachet"      the bytes of the class log being written
//   "zachet run"  that log's run: {id: <ISO time of its start>, ended:
//                 <the teacher ended it>, touched: <ms of its last write>}
//   "kept <id>"   an earlier run's log, by the ISO time it started
// Every step is one transaction that reads what is stored and extends it,
// so pages open at once in several tabs all add to one log. A page that
// opens continues the log of a run that was not ended and was written to
// within the last CONTINUE_MINUTES (a reload, a second tab); else it keeps
// that log under its own key and starts an empty one.
//
// When the storage cannot be opened at the start, the run is kept in the
// page's memory (store.memory): the test goes on and zachet is downloaded.
// A write that fails later keeps its record in memory too (store.unsaved).
(function (page) {
  'use strict';

  var CONTINUE_MINUTES = 40;
  var LOG = 'zachet', RUN = 'zachet run', KEPT = 'kept ';

  var store = {
    db: null,
    bytes: new Uint8Array(0),  // this run's log as last stored (and what is only in memory)
    runId: null,
    continued: false,          // this page continues a run begun before it
    memory: false,             // the storage could not be opened: nothing is stored
    unsaved: false,            // a record is in memory only
    error: '',
    kept: [],                  // the earlier runs: {key, bytes}, newest first
  };
  page.store = store;

  function request(r) {
    return new Promise(function (resolve, reject) {
      r.onsuccess = function () { resolve(r.result); };
      r.onerror = function () { reject(r.error); };
    });
  }

  // Firefox with site data blocked throws at once; Chromium with cookies
  // blocked fails the request: both reject.
  function openDatabase() {
    if (store.db) return Promise.resolve(store.db);
    return new Promise(function (resolve, reject) {
      var r = indexedDB.open('modeltest', 1);
      r.onupgradeneeded = function () { r.result.createObjectStore('files'); };
      request(r).then(resolve, reject);
    }).then(function (db) {
      store.db = db;
      return db;
    });
  }

  // Resolves once the transaction has completed, that is, the data is
  // stored, with what `body` gives back through its `done`.
  function transaction(db, mode, body) {
    return new Promise(function (resolve, reject) {
      var tx;
      try {
        tx = db.transaction('files', mode, {durability: 'strict'});
      } catch (err) {
        tx = db.transaction('files', mode);
      }
      var outcome;
      tx.oncomplete = function () { resolve(outcome); };
      tx.onerror = function () { reject(tx.error); };
      tx.onabort = function () { reject(tx.error || new Error('the transaction was aborted')); };
      body(tx.objectStore('files'), function (value) { outcome = value; });
    });
  }

  function asBytes(value) {
    if (!value) return new Uint8Array(0);
    return value instanceof Uint8Array ? value : new Uint8Array(value);
  }

  function joined(a, b) {
    var out = new Uint8Array(a.length + b.length);
    out.set(a, 0);
    out.set(b, a.length);
    return out;
  }

  // What went wrong, in the words a teacher reads (the browser's own, in
  // English, go to the console).
  var REASONS = {
    QuotaExceededError: 'в браузере кончилось место для данных этого сайта',
    SecurityError: 'браузер не разрешает этому сайту хранить данные',
    NotAllowedError: 'браузер не разрешил этому сайту хранить данные',
    InvalidStateError: 'хранилище браузера закрыто',
    AbortError: 'запись в хранилище браузера прервана',
    VersionError: 'хранилище сайта создано более новой версией теста',
    UnknownError: 'хранилище браузера не работает (ошибка диска или профиля браузера)',
  };
  function reason(err) {
    console.warn('modeltest: the browser\'s storage failed:', err);
    if (!window.indexedDB) return 'в этом браузере хранилище IndexedDB выключено или его нет';
    var name = err && err.name;
    if (name === 'QuotaExceededError' || /quota/i.test(String(err && err.message))) return REASONS.QuotaExceededError;
    return REASONS[name] || 'хранилище браузера не работает';
  }

  // Stores `bytes` under "kept <id>", after what an earlier write of the
  // same run left there.
  function keep(files, id, bytes, done) {
    var key = KEPT + id;
    var got = files.get(key);
    got.onsuccess = function () {
      files.put(joined(asBytes(got.result), bytes).buffer, key);
      if (done) done(key);
    };
  }

  function readKept(db) {
    return transaction(db, 'readonly', function (files, done) {
      var kept = [];
      var cursor = files.openCursor(IDBKeyRange.bound(KEPT, KEPT + '\uffff'), 'prev');
      cursor.onsuccess = function () {
        var c = cursor.result;
        if (!c) return done(kept);
        var bytes = asBytes(c.value);
        if (bytes.length) kept.push({key: c.key, bytes: bytes});
        c.continue();
      };
    }).then(function (kept) {
      store.kept = kept;
      page.showKept();
    });
  }

  function toMemory(err) {
    store.memory = true;
    store.error = reason(err);
    store.bytes = new Uint8Array(0);
    page.storageUnavailable(store.error);
    return 0;
  }

  // The start of the page's run: continues the open run or begins a new
  // one. 0 always: storage that fails here leaves the run in memory.
  store.startRun = function () {
    return openDatabase().then(function (db) {
      var now = Date.now();
      return transaction(db, 'readwrite', function (files, done) {
        var getLog = files.get(LOG), getRun = files.get(RUN);
        getRun.onsuccess = function () {
          var log = asBytes(getLog.result), run = getRun.result;
          if (run && !run.ended && now - run.touched < CONTINUE_MINUTES * 60000) {
            run.touched = now;
            files.put(run, RUN);
            return done({id: run.id, bytes: log, continued: true});
          }
          // A log stored with no run beside it (by an older page) is kept
          // under the time it is kept.
          if (log.length) keep(files, run ? run.id : new Date(now).toISOString(), log);
          var fresh = {id: new Date(now).toISOString(), ended: false, touched: now};
          files.put(new ArrayBuffer(0), LOG);
          files.put(fresh, RUN);
          done({id: fresh.id, bytes: new Uint8Array(0), continued: false});
        };
      }).then(function (run) {
        store.runId = run.id;
        store.bytes = run.bytes;
        store.continued = run.continued;
        page.runStarted(run);
        // The run is stored: a list of kept runs that cannot be read leaves
        // it so, with none offered.
        return readKept(db).catch(function (err) { console.error(err); });
      });
    }).then(function () { return 0; }, toMemory);
  };

  function tell(rec) {
    // The classroom hook, not waited for.
    if (typeof window.modeltestRecordStored === 'function')
      setTimeout(function () {
        try { window.modeltestRecordStored(rec); } catch (err) { console.error(err); }
      }, 0);
  }

  // Adds a record to the run's log: 0 once it is stored, else 1 with the
  // reason in store.error and the record kept in memory.
  store.append = function (record, rec) {
    page.turnEnded();
    if (store.memory) {
      store.bytes = joined(store.bytes, record);
      page.recordKept();
      tell(rec);
      return Promise.resolve(0);
    }
    return openDatabase().then(function (db) {
      return transaction(db, 'readwrite', function (files, done) {
        var getLog = files.get(LOG), getRun = files.get(RUN);
        getRun.onsuccess = function () {
          var run = getRun.result;
          if (run && run.id === store.runId) {
            var next = joined(asBytes(getLog.result), record);
            files.put(next.buffer.slice(0), LOG);
            run.touched = Date.now();
            files.put(run, RUN);
            return done(next);
          }
          // A newer page has kept this run's log: the record goes with it.
          keep(files, store.runId, record, function () { done(null); });
        };
      });
    }).then(function (next) {
      store.bytes = next || joined(store.bytes, record);
      store.storedRecords = (store.storedRecords || 0) + 1;
      page.recordStored();
      tell(rec);
      return 0;
    }, function (err) {
      store.bytes = joined(store.bytes, record);
      store.unsaved = true;
      store.error = reason(err);
      page.recordUnsaved(store.error);
      tell(rec);
      return 1;
    });
  };

  // The teacher ended the run: the next page to open begins a new one.
  store.endRun = function () {
    if (store.memory || !store.db) return Promise.resolve(0);
    return transaction(store.db, 'readwrite', function (files) {
      var getRun = files.get(RUN);
      getRun.onsuccess = function () {
        var run = getRun.result;
        if (run && run.id === store.runId) {
          run.ended = true;
          files.put(run, RUN);
        }
      };
    }).then(function () { return 0; }, function () { return 0; });
  };

  // Another tab stored a record: this page's copy of the log follows, and
  // so do the kept runs it offers (a page whose run this one kept goes on
  // adding to that run).
  store.refresh = function () {
    if (store.memory || !store.db || store.unsaved) return Promise.resolve();
    var db = store.db;
    return transaction(db, 'readonly', function (files, done) {
      var getLog = files.get(LOG), getRun = files.get(RUN);
      getRun.onsuccess = function () {
        var run = getRun.result;
        done(run && run.id === store.runId ? asBytes(getLog.result) : null);
      };
    }).then(function (log) {
      if (log && log.length >= store.bytes.length) store.bytes = log;
      return readKept(db);
    }).catch(function (err) { console.warn('modeltest: another tab\'s record could not be read:', err); });
  };

  // Every byte stored under a key (for the tests).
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
})(modeltestPage);
