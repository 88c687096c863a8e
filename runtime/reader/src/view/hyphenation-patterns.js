// Which hyphenation patterns serve a language, and where a hyphenated text has its breaks.

// The pattern files the page ships (one per language or spelling), by their names.
export const PATTERN_FILES = new Set([
  'af', 'as', 'be', 'bg', 'bn', 'ca', 'cop', 'cs', 'cu', 'cy', 'da', 'de-1901', 'de-1996',
  'de-ch-1901', 'el-monoton', 'el-polyton', 'en-gb', 'en-us', 'es', 'et', 'eu', 'fi-x-school',
  'fi', 'fr', 'fur', 'ga', 'gl', 'grc', 'gu', 'hi', 'hr', 'hsb', 'hu', 'hy', 'ia', 'id', 'is',
  'it', 'ka', 'kmr', 'kn', 'la-x-classic', 'la-x-liturgic', 'la', 'lt', 'lv', 'mk', 'ml',
  'mn-cyrl-x-lmc', 'mn-cyrl', 'mr', 'mul-ethi', 'nb', 'nl', 'nn', 'no', 'oc', 'or', 'pa', 'pi',
  'pl', 'pms', 'pt', 'rm', 'ro', 'ru', 'sa', 'sh-cyrl', 'sh-latn', 'sk', 'sl', 'sq', 'sr-cyrl',
  'sv', 'ta', 'te', 'th', 'tk', 'tr', 'uk', 'zh-latn-pinyin',
]);

// A language's usual spelling where its patterns come in more than one.
const USUAL = {
  de: 'de-1996',
  el: 'el-monoton',
  en: 'en-us',
  mn: 'mn-cyrl',
  sh: 'sh-latn',
  sr: 'sr-cyrl',
};

// The pattern file for a language tag ("en-GB" → "en-gb", "de-AT" → "de-1996"), or null.
export function patternFileOf(tag) {
  const parts = String(tag ?? '')
    .trim()
    .toLowerCase()
    .replace(/_/g, '-')
    .split('-')
    .filter(Boolean);
  for (let length = parts.length; length > 0; length -= 1) {
    const name = parts.slice(0, length).join('-');
    if (PATTERN_FILES.has(name)) return name;
    if (length === 1 && name === 'sr' && parts.includes('latn')) return 'sh-latn';
    if (length === 1 && USUAL[name]) return USUAL[name];
  }
  return null;
}

const SOFT_HYPHEN = '\u00ad';

// The offsets into `original` at which `hyphenated` (the same text with soft hyphens put in)
// breaks it; none where the two differ in anything else. Soft hyphens the text has itself are
// not breaks of ours.
export function breakOffsets(original, hyphenated) {
  const offsets = [];
  let at = 0;
  for (let i = 0; i < hyphenated.length; i += 1) {
    const character = hyphenated[i];
    if (character === SOFT_HYPHEN && original[at] !== SOFT_HYPHEN) {
      if (at > 0 && at < original.length && offsets.at(-1) !== at) offsets.push(at);
      continue;
    }
    if (original[at] !== character) return [];
    at += 1;
  }
  return at === original.length ? offsets : [];
}
