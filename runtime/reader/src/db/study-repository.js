// The study lists across books: highlights newest edit first under the Highlights tab's
// filters, and the vocabulary grouped by term. SQL lives only here, always with bound values.
import { sortKey } from './books-repository.js';
import { containsPattern, foldedText, normalizedTerm } from '../study/terms.js';
import { CATEGORIES } from '../reader/highlights.js';

// The notes filters as a WHERE clause over annotations (a). Each combination has an index that
// reads it newest edit first (schema version 6). A search looks in the passage and the note
// (folded) and in the book's title and author (as the library compares them).
export function notesFilter(
  { query = '', category = '', book = '' },
  { withCategory = true } = {},
) {
  const clauses = ['a.book_id IS NOT NULL'];
  const values = [];
  if (book) {
    clauses.push('a.book_id = ?');
    values.push(book);
  }
  if (category && withCategory) {
    clauses.push('a.category = ?');
    values.push(category);
  }
  const folded = foldedText(query).trim();
  if (folded) {
    const titlePattern = containsPattern(sortKey(query));
    // The terms are searched once, not once per highlight of the list.
    clauses.push(`(a.id IN (SELECT annotation_id FROM highlight_terms
                     WHERE folded LIKE ? ESCAPE '\\')
                   OR a.book_id IN (SELECT id FROM books
                     WHERE title_key LIKE ? ESCAPE '\\' OR author_key LIKE ? ESCAPE '\\'))`);
    values.push(containsPattern(folded), titlePattern, titlePattern);
  }
  return { where: clauses.join(' AND '), values };
}

const NEWEST_EDIT = 'a.updated_at DESC, a.id DESC';
// The colours in the order the screens show them.
const CATEGORY_ORDER = `CASE c.category ${CATEGORIES.map(
  (name, n) => `WHEN '${name}' THEN ${n}`,
).join(' ')} END`;

export class StudyRepository {
  constructor(client) {
    this.client = client;
  }

  // One page of highlights with their books, newest edit first. The page's ids come from the
  // index alone; only its own highlights are read.
  async notes(filters, offset, limit) {
    const { where, values } = notesFilter(filters);
    return this.client.query(
      `SELECT a.id, a.book_id, a.category, a.exact_text, a.note, a.data, b.title, b.author
       FROM (SELECT a.id FROM annotations a WHERE ${where}
             ORDER BY ${NEWEST_EDIT} LIMIT ? OFFSET ?) page
         JOIN annotations a ON a.id = page.id JOIN books b ON b.id = a.book_id
       ORDER BY ${NEWEST_EDIT}`,
      [...values, limit, offset],
    );
  }

  async notesTotal(filters) {
    const { where, values } = notesFilter(filters);
    const rows = await this.client.query(
      `SELECT count(*) AS total FROM annotations a WHERE ${where}`,
      values,
    );
    return rows[0].total;
  }

  // Highlights per colour under the book and search filters (a chip counts its own colour).
  async notesCategories(filters) {
    const { where, values } = notesFilter(filters, { withCategory: false });
    return this.client.query(
      `SELECT a.category AS name, count(*) AS count FROM annotations a WHERE ${where}
       GROUP BY a.category`,
      values,
    );
  }

  // The ids of every highlight under the filters, in the list's order: a deck fixed at open.
  // Highlights are named by their row numbers, a third of their ids' size, and the whole list
  // crosses the database channel as one JSON text: a hundred thousand rows of their own cost
  // several times SQLite's reading of them. The aggregate takes the rows in the order of its one
  // ordered subquery.
  async noteIds(filters) {
    const { where, values } = notesFilter(filters);
    return idList(
      await this.client.query(
        `SELECT json_group_array(n) AS ids FROM (SELECT a.rowid AS n FROM annotations a
           WHERE ${where} ORDER BY ${NEWEST_EDIT})`,
        values,
      ),
    );
  }

  // Highlights by row number (as noteIds gives them) with their books; those gone since are
  // left out.
  async notesByIds(rowNumbers) {
    if (!rowNumbers.length) return [];
    return this.client.query(
      `SELECT a.rowid AS n, a.id, a.book_id, a.category, a.exact_text, a.note, a.data, b.title,
         b.author
       FROM annotations a JOIN books b ON b.id = a.book_id
       WHERE a.rowid IN (${rowNumbers.map(() => '?').join(', ')})`,
      rowNumbers,
    );
  }

  // Every book with highlights in the library (or with vocabulary, `vocabularyOnly`), with the
  // colours its highlights use, by title.
  async booksWithHighlights({ vocabularyOnly = false } = {}) {
    // One probe of the book and colour index per book and colour, never a pass over every
    // highlight.
    const colours = vocabularyOnly
      ? 'SELECT category FROM vocabulary_colors'
      : CATEGORIES.map((name) => `SELECT '${name}' AS category`).join(' UNION ALL ');
    const rows = await this.client.query(
      `SELECT b.id, b.title, b.author, c.category FROM books b, (${colours}) c
       WHERE EXISTS (SELECT 1 FROM annotations a
                     WHERE a.book_id = b.id AND a.category = c.category)
       ORDER BY b.title_key, b.id, ${CATEGORY_ORDER}`,
    );
    const books = new Map();
    for (const row of rows) {
      let entry = books.get(row.id);
      if (!entry) {
        entry = { id: row.id, title: row.title, author: row.author, colors: [] };
        books.set(row.id, entry);
      }
      entry.colors.push(row.category);
    }
    return [...books.values()];
  }

  async vocabularyColors() {
    return this.client.query('SELECT category, match FROM vocabulary_colors ORDER BY category');
  }

  // The vocabulary filter: a term containing the search text, found in the book when one is
  // chosen.
  wordsFilter({ query = '', book = '' }) {
    const clauses = [];
    const values = [];
    const needle = normalizedTerm(query);
    if (needle) {
      clauses.push("v.normalized LIKE ? ESCAPE '\\'");
      values.push(containsPattern(needle));
    }
    if (book) {
      clauses.push(`EXISTS (SELECT 1 FROM highlight_terms t JOIN annotations a
                      ON a.id = t.annotation_id
                    WHERE t.normalized = v.normalized AND a.book_id = ?
                      AND a.category IN (SELECT category FROM vocabulary_colors))`);
      values.push(book);
    }
    return { where: clauses.length ? `WHERE ${clauses.join(' AND ')}` : '', values };
  }

  // Entries by most occurrences first.
  async words(filters, offset, limit) {
    const { where, values } = this.wordsFilter(filters);
    return this.client.query(
      `SELECT v.normalized, v.term, v.definition, v.occurrence_count, v.book_count
       FROM vocabulary v ${where}
       ORDER BY v.occurrence_count DESC, v.normalized LIMIT ? OFFSET ?`,
      [...values, limit, offset],
    );
  }

  async wordsTotal(filters) {
    const { where, values } = this.wordsFilter(filters);
    const rows = await this.client.query(
      `SELECT count(*) AS total FROM vocabulary v ${where}`,
      values,
    );
    return rows[0].total;
  }

  // The terms under the filters in the tab's order, as one JSON text (as noteIds).
  async wordKeys(filters) {
    const { where, values } = this.wordsFilter(filters);
    return idList(
      await this.client.query(
        `SELECT json_group_array(normalized) AS ids FROM (SELECT v.normalized FROM vocabulary v
           ${where} ORDER BY v.occurrence_count DESC, v.normalized)`,
        values,
      ),
    );
  }

  async wordsByKeys(keys) {
    if (!keys.length) return [];
    return this.client.query(
      `SELECT v.normalized, v.term, v.definition, v.occurrence_count, v.book_count
       FROM vocabulary v WHERE v.normalized IN (${keys.map(() => '?').join(', ')})`,
      keys,
    );
  }

  // For each term, the books it is highlighted in, by title.
  async wordBooks(keys) {
    if (!keys.length) return [];
    return this.client.query(
      `SELECT DISTINCT t.normalized, b.id AS book_id, b.title, b.author, b.title_key
       FROM highlight_terms t JOIN annotations a ON a.id = t.annotation_id
         JOIN books b ON b.id = a.book_id
       WHERE t.normalized IN (${keys.map(() => '?').join(', ')})
         AND +a.category IN (SELECT category FROM vocabulary_colors)
       ORDER BY b.title_key, b.id`,
      keys,
    );
  }

  // For each term, its books and the highlights (notes, colours, places) that make it.
  async wordOccurrences(keys) {
    if (!keys.length) return [];
    return this.client.query(
      `SELECT t.normalized, a.category, a.note, a.data, b.id AS book_id, b.title, b.author
       FROM highlight_terms t JOIN annotations a ON a.id = t.annotation_id
         JOIN books b ON b.id = a.book_id
       WHERE t.normalized IN (${keys.map(() => '?').join(', ')})
         AND +a.category IN (SELECT category FROM vocabulary_colors)
       ORDER BY b.title_key, b.id, a.updated_at DESC`,
      keys,
    );
  }

  // Vocabulary of the colours set to "match", highlighted in books other than this one.
  async matchVocabulary(bookId) {
    return this.client.query(
      `SELECT DISTINCT t.normalized, a.category
       FROM highlight_terms t JOIN annotations a ON a.id = t.annotation_id
       WHERE a.book_id IS NOT NULL AND a.book_id <> ? AND t.normalized <> ''
         AND a.category IN (SELECT category FROM vocabulary_colors WHERE match = 1)`,
      [bookId],
    );
  }

  // A highlight with its book, for opening it from the Highlights tab.
  async highlightOf(bookId, annotationId) {
    const rows = await this.client.query(
      'SELECT data FROM annotations WHERE id = ? AND book_id = ?',
      [annotationId, bookId],
    );
    return rows[0] ?? null;
  }
}

// The list json_group_array gave (an empty one for no rows).
function idList([row]) {
  return JSON.parse(row.ids);
}
