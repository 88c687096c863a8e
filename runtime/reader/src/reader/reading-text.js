import { lastAtOrBefore, firstAtOrAfter } from './page-math.js';

// The text of a section as a reader sees it: the runs of text that positions count over (each
// text node of the body with more than white space in it), white space collapsed to one space,
// and a space where the runs were parted by white space of their own. Offsets into this text map
// back and forth to the runs' character offsets, so a passage found here is drawn and kept by
// the same offsets as a passage selected on the page.

// White space that the page's layout collapses; a no-break space stays as it is.
const COLLAPSED = /[ \t\n\r\f]/;
// Soft hyphens are invisible where a line does not break at them.
const SOFT_HYPHEN = /\u00ad/g;

export class ReadingText {
  // raw: the runs' text joined; gaps: sorted raw offsets where white space parted two runs.
  constructor(raw, gaps = []) {
    let display = '';
    // One entry per stretch where display and raw offsets move together: the display offset it
    // starts at and how far behind the raw offset it lies.
    const starts = [];
    const deltas = [];
    let pendingSpace = false;
    let gap = 0;
    const push = (character, rawIndex) => {
      const delta = rawIndex - display.length;
      if (!deltas.length || deltas.at(-1) !== delta) {
        starts.push(display.length);
        deltas.push(delta);
      }
      display += character;
    };
    for (let i = 0; i < raw.length; i += 1) {
      while (gap < gaps.length && gaps[gap] <= i) {
        pendingSpace = true;
        gap += 1;
      }
      const character = raw[i];
      if (COLLAPSED.test(character)) {
        pendingSpace = true;
        continue;
      }
      if (pendingSpace && display.length) push(' ', i);
      pendingSpace = false;
      push(character, i);
    }
    this.raw = raw;
    this.display = display;
    this.starts = starts;
    this.deltas = deltas;
    this.lowered = null;
  }

  get length() {
    return this.display.length;
  }

  // The display text in lower case with no-break spaces as spaces, offset for offset.
  lower() {
    if (this.lowered === null) this.lowered = foldCase(this.display);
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
