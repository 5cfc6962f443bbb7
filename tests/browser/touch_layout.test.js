// Where a tap falls on the test screen, in node: the page's CSS pixels to
// the screen's, the option under them, the arrow keys that bring the
// marker there, and the letters of the on-screen keyboard.
'use strict';

const assert = require('node:assert/strict');
const {test} = require('node:test');
const t = require('../../src/platform/web/touch_layout.js');
const h = require('./harness');

// The picture as a phone in portrait lays it out: 390 CSS px wide at 4:3,
// 176 px from the page's top, a 640x350 screen (its pixels are taller than
// wide: 0.609 by 0.836 CSS px).
const PORTRAIT = {left: 0, top: 176, width: 390, height: 292.5};
const YSCALE = PORTRAIT.height / 350;

test('a point of the page falls on the screen pixel under it, and outside the picture on none', () => {
  const cases = [
    [[0, 176], {x: 0, y: 0}],
    [[389.9, 468.4], {x: 639, y: 349}],
    [[195, 176 + 175.5 * YSCALE], {x: 320, y: 175}],
    [[-1, 200], null],
    [[100, 175.9], null],
    [[100, 468.5], null],
  ];
  for (const [[x, y], want] of cases) assert.deepEqual(t.screenPoint(x, y, PORTRAIT, 640, 350), want, `${x},${y}`);
  // A picture laid out in landscape, shrunk and moved right.
  assert.deepEqual(t.screenPoint(422 + 160, 0 + 87.5, {left: 422, top: 0, width: 320, height: 175}, 640, 350),
    {x: 320, y: 175});
});

test('each text row of the lower box belongs to the option beside it; the question rows to none', () => {
  // Text row r covers screen rows 14(r-1) to 14r-1.
  const want = {1: 0, 3: 0, 10: 0, 11: 0, 12: 1, 13: 1, 14: 1, 15: 2, 16: 2, 17: 3, 18: 3, 19: 4, 20: 4, 21: 4,
    22: 4, 23: 0, 25: 0};
  for (const [row, option] of Object.entries(want)) {
    for (const y of [14 * (row - 1), 14 * row - 1])
      assert.equal(t.optionAt({x: 100, y}, 350), option, `text row ${row}, screen row ${y}`);
  }
  assert.equal(t.optionAt(null, 350), 0);
  // Through the page: the middle of the option rows 15 and 16 on the phone.
  const point = t.screenPoint(50, 176 + 14 * 15 * YSCALE, PORTRAIT, 640, 350);
  assert.equal(t.optionAt(point, 350), 2);
});

test('the marker goes the short way round to the option tapped', () => {
  const cases = [
    [1, 1, []], [1, 2, ['ArrowDown']], [1, 3, ['ArrowDown', 'ArrowDown']], [1, 4, ['ArrowUp']],
    [4, 1, ['ArrowDown']], [3, 1, ['ArrowDown', 'ArrowDown']], [2, 1, ['ArrowUp']], [4, 2, ['ArrowDown', 'ArrowDown']],
    [3, 2, ['ArrowUp']], [2, 4, ['ArrowDown', 'ArrowDown']],
  ];
  for (const [from, to, keys] of cases) assert.deepEqual(t.keysToOption(from, to), keys, `${from} to ${to}`);
  // Replayed on the program's marker (down wraps from 4 to 1, up from 1 to 4).
  for (let from = 1; from <= 4; ++from) {
    for (let to = 1; to <= 4; ++to) {
      let m = from;
      for (const k of t.keysToOption(from, to)) m = k === 'ArrowDown' ? m % 4 + 1 : (m + 2) % 4 + 1;
      assert.equal(m, to, `${from} to ${to}`);
    }
  }
});

test('the on-screen keyboard has the 33 Russian letters on their ЙЦУКЕН keys, and the space bar, Backspace, Enter', () => {
  const keys = t.keyboardRows.flat();
  const letters = keys.filter((k) => k.key.length === 1 && k.key !== ' ');
  assert.equal(letters.length, 33);
  for (const k of letters) {
    assert.equal(k.code, h.RUSSIAN_CODES[k.key], `the key of ${k.key}`);
    assert.equal(k.label, k.key.toUpperCase());
  }
  assert.equal(new Set(keys.map((k) => k.code)).size, keys.length, 'no key twice');
  for (const code of ['Space', 'Backspace', 'Enter']) assert.ok(keys.some((k) => k.code === code), code);
  assert.deepEqual(t.replies.yes.map((k) => [k.code, k.key]), [['KeyL', 'д'], ['Enter', 'Enter']]);
  assert.deepEqual(t.replies.no.map((k) => [k.code, k.key]), [['KeyY', 'н'], ['Enter', 'Enter']]);
});
