// How study lists compare texts: a vocabulary term by its normalized form, a search by its
// case-folded form. Pure, so the tables of cases test them alone.

// NFKC, lower case, white space collapsed, punctuation at either end dropped: "Serendipity,"
// and "  serendipity" are one vocabulary entry.
export function normalizedTerm(text) {
  return String(text ?? '')
    .normalize('NFKC')
    .toLowerCase()
    .replace(/\s+/gu, ' ')
    .replace(/^[\s\p{P}]+|[\s\p{P}]+$/gu, '');
}

// What a search text is compared with: NFKC and lower case, so that case never matters, also
// outside ASCII (where SQLite's LIKE would compare case).
export function foldedText(text) {
  return String(text ?? '')
    .normalize('NFKC')
    .toLowerCase();
}

// A LIKE pattern that finds the text anywhere, its "%" and "_" taken literally (ESCAPE '\').
export function containsPattern(text) {
  return `%${text.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;
}
