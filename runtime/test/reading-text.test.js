import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ReadingText, clipboardText, passageKey, searchKey } from '../reader/src/reader/reading-text.js';
import { resolveAnchor, anchorContext } from '../reader/src/reader/anchoring.js';

test('white space collapses as the page shows it, and offsets map back to the runs', () => {
  const cases = [
    // raw runs joined, gaps (white space parted two runs), what is shown
    ['The  keeper\n   climbed', [], 'The keeper climbed'],
    ['  lead and trail  ', [], 'lead and trail'],
    ['endstart', [3], 'end start'],
    ['end start', [4], 'end start'],
    ['no\u00a0break', [], 'no\u00a0break'],
    ['a\t\tb', [1], 'a b'],
  ];
  for (const [raw, gaps, shown] of cases) {
    const text = new ReadingText(raw, gaps);
    assert.equal(text.display, shown, JSON.stringify(raw));
    // Every shown letter stands for the same raw letter, and back.
    for (let i = 0; i < text.display.length; i += 1) {
      if (text.display[i] === ' ') continue;
      assert.equal(raw[text.toRaw(i)], text.display[i]);
      assert.equal(text.toDisplay(text.toRaw(i)), i, `${JSON.stringify(raw)} at ${i}`);
    }
  }
  const text = new ReadingText('The  keeper\n   climbed', []);
  const at = text.display.indexOf('keeper climbed');
  const range = text.rawRange(at, at + 'keeper climbed'.length);
  assert.deepEqual(range, { start: 5, end: 22 });
  assert.equal(text.passage(range.start, range.end), 'keeper climbed');
});

test('the clipboard, search and definition keys of a passage', () => {
  assert.equal(clipboardText('  light\u00adhouse \n keeper '), 'lighthouse keeper');
  assert.equal(searchKey('  Violet\n LIGHThouse '), 'violet lighthouse');
  assert.equal(searchKey('İstanbul').length, 'İstanbul'.length);
  assert.equal(passageKey(' Ｌight\u00adHouse '), 'lighthouse');
});

test('a kept passage is found again by its text and context when the text moved', () => {
  const before = new ReadingText('One bell rang. The keeper climbed. The keeper slept.', []);
  const start = before.display.indexOf('The keeper slept') + 4;
  const anchor = {
    startOffset: start,
    endOffset: start + 'keeper'.length,
    exactText: 'keeper',
    ...anchorContext(before, start, start + 'keeper'.length),
  };
  assert.deepEqual(resolveAnchor(before, anchor), {
    start: anchor.startOffset,
    end: anchor.endOffset,
    moved: false,
  });
  // Another edition: text added before it, and the same word earlier in the text.
  const after = new ReadingText(
    'A new preface with a keeper. One bell rang. The keeper climbed. The keeper slept.',
    [],
  );
  const found = resolveAnchor(after, anchor);
  assert.equal(found.moved, true);
  assert.equal(after.raw.slice(found.start, found.end), 'keeper');
  assert.equal(after.raw.slice(found.end, found.end + 7), ' slept.');
  // Gone from the text: not found, so not drawn.
  assert.equal(resolveAnchor(new ReadingText('Nothing here.', []), anchor), null);
  assert.equal(resolveAnchor(after, { ...anchor, exactText: '   ' }), null);
});

// A long text folded a slice at a time is folded exactly as the whole of it is: words that end
// in a sigma, letters whose lower case is longer, no-break spaces and letters beyond 16 bits.
test('a long text folded in slices is the text folded whole', async () => {
  const cases = [
    ['final sigmas', 'ΟΔΟΣ ΣΟΦΟΣ'],
    ['a capital I with a dot', 'İSTANBUL Kİ'],
    ['no-break spaces', 'Harbour\u00a0LIGHT'],
    ['letters beyond 16 bits', '𐐀𐐁 Deseret'],
  ];
  for (const [name, words] of cases) {
    const raw = Array.from({ length: 60000 }, (_, n) => `${words} ${n}`).join(' ');
    const sliced = new ReadingText(raw);
    let pauses = 0;
    const lower = await sliced.lowerSliced(async () => {
      pauses += 1;
    });
    assert.ok(pauses > 1, name);
    assert.equal(lower.length, raw.length, name);
    assert.equal(lower, new ReadingText(raw).lower(), name);
  }
});
