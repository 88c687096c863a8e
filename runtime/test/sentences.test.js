import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sentencesOf,
  sentenceAt,
  wordAt,
  wordStartAtOrBefore,
  wordStartAtOrAfter,
  MAX_SPOKEN,
} from '../reader/src/reader/sentences.js';
import { ReadingText } from '../reader/src/reader/reading-text.js';

const texts = (text) => sentencesOf(text).map(({ start, end }) => text.slice(start, end));

test('sentences are cut at their ends, without the white space around them', () => {
  const cases = [
    ['One. Two!  Three?', ['One.', 'Two!', 'Three?']],
    ['  Leading space. Trailing space.   ', ['Leading space.', 'Trailing space.']],
    ['“Quoted,” she said. Then she left.', ['“Quoted,” she said.', 'Then she left.']],
    ['No end mark', ['No end mark']],
    ['   ', []],
    ['Café au lait… 🙂 Next one.', ['Café au lait… 🙂 Next one.']],
  ];
  for (const [text, expected] of cases) {
    const found = texts(text);
    // The segmenter may keep an ellipsis inside; what counts is nothing lost and nothing blank.
    if (text.includes('…')) assert.equal(found.join(' '), expected.join(' '));
    else assert.deepEqual(found, expected, text);
  }
});

test('a sentence longer than speech takes is cut at word breaks, never inside a character', () => {
  const long = `${'word '.repeat(150)}end.`;
  const parts = sentencesOf(long);
  assert.ok(parts.length >= 2);
  for (const { start, end } of parts) {
    assert.ok(end - start <= MAX_SPOKEN);
    assert.notEqual(long[start], ' ');
    assert.ok(long[end] === undefined || long[end] === ' ', 'cut at a space');
  }
  assert.equal(parts.map(({ start, end }) => long.slice(start, end)).join(' '), long.trim());
  // No space at all: cut at the limit, but not between the halves of an emoji.
  const emoji = `${'a'.repeat(MAX_SPOKEN - 1)}😀${'b'.repeat(50)}`;
  const cut = sentencesOf(emoji);
  assert.equal(cut[0].end, MAX_SPOKEN - 1);
  assert.equal(emoji.slice(cut[1].start, cut[1].start + 2), '😀');
});

test('a spoken offset finds its word, punctuation and markup characters left out', () => {
  const text = 'Él dijo: «café», 😀 emoji & <tag> o’clock.';
  const word = (at) => {
    const found = wordAt(text, at);
    return found && text.slice(found.start, found.end);
  };
  const cases = [
    [0, 'Él'],
    [3, 'dijo'],
    [9, 'café'],
    [10, 'café'],
    [text.indexOf('emoji'), 'emoji'],
    [text.indexOf('😀'), 'emoji'],
    [text.indexOf('&'), 'tag'],
    [text.indexOf('<'), 'tag'],
    [text.indexOf('o’'), 'o’clock'],
    [text.length, null],
  ];
  for (const [at, expected] of cases) assert.equal(word(at), expected, `offset ${at}`);
  assert.equal(wordAt('end.', 0, 2).end, 2, 'a word stops at the sentence it is spoken in');
});

test('word starts before and after an offset, for rewinding and skipping', () => {
  const text = 'alpha beta  gamma';
  assert.equal(wordStartAtOrBefore(text, 8), 6);
  assert.equal(wordStartAtOrBefore(text, 6), 6);
  assert.equal(wordStartAtOrBefore(text, 0), 0);
  assert.equal(wordStartAtOrAfter(text, 8), 12);
  assert.equal(wordStartAtOrAfter(text, 6), 6);
  assert.equal(wordStartAtOrAfter(text, 16), 17);
});

test('the sentence of an offset, and none past the last', () => {
  const sentences = sentencesOf('One two. Three four. Five.');
  assert.equal(sentenceAt(sentences, 0), 0);
  assert.equal(sentenceAt(sentences, 8), 1, 'the space after a sentence belongs to the next');
  assert.equal(sentenceAt(sentences, 21), 2);
  assert.equal(sentenceAt(sentences, 26), -1);
});

test('sentences of the shown text map back to the runs the page draws', () => {
  // Two runs parted by white space of their own (a gap), and white space collapsed inside one.
  const raw = 'First   sentence here.Second\n one.';
  const reading = new ReadingText(raw, [22]);
  assert.equal(reading.display, 'First sentence here. Second one.');
  const [first, second] = sentencesOf(reading.display);
  const back = (range) => {
    const { start, end } = reading.rawRange(range.start, range.end);
    return raw.slice(start, end);
  };
  assert.equal(back(first), 'First   sentence here.');
  assert.equal(back(second), 'Second\n one.');
  const word = wordAt(reading.display, second.start + 7);
  assert.equal(back(word), 'one');
});
