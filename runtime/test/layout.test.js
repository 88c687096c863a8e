import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pageGeometry,
  pageAt,
  progressOf,
  scrollOffsetOf,
  scrollExtentOf,
  firstPageOfView,
  firstAtOrAfter,
  lastAtOrBefore,
  MEASURE_EM,
  SPREAD_MEASURE_EM,
} from '../reader/src/reader/page-math.js';
import { PageMap } from '../reader/src/reader/page-map.js';
import { blockId, parseBlockId } from '../reader/src/reader/positions.js';
import {
  languageDirection,
  textDirection,
  explicitDirection,
} from '../reader/src/reader/text-direction.js';

test('lines keep a readable measure: margins on wide windows, two pages where two fit', () => {
  for (const [width, fontSize, margin, perView] of [
    [375, 18, 'wide', 1],
    [800, 18, 'standard', 1],
    [1024, 18, 'standard', 1],
    [1280, 18, 'standard', 2],
    [1280, 24, 'standard', 1],
    [1920, 18, 'narrow', 2],
    [1920, 18, 'wide', 2],
    [1920, 40, 'standard', 1],
    [3840, 18, 'standard', 2],
    [130, 10, 'wide', 1],
  ]) {
    const g = pageGeometry({ width, height: 700, margin, fontSize });
    const label = `${width} px, ${fontSize} px, ${margin}`;
    assert.equal(g.perView, perView, label);
    assert.equal(g.columnWidth + g.gap, g.pageWidth, label);
    assert.equal(g.spreadWidth, g.perView * g.pageWidth, label);
    assert.ok(g.spreadWidth <= width, label);
    assert.ok(g.columnWidth <= MEASURE_EM * fontSize, label);
    assert.ok(g.columnWidth >= Math.min(120, width), label);
    if (g.perView === 2) assert.ok(g.columnWidth >= SPREAD_MEASURE_EM * fontSize, label);
    // A window wider than the measure puts what is left into the margins, on both sides alike.
    assert.ok(width - g.spreadWidth <= g.perView, label);
    assert.ok(g.contentHeight > 0 && g.contentHeight + g.top + g.bottom === 700, label);
  }
});

test('pages of a spread and of right-to-left books are found where they are drawn', () => {
  const ltr = pageGeometry({ width: 1920, height: 1000, fontSize: 18 });
  const rtl = pageGeometry({ width: 1920, height: 1000, fontSize: 18, rtl: true });
  const P = ltr.pageWidth;
  // [left, right] of a box in document coordinates → its page.
  for (const [g, left, right, page] of [
    [ltr, ltr.side, ltr.side + 40, 0],
    [ltr, P + ltr.side, P + ltr.side + 40, 1],
    [ltr, 5 * P + ltr.side, 5 * P + ltr.side + 10, 5],
    [rtl, 1920 - rtl.side - 40, 1920 - rtl.side, 0],
    [rtl, 1920 - P - rtl.side - 40, 1920 - P - rtl.side, 1],
    // A later view of a right-to-left book lies to the left of the first one.
    [rtl, -P - 500, -P - 400, 3],
    [rtl, -2 * P - 200, -2 * P - 100, 4],
  ]) {
    assert.equal(pageAt(progressOf(left, right, g), P), page, `${g.rtl} ${left}`);
  }
  assert.equal(firstPageOfView(5, 2), 4);
  assert.equal(firstPageOfView(4, 2), 4);
  assert.equal(firstPageOfView(5, 1), 5);
  assert.equal(scrollOffsetOf(5, ltr), 4 * P);
  assert.equal(scrollOffsetOf(5, rtl), -4 * P);
  assert.equal(scrollOffsetOf(0, rtl), 0);
  // The last view reaches a full window past its first page, even when it holds one page.
  assert.equal(scrollExtentOf(5, ltr), 4 * P + 1920);
  assert.equal(scrollExtentOf(1, ltr), 1920);
  const single = pageGeometry({ width: 900, height: 700, fontSize: 18 });
  assert.equal(scrollExtentOf(3, single), 2 * single.pageWidth + 900);
});

test('binary searches find the first position at or after a target and the last before it', () => {
  const xs = [0, 0, 10, 20, 20, 20, 900, 1800];
  const at = (target) => firstAtOrAfter(xs.length, (i) => xs[i], target);
  assert.equal(at(-1), 0);
  assert.equal(at(0), 0);
  assert.equal(at(5), 2);
  assert.equal(at(20), 3);
  assert.equal(at(21), 6);
  assert.equal(at(5000), xs.length);
  assert.equal(
    firstAtOrAfter(0, () => 0, 1),
    0,
  );
  const starts = [0, 0, 120, 480, 480, 900];
  for (const [offset, page] of [
    [0, 1],
    [119, 1],
    [120, 2],
    [481, 4],
    [5000, 5],
    [-3, 0],
  ]) {
    assert.equal(lastAtOrBefore(starts, offset), page, `${offset}`);
  }
});

test('page numbers: laid-out sections exactly, the rest by their estimated length', () => {
  // Sources of 3000, 6000, 1500 and 0 bytes, a byte holding 0.5 characters of text.
  const map = new PageMap([3000, 6000, 1500, 0], { textRatio: 0.5, charactersPerPage: 500 });
  assert.equal(map.total(), 3 + 6 + 2 + 1);
  // A section laid out into 4 pages of 1750 characters: 500 a page, a half page at the end.
  map.measure(0, { pages: 4, length: 1750 });
  assert.equal(map.total(), 4 + 6 + 2 + 1);
  assert.equal(map.firstPage(1), 5);
  assert.equal(map.page(1, 2), 7);
  assert.equal(map.progress(0, 0), 0);
  assert.equal(map.progress(3, 0), 100);
  // Places in a section not surveyed yet fall in proportion to its length.
  assert.equal(map.pageOfOffset(1, 1500), 5 + 3);
  assert.equal(map.surveyed(1), false);
  map.measure(1, {
    pages: 3,
    length: 3000,
    pageStarts: [0, 900, 2100],
    fragments: { notes: 2 },
  });
  assert.equal(map.surveyed(1), true);
  assert.equal(map.pageOfOffset(1, 899), 5);
  assert.equal(map.pageOfOffset(1, 2100), 7);
  assert.equal(map.pageOfFragment(1, 'notes'), 7);
  assert.equal(map.pageOfFragment(1, 'unknown'), 5);
  assert.equal(map.pageOfFragment(2, 'anywhere'), 8);
  assert.equal(map.complete(), false);
  // A new layout keeps the lengths it learnt, not the pages.
  const relaid = map.relaid(1000);
  assert.equal(relaid.pagesOf(0), 2);
  assert.equal(relaid.pagesOf(1), 3);
  assert.equal(relaid.surveyed(1), false);
  assert.equal(new PageMap([10]).progress(0, 0), 100);
});

test('page numbers: sized, then estimated from a sample (kept by a new layout), then final', () => {
  const map = new PageMap([3000, 1500]);
  assert.equal(map.stage(), 'sized');
  assert.equal(map.relaid(400).stage(), 'sized');
  map.estimate({ textRatio: 0.5, charactersPerPage: 500 });
  assert.equal(map.stage(), 'estimated');
  const relaid = map.relaid(400);
  assert.equal(relaid.stage(), 'estimated');
  relaid.measure(0, { pages: 4, length: 1500, pageStarts: [0, 400, 800, 1200] });
  assert.equal(relaid.stage(), 'estimated');
  relaid.measure(1, { pages: 2, length: 750, pageStarts: [0, 400] });
  assert.equal(relaid.stage(), 'final');
});

test('a short first section does not skew the estimate of the long ones after it', () => {
  const sizes = [400, ...Array.from({ length: 40 }, () => 40000)];
  const map = new PageMap(sizes, { textRatio: 0.9, charactersPerPage: 1800 });
  // The title page holds 60 characters on its one page.
  map.measure(0, { pages: 1, length: 60 });
  const estimated = map.total();
  // Laid out, each long section holds 36,000 characters on 20 pages.
  sizes.forEach((_, section) => {
    if (section > 0) map.measure(section, { pages: 20, length: 36000, pageStarts: [0] });
  });
  const final = map.total();
  assert.equal(final, 1 + 40 * 20);
  assert.ok(Math.abs(estimated - final) / final < 0.1, `${estimated} of ${final}`);
});

test('a short book never shows a page past its count', () => {
  const map = new PageMap([200, 300]);
  map.measure(1, { pages: 2, length: 280 });
  assert.ok(map.page(1, 1) <= map.total());
  assert.equal(map.total(), 3);
});

test('directions come from dir, then the language, then the letters of the text', () => {
  for (const [tag, direction] of [
    ['fa', 'rtl'],
    ['ar-EG', 'rtl'],
    ['he', 'rtl'],
    ['ur_PK', 'rtl'],
    ['az-Arab', 'rtl'],
    ['ku-Latn', 'ltr'],
    ['en-GB', 'ltr'],
    ['ja', 'ltr'],
    ['', ''],
    [null, ''],
  ]) {
    assert.equal(languageDirection(tag), direction, String(tag));
  }
  assert.equal(textDirection('این یک متن فارسی است که چند واژهٔ انگلیسی دارد: a few words'), 'rtl');
  assert.equal(textDirection('An English text with a word of فارسی'), 'ltr');
  assert.equal(textDirection('   12345 '), 'ltr');
  assert.equal(explicitDirection(' RTL '), 'rtl');
  assert.equal(explicitDirection('auto'), '');
});

test('block ids round-trip and refuse anything else', () => {
  assert.equal(blockId('epub', 3, 1234), 's3-o1234');
  assert.deepEqual(parseBlockId('s3-o1234', 'epub'), { section: 3, offset: 1234 });
  assert.equal(blockId('pdf', 0, 99), 'pdf-page-1');
  assert.deepEqual(parseBlockId('pdf-page-12', 'pdf'), { section: 11, offset: 0 });
  for (const [text, format] of [
    ['pdf-page-0', 'pdf'],
    ['s1-o2', 'pdf'],
    ['pdf-page-2', 'epub'],
    ['s-1-o2', 'epub'],
    ['s1-o2x', 'epub'],
    [42, 'epub'],
  ]) {
    assert.equal(parseBlockId(text, format), null, `${text} ${format}`);
  }
});
