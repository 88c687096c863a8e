import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pageGeometry,
  pageCountOf,
  pageAt,
  firstAtOrAfter,
} from '../reader/src/reader/page-math.js';
import { PageMap } from '../reader/src/reader/page-map.js';
import { blockId, parseBlockId } from '../reader/src/reader/positions.js';

test('columns and gaps advance by exactly one page width', () => {
  for (const [width, margin] of [
    [900, 'standard'],
    [375, 'wide'],
    [1280, 'narrow'],
    [130, 'wide'],
  ]) {
    const g = pageGeometry({ width, height: 700, margin });
    assert.equal(g.columnWidth + g.gap, g.pageWidth, `${width} ${margin}`);
    assert.ok(g.columnWidth >= Math.min(120, width), `${width} ${margin}`);
    assert.ok(g.contentHeight > 0);
  }
});

test('page counts and page positions of a laid-out section', () => {
  const pageWidth = 900;
  const side = 63;
  // n columns end one side margin short of n pages.
  for (const pages of [1, 2, 7, 150]) {
    assert.equal(pageCountOf(pages * pageWidth - side, pageWidth), pages);
    assert.equal(pageCountOf(pages * pageWidth, pageWidth), pages);
  }
  assert.equal(pageCountOf(0, pageWidth), 1);
  assert.equal(pageAt(0, pageWidth), 0);
  assert.equal(pageAt(899, pageWidth), 0);
  assert.equal(pageAt(900, pageWidth), 1);
  assert.equal(pageAt(899.6, pageWidth), 1);
  assert.equal(pageAt(-3, pageWidth), 0);
});

test('binary search finds the first run at or after a position', () => {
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
});

test('page numbers across sections: measured ones exactly, the rest by their length', () => {
  const map = new PageMap([3000, 6000, 1500, 0]);
  assert.equal(map.total(), 2 + 4 + 1 + 1);
  map.measure(0, 3);
  // 1000 characters a page now: 3 + 6 + 2 (1500 rounded up) + 1.
  assert.equal(map.total(), 12);
  assert.equal(map.firstPage(1), 4);
  assert.equal(map.page(1, 2), 6);
  assert.equal(map.progress(0, 0), 0);
  assert.equal(map.progress(3, 0), 100);
  map.measure(1, 10);
  assert.equal(map.firstPage(2), 14);
  map.forget();
  assert.equal(map.pagesOf(1), 4);
  assert.equal(new PageMap([10]).progress(0, 0), 100);
  // A section sized wrongly before it was read takes its real length when measured.
  const unsized = new PageMap([500, 50000]);
  unsized.measure(1, 4000, 8000000);
  assert.equal(unsized.pagesOf(0), 1);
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
