// The keyboard: each key event of the page as the program's key (a USB HID
// usage, the character the system's layout gives, the modifiers), and text
// that comes with no key.
(function (page) {
  'use strict';

  // KeyboardEvent.code to USB HID usage.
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

  // The usage of a KeyboardEvent.code, for keys the page makes itself.
  page.usageOf = function (code) { return USAGE[code] || 0; };

  function oneCharacter(s) {
    var cp = s.codePointAt(0);
    return s.length === (cp > 0xffff ? 2 : 1) ? cp : 0;
  }

  page.onKeyDown = function (e) {
    if (e.isComposing || e.key === 'Process' || e.key === 'Dead') return;
    page.startSound();
    if (e.code === 'F11') {
      e.preventDefault();
      if (!e.repeat) page.toggleFullScreen();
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
    // A notice that waits for a key takes this one.
    if (page.dismissNotice()) return;
    page.push({kind: 1, usage: usage, character: character, modifiers: mods});
  };

  // Text that comes with no key event of its own: an input method, a
  // paste, a test's insertText.
  page.onInput = function (e) {
    var text = e.data || (e.target && e.target.value) || '';
    if (e.target) e.target.value = '';
    if (text && page.dismissNotice()) return;
    for (var ch of text) page.push({kind: 2, usage: 0, character: ch.codePointAt(0), modifiers: 0});
  };
})(modeltestPage);
