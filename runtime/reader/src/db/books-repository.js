// The library's books and the text documents captured from each EPUB. SQL lives only here,
// always with bound values.
import { RuntimeError } from '../errors.js';
import { markTermsWrite, refreshTermsWrites } from './study-index.js';
export const PAGE_SIZE = 60;

// Layouts a book keeps its page numbers for: a window or two, at a size or two of text.
const PAGE_MAPS_KEPT = 4;
// A saved map holds where each page starts; a book of tens of thousands of pages stays below.
const MAX_PAGE_MAP_CHARACTERS = 4000000;

// Each order has an index of its own (schema version 2).
export const LIBRARY_ORDERS = {
  'most-recent': 'recent_at DESC, id',
  'title-asc': 'title_key ASC, id',
  'title-desc': 'title_key DESC, id',
  'author-asc': "author_key = '' ASC, author_key ASC, title_key ASC, id",
  'author-desc': "author_key = '' ASC, author_key DESC, title_key ASC, id",
};

const COLUMNS = [
  'id',
  'title',
  'author',
  'title_key',
  'author_key',
  'format',
  'source_hash',
  'source_bytes',
  'folder',
  'folder_path',
  'source_file',
  'package_path',
  'cover_file',
  'has_audio',
  'page_count',
  'progress',
  'location_progress',
  'date_started',
  'date_completed',
  'added_at',
  'recent_at',
  'position',
];

// A book with what the reader changed: the chosen cover and when details and place changed.
export const BOOK_ROWS = `SELECT books.*, changes.edited_cover,
    coalesce(changes.details_changed_at, 0) AS details_changed_at,
    coalesce(changes.place_changed_at, 0) AS place_changed_at,
    (SELECT count(*) FROM annotations WHERE annotations.book_id = books.id) AS annotation_count,
    (SELECT count(*) FROM cloud_books
      WHERE cloud_books.source_hash = books.source_hash AND deleted = 0) AS cloud_saved,
    (SELECT count(*) FROM cloud_books
      WHERE cloud_books.source_hash = books.source_hash AND deleted = 1) AS cloud_deleted,
    (SELECT count(*) FROM cloud_only_books WHERE cloud_only_books.book_id = books.id)
      AS cloud_only,
    linked.linked_folder_id, linked.source_uri AS linked_source_uri,
    linked.thumbnail_uri AS linked_thumbnail_uri, coalesce(linked.missing, 0) AS linked_missing
  FROM books LEFT JOIN book_changes AS changes ON changes.book_id = books.id
    LEFT JOIN linked_books AS linked ON linked.book_id = books.id`;

// Reading data kept by a file's hash, with the details and change times kept beside it.
// A kept bookmark's time, or null when there is none that reads.
export function keptTime(value) {
  return Number.isSafeInteger(value) && value >= 0 ? value : null;
}

// The bookmarks kept as JSON text beside a file's reading data.
export function keptBookmarks(text) {
  let bookmarks = [];
  try {
    bookmarks = JSON.parse(text);
  } catch {
    // Unreadable bookmarks are dropped; the rest is still taken back.
  }
  return Array.isArray(bookmarks) ? bookmarks : [];
}

// A kept bookmark given back to the book now holding its file; `added` stands for a missing time.
export function keptBookmarkWrite(bookId, mark, added) {
  return {
    statement: `INSERT INTO bookmarks (book_id, block_id, chapter_id, page, created_at)
                VALUES (?, ?, ?, ?, ?) ON CONFLICT (book_id, block_id) DO NOTHING`,
    values: [bookId, mark.blockId, mark.chapterId ?? '', mark.page ?? 0,
             keptTime(mark.createdAt) ?? added],
  };
}

export const KEPT_ROWS = `SELECT kept_reading.*, changes.title, changes.author,
    coalesce(changes.details_changed_at, 0) AS details_changed_at,
    coalesce(changes.place_changed_at, 0) AS place_changed_at
  FROM kept_reading LEFT JOIN kept_changes AS changes
    ON changes.source_hash = kept_reading.source_hash`;

// Records when a book's details or place changed; kind is "details" or "place".
// A section and a character offset in it, how far the book is read (0 to 100) and its pages.
function wrongPlaceField(position, progress, locationProgress, pageCount) {
  const percent = (value) => Number.isFinite(value) && value >= 0 && value <= 100;
  const checks = [
    ['section', Number.isInteger(position?.section) && position.section >= 0],
    ['offset', Number.isFinite(position?.offset) && position.offset >= 0],
    ['progress', percent(progress)],
    ['location progress', percent(locationProgress)],
    ['page count', pageCount === null || (Number.isInteger(pageCount) && pageCount >= 1)],
  ];
  return checks.find(([, valid]) => !valid)?.[0] ?? null;
}

export function changedWrite(bookId, kind, now) {
  const column = { details: 'details_changed_at', place: 'place_changed_at' }[kind];
  return {
    statement: `INSERT INTO book_changes (book_id, ${column}) VALUES (?, ?)
                ON CONFLICT (book_id) DO UPDATE SET ${column} = excluded.${column}`,
    values: [bookId, now],
  };
}

// Lower-cased and stripped of accents, so "Émile" sorts and matches with "emile".
export function sortKey(text) {
  return String(text ?? '')
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    // Direction marks that open a title say how it runs, not how it sorts.
    .replace(/[\u200e\u200f]/g, '')
    .toLowerCase()
    .trim();
}

// The WHERE clause and values of a library filter; pure, so it can be tested alone.
export function libraryFilter({ query = '', readingStatus = 'all', withAudio = false }) {
  const clauses = [];
  const values = [];
  const needle = sortKey(query);
  if (needle) {
    const pattern = `%${needle.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;
    clauses.push("(title_key LIKE ? ESCAPE '\\' OR author_key LIKE ? ESCAPE '\\')");
    values.push(pattern, pattern);
  }
  if (readingStatus === 'read') clauses.push('progress >= 100');
  if (readingStatus === 'unread') clauses.push('progress < 100');
  if (withAudio) clauses.push('has_audio = 1');
  return { where: clauses.length ? `WHERE ${clauses.join(' AND ')}` : '', values };
}

export class BooksRepository {
  constructor(client) {
    this.client = client;
    // SyncEdits in an account workspace: a saved place also waits in its outbox.
    this.edits = null;
  }

  async page({ offset, query, sort, readingStatus, withAudio }) {
    const filter = libraryFilter({ query, readingStatus, withAudio });
    const order = LIBRARY_ORDERS[sort] ?? LIBRARY_ORDERS['most-recent'];
    const [rows, counts] = await Promise.all([
      this.client.query(`${BOOK_ROWS} ${filter.where} ORDER BY ${order} LIMIT ? OFFSET ?`, [
        ...filter.values,
        PAGE_SIZE,
        offset,
      ]),
      this.client.query(
        `SELECT (SELECT count(*) FROM books ${filter.where}) AS total,
                (SELECT count(*) FROM books) AS libraryTotal`,
        filter.values,
      ),
    ]);
    return { rows, total: counts[0].total, libraryTotal: counts[0].libraryTotal };
  }

  async holdsFormat(format) {
    const rows = await this.client.query('SELECT 1 AS held FROM books WHERE format = ? LIMIT 1', [
      format,
    ]);
    return rows.length > 0;
  }

  async get(id) {
    const rows = await this.client.query(`${BOOK_ROWS} WHERE id = ?`, [id]);
    return rows[0] ?? null;
  }

  async byHash(hash) {
    const rows = await this.client.query(
      `${BOOK_ROWS} WHERE source_hash = ? ORDER BY added_at LIMIT 1`,
      [hash],
    );
    return rows[0] ?? null;
  }

  async documents(bookId) {
    return this.client.query(
      'SELECT path, media_type, file, bytes FROM book_documents WHERE book_id = ?',
      [bookId],
    );
  }

  // A new book with its documents, or (replacing) a new source for a book already kept; one
  // transaction either way.
  // kept: reading data left by an earlier removal of the same file, taken back here.
  // adopting: the new source is the first of a book that only waited for it (a cloud book),
  // which takes what an earlier removal kept as a new book does. extra: writes that follow.
  async save(
    book,
    documents,
    { replacing = false, kept = null, adopting = false, extra = [] } = {},
  ) {
    // Columns left out take their defaults; the column names come from the fixed list only.
    const columns = COLUMNS.filter(
      (column) => book[column] !== undefined && book[column] !== null,
    );
    const values = columns.map((column) => book[column]);
    const writes = replacing
      ? [
          {
            statement: `UPDATE books SET ${columns
              .filter((c) => c !== 'id')
              .map((c) => `${c} = ?`)
              .join(', ')}
                      WHERE id = ?`,
            values: [...columns.filter((c) => c !== 'id').map((column) => book[column]), book.id],
          },
          { statement: 'DELETE FROM book_documents WHERE book_id = ?', values: [book.id] },
          { statement: 'DELETE FROM book_page_maps WHERE book_id = ?', values: [book.id] },
        ]
      : [
          {
            statement: `INSERT INTO books (${columns.join(', ')})
                    VALUES (${columns.map(() => '?').join(', ')})`,
            values,
          },
        ];
    for (const document of documents) {
      writes.push({
        statement: `INSERT INTO book_documents (book_id, path, media_type, file, bytes)
                    VALUES (?, ?, ?, ?, ?)`,
        values: [book.id, document.path, document.mediaType, document.file, document.bytes ?? 0],
      });
    }
    if (!replacing || adopting) {
      // Highlights kept from an earlier removal of the same file come back with it.
      writes.push({
        statement: `UPDATE annotations SET book_id = ?, kept_hash = NULL
                    WHERE kept_hash = ? AND book_id IS NULL`,
        values: [book.id, book.source_hash],
      });
      // They count in the vocabulary again.
      writes.push(markTermsWrite('book_id = ?', [book.id]), ...refreshTermsWrites());
    }
    if (kept) {
      const added = book.added_at;
      writes.push(...kept.bookmarks.map((mark) => keptBookmarkWrite(book.id, mark, added)));
      writes.push(
        {
          statement: `INSERT INTO book_changes (book_id, details_changed_at, place_changed_at)
                      VALUES (?, ?, ?) ON CONFLICT (book_id) DO UPDATE SET
                        details_changed_at = excluded.details_changed_at,
                        place_changed_at = excluded.place_changed_at`,
          values: [book.id, kept.details_changed_at, kept.place_changed_at],
        },
        ...forgetKeptWrites(book.source_hash),
      );
    }
    writes.push(...extra);
    await this.client.write(writes);
  }

  // Reading data kept for a file whose book was removed: position, progress, dates, bookmarks.
  async keptReading(hash) {
    const rows = await this.client.query(`${KEPT_ROWS} WHERE kept_reading.source_hash = ?`, [
      hash,
    ]);
    if (!rows.length) return null;
    return { ...rows[0], bookmarks: keptBookmarks(rows[0].bookmarks) };
  }

  // Removes a book; its reading data is kept for the same file unless it is to be deleted too.
  async remove(row, options) {
    await this.client.write([...removeWrites(row, options), ...refreshTermsWrites()]);
  }

  async markOpened(id, now) {
    await this.client.write([
      {
        // A first start date is a change of the details.
        statement: `INSERT INTO book_changes (book_id, details_changed_at)
                    SELECT id, ? FROM books WHERE id = ? AND date_started IS NULL
                    ON CONFLICT (book_id) DO UPDATE SET
                      details_changed_at = excluded.details_changed_at`,
        values: [now, id],
      },
      {
        statement: `UPDATE books SET recent_at = ?, date_started = coalesce(date_started, ?)
                  WHERE id = ?`,
        values: [now, isoDate(now), id],
      },
    ]);
  }

  async savePageCount(id, pageCount) {
    if (!Number.isInteger(pageCount) || pageCount < 1) {
      throw new RuntimeError('invalid', 'The page count is not a number of pages.');
    }
    await this.client.run('UPDATE books SET page_count = ? WHERE id = ?', [pageCount, id]);
  }

  // The page numbers saved for a layout of the book (as PageMap.saved() gave them), or null.
  async pageMap(id, layout) {
    const rows = await this.client.query(
      'SELECT map FROM book_page_maps WHERE book_id = ? AND layout = ?',
      [id, layout],
    );
    if (!rows.length || String(rows[0].map).length > MAX_PAGE_MAP_CHARACTERS) return null;
    try {
      return JSON.parse(rows[0].map);
    } catch {
      return null;
    }
  }

  // Keeps the page numbers of a layout; a book keeps those of its few latest layouts.
  async savePageMap(id, layout, map, now) {
    const text = JSON.stringify(map);
    if (typeof layout !== 'string' || text.length > MAX_PAGE_MAP_CHARACTERS) return;
    await this.client.write([
      {
        statement: `INSERT INTO book_page_maps (book_id, layout, map, saved_at)
                    SELECT id, ?, ?, ? FROM books WHERE id = ?
                    ON CONFLICT (book_id, layout) DO UPDATE SET map = excluded.map,
                      saved_at = excluded.saved_at`,
        values: [layout, text, now, id],
      },
      {
        statement: `DELETE FROM book_page_maps WHERE book_id = ? AND layout NOT IN
                      (SELECT layout FROM book_page_maps WHERE book_id = ?
                       ORDER BY saved_at DESC LIMIT ${PAGE_MAPS_KEPT})`,
        values: [id, id],
      },
    ]);
  }

  // Saves where the reader is; a book read to the end gets its completion date once.
  async savePosition(id, { position, progress, locationProgress, pageCount, now }) {
    const wrong = wrongPlaceField(position, progress, locationProgress, pageCount);
    if (wrong) {
      throw new RuntimeError(
        'invalid',
        `The reading position is not a place in the book: its ${wrong} is not valid.`,
      );
    }
    await this.client.write([
      changedWrite(id, 'place', now),
      {
        // A first completion date is a change of the details.
        statement: `INSERT INTO book_changes (book_id, details_changed_at)
                    SELECT id, ? FROM books
                    WHERE id = ? AND ? >= 100 AND date_completed IS NULL
                    ON CONFLICT (book_id) DO UPDATE SET
                      details_changed_at = excluded.details_changed_at`,
        values: [now, id, progress],
      },
      {
        statement: `UPDATE books SET position = ?, progress = max(progress, ?),
                  location_progress = ?, page_count = coalesce(?, page_count),
                  date_completed = CASE WHEN ? >= 100 THEN coalesce(date_completed, ?)
                                        ELSE date_completed END
                  WHERE id = ?`,
        values: [
          JSON.stringify(position),
          progress,
          locationProgress,
          pageCount,
          progress,
          isoDate(now),
          id,
        ],
      },
      ...(this.edits?.writes('position', id) ?? []),
    ]);
  }
}

// The writes that remove a book: its reading data is kept by the file's hash unless it is to be
// deleted too.
export function removeWrites(row, { keepReadingData, bookmarks, now }) {
  const writes = keepReadingData
    ? [
        {
          statement: `INSERT INTO kept_reading (source_hash, position, progress,
                        location_progress, date_started, date_completed, bookmarks, kept_at)
                      VALUES (?, ?, ?, ?, ?, ?, ?, ?)
                      ON CONFLICT (source_hash) DO UPDATE SET position = excluded.position,
                        progress = excluded.progress,
                        location_progress = excluded.location_progress,
                        date_started = excluded.date_started,
                        date_completed = excluded.date_completed,
                        bookmarks = excluded.bookmarks, kept_at = excluded.kept_at`,
          values: [
            row.source_hash,
            row.position,
            row.progress,
            row.location_progress,
            row.date_started,
            row.date_completed,
            JSON.stringify(bookmarks),
            now,
          ],
        },
        {
          statement: `INSERT INTO kept_changes (source_hash, title, author,
                        details_changed_at, place_changed_at) VALUES (?, ?, ?, ?, ?)
                      ON CONFLICT (source_hash) DO UPDATE SET title = excluded.title,
                        author = excluded.author,
                        details_changed_at = excluded.details_changed_at,
                        place_changed_at = excluded.place_changed_at`,
          values: [
            row.source_hash,
            row.title,
            row.author,
            row.details_changed_at,
            row.place_changed_at,
          ],
        },
      ]
    : forgetKeptWrites(row.source_hash);
  // The book's highlights leave the vocabulary whether they are kept or deleted; the caller
  // counts the marked terms again once, after all its removals.
  writes.push(markTermsWrite('book_id = ?', [row.id]));
  writes.push(
    ...(keepReadingData
      ? [
          {
            statement: 'UPDATE annotations SET book_id = NULL, kept_hash = ? WHERE book_id = ?',
            values: [row.source_hash, row.id],
          },
        ]
      : [
          {
            statement: `DELETE FROM highlight_terms WHERE annotation_id IN
                          (SELECT id FROM annotations WHERE book_id = ? OR kept_hash = ?)`,
            values: [row.id, row.source_hash],
          },
          {
            statement: 'DELETE FROM annotations WHERE book_id = ? OR kept_hash = ?',
            values: [row.id, row.source_hash],
          },
        ]),
  );
  writes.push({ statement: 'DELETE FROM book_page_maps WHERE book_id = ?', values: [row.id] });
  writes.push({ statement: 'DELETE FROM books WHERE id = ?', values: [row.id] });
  return writes;
}

// Reading data kept by a file's hash is taken back or deleted whole.
function forgetKeptWrites(hash) {
  return ['kept_reading', 'kept_changes'].map((table) => ({
    statement: `DELETE FROM ${table} WHERE source_hash = ?`,
    values: [hash],
  }));
}

// The checked details of an edit, and the reader's cover file when one was chosen.
export function editWrites(id, { title, author, dateStarted, dateCompleted, coverFile, now }) {
  return [
    {
      statement: `UPDATE books SET title = ?, author = ?, title_key = ?, author_key = ?,
                  date_started = ?, date_completed = ? WHERE id = ?`,
      values: [title, author, sortKey(title), sortKey(author), dateStarted, dateCompleted, id],
    },
    {
      statement: `INSERT INTO book_changes (book_id, edited_cover, details_changed_at)
                  VALUES (?, ?, ?) ON CONFLICT (book_id) DO UPDATE SET
                    edited_cover = coalesce(excluded.edited_cover, edited_cover),
                    details_changed_at = excluded.details_changed_at`,
      values: [id, coverFile, now],
    },
  ];
}

export function isoDate(milliseconds) {
  return new Date(milliseconds).toISOString().slice(0, 10);
}
