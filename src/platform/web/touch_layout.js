// Where a tap falls on the program's screen and which keys it stands for:
// pure arithmetic on the test screen's text cells and the on-screen
// keyboard's keys, with no page calls (node runs it as it is).
var modeltestTouchLayout = (function () {
  'use strict';

  // The 640x350 screen has 25 text rows of 14 pixels and 80 columns of 8.
  var TEXT_ROWS = 25;
  // The options of the test screen: option k (1..4) begins on row 11 + 2k,
  // the marker's row, and may go on to the row below. The lower box, rows 12
  // to 22, is theirs: its edge rows count for the option beside them.
  var FIRST_OPTION_ROW = 13, OPTION_COUNT = 4, BOX_TOP = 12, BOX_BOTTOM = 22;

  // A point of the page (CSS px) on the screen's pixels, through the place
  // the picture has on the page; null outside it.
  function screenPoint(clientX, clientY, rect, width, height) {
    if (!rect || rect.width <= 0 || rect.height <= 0) return null;
    var x = Math.floor(((clientX - rect.left) * width) / rect.width);
    var y = Math.floor(((clientY - rect.top) * height) / rect.height);
    if (x < 0 || y < 0 || x >= width || y >= height) return null;
    return {x: x, y: y};
  }

  // The text row (1..25) of a screen pixel row.
  function textRow(y, height) {
    return Math.floor((y * TEXT_ROWS) / height) + 1;
  }

  // The option (1..4) under a screen point of the test screen, 0 for none.
  function optionAt(point, height) {
    if (!point) return 0;
    var row = textRow(point.y, height);
    if (row < BOX_TOP || row > BOX_BOTTOM) return 0;
    var k = Math.floor((row - FIRST_OPTION_ROW) / 2) + 1;
    return Math.max(1, Math.min(OPTION_COUNT, k));
  }

  // The arrow keys that move the marker from option `from` to option `to`,
  // the short way round (it wraps from the last option to the first and
  // back).
  function keysToOption(from, to) {
    var down = (to - from + OPTION_COUNT) % OPTION_COUNT;
    var up = (from - to + OPTION_COUNT) % OPTION_COUNT;
    var keys = [];
    if (down <= up) for (var d = 0; d < down; ++d) keys.push('ArrowDown');
    else for (var u = 0; u < up; ++u) keys.push('ArrowUp');
    return keys;
  }

  // The on-screen keyboard: the Russian letters in their ЙЦУКЕН rows, each
  // with the physical key (KeyboardEvent.code) that gives it there, so that
  // a tapped letter reaches the program as the key of a real keyboard with
  // the system's Russian layout would (and, with the program's own layout,
  // as the same physical key).
  var LETTER_ROWS = [
    ['ёйцукенгшщзхъ', ['Backquote', 'KeyQ', 'KeyW', 'KeyE', 'KeyR', 'KeyT', 'KeyY', 'KeyU', 'KeyI', 'KeyO', 'KeyP',
      'BracketLeft', 'BracketRight']],
    ['фывапролджэ', ['KeyA', 'KeyS', 'KeyD', 'KeyF', 'KeyG', 'KeyH', 'KeyJ', 'KeyK', 'KeyL', 'Semicolon', 'Quote']],
    ['ячсмитьбю', ['KeyZ', 'KeyX', 'KeyC', 'KeyV', 'KeyB', 'KeyN', 'KeyM', 'Comma', 'Period']],
  ];
  var keyboardRows = LETTER_ROWS.map(function (row) {
    return Array.from(row[0]).map(function (letter, i) {
      return {label: letter.toUpperCase(), code: row[1][i], key: letter};
    });
  });
  var SPACE = {label: 'пробел', code: 'Space', key: ' '};
  var BACKSPACE = {label: '⌫', code: 'Backspace', key: 'Backspace'};
  var ENTER = {label: 'Ввод', code: 'Enter', key: 'Enter'};
  keyboardRows[2].push(BACKSPACE);
  keyboardRows.push([SPACE, ENTER]);

  // The reply to "Следующий (Д/Н)": the letter and Enter.
  function letterKey(letter) {
    for (var r = 0; r < keyboardRows.length; ++r)
      for (var i = 0; i < keyboardRows[r].length; ++i)
        if (keyboardRows[r][i].key === letter) return keyboardRows[r][i];
    return null;
  }
  var REPLIES = {yes: [letterKey('д'), ENTER], no: [letterKey('н'), ENTER]};

  return {
    screenPoint: screenPoint,
    textRow: textRow,
    optionAt: optionAt,
    keysToOption: keysToOption,
    keyboardRows: keyboardRows,
    replies: REPLIES,
    keys: {Space: SPACE, Enter: ENTER, Backspace: BACKSPACE,
      ArrowDown: {label: '↓', code: 'ArrowDown', key: 'ArrowDown'}, ArrowUp: {label: '↑', code: 'ArrowUp', key: 'ArrowUp'}},
  };
})();
if (typeof module === 'object' && module.exports) module.exports = modeltestTouchLayout;
