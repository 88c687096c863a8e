// What the study lists read besides the highlights themselves: each highlight's vocabulary term
// and search text (highlight_terms), and the vocabulary grouped by term (vocabulary). The
// database service runs no triggers, so every write of a highlight carries these writes in its
// own transaction: the terms a change touches are marked in vocabulary_dirty, their entries are
// counted again after the change, and the marks are cleared before the commit.
import { foldedText, normalizedTerm } from '../study/terms.js';

// Highlights that belong to a library book and are in a colour chosen for vocabulary.
const VOCABULARY_HIGHLIGHT = `a.book_id IS NOT NULL
  AND a.category IN (SELECT category FROM vocabulary_colors)`;

// The newest of a term's highlights names the entry; the newest saved definition explains it.
const REFRESH_DIRTY = [
  {
    statement: `DELETE FROM vocabulary
                WHERE normalized IN (SELECT normalized FROM vocabulary_dirty)`,
    values: [],
  },
  {
    statement: `INSERT INTO vocabulary
                  (normalized, term, definition, occurrence_count, book_count, updated_at)
                SELECT t.normalized,
                  (SELECT a2.exact_text FROM highlight_terms t2
                     JOIN annotations a2 ON a2.id = t2.annotation_id
                     WHERE t2.normalized = t.normalized
                       AND a2.book_id IS NOT NULL
                       AND a2.category IN (SELECT category FROM vocabulary_colors)
                     ORDER BY a2.updated_at DESC, a2.id DESC LIMIT 1),
                  (SELECT t3.definition FROM highlight_terms t3
                     JOIN annotations a3 ON a3.id = t3.annotation_id
                     WHERE t3.normalized = t.normalized AND t3.definition IS NOT NULL
                       AND a3.book_id IS NOT NULL
                       AND a3.category IN (SELECT category FROM vocabulary_colors)
                     ORDER BY a3.updated_at DESC, a3.id DESC LIMIT 1),
                  count(*), count(DISTINCT a.book_id), max(a.updated_at)
                FROM highlight_terms t JOIN annotations a ON a.id = t.annotation_id
                WHERE ${VOCABULARY_HIGHLIGHT} AND t.normalized <> ''
                  AND t.normalized IN (SELECT normalized FROM vocabulary_dirty)
                GROUP BY t.normalized`,
    values: [],
  },
  { statement: 'DELETE FROM vocabulary_dirty', values: [] },
];

// Marks the terms of the highlights that `where` (over annotations) selects.
export function markTermsWrite(where, values) {
  return {
    statement: `INSERT OR IGNORE INTO vocabulary_dirty (normalized)
                SELECT normalized FROM highlight_terms
                WHERE annotation_id IN (SELECT id FROM annotations WHERE ${where})`,
    values,
  };
}

export function refreshTermsWrites() {
  return REFRESH_DIRTY.map((write) => ({ ...write }));
}

// The terms row of a highlight, written only when the highlight's row holds this version (a
// conditional write of the highlight may have kept a newer one).
export function termsWrite(annotation) {
  return {
    statement: `INSERT OR REPLACE INTO highlight_terms
                  (annotation_id, normalized, folded, definition)
                SELECT id, ?, ?, ? FROM annotations WHERE id = ? AND updated_at = ?`,
    values: [...termValues(annotation), annotation.id, annotation.updatedAt],
  };
}

function termValues(annotation) {
  const definition = annotation.aiDefinition;
  return [
    normalizedTerm(annotation.exactText),
    foldedText(`${annotation.exactText ?? ''}\n${annotation.note ?? ''}`),
    definition && typeof definition === 'object' && !Array.isArray(definition)
      ? JSON.stringify(definition)
      : null,
  ];
}

// Highlights saved ([annotationWrite, annotation] each): their old terms and their new ones
// are counted again, once for all of them.
export function savedHighlightsWrites(saves) {
  return [
    ...saves.map(([, annotation]) => markTermsWrite('id = ?', [annotation.id])),
    ...saves.flatMap(([write, annotation]) => [write, termsWrite(annotation)]),
    ...saves.map(([, annotation]) => markTermsWrite('id = ?', [annotation.id])),
    ...refreshTermsWrites(),
  ];
}

export function removedHighlightWrites(annotationDelete, annotationId) {
  return [
    markTermsWrite('id = ?', [annotationId]),
    annotationDelete,
    {
      statement: `DELETE FROM highlight_terms
                  WHERE annotation_id = ? AND annotation_id NOT IN (SELECT id FROM annotations)`,
      values: [annotationId],
    },
    ...refreshTermsWrites(),
  ];
}

// Every entry counted again: the vocabulary colours changed, or a backup merged highlights.
export function rebuildVocabularyWrites() {
  return [
    { statement: 'DELETE FROM vocabulary', values: [] },
    {
      statement: `INSERT OR IGNORE INTO vocabulary_dirty (normalized)
                  SELECT DISTINCT normalized FROM highlight_terms`,
      values: [],
    },
    ...refreshTermsWrites(),
  ];
}

// The vocabulary colours as the settings hold them ({yellows: {vocabulary, match}, …}).
export function vocabularyColorsWrites(colors) {
  const writes = [{ statement: 'DELETE FROM vocabulary_colors', values: [] }];
  for (const [key, entry] of Object.entries(colors ?? {})) {
    if (entry?.vocabulary !== true) continue;
    writes.push({
      statement: 'INSERT INTO vocabulary_colors (category, match) VALUES (?, ?)',
      values: [categoryOfKey(key), entry.match === true ? 1 : 0],
    });
  }
  return writes;
}

// "yellows" → "Yellows": the settings name colours by key, highlights by category.
export function categoryOfKey(key) {
  return key.charAt(0).toUpperCase() + key.slice(1);
}

const MISSING_TERMS = `SELECT id, exact_text, note, updated_at, data FROM annotations
  WHERE id NOT IN (SELECT annotation_id FROM highlight_terms) LIMIT 500`;

// Highlights without a terms row (kept before this table existed) get one, in groups, and the
// vocabulary is counted again when any did. Gives the number of rows written.
export async function indexMissingTerms(client) {
  // Every highlight has its row and no row outlives its highlight: counting is enough.
  const [counts] = await client.query(
    `SELECT (SELECT count(*) FROM annotations) AS highlights,
       (SELECT count(*) FROM highlight_terms) AS terms`,
  );
  if (counts.highlights === counts.terms) return 0;
  let written = 0;
  for (;;) {
    const rows = await client.query(MISSING_TERMS);
    if (!rows.length) break;
    await client.write(
      rows.map((row) => {
        let definition;
        try {
          definition = JSON.parse(row.data)?.aiDefinition;
        } catch {
          definition = undefined;
        }
        return termsWrite({
          id: row.id,
          exactText: row.exact_text,
          note: row.note,
          aiDefinition: definition,
          updatedAt: row.updated_at,
        });
      }),
    );
    written += rows.length;
  }
  if (written) await client.write(rebuildVocabularyWrites());
  return written;
}
