// Touch: on a phone or tablet the student takes the test with taps. The
// page makes the keys a keyboard would (the same key events, through
// page.push), from what the program says it waits for (page.awaiting):
// on the test screen a tapped option gets the marker (the arrow keys, as
// many as it takes) and a tap on the marked option is Enter; where the
// program waits for the space bar a tap is the space bar; for the name an
// on-screen keyboard of the Russian letters; for "Следующий (Д/Н)" the
// buttons «Да» and «Нет». Each wait takes one tap's keys (or one line's):
// taps made before the program asks again make nothing.
// The controls come with the first touch (a pointer event of a finger or a
// pen), or at once on a device whose main pointer is coarse; a page used
// with a mouse and a keyboard stays as it is.
(function (page) {
  'use strict';

  var layout = modeltestTouchLayout;
  // The numbers the program's platform::Awaiting has.
  var MODES = ['name', 'space', 'answer', 'teacher', 'next'];
  var mode = null;    // what the program waits for, last told
  var armed = false;  // the wait has not had its keys yet
  var marker = 1;     // the option the marker is on (answer)
  var letters = false;  // the letter keyboard shown by the button (teacher)
  var on = false;
  var panel = null, letterPanel = null, replyPanel = null, toggle = null;

  // For whoever watches the page (its tests): the controls on, the wait,
  // and whether it has had its tap.
  page.touch = {
    get on() { return on; },
    get mode() { return mode; },
    get armed() { return armed; },
  };

  function send(desc) {
    page.startSound();
    var character = desc.key.length === 1 ? desc.key.codePointAt(0) : 0;
    page.push({kind: 1, usage: page.usageOf(desc.code), character: character, modifiers: 0});
  }

  page.awaiting = function (what) {
    mode = MODES[what] || null;
    armed = true;
    if (mode === 'answer') marker = 1;
    if (mode !== 'teacher') letters = false;
    show();
  };

  // The keyboard's own arrows and Enter move the marker the page counts.
  function onKeyDown(e) {
    if (mode !== 'answer' || !armed) return;
    if (e.code === 'ArrowDown') marker = marker % 4 + 1;
    else if (e.code === 'ArrowUp') marker = (marker + 2) % 4 + 1;
    else if (e.code === 'Enter' || e.code === 'NumpadEnter') armed = false;
  }

  function onPicture(e) {
    if (!armed) return;
    if (mode === 'space') {
      armed = false;
      send(layout.keys.Space);
    } else if (mode === 'answer') {
      var view = document.getElementById('view'), screen = document.getElementById('screen');
      var point = layout.screenPoint(e.clientX, e.clientY, view.getBoundingClientRect(), screen.width, screen.height);
      var option = layout.optionAt(point, screen.height);
      if (!option) return;
      if (option === marker) {
        armed = false;
        send(layout.keys.Enter);
        return;
      }
      layout.keysToOption(marker, option).forEach(function (k) { send(layout.keys[k]); });
      marker = option;
    }
  }

  function onLetter(desc) {
    var naming = mode === 'name' && armed;
    if (!naming && !letters) return;
    send(desc);
    if (naming && desc.code === 'Enter') armed = false;
    show();
  }

  function onReply(which) {
    if (mode !== 'next' || !armed) return;
    armed = false;
    layout.replies[which].forEach(send);
    show();
  }

  // One handler for every tap of the page: a finger's pointerdown, before
  // the browser makes it a click, a focus or a zoom.
  function onPointerDown(e) {
    if (!on && (e.pointerType === 'touch' || e.pointerType === 'pen')) enable();
    if (!on || !e.isPrimary) return;
    var target = e.target;
    if (target.closest && target.closest('#bar, #notes, a, summary, details')) return;
    if (page.dismissNotice()) {
      e.preventDefault();
      return;
    }
    var key = target.closest && target.closest('[data-touch]');
    if (!key && panel.contains(target)) return;
    e.preventDefault();
    if (!key) onPicture(e);
    else if (key.dataset.touch === 'letter') onLetter(key.modeltestKey);
    else if (key.dataset.touch === 'reply') onReply(key.dataset.reply);
    else if (key.dataset.touch === 'toggle') {
      letters = !letters;
      show();
    }
  }

  function button(label, kind, extra) {
    var b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.dataset.touch = kind;
    if (extra) extra(b);
    return b;
  }

  // The keys take the window's width (up to a tablet's keyboard), and less
  // height in a short window (a phone in landscape) for the picture's sake.
  var STYLE =
    '#touch, #touch-letters { display: flex; flex-direction: column; align-items: center; gap: 4px; }' +
    '#touch { position: fixed; left: 0; right: 0; padding: 4px 2px; box-sizing: border-box;' +
    ' font: 18px sans-serif; touch-action: manipulation; user-select: none; }' +
    '#touch-letters { width: 100%; }' +
    '#touch .row { display: flex; gap: 3px; justify-content: center; width: 100%; max-width: 46em; }' +
    '#touch button { flex: 1 1 0; min-width: 0; min-height: 40px; padding: 0; border: 1px solid #667; border-radius: 5px;' +
    ' background: #223; color: #eee; font: inherit; touch-action: manipulation; }' +
    '#touch .wide { flex-grow: 4; }' +
    '#touch .reply { flex: 0 1 8em; min-height: 48px; font-size: 22px; }' +
    '@media (max-height: 500px) { #touch { gap: 2px; padding: 2px; } #touch-letters { gap: 2px; }' +
    ' #touch button { min-height: 28px; } #touch .reply { min-height: 36px; } }' +
    '#touch[hidden], #touch [hidden] { display: none; }' +
    '#touch-toggle { position: fixed; top: 4px; right: 4px; font: 14px sans-serif; color: #aaa; background: #112;' +
    ' border: 1px solid #445; border-radius: 5px; padding: 4px 8px; touch-action: manipulation; }' +
    '#touch-toggle[hidden] { display: none; }' +
    'body.touch, body.touch canvas { touch-action: manipulation; user-select: none; -webkit-user-select: none; }';

  function build() {
    var style = document.createElement('style');
    style.textContent = STYLE;
    document.head.appendChild(style);
    panel = document.createElement('div');
    panel.id = 'touch';
    letterPanel = document.createElement('div');
    letterPanel.id = 'touch-letters';
    layout.keyboardRows.forEach(function (row) {
      var line = document.createElement('div');
      line.className = 'row';
      row.forEach(function (desc) {
        line.appendChild(button(desc.label, 'letter', function (b) {
          b.modeltestKey = desc;
          b.dataset.code = desc.code;
          if (desc.code === 'Space' || desc.code === 'Enter') b.className = 'wide';
        }));
      });
      letterPanel.appendChild(line);
    });
    replyPanel = document.createElement('div');
    replyPanel.id = 'touch-reply';
    replyPanel.className = 'row';
    replyPanel.appendChild(button('Да', 'reply', function (b) { b.dataset.reply = 'yes'; b.className = 'reply'; }));
    replyPanel.appendChild(button('Нет', 'reply', function (b) { b.dataset.reply = 'no'; b.className = 'reply'; }));
    panel.appendChild(letterPanel);
    panel.appendChild(replyPanel);
    toggle = button('клавиатура', 'toggle', function (b) { b.id = 'touch-toggle'; });
    document.body.appendChild(panel);
    document.body.appendChild(toggle);
  }

  // Shows what the wait wants, and lays the picture out above it.
  function show() {
    if (!on) return;
    letterPanel.hidden = !((mode === 'name' && armed) || letters);
    replyPanel.hidden = !(mode === 'next' && armed);
    toggle.hidden = mode !== 'teacher';
    panel.hidden = letterPanel.hidden && replyPanel.hidden;
    var bar = document.getElementById('bar');
    var foot = bar && !bar.hidden ? bar.offsetHeight + 4 : 0;
    panel.style.bottom = foot + 'px';
    var reserved = panel.hidden ? 0 : panel.offsetHeight + foot;
    if (reserved !== page.reservedBottom) {
      page.reservedBottom = reserved;
      page.draw();
    }
  }

  function enable() {
    if (on) return;
    on = true;
    document.body.classList.add('touch');
    // The program's keys come from the page's own buttons: the system's
    // keyboard stays down.
    var input = document.getElementById('keys');
    if (input) input.setAttribute('inputmode', 'none');
    build();
    show();
  }

  page.setUpTouch = function () {
    document.addEventListener('pointerdown', onPointerDown, {capture: true, passive: false});
    // A finger's touch lets the page start its sound only when it lifts.
    document.addEventListener('pointerup', function () { if (on) page.startSound(); }, true);
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('resize', show);
    if (window.matchMedia && window.matchMedia('(pointer: coarse)').matches) enable();
  };
})(modeltestPage);
