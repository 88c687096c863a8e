// Highlights of each book, in reading order, and the definitions saved for passages. SQL lives
// only here, always with bound values.
import { removedHighlightWrites, savedHighlightsWrites } from './study-index.js';
const READING_ORDER = 'section, start_offset, end_offset, created_at, id';

export class AnnotationsRepository {
  constructor(client) {
    this.client = client;
  }

  // Every highlight of a book, in reading order.
  async all(bookId) {
    const rows = await this.client.query(
      `SELECT data FROM annotations WHERE book_id = ? ORDER BY ${READING_ORDER}`,
      [bookId],
    );
    return rows.map((row) => parseMap(row.data)).filter(Boolean);
  }

  async count(bookId) {
    const rows = await this.client.query(
      'SELECT count(*) AS total FROM annotations WHERE book_id = ?',
      [bookId],
    );
    return rows[0].total;
  }

  // Inserts or replaces one highlight; `annotation.anchor` says where it lies.
  async save(bookId, annotation) {
    await this.client.write(savedHighlightsWrites([[saveWrite(bookId, annotation), annotation]]));
  }

  // Several at once (highlights found again after the book's text moved), in one transaction.
  async saveAll(bookId, annotations) {
    if (annotations.length) {
      await this.client.write(
        savedHighlightsWrites(annotations.map((a) => [saveWrite(bookId, a), a])),
      );
    }
  }

  async remove(bookId, annotationId) {
    await this.client.write(
      removedHighlightWrites(
        {
          statement: 'DELETE FROM annotations WHERE book_id = ? AND id = ?',
          values: [bookId, annotationId],
        },
        annotationId,
      ),
    );
  }

  async definition(passage) {
    const rows = await this.client.query('SELECT definition FROM definitions WHERE passage = ?', [
      passage,
    ]);
    return rows.length ? parseMap(rows[0].definition) : null;
  }

  async saveDefinition(passage, definition, now) {
    await this.client.write([
      {
        statement: `INSERT INTO definitions (passage, definition, updated_at) VALUES (?, ?, ?)
                    ON CONFLICT (passage) DO UPDATE SET definition = excluded.definition,
                      updated_at = excluded.updated_at`,
        values: [passage, JSON.stringify(definition), now],
      },
    ]);
  }
}

// The columns of a highlight's row, and the values of them for a highlight of a library book
// (bookId) or of a removed book's file (keptHash).
export const ANNOTATION_COLUMNS = [
  'id',
  'book_id',
  'kept_hash',
  'section',
  'start_offset',
  'end_offset',
  'category',
  'exact_text',
  'note',
  'created_at',
  'updated_at',
  'data',
];

export function annotationValues({ bookId = null, keptHash = null }, annotation) {
  const anchor = annotation.anchor;
  return [
    annotation.id,
    bookId,
    keptHash,
    anchor.section,
    anchor.startOffset,
    anchor.endOffset,
    annotation.category,
    annotation.exactText,
    annotation.note ?? '',
    annotation.createdAt,
    annotation.updatedAt,
    JSON.stringify(annotation),
  ];
}

// An existing highlight takes the new version's place, text and time; whose it is stays.
export const ANNOTATION_UPDATE = `ON CONFLICT (id) DO UPDATE SET section = excluded.section,
  start_offset = excluded.start_offset, end_offset = excluded.end_offset,
  category = excluded.category, exact_text = excluded.exact_text, note = excluded.note,
  updated_at = excluded.updated_at, data = excluded.data`;

function saveWrite(bookId, annotation) {
  return {
    statement: `INSERT INTO annotations (${ANNOTATION_COLUMNS.join(', ')})
                VALUES (${ANNOTATION_COLUMNS.map(() => '?').join(', ')})
                ${ANNOTATION_UPDATE} WHERE annotations.book_id = excluded.book_id`,
    values: annotationValues({ bookId }, annotation),
  };
}

// A stored map that no longer reads is left out rather than failing the whole list.
export function parseMap(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}
