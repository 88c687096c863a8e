// The text of a section cut into what narration speaks at a time, and the places in it that
// speech reports back. Everything here counts display offsets of a ReadingText (white space
// collapsed as the page shows it); the caller maps them to the runs' raw offsets to draw.

// The system speech takes at most this many UTF-16 code units at a time.
export const MAX_SPOKEN = 400;

const WORD_CHARACTER = /[\p{L}\p{N}\p{M}]/u;
const SPACE = /\s/u;

// Sentences of `text` as [{start, end}], without white space at their ends; a sentence longer
// than MAX_SPOKEN is cut at the last word break (else the last space, else anywhere) that
// keeps each part within it.
export function sentencesOf(text, locale = undefined) {
  const found = [];
  for (const { index, segment } of sentenceSegments(text, locale)) {
    const trimmed = trimmedRange(text, index, index + segment.length);
    if (trimmed) found.push(...withinLimit(text, trimmed.start, trimmed.end));
  }
  return found;
}

function sentenceSegments(text, locale) {
  if (typeof Intl !== 'undefined' && Intl.Segmenter) {
    return new Intl.Segmenter(locale, { granularity: 'sentence' }).segment(text);
  }
  // Engines without a segmenter: after ., ! or ? (and closing marks) followed by white space.
  const segments = [];
  const ends = /[.!?…]+["'”’)\]]*\s+/gu;
  let start = 0;
  for (let match = ends.exec(text); match; match = ends.exec(text)) {
    const end = match.index + match[0].length;
    segments.push({ index: start, segment: text.slice(start, end) });
    start = end;
  }
  if (start < text.length) segments.push({ index: start, segment: text.slice(start) });
  return segments;
}

function trimmedRange(text, start, end) {
  while (start < end && SPACE.test(text[start])) start += 1;
  while (end > start && SPACE.test(text[end - 1])) end -= 1;
  return end > start ? { start, end } : null;
}

function withinLimit(text, start, end) {
  const parts = [];
  while (end - start > MAX_SPOKEN) {
    let cut = start + MAX_SPOKEN;
    const space = lastSpace(text, start, cut);
    if (space > start) cut = space;
    // Never inside a surrogate pair: speech would get half a character.
    else if (isLowSurrogate(text.charCodeAt(cut))) cut -= 1;
    const part = trimmedRange(text, start, cut);
    if (part) parts.push(part);
    const rest = trimmedRange(text, cut, end);
    if (!rest) return parts;
    start = rest.start;
  }
  parts.push({ start, end });
  return parts;
}

// The last white space at or before `limit` (so the part before it keeps within the limit).
function lastSpace(text, start, limit) {
  for (let i = limit; i > start; i -= 1) if (SPACE.test(text[i])) return i;
  return -1;
}

function isLowSurrogate(code) {
  return code >= 0xdc00 && code <= 0xdfff;
}

// The index of the sentence that holds display offset `offset` (or the first after it), or -1
// past the last one.
export function sentenceAt(sentences, offset) {
  let low = 0;
  let high = sentences.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (sentences[middle].end <= offset) low = middle + 1;
    else high = middle;
  }
  return low < sentences.length ? low : -1;
}

// The word that starts at or holds display offset `offset`: from its first letter or digit to
// the end of its last one, the punctuation around it left out; null where no word is there.
export function wordAt(text, offset, limit = text.length) {
  let start = Math.max(0, Math.min(offset, limit));
  while (start < limit && !WORD_CHARACTER.test(characterAt(text, start))) {
    start += characterAt(text, start).length;
  }
  if (start >= limit) return null;
  while (start > 0 && WORD_CHARACTER.test(characterBefore(text, start))) {
    start -= characterBefore(text, start).length;
  }
  let end = start;
  while (end < limit && !SPACE.test(text[end])) end += 1;
  while (end > start && !WORD_CHARACTER.test(characterBefore(text, end))) {
    end -= characterBefore(text, end).length;
  }
  return end > start ? { start, end } : null;
}

// The start of the word at or before `offset` (the offset itself at a word's start).
export function wordStartAtOrBefore(text, offset) {
  let at = Math.max(0, Math.min(offset, text.length));
  while (at > 0 && !SPACE.test(text[at - 1])) at -= 1;
  return at;
}

// The start of the first word at or after `offset`.
export function wordStartAtOrAfter(text, offset) {
  let at = Math.max(0, Math.min(offset, text.length));
  if (at > 0 && !SPACE.test(text[at - 1])) {
    while (at < text.length && !SPACE.test(text[at])) at += 1;
  }
  while (at < text.length && SPACE.test(text[at])) at += 1;
  return at;
}

function characterAt(text, index) {
  return String.fromCodePoint(text.codePointAt(index));
}

function characterBefore(text, index) {
  const low = text.charCodeAt(index - 1);
  if (isLowSurrogate(low) && index >= 2) return text.slice(index - 2, index);
  return text[index - 1];
}
