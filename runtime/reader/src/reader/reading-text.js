import { lastAtOrBefore, firstAtOrAfter } from './page-math.js';

// The text of a section as a reader sees it: the runs of text that positions count over (each
// text node of the body with more than white space in it), white space collapsed to one space,
// and a space where the runs were parted by white space of their own. Offsets into this text map
// back and forth to the runs' character offsets, so a passage found here is drawn and kept by
// the same offsets as a passage selected on the page.

// Soft hyphens are invisible where a line does not break at them.
const SOFT_HYPHEN = /\u00ad/g;

// A text of megabytes is built a slice of this many stretches at a time (see built()).
const BUILD_SLICE = 4096;
// Characters folded to lower case at a time (see lowerSliced()).
const FOLD_SLICE = 256 * 1024;

export class ReadingText {
  // raw: the runs' text joined; gaps: sorted raw offsets where white space parted two runs.
  constructor(raw, gaps = []) {
    const steps = buildText(this, raw, gaps);
    while (!steps.next().done);
  }

  // The same text built a slice at a time, `pause()` awaited between slices, so that the text
  // of a long section leaves the page free meanwhile.
  static async built(raw, gaps, pause) {
    const text = Object.create(ReadingText.prototype);
    const steps = buildText(text, raw, gaps);
    while (!steps.next().done) await pause();
    return text;
  }

  get length() {
    return this.display.length;
  }

  // The display text in lower case with no-break spaces as spaces, offset for offset.
  lower() {
    if (this.lowered === null) this.lowered = foldCase(this.display);
    return this.lowered;
  }

  // The same, folded a slice at a time with `pause()` awaited between slices. Slices end after
  // a space, so that a letter folded by what follows it (a final sigma) is folded as in the
  // whole text.
  async lowerSliced(pause) {
    const display = this.display;
    const pieces = [];
    for (let at = 0; this.lowered === null && at < display.length; ) {
      let end = display.length;
      if (at + FOLD_SLICE < end) {
        const space = display.indexOf(' ', at + FOLD_SLICE);
        end = space < 0 ? end : space + 1;
      }
      pieces.push(foldCase(display.slice(at, end)));
      at = end;
      await pause();
    }
    this.lowered ??= pieces.join('');
    return this.lowered;
  }

  // Display offset → raw offset.
  toRaw(offset) {
    if (!this.starts.length) return 0;
    const k = lastAtOrBefore(this.starts, offset);
    return offset + this.deltas[k];
  }

  // Raw offset → display offset of the first character at or after it.
  toDisplay(rawOffset) {
    if (!this.starts.length) return 0;
    const after = firstAtOrAfter(
      this.starts.length,
      (i) => this.starts[i] + this.deltas[i],
      rawOffset + 1,
    );
    const low = Math.max(0, after - 1);
    const offset = Math.max(0, rawOffset - this.deltas[low]);
    const next = this.starts[low + 1] ?? this.display.length;
    return Math.min(offset, next);
  }

  // A raw range → display range [start, end).
  displayRange(rawStart, rawEnd) {
    return { start: this.toDisplay(rawStart), end: this.toDisplay(rawEnd) };
  }

  // A display range → raw range [start, end) over the runs.
  rawRange(start, end) {
    if (end <= start) return { start: this.toRaw(start), end: this.toRaw(start) };
    return { start: this.toRaw(start), end: this.toRaw(end - 1) + 1 };
  }

  // The passage between two raw offsets, as shown, without white space at its ends.
  passage(rawStart, rawEnd) {
    const { start, end } = this.displayRange(rawStart, rawEnd);
    return this.display.slice(start, end).trim();
  }
}

// Builds the reading text of `raw` into `target`, stopping (yield) after every slice.
function* buildText(target, raw, gaps) {
  const parts = [];
  let length = 0;
  // One entry per stretch where display and raw offsets move together: the display offset it
  // starts at and how far behind the raw offset it lies.
  const starts = [];
  const deltas = [];
  // The raw offset the next space stands for (the last of the white space it collapses, or
  // the text after a gap), -1 when none is due.
  let pendingSpace = -1;
  let endsWithSpace = false;
  // Text whose only white space is lone spaces, raw[from, to), preceded by a space when one is
  // due; no two spaces in a row, none at the start.
  const append = (from, to) => {
    if (from < to && raw[from] === ' ') {
      if (!length || endsWithSpace) from += 1;
      else pendingSpace = -1;
    }
    if (from >= to) return;
    if (pendingSpace >= 0 && length && !endsWithSpace) {
      mark(pendingSpace);
      parts.push(' ');
      length += 1;
    }
    pendingSpace = -1;
    mark(from);
    parts.push(raw.slice(from, to));
    length += to - from;
    endsWithSpace = raw[to - 1] === ' ';
  };
  const mark = (rawIndex) => {
    const delta = rawIndex - length;
    if (!deltas.length || deltas.at(-1) !== delta) {
      starts.push(length);
      deltas.push(delta);
    }
  };
  // White space other than a lone space (which stays as it is, offset for offset).
  const spaces = /(?:[\t\n\r\f]| (?=[ \t\n\r\f]))[ \t\n\r\f]*/g;
  let position = 0;
  let gap = 0;
  let stretches = 0;
  while (position < raw.length) {
    spaces.lastIndex = position;
    const found = spaces.exec(raw);
    const textEnd = found ? found.index : raw.length;
    for (; gap < gaps.length && gaps[gap] <= textEnd; gap += 1) {
      if (gaps[gap] > position) {
        append(position, gaps[gap]);
        position = gaps[gap];
      }
      if (pendingSpace < 0) pendingSpace = position;
    }
    append(position, textEnd);
    if (!found) break;
    position = found.index + found[0].length;
    pendingSpace = position - 1;
    stretches += 1;
    if (stretches % BUILD_SLICE === 0) yield;
  }
  target.raw = raw;
  target.display = parts.join('');
  target.starts = starts;
  target.deltas = deltas;
  target.lowered = null;
}

// Lower case and no-break spaces as spaces, one character for one, so offsets stay valid.
export function foldCase(text) {
  const lowered = text.toLowerCase();
  if (lowered.length === text.length) return lowered.replace(/\u00a0/g, ' ');
  let out = '';
  for (const character of text) {
    const one = character.toLowerCase();
    out += (one.length === character.length ? one : character).replace('\u00a0', ' ');
  }
  return out;
}

// White space collapsed as the page's layout collapses it, and none at the ends.
export function collapseSpaces(text) {
  return String(text ?? '')
    .replace(/[ \t\n\r\f]+/g, ' ')
    .trim();
}

// A query or a passage as the search compares it.
export function searchKey(text) {
  return foldCase(collapseSpaces(text));
}

// What the menu's Copy puts on the clipboard: white space collapsed, soft hyphens dropped.
export function clipboardText(text) {
  return String(text ?? '')
    .replace(SOFT_HYPHEN, '')
    .replace(/\s+/g, ' ')
    .trim();
}

// The key a passage's saved definition is kept under.
export function passageKey(text) {
  return clipboardText(String(text ?? '').normalize('NFKC')).toLowerCase();
}
