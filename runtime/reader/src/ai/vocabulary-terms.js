// The terms of a vocabulary answer: one per list item, the item's bold or code text when it
// begins with one, else what comes before its first dash or colon; the rest is its meaning.
import { foldCase, collapseSpaces } from '../reader/reading-text.js';

export const MAX_TERMS = 200;
export const MAX_TERM_CHARACTERS = 200;
const MAX_MEANING_CHARACTERS = 2000;
// Short enough to be a term when an item has no separator at all.
const MAX_BARE_TERM_CHARACTERS = 60;

const ITEM = /^\s{0,3}(?:[-*+]|\d{1,3}[.)])\s+(.+)$/;
const MARKED = /^(\*\*|__|`)(.+?)\1(.*)$/;
const SEPARATED = /^(.+?)\s*(?:\s[—–-]\s|:\s|：)(.*)$/;

// [{term, meaning}] in answer order, each term once (case aside), at most MAX_TERMS.
export function vocabularyTerms(answer) {
  const found = [];
  const seen = new Set();
  for (const line of String(answer ?? '').split('\n')) {
    const item = ITEM.exec(line);
    if (!item) continue;
    const parsed = itemTerm(item[1].trim());
    if (!parsed) continue;
    const key = foldCase(parsed.term);
    if (seen.has(key)) continue;
    seen.add(key);
    found.push(parsed);
    if (found.length === MAX_TERMS) break;
  }
  return found;
}

function itemTerm(item) {
  const marked = MARKED.exec(item);
  let term;
  let rest;
  if (marked) {
    term = marked[2];
    rest = marked[3];
  } else {
    const separated = SEPARATED.exec(item);
    if (separated) {
      term = separated[1];
      rest = separated[2];
    } else if (item.length <= MAX_BARE_TERM_CHARACTERS) {
      term = item;
      rest = '';
    } else {
      return null;
    }
  }
  term = collapseSpaces(term.replace(/[*_`"“”«»]/g, '')).replace(/[.,;:!?]+$/, '');
  if (!term || term.length > MAX_TERM_CHARACTERS) return null;
  const meaning = collapseSpaces(rest.replace(/^\s*(?:[—–-]|:|：)\s*/, '')).slice(
    0,
    MAX_MEANING_CHARACTERS,
  );
  return { term, meaning };
}
