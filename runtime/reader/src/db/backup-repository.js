// Reading data as a backup holds it, read from and merged into the database. SQL lives only
// here, always with bound values.
import { KEPT_ROWS, keptTime, sortKey } from './books-repository.js';
import {
  ANNOTATION_COLUMNS,
  ANNOTATION_UPDATE,
  annotationValues,
  parseMap,
} from './annotations-repository.js';
import { rebuildVocabularyWrites, termsWrite } from './study-index.js';

// Every table of the schema is named here: its rows are in a backup, or they are left out and
// why. A table of reading data added later fails the backup tests until it is named.
export const BACKED_UP_TABLES = [
  'books',
  'book_changes',
  'bookmarks',
  'kept_reading',
  'kept_changes',
  'annotations',
  'definitions',
];
export const LEFT_OUT_TABLES = {
  // The texts of a book's file come back when the file is imported.
  book_documents: 'book files',
  // Page numbers are counted again for the layouts of the computer the backup comes back to.
  book_page_maps: 'counted again',
  // App settings, reader preferences and the list of imported fonts.
  settings: 'settings, preferences and fonts',
  tessik_runtime_schema: 'the schema version',
  // Imported typefaces and the font selection under way: font files are not in a backup.
  imported_fonts: 'imported fonts',
  font_selections: 'imported fonts',
  // Worked out again from the highlights and the vocabulary colours of the settings.
  highlight_terms: 'derived from highlights',
  vocabulary: 'derived from highlights',
  vocabulary_dirty: 'derived from highlights',
  vocabulary_colors: 'settings, preferences and fonts',
  // A vocabulary pack comes back by importing its file again.
  packs: 'vocabulary packs',
  pack_entries: 'vocabulary packs',
  // Where linked books lie on this computer: a scan of their folders finds them again.
  linked_books: 'linked book places',
  // An account's cloud library and its sync: the account keeps them, and each workspace its own.
  cloud_books: 'the account keeps them',
  cloud_only_books: 'the account keeps them',
  sync_state: 'the account keeps them',
  sync_outbox: 'the account keeps them',
  sync_values: 'the account keeps them',
  sync_recovery: 'the account keeps them',
  account_imports: 'the account keeps them',
};

// Rows of at most this many values go into one INSERT, within the database's bound.
const MAX_VALUES_PER_WRITE = 990;
// Rows of a library's books and bookmarks go to the database as JSON lists of this many, one
// statement each: a request per few hundred rows cost far more than SQLite's storing of them,
// and a list this long is stored well within the time a statement may take.
const ROWS_PER_LIST = 20000;

// The library's books with what a backup reads and merges of them, in the order they were added:
// the library's own rows carry counts and covers that cost a third of a second for 2,000 books.
const BACKUP_BOOK_ROWS = `SELECT books.id, books.source_hash, books.title, books.author,
    books.date_started, books.date_completed, books.position, books.progress,
    books.location_progress, coalesce(changes.details_changed_at, 0) AS details_changed_at,
    coalesce(changes.place_changed_at, 0) AS place_changed_at,
    linked.source_uri AS linked_source_uri
  FROM books LEFT JOIN book_changes AS changes ON changes.book_id = books.id
    LEFT JOIN linked_books AS linked ON linked.book_id = books.id
  ORDER BY books.added_at, books.id`;

// The statements that write each row of a JSON list.
const DETAILS_LIST = `UPDATE books SET title = item.value ->> 1, author = item.value ->> 2,
  title_key = item.value ->> 3, author_key = item.value ->> 4, date_started = item.value ->> 5,
  date_completed = item.value ->> 6 FROM json_each(?) AS item WHERE books.id = item.value ->> 0`;
const PLACE_LIST = `UPDATE books SET position = item.value ->> 1, progress = item.value ->> 2,
  location_progress = item.value ->> 3 FROM json_each(?) AS item WHERE books.id = item.value ->> 0`;
const BOOKMARK_LIST = `INSERT INTO bookmarks (book_id, block_id, chapter_id, page, created_at)
  SELECT value ->> 0, value ->> 1, value ->> 2, value ->> 3, value ->> 4 FROM json_each(?)
  WHERE true ON CONFLICT (book_id, block_id) DO NOTHING`;

export class BackupRepository {
  constructor(client) {
    this.client = client;
  }

  // Every book of the library and every book whose reading data a removal kept, as backupBook
  // takes them, and the saved definitions; read in one transaction, so the backup is of one
  // moment. Gives {books, definitions}.
  async readingData() {
    return this.client.transaction(async (tx) => {
      const [books, marks, kept, highlights, definitions] = [
        await tx.query(BACKUP_BOOK_ROWS),
        // One row per book: a hundred thousand bookmarks cross from the database far faster as
        // two thousand texts than as rows of their own.
        await tx.query(
          `SELECT book_id, json_group_array(json_array(block_id, chapter_id, page, created_at))
             AS marks FROM bookmarks GROUP BY book_id`,
        ),
        await tx.query(`${KEPT_ROWS} ORDER BY kept_reading.kept_at, kept_reading.source_hash`),
        await tx.query(
          `SELECT book_id, kept_hash, data FROM annotations
           ORDER BY section, start_offset, end_offset, created_at, id`,
        ),
        await tx.query('SELECT passage, definition, updated_at FROM definitions ORDER BY passage'),
      ];
      const marksOf = new Map(marks.map((row) => [row.book_id, bookmarksOf(row.marks)]));
      // A stored highlight or definition that no longer reads is not shown by the reader
      // either; it is left out rather than failing the backup.
      const highlightsOf = groupBy(
        highlights
          .map((row) => ({ ...row, highlight: parseMap(row.data) }))
          .filter((row) => row.highlight),
        (row) => row.book_id ?? `kept:${row.kept_hash}`,
      );
      const highlightsFor = (key) => (highlightsOf.get(key) ?? []).map((row) => row.highlight);
      const library = books.map((row) =>
        bookOf(row, {
          title: row.title,
          author: row.author,
          bookmarks: marksOf.get(row.id) ?? [],
          highlights: highlightsFor(row.id),
        }),
      );
      const inLibrary = new Set(books.map((row) => row.source_hash));
      const waiting = kept
        .filter((row) => !inLibrary.has(row.source_hash))
        .map((row) =>
          bookOf(row, {
            title: row.title ?? '',
            author: row.author ?? '',
            bookmarks: keptBookmarks(row).map((mark) => ({ createdAt: row.kept_at, ...mark })),
            highlights: highlightsFor(`kept:${row.source_hash}`),
          }),
        );
      return {
        books: [...library, ...waiting],
        definitions: definitions
          .map((row) => ({
            passage: row.passage,
            definition: parseMap(row.definition),
            updatedAt: row.updated_at,
          }))
          .filter((saved) => saved.definition),
      };
    });
  }

  // Merges a checked backup ({books, definitions}) in one transaction. A book of the library
  // (same hash) takes the backup's details and place only where the backup changed them later;
  // bookmarks are united, and so are highlights, the newer version of each winning. Other
  // books wait under their hash, merged the same way with what waits there. Definitions are
  // united by passage, the newer winning. Nothing is deleted, and what is already as the
  // backup says is not written again.
  // now: when data first waits under a hash. Gives {restored, waiting, changed}.
  async merge({ books, definitions }, now) {
    return this.client.transaction(async (tx) => {
      const { paired, waiting } = pairedCopies(
        await tx.query(BACKUP_BOOK_ROWS),
        books,
      );
      // A book's marks as one text: a library's hundred thousand bookmarks took seconds to cross
      // from the database as rows of their own.
      const marked = new Map(
        (
          await tx.query(
            'SELECT book_id, json_group_array(block_id) AS marks FROM bookmarks GROUP BY book_id',
          )
        ).map((row) => [row.book_id, new Set(JSON.parse(row.marks))]),
      );
      const kept = new Map((await tx.query(KEPT_ROWS)).map((row) => [row.source_hash, row]));
      const highlights = new Map(
        (await tx.query('SELECT id, book_id, kept_hash, updated_at FROM annotations')).map(
          (row) => [row.id, row],
        ),
      );
      const saved = new Map(
        (await tx.query('SELECT passage, updated_at FROM definitions')).map((row) => [
          row.passage,
          row.updated_at,
        ]),
      );
      const newHighlights = [];
      const takenHighlights = [];
      const newMarks = [];
      for (const [book, row] of paired) {
        const known = marked.get(row.id);
        for (const mark of book.bookmarks) {
          if (known?.has(mark.blockId)) continue;
          newMarks.push([row.id, mark.blockId, mark.chapterId, mark.page, mark.createdAt]);
        }
      }
      const writes = libraryWrites(paired);
      // A second copy waiting under the same file merges into what the first left there.
      const keptStates = new Map([...kept].map(([hash, row]) => [hash, keptState(row)]));
      for (const book of waiting) {
        const merged = keptMerge(keptStates.get(book.sha256) ?? null, book, now);
        keptStates.set(book.sha256, merged.state);
        writes.push(...merged.writes);
      }
      for (const book of books) {
        const row = paired.get(book);
        const owner = row ? { bookId: row.id } : { keptHash: book.sha256 };
        for (const highlight of book.highlights) {
          if (takesHighlight(highlights.get(highlight.id), owner, highlight)) {
            newHighlights.push(annotationValues(owner, highlight));
            takenHighlights.push(highlight);
          }
        }
      }
      writes.push(
        ...insertRows(
          'annotations',
          ANNOTATION_COLUMNS,
          newHighlights,
          `${ANNOTATION_UPDATE} WHERE annotations.updated_at < excluded.updated_at`,
        ),
        ...insertRows(
          'definitions',
          ['passage', 'definition', 'updated_at'],
          definitions
            .filter(({ passage, updatedAt }) => !(saved.get(passage) >= updatedAt))
            .map(({ passage, definition, updatedAt }) => [
              passage,
              JSON.stringify(definition),
              updatedAt,
            ]),
          `ON CONFLICT (passage) DO UPDATE SET definition = excluded.definition,
             updated_at = excluded.updated_at WHERE definitions.updated_at < excluded.updated_at`,
        ),
      );
      if (takenHighlights.length) {
        writes.push(...takenHighlights.map(termsWrite), ...rebuildVocabularyWrites());
      }
      writes.push(...listWrites(BOOKMARK_LIST, newMarks));
      await tx.writes(writes);
      return { restored: paired.size, waiting: waiting.length, changed: writes.length > 0 };
    });
  }
}

// Each backup book with the library book it restores: the copy that lay at the same linked
// place first, then the others of the same file in the order they were added. Books without
// one wait under their hash.
function pairedCopies(rows, books) {
  const unpaired = new Map();
  for (const row of rows) {
    if (!unpaired.has(row.source_hash)) unpaired.set(row.source_hash, []);
    unpaired.get(row.source_hash).push(row);
  }
  const paired = new Map();
  const take = (book, index) => {
    paired.set(book, unpaired.get(book.sha256)[index]);
    unpaired.get(book.sha256).splice(index, 1);
  };
  const samePlace = (book) =>
    (unpaired.get(book.sha256) ?? []).findIndex(
      (row) => book.linkedUri !== null && row.linked_source_uri === book.linkedUri,
    );
  for (const book of books) {
    const index = samePlace(book);
    if (index >= 0) take(book, index);
  }
  for (const book of books) {
    if (!paired.has(book) && unpaired.get(book.sha256)?.length) take(book, 0);
  }
  return { paired, waiting: books.filter((book) => !paired.has(book)) };
}

// A backup's highlight is written when it is new here, or a newer version of a highlight of
// the same book; a highlight of another book with the same id stays as it is.
function takesHighlight(existing, owner, highlight) {
  if (!existing) return true;
  const same = owner.bookId
    ? existing.book_id === owner.bookId
    : existing.book_id === null && existing.kept_hash === owner.keptHash;
  return same && highlight.updatedAt > existing.updated_at;
}

function bookOf(row, { title, author, bookmarks, highlights }) {
  return {
    sha256: row.source_hash,
    title,
    author,
    dateStarted: row.date_started ?? null,
    dateCompleted: row.date_completed ?? null,
    detailsChangedAt: row.details_changed_at,
    progress: clampedPercent(row.progress),
    locationProgress: clampedPercent(row.location_progress),
    place: placeOf(row.position),
    placeChangedAt: row.place_changed_at,
    bookmarks,
    highlights,
    linkedUri: row.linked_source_uri ?? null,
  };
}

// The details and places of library books that the backup changed later than the library did.
function libraryWrites(paired) {
  const details = [];
  const places = [];
  for (const [book, row] of paired) {
    if (book.detailsChangedAt > row.details_changed_at) {
      // A backup that did not know the book's title or author leaves the library's.
      const title = book.title || row.title;
      const author = book.title ? book.author : row.author;
      details.push([
        row.id,
        title,
        author,
        sortKey(title),
        sortKey(author),
        book.dateStarted,
        book.dateCompleted,
        book.detailsChangedAt,
      ]);
    }
    if (book.placeChangedAt > row.place_changed_at) {
      places.push([
        row.id,
        positionText(book.place),
        book.progress,
        book.locationProgress,
        book.placeChangedAt,
      ]);
    }
  }
  return [
    ...listWrites(DETAILS_LIST, details),
    ...listWrites(changeTimes('details_changed_at', 7), details),
    ...listWrites(PLACE_LIST, places),
    ...listWrites(changeTimes('place_changed_at', 4), places),
  ];
}

// The statement that records the change times at `index` of each row of a list.
function changeTimes(column, index) {
  return `INSERT INTO book_changes (book_id, ${column})
    SELECT value ->> 0, value ->> ${index} FROM json_each(?) WHERE true
    ON CONFLICT (book_id) DO UPDATE SET ${column} = excluded.${column}`;
}

// `statement` over `rows`, a JSON list of at most ROWS_PER_LIST rows at a time.
function listWrites(statement, rows) {
  const writes = [];
  for (let start = 0; start < rows.length; start += ROWS_PER_LIST) {
    const list = JSON.stringify(rows.slice(start, start + ROWS_PER_LIST));
    writes.push({ statement, values: [list] });
  }
  return writes;
}

// What waits under a file's hash, as keptMerge compares it.
function keptState(row) {
  return {
    title: row.title,
    author: row.author,
    dateStarted: row.date_started ?? null,
    dateCompleted: row.date_completed ?? null,
    detailsChangedAt: row.details_changed_at,
    position: row.position ?? null,
    progress: row.progress,
    locationProgress: row.location_progress,
    placeChangedAt: row.place_changed_at,
    bookmarks: keptBookmarks(row),
    keptAt: row.kept_at,
  };
}

// The reading data waiting under a book's hash after the backup's book is merged into it
// (current: what waits there now, or null), and its writes: none when it is already so.
function keptMerge(current, book, now) {
  const next = current ? { ...current } : { keptAt: now, bookmarks: [] };
  if (!current || book.detailsChangedAt > current.detailsChangedAt) {
    Object.assign(next, {
      title: book.title || (current?.title ?? null),
      author: book.title ? book.author : (current?.author ?? null),
      dateStarted: book.dateStarted,
      dateCompleted: book.dateCompleted,
      detailsChangedAt: book.detailsChangedAt,
    });
  }
  if (!current || book.placeChangedAt > current.placeChangedAt) {
    Object.assign(next, {
      position: positionText(book.place),
      progress: book.progress,
      locationProgress: book.locationProgress,
      placeChangedAt: book.placeChangedAt,
    });
  }
  const known = new Set(next.bookmarks.map((mark) => mark.blockId));
  next.bookmarks = [
    ...next.bookmarks,
    ...book.bookmarks
      .filter((mark) => !known.has(mark.blockId))
      .map(({ blockId, chapterId, page, createdAt }) => ({ blockId, chapterId, page, createdAt })),
  ];
  if (current && JSON.stringify(next) === JSON.stringify(current)) {
    return { state: current, writes: [] };
  }
  return { state: next, writes: keptStateWrites(book.sha256, next) };
}

function keptStateWrites(hash, next) {
  return [
    {
      statement: `INSERT INTO kept_reading (source_hash, position, progress, location_progress,
                    date_started, date_completed, bookmarks, kept_at)
                  VALUES (?, ?, ?, ?, ?, ?, ?, ?)
                  ON CONFLICT (source_hash) DO UPDATE SET position = excluded.position,
                    progress = excluded.progress, location_progress = excluded.location_progress,
                    date_started = excluded.date_started,
                    date_completed = excluded.date_completed, bookmarks = excluded.bookmarks`,
      values: [
        hash,
        next.position,
        next.progress,
        next.locationProgress,
        next.dateStarted,
        next.dateCompleted,
        JSON.stringify(next.bookmarks),
        next.keptAt,
      ],
    },
    {
      statement: `INSERT INTO kept_changes (source_hash, title, author, details_changed_at,
                    place_changed_at) VALUES (?, ?, ?, ?, ?)
                  ON CONFLICT (source_hash) DO UPDATE SET title = excluded.title,
                    author = excluded.author, details_changed_at = excluded.details_changed_at,
                    place_changed_at = excluded.place_changed_at`,
      values: [hash, next.title, next.author, next.detailsChangedAt, next.placeChangedAt],
    },
  ];
}

// Many rows in few statements: a large backup is merged in seconds, not minutes.
function insertRows(table, columns, rows, conflict) {
  const perWrite = Math.floor(MAX_VALUES_PER_WRITE / columns.length);
  const writes = [];
  for (let start = 0; start < rows.length; start += perWrite) {
    const chunk = rows.slice(start, start + perWrite);
    const row = `(${columns.map(() => '?').join(', ')})`;
    writes.push({
      statement: `INSERT INTO ${table} (${columns.join(', ')})
                  VALUES ${chunk.map(() => row).join(', ')} ${conflict}`,
      values: chunk.flat(),
    });
  }
  return writes;
}

// A book's bookmarks as json_group_array gave them, in the order the reader lists them.
function bookmarksOf(text) {
  return JSON.parse(text)
    .map(([blockId, chapterId, page, createdAt]) => ({ blockId, chapterId, page, createdAt }))
    .sort(
      (a, b) =>
        a.page - b.page ||
        a.createdAt - b.createdAt ||
        (a.blockId < b.blockId ? -1 : Number(a.blockId > b.blockId)),
    );
}

function keptBookmarks(row) {
  try {
    const marks = JSON.parse(row.bookmarks);
    return Array.isArray(marks)
      ? marks
          .filter((mark) => typeof mark?.blockId === 'string' && mark.blockId)
          .map((mark) => ({
            blockId: mark.blockId,
            chapterId: typeof mark.chapterId === 'string' ? mark.chapterId : '',
            page: Number.isSafeInteger(mark.page) && mark.page >= 0 ? mark.page : 0,
            // Kept by a backup (a removal keeps none): the bookmark's own time comes back with
            // its file.
            ...(keptTime(mark.createdAt) === null ? {} : { createdAt: mark.createdAt }),
          }))
      : [];
  } catch {
    return [];
  }
}

// A stored position as a backup's place: a section and an offset, or null when it does not
// read (the book then opens at its start, as it would have).
function placeOf(text) {
  try {
    const position = JSON.parse(text ?? 'null');
    const valid =
      Number.isSafeInteger(position?.section) &&
      position.section >= 0 &&
      Number.isFinite(position.offset) &&
      position.offset >= 0;
    return valid ? { section: position.section, offset: position.offset } : null;
  } catch {
    return null;
  }
}

function positionText(place) {
  return place ? JSON.stringify({ section: place.section, offset: place.offset }) : null;
}

function clampedPercent(value) {
  return Math.max(0, Math.min(100, Number(value) || 0));
}

function groupBy(rows, keyOf) {
  const groups = new Map();
  for (const row of rows) {
    const key = keyOf(row);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(row);
  }
  return groups;
}
