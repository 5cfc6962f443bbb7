// The download links: "скачать zachet" gives this run's log as the page
// holds it (what is stored, and what only memory holds when the storage
// failed); "прошлый zachet" and the list beside it give every kept run.
(function (page) {
  'use strict';

  var store = page.store;
  page.downloadedBytes = 0;  // how much of this run's log was last downloaded

  function fileName(key) {
    return 'zachet-' + key.slice(5).replace(/[:.]/g, '-');
  }

  // The time a kept run began, for its link: "24.12.2026, 10:05".
  function label(key) {
    var when = new Date(key.slice(5));
    if (isNaN(when.getTime())) return key.slice(5);
    return when.toLocaleString('ru-RU', {day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit',
      minute: '2-digit'});
  }

  // Points the link at `bytes` as the click happens.
  function offer(e, link, bytes) {
    if (!bytes) {
      e.preventDefault();
      return;
    }
    if (link.href && link.href.indexOf('blob:') === 0) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
  }

  page.download = function (e, link, which) {
    if (which === 'current') {
      offer(e, link, store.bytes);
      page.downloadedBytes = store.bytes.length;
      return;
    }
    var kept = null;
    for (var i = 0; i < store.kept.length; ++i)
      if (store.kept[i].key === link.dataset.key) kept = store.kept[i];
    offer(e, link, kept && kept.bytes);
  };

  function keptLink(link, run) {
    link.dataset.key = run.key;
    link.download = fileName(run.key);
    link.href = '#';
    link.title = 'записей: ' + Math.round(run.bytes.length / 37);
  }

  // The newest kept run under "прошлый zachet", the others in the list.
  page.showKept = function () {
    var previous = document.getElementById('previous');
    var more = document.getElementById('kept');
    if (!previous || !store.kept.length) return;
    keptLink(previous, store.kept[0]);
    previous.hidden = false;
    if (!more) return;
    var list = more.querySelector('span');
    list.textContent = '';
    for (var i = 1; i < store.kept.length; ++i) {
      var link = document.createElement('a');
      keptLink(link, store.kept[i]);
      link.textContent = label(store.kept[i].key);
      link.addEventListener('click', function (e) { page.download(e, e.currentTarget, 'kept'); });
      list.appendChild(link);
    }
    more.querySelector('summary').textContent = 'ещё прошлые (' + (store.kept.length - 1) + ')';
    more.hidden = store.kept.length < 2;
  };

  page.setUpDownloads = function () {
    var link = document.getElementById('download');
    if (link) link.addEventListener('click', function (e) { page.download(e, link, 'current'); });
    var previous = document.getElementById('previous');
    if (previous) previous.addEventListener('click', function (e) { page.download(e, previous, 'kept'); });
  };
})(modeltestPage);
