// Where a kept passage lies in a section's text now. A passage is kept by its offsets, its text
// and some text on either side; when the book's text changed under it (another edition of the
// same file, a fixed typo), it is found again by its text and the text around it.
import { collapseSpaces } from './reading-text.js';

export const CONTEXT_CHARACTERS = 32;
// Occurrences weighed before the best is taken: a passage of one common word in a long section
// would otherwise weigh thousands.
const MAX_CANDIDATES = 2000;

// The context kept with a passage between two raw offsets.
export function anchorContext(text, rawStart, rawEnd) {
  const { start, end } = text.displayRange(rawStart, rawEnd);
  return {
    prefix: text.display.slice(Math.max(0, start - CONTEXT_CHARACTERS), start),
    suffix: text.display.slice(end, end + CONTEXT_CHARACTERS),
  };
}

// anchor: {startOffset, endOffset, exactText, prefix, suffix} → {start, end, moved} in raw
// offsets, or null where the passage is no longer in the text.
export function resolveAnchor(text, anchor) {
  const { startOffset, endOffset } = anchor;
  const wanted = collapseSpaces(anchor.exactText);
  if (!wanted) return null;
  if (
    Number.isInteger(startOffset) &&
    Number.isInteger(endOffset) &&
    startOffset >= 0 &&
    endOffset > startOffset &&
    endOffset <= text.raw.length &&
    text.passage(startOffset, endOffset) === wanted
  ) {
    return { start: startOffset, end: endOffset, moved: false };
  }
  const display = text.display;
  const near = Number.isInteger(startOffset) ? text.toDisplay(Math.max(0, startOffset)) : 0;
  let best = null;
  let candidates = 0;
  for (
    let at = display.indexOf(wanted);
    at >= 0 && candidates < MAX_CANDIDATES;
    at = display.indexOf(wanted, at + 1)
  ) {
    candidates += 1;
    const score =
      sharedSuffix(display.slice(Math.max(0, at - CONTEXT_CHARACTERS), at), anchor.prefix ?? '') +
      sharedPrefix(display.slice(at + wanted.length), anchor.suffix ?? '') -
      Math.abs(at - near) / Math.max(1, display.length);
    if (!best || score > best.score) best = { at, score };
  }
  if (!best) return null;
  const range = text.rawRange(best.at, best.at + wanted.length);
  return { ...range, moved: true };
}

function sharedPrefix(a, b) {
  let n = 0;
  while (n < a.length && n < b.length && a[n] === b[n]) n += 1;
  return n;
}

function sharedSuffix(a, b) {
  let n = 0;
  while (n < a.length && n < b.length && a[a.length - 1 - n] === b[b.length - 1 - n]) n += 1;
  return n;
}
