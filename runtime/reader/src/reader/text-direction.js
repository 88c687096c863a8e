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
const SAMPLE = 20000;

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
  for (const character of String(text ?? '').slice(0, SAMPLE)) {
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
