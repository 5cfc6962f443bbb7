// The small class of the pictures of the teacher's page (the README's and
// the guide's): five students with every mark from 2 to 5, in the order they
// finish, and the way the fourth leaves the page twice during the test.
'use strict';

const h = require('./harness');
const c = require('./classroom_harness');

const WRONG = (places) => h.RIGHT.map((o, q) => (places.includes(q) ? (o % 4) + 1 : o));

const CLASS = [
  {name: 'ИВАНОВ', answers: h.RIGHT},
  {name: 'ПЕТРОВА АННА', answers: WRONG([4, 9])},
  {name: 'SMITH J', answers: WRONG([0, 4, 8, 15])},
  {name: 'КУЗНЕЦОВ', answers: WRONG([1, 4, 5, 9, 11, 13])},
  {name: 'ЁЛКИНА', answers: WRONG([0, 1, 2, 4, 6, 8, 9, 10, 12, 14])},
];
const LEAVES = 3;  // the index of the one who leaves the page

// Minimises the student's browser window and brings it back, twice (in
// Chromium, through its CDP session). The page is brought to the front
// first: without the focus emulation a page behind another counts one more
// loss of the focus than the two.
async function leaveTwice(pc) {
  await pc.page.bringToFront();
  const {windowId} = await pc.cdp.send('Browser.getWindowForTarget');
  await pc.cdp.send('Emulation.setFocusEmulationEnabled', {enabled: false});
  for (const state of ['minimized', 'normal', 'minimized', 'normal'])
    await pc.cdp.send('Browser.setWindowBounds', {windowId, bounds: {windowState: state}});
  await pc.cdp.send('Emulation.setFocusEmulationEnabled', {enabled: true});
}

// Each takes the test in their own page, one after another, until the
// server has acknowledged their result.
async function takeInTurn(pcs) {
  for (const [i, s] of CLASS.entries()) {
    await c.takeTest(pcs[i], s, c.expectFor(s), i === LEAVES ? leaveTwice : undefined);
    await c.acknowledged(pcs[i]);
  }
}

module.exports = {CLASS, WRONG, takeInTurn};
