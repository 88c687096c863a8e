// Which way a book's text and pages run, from what the book says of itself: its `dir`, its
// language, or failing both, the letters it is written in.

// Languages written right to left (primary subtags), and the scripts that are.
const RTL_LANGUAGES = new Set([
  'ar', 'arc', 'ckb', 'dv', 'fa', 'he', 'iw', 'ji', 'ks', 'nqo', 'ps', 'sd', 'syr', 'ug', 'ur',
  'yi',
]);
const RTL_SCRIPTS = new Set(['arab', 'hebr', 'syrc', 'thaa', 'nkoo', 'adlm', 'rohg', 'samr']);
const LTR_SCRIPTS = new Set(['latn', 'cyrl', 'grek']);
const RTL_LETTER = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]/u;
const LETTER = /\p{L}/u;
// The opening of a text its direction is told from.
export const DIRECTION_SAMPLE = 20000;

// "rtl", "ltr", or "" when the tag says nothing of a direction.
export function languageDirection(tag) {
  const parts = String(tag ?? '')
    .trim()
    .toLowerCase()
    .split(/[-_]/);
  if (!parts[0]) return '';
  const script = parts.slice(1).find((part) => part.length === 4);
  if (script && RTL_SCRIPTS.has(script)) return 'rtl';
  if (script && LTR_SCRIPTS.has(script)) return 'ltr';
  return RTL_LANGUAGES.has(parts[0]) ? 'rtl' : 'ltr';
}

// "rtl" when most letters of the text's opening are of right-to-left scripts, else "ltr".
export function textDirection(text) {
  let rtl = 0;
  let ltr = 0;
  for (const character of String(text ?? '').slice(0, DIRECTION_SAMPLE)) {
    if (RTL_LETTER.test(character)) rtl += 1;
    else if (LETTER.test(character)) ltr += 1;
  }
  return rtl > ltr ? 'rtl' : 'ltr';
}

// A `dir` attribute's value as a direction, "" for none or "auto".
export function explicitDirection(value) {
  const text = String(value ?? '')
    .trim()
    .toLowerCase();
  return text === 'rtl' || text === 'ltr' ? text : '';
}

const MARKS = { rtl: '\u200f', ltr: '\u200e' };

// A line of plain text (a title, a creator) that a package gives a base direction: where its own
// first letter would set another one, a direction mark opens it, so that any plain-text view of
// it lays it out the way the book says. Text that already runs that way is left as it is.
export function directedText(text, direction) {
  if (!text || !MARKS[direction]) return text;
  const firstLetter = Array.from(text).find((character) => LETTER.test(character));
  const own = firstLetter && RTL_LETTER.test(firstLetter) ? 'rtl' : firstLetter ? 'ltr' : '';
  return own === direction ? text : `${MARKS[direction]}${text}`;
}
