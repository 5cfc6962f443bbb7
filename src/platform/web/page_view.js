// The picture: the program's screen (colour indices and a palette) on the
// hidden native canvas, and the visible view: enlarged by whole numbers,
// then one smooth step to its 4:3 place, centred on black.
(function (page) {
  'use strict';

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
})(modeltestPage);
