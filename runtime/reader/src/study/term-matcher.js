// Finds vocabulary terms in a section's text: whole words only, a phrase only across white
// space, the longest term first where several start at the same word, no two finds overlapping.
const WORD = /[\p{L}\p{N}\p{M}]+(?:['’-][\p{L}\p{N}\p{M}]+)*/gu;
// Words of the longest phrase looked for; a longer term is never found.
const MAX_PHRASE_WORDS = 12;
const SPACE_ONLY = /^\s+$/u;
// NFKC leaves ASCII as it is: most words skip it.
const ASCII = /^[\u0000-\u007f]*$/;

function wordKey(word) {
  return (ASCII.test(word) ? word : word.normalize('NFKC')).toLowerCase();
}

// A term's key: its words, each NFKC and lower case, joined by one space ("" when it has none).
export function termKey(text) {
  return (String(text ?? '').match(WORD) ?? []).map(wordKey).join(' ');
}

export class TermMatcher {
  // terms: [{key, value}]: every value whose term has that key is given with a find.
  constructor(terms) {
    this.terms = new Map();
    this.longest = 0;
    for (const { key, value } of terms) {
      if (!key) continue;
      const words = key.split(' ').length;
      if (words > MAX_PHRASE_WORDS) continue;
      const list = this.terms.get(key);
      if (list) list.push(value);
      else this.terms.set(key, [value]);
      this.longest = Math.max(this.longest, words);
    }
  }

  get size() {
    return this.terms.size;
  }

  // [{start, end, key, values}] in text order.
  find(text) {
    if (!this.terms.size) return [];
    const words = [];
    for (const match of text.matchAll(WORD)) {
      words.push({
        start: match.index,
        end: match.index + match[0].length,
        key: wordKey(match[0]),
      });
    }
    const found = [];
    for (let i = 0; i < words.length; ) {
      const hit = this.longestAt(text, words, i);
      if (hit) {
        found.push(hit);
        i += hit.words;
      } else {
        i += 1;
      }
    }
    return found.map(({ start, end, key, values }) => ({ start, end, key, values }));
  }

  longestAt(text, words, i) {
    // The phrases starting at word i, as long as the words are parted by white space alone.
    const keys = [words[i].key];
    for (let n = 1; n < this.longest && i + n < words.length; n += 1) {
      const gap = text.slice(words[i + n - 1].end, words[i + n].start);
      if (!SPACE_ONLY.test(gap)) break;
      keys.push(`${keys[n - 1]} ${words[i + n].key}`);
    }
    for (let n = keys.length; n >= 1; n -= 1) {
      const values = this.terms.get(keys[n - 1]);
      if (values) {
        return {
          start: words[i].start,
          end: words[i + n - 1].end,
          key: keys[n - 1],
          values,
          words: n,
        };
      }
    }
    return null;
  }
}
