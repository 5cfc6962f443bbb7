// The picture: the program's screen (colour indices and a palette) on the
// hidden native canvas, and the visible view: the screen enlarged by whole
// numbers (nearest neighbour) into a canvas of its own backing size, which
// is laid out at its 4:3 place, centred on black, so that the browser's
// compositor makes the last smooth step. Each frame costs the same whatever
// the window's size and pixel density come to, but one whole-number
// enlargement.
(function (page) {
  'use strict';

  var screen = null, screenCtx = null, view = null, viewCtx = null;
  var image = null;

  function canvases() {
    if (screen) return;
    screen = document.getElementById('screen');
    screenCtx = screen.getContext('2d');
    view = document.getElementById('view');
    viewCtx = view.getContext('2d', {alpha: false});
  }

  // What was last shown, to find the rows a frame changes: while the
  // program draws, a frame (sixty a second) mostly changes a few rows, and
  // only those are coloured, put on the screen canvas and enlarged.
  var shown = null, shownPalette = new Uint32Array(16);

  page.present = function (indices, width, height, palette) {
    canvases();
    var resized = screen.width !== width || screen.height !== height;
    if (resized) {
      screen.width = width;
      screen.height = height;
      image = null;
    }
    if (!image) image = screenCtx.createImageData(width, height);
    var abgr = new Uint32Array(16), recolored = false;
    for (var i = 0; i < 16; ++i) {
      var c = palette[i];
      abgr[i] = (0xff000000 | ((c & 0xff) << 16) | (c & 0xff00) | ((c >> 16) & 0xff)) >>> 0;
      if (abgr[i] !== shownPalette[i]) recolored = true;
    }
    var first = 0, last = height - 1;
    if (!resized && !recolored && shown && shown.length === indices.length) {
      while (first < height && rowSame(indices, first, width)) ++first;
      if (first === height) return;  // nothing changed
      while (rowSame(indices, last, width)) --last;
    } else {
      shown = new Uint8Array(indices.length);
      shownPalette = abgr;
    }
    var out = new Uint32Array(image.data.buffer);
    for (var p = first * width, end = (last + 1) * width; p < end; ++p) out[p] = abgr[indices[p] & 15];
    shown.set(indices.subarray(first * width, (last + 1) * width), first * width);
    screenCtx.putImageData(image, 0, 0, 0, first, width, last + 1 - first);
    if (resized || !page.viewRect) draw();
    else enlarge(first, last + 1 - first);
    if (!page.shownAt) page.shownAt = performance.now();
  };

  function rowSame(indices, y, width) {
    for (var p = y * width, end = p + width; p < end; ++p) if (indices[p] !== shown[p]) return false;
    return true;
  }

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

  // The screen enlarged into the view's backing store: its rows from
  // `first`, `count` of them (all when not given). The view is a whole
  // number of times the screen, so each row lands on whole pixels.
  function enlarge(first, count) {
    if (!screen.width || !view.width) return;
    viewCtx.imageSmoothingEnabled = false;
    if (count === undefined) {
      viewCtx.drawImage(screen, 0, 0, view.width, view.height);
      return;
    }
    var fy = view.height / screen.height;
    viewCtx.drawImage(screen, 0, first, screen.width, count, 0, first * fy, view.width, count * fy);
  }

  // Lays the view out for the window as it is now: its place in device
  // pixels (page.viewRect), and its backing store the screen times the
  // smallest whole numbers that reach that place, so that the compositor
  // only ever shrinks it a little. page.topInset (CSS pixels) is kept free
  // at the top of the window, for the classroom's bars.
  function draw() {
    canvases();
    var ratio = window.devicePixelRatio || 1;
    var inset = Math.round((page.topInset || 0) * ratio);
    var w = Math.max(1, Math.round(window.innerWidth * ratio));
    // The foot of the window the touch controls take, when shown.
    var h = Math.max(1, Math.round((window.innerHeight - (page.reservedBottom || 0)) * ratio) - inset);
    var r = pictureRect(w, h);
    r = {x: r.x, y: r.y + inset, w: r.w, h: r.h};
    var sw = screen.width || 640, sh = screen.height || 350;
    var fx = Math.max(1, Math.ceil(r.w / sw)), fy = Math.max(1, Math.ceil(r.h / sh));
    if (view.width !== sw * fx || view.height !== sh * fy) {
      view.width = sw * fx;
      view.height = sh * fy;
    }
    var style = view.style;
    style.left = r.x / ratio + 'px';
    style.top = r.y / ratio + 'px';
    style.width = r.w / ratio + 'px';
    style.height = r.h / ratio + 'px';
    page.viewRect = r;
    enlarge();
  }
  page.draw = draw;
})(modeltestPage);
