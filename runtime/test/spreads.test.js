import test from 'node:test';
import assert from 'node:assert/strict';
import { laidOutLandscape, spreadPartners, spreadsShown } from '../reader/src/reader/spreads.js';

const page = (side = '') => ({ fixed: true, linear: true, side });

test('pages pair by their sides, the first alone on the side a book opens with', () => {
  const cases = [
    // Left to right: the first page on the right, then pairs.
    [[page(), page(), page(), page()], false, [-1, 2, 1, -1]],
    // Right to left: the same, mirrored.
    [[page(), page(), page()], true, [-1, 2, 1]],
    // Named sides win: a left page then a right page pair at once.
    [[page('left'), page('right'), page('center'), page('left'), page()], false, [1, 0, -1, 4, 3]],
    // Two right pages never pair; a centred page stands alone.
    [[page('right'), page('right'), page('center')], false, [-1, -1, -1]],
    // A reflowable chapter or a page outside the reading order breaks the run.
    [[page(), page(), { fixed: false }, page('left'), { ...page(), linear: false }], false,
      [-1, -1, -1, -1, -1]],
  ];
  for (const [sections, rtl, partners] of cases) {
    assert.deepEqual(spreadPartners(sections, rtl), partners, JSON.stringify(sections));
  }
});

test('spreads show as the book asks for the view shape', () => {
  const cases = [
    ['none', true, false],
    ['both', false, true],
    ['auto', true, true],
    ['auto', false, false],
    ['landscape', true, true],
    ['landscape', false, false],
  ];
  for (const [spread, landscape, shown] of cases) {
    assert.equal(spreadsShown(spread, landscape), shown, `${spread} ${landscape}`);
  }
});

test('a page locked to an orientation is laid out for it, whatever the window', () => {
  const cases = [
    ['landscape', false, true],
    ['landscape', true, true],
    ['portrait', true, false],
    ['portrait', false, false],
    ['auto', true, true],
    ['auto', false, false],
    [undefined, true, true],
  ];
  for (const [orientation, window, landscape] of cases) {
    assert.equal(laidOutLandscape(orientation, window), landscape, `${orientation} ${window}`);
  }
});
