// The backup file: one UTF-8 JSON object with the reading data of every book, keyed by the
// SHA-256 of the book's file. A file is checked whole, here, before anything of it is written;
// only the keys named below are read, and every value is copied into objects of our own.
import { RuntimeError } from '../errors.js';
import { MAX_AUTHOR_CHARACTERS, MAX_TITLE_CHARACTERS, isReadingDate } from './book-details.js';

export const BACKUP_FORMAT = 'tessik-reader-backup';
export const BACKUP_VERSION = 1;
// The most "pickJson" reads back, so the most an export may write.
export const MAX_BACKUP_BYTES = 10_000_000;
export const MAX_NESTING = 32;

const SHA256 = /^[0-9a-f]{64}$/;
const EXPORTED_AT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,3})?Z$/;
const MAX_TIME = 8_640_000_000_000_000;
const MAX_TEXT = 100_000;
const MAX_ID = 1_000;
const MAX_BOOKMARKS = 100_000;
const MAX_HIGHLIGHTS = 100_000;
const MAX_PLACE = 1_000_000_000;
const encoder = new TextEncoder();

export function backupError(message) {
  return new RuntimeError('invalid-backup', message);
}

function damaged(reason) {
  return backupError(`The backup cannot be imported: ${reason}.`);
}

export function utf8Bytes(text) {
  return encoder.encode(text).length;
}

// The backup document of the books' reading data (see backupBook for one book).
export function backupDocument(books, exportedAt) {
  return {
    format: BACKUP_FORMAT,
    version: BACKUP_VERSION,
    exportedAt: new Date(exportedAt).toISOString(),
    books: Object.fromEntries(books.map((book) => [book.sha256, backupBook(book)])),
  };
}

function backupBook(book) {
  return {
    title: book.title,
    author: book.author,
    dateStarted: book.dateStarted,
    dateCompleted: book.dateCompleted,
    detailsChangedAt: book.detailsChangedAt,
    progress: book.progress,
    locationProgress: book.locationProgress,
    place: book.place,
    placeChangedAt: book.placeChangedAt,
    bookmarks: book.bookmarks,
    highlights: book.highlights,
  };
}

// The checked books of a backup text: [{sha256, title, …}] as backupDocument takes them.
export function parseBackup(text) {
  if (typeof text !== 'string') throw damaged('the file is not a text');
  const bytes = utf8Bytes(text);
  if (bytes > MAX_BACKUP_BYTES) {
    throw damaged(
      `the file is ${bytes.toLocaleString('en')} bytes, more than the ` +
        `${MAX_BACKUP_BYTES.toLocaleString('en')} bytes a backup can hold`,
    );
  }
  if (nestingOf(text) > MAX_NESTING) {
    throw damaged(`its data is nested deeper than ${MAX_NESTING} levels`);
  }
  const document = parseJson(text);
  if (!isMap(document) || document.format !== BACKUP_FORMAT) {
    throw backupError('The file is not a Tessik Reader backup.');
  }
  const { version } = document;
  if (Number.isSafeInteger(version) && version > BACKUP_VERSION) {
    throw backupError(
      `The backup was made by a newer version of Tessik Reader (format ${version}); ` +
        'update the reader to import it.',
    );
  }
  if (version !== BACKUP_VERSION) throw damaged('its format version is not a number it knows');
  if (typeof document.exportedAt !== 'string' || !EXPORTED_AT.test(document.exportedAt)) {
    throw damaged('its "exportedAt" is not a time');
  }
  if (Number.isNaN(Date.parse(document.exportedAt))) {
    throw damaged('its "exportedAt" is not a time');
  }
  if (!isMap(document.books)) throw damaged('its "books" is not a map of books');
  return Object.entries(document.books).map(([hash, book]) => checkedBook(hash, book));
}

// How deep arrays and objects nest, read from the text so that a hostile file cannot exhaust
// the parser's stack before it is refused.
function nestingOf(text) {
  let depth = 0;
  let deepest = 0;
  let inText = false;
  for (let index = 0; index < text.length; index += 1) {
    const code = text.charCodeAt(index);
    if (inText) {
      if (code === 0x5c) index += 1;
      else if (code === 0x22) inText = false;
    } else if (code === 0x22) {
      inText = true;
    } else if (code === 0x7b || code === 0x5b) {
      depth += 1;
      if (depth > deepest) deepest = depth;
    } else if (code === 0x7d || code === 0x5d) {
      depth -= 1;
    }
  }
  return deepest;
}

function parseJson(text) {
  let forbidden = false;
  let document;
  try {
    document = JSON.parse(text, (key, value) => {
      if (key === '__proto__') forbidden = true;
      return value;
    });
  } catch {
    throw damaged('the file is not valid JSON; it may be damaged or cut short');
  }
  if (forbidden) throw damaged('it holds the key "__proto__"');
  return document;
}

function checkedBook(hash, book) {
  if (!SHA256.test(hash)) {
    throw damaged(`"${hash.slice(0, 80)}" is not the SHA-256 of a book file`);
  }
  const bad = (key) => damaged(`the book ${hash} has a bad "${key}"`);
  if (!isMap(book)) throw bad('book');
  const field = (key, valid) => {
    if (!valid(book[key])) throw bad(key);
    return book[key];
  };
  return {
    sha256: hash,
    title: field('title', (v) => isText(v, MAX_TITLE_CHARACTERS) && v.trim() === v),
    author: field('author', (v) => isText(v, MAX_AUTHOR_CHARACTERS) && v.trim() === v),
    dateStarted: field('dateStarted', isDateOrNull),
    dateCompleted: field('dateCompleted', isDateOrNull),
    detailsChangedAt: field('detailsChangedAt', isTime),
    progress: field('progress', isPercent),
    locationProgress: field('locationProgress', isPercent),
    place: checkedPlace(field('place', (v) => v === null || isMap(v)), () => bad('place')),
    placeChangedAt: field('placeChangedAt', isTime),
    bookmarks: checkedList(book.bookmarks, MAX_BOOKMARKS, checkedBookmark, () => bad('bookmarks')),
    highlights: checkedList(
      book.highlights,
      MAX_HIGHLIGHTS,
      checkedHighlight,
      () => bad('highlights'),
    ),
  };
}

// Where the reader is: a section and a character offset in it.
function checkedPlace(place, bad) {
  if (place === null) return null;
  const offset = place.offset;
  const validOffset = Number.isFinite(offset) && offset >= 0 && offset <= MAX_PLACE;
  if (!isCount(place.section, MAX_PLACE) || !validOffset) throw bad();
  return { section: place.section, offset: place.offset };
}

function checkedList(list, most, check, bad) {
  if (!Array.isArray(list) || list.length > most) throw bad();
  const seen = new Set();
  return list.map((item) => {
    const checked = isMap(item) ? check(item) : null;
    if (!checked || seen.has(checked.key)) throw bad();
    seen.add(checked.key);
    return checked.value;
  });
}

function checkedBookmark(mark) {
  const valid =
    isText(mark.blockId) &&
    mark.blockId !== '' &&
    isText(mark.chapterId) &&
    isCount(mark.page, MAX_PLACE) &&
    isTime(mark.createdAt);
  if (!valid) return null;
  const value = {
    blockId: mark.blockId,
    chapterId: mark.chapterId,
    page: mark.page,
    createdAt: mark.createdAt,
  };
  return { key: mark.blockId, value };
}

// Highlights are kept by the highlights store; a backup carries each with its id and the time
// of its last change, by which the newer version wins.
function checkedHighlight(highlight) {
  if (!isText(highlight.id, MAX_ID) || highlight.id === '' || !isTime(highlight.updatedAt)) {
    return null;
  }
  return { key: highlight.id, value: { id: highlight.id, updatedAt: highlight.updatedAt } };
}

function isText(value, most = MAX_TEXT) {
  return typeof value === 'string' && value.length <= most * 2 && Array.from(value).length <= most;
}

function isDateOrNull(value) {
  return value === null || isReadingDate(value);
}

function isTime(value) {
  return Number.isSafeInteger(value) && value >= 0 && value <= MAX_TIME;
}

function isCount(value, most) {
  return Number.isSafeInteger(value) && value >= 0 && value <= most;
}

function isPercent(value) {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= 100;
}

function isMap(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
