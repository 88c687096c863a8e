import test from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import {
  PATTERN_FILES,
  patternFileOf,
  breakOffsets,
} from '../reader/src/view/hyphenation-patterns.js';

const require = createRequire(import.meta.url);

test('every language the page names has its pattern file in the pinned package', () => {
  const shipped = readdirSync(new URL('../node_modules/hyphen/patterns/', import.meta.url))
    .filter((name) => name.endsWith('.js'))
    .map((name) => name.slice(0, -3));
  assert.deepEqual([...PATTERN_FILES].sort(), shipped.sort());
});

test('a language tag finds its patterns, its usual spelling, or none', () => {
  const cases = [
    ['en', 'en-us'],
    ['en-GB', 'en-gb'],
    ['EN_us', 'en-us'],
    ['de-AT', 'de-1996'],
    ['de-1901', 'de-1901'],
    ['fr-CA', 'fr'],
    ['sr', 'sr-cyrl'],
    ['sr-Latn', 'sh-latn'],
    ['el', 'el-monoton'],
    ['ja', null],
    ['zh', null],
    ['', null],
    ['../../etc', null],
    [undefined, null],
  ];
  for (const [tag, file] of cases) assert.equal(patternFileOf(tag), file, String(tag));
});

test('breaks are found where the hyphenator put soft hyphens, and only there', () => {
  const shy = '\u00ad';
  const cases = [
    ['representation', `rep${shy}re${shy}sen${shy}ta${shy}tion`, [3, 5, 8, 10]],
    // The book's own soft hyphen is kept as text, not taken for a break of ours.
    [`abc${shy}defgh`, `abc${shy}de${shy}fgh`, [6]],
    ['plain words', 'plain words', []],
    // Anything else changed: no break is trusted.
    ['representation', `rep${shy}resentatiox`, []],
    ['representation', `rep${shy}re`, []],
    // Never at either end of the text.
    [`word`, `${shy}word${shy}`, []],
  ];
  for (const [original, hyphenated, offsets] of cases) {
    assert.deepEqual(breakOffsets(original, hyphenated), offsets, hyphenated);
  }
  // The pinned library and its English patterns, as the page loads them.
  const hyphenate = require('hyphen')(require('hyphen/patterns/en-us.js'), {
    html: false,
    minWordLength: 6,
  });
  const text = 'An incomprehensible <b> representation, and short words.';
  const offsets = breakOffsets(text, hyphenate(text));
  assert.ok(offsets.length >= 4, String(offsets));
  for (const offset of offsets) assert.match(text.slice(offset - 1, offset + 1), /^\p{L}{2}$/u);
});
