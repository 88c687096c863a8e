// The backup file: one UTF-8 JSON object with the reading data of every book, keyed by the
// SHA-256 of the book's file. Further books of the same file (two linked copies, a linked and
// an imported one) ride in the first one's "copies", which readers before them ignore. A file is checked whole, here, before anything of it is written;
// only the keys named below are read, and every value is copied into objects of our own.
import { RuntimeError } from '../errors.js';
import { MAX_AUTHOR_CHARACTERS, MAX_TITLE_CHARACTERS, isReadingDate } from './book-details.js';
import {
  MAX_ANNOTATION_CHARACTERS,
  checkedCategory,
  checkedNote,
} from '../reader/highlights.js';
import { checkedDefinition, checkedPassage } from '../reader/definitions.js';
import { passageKey } from '../reader/reading-text.js';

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
const MAX_DEFINITIONS = 100_000;
const MAX_PLACE = 1_000_000_000;
const MAX_COPIES = 10_000;
const MAX_URI = 65_536;

export function backupError(message) {
  return new RuntimeError('invalid-backup', message);
}

function damaged(reason) {
  return backupError(`The backup cannot be imported: ${reason}.`);
}

// The length of the text in UTF-8, as TextEncoder writes it (a lone surrogate as U+FFFD),
// counted without writing it: encoding megabytes only to measure them took a third of a second.
export function utf8Bytes(text) {
  let bytes = 0;
  for (let index = 0; index < text.length; index += 1) {
    const code = text.charCodeAt(index);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (isHighSurrogate(code) && isLowSurrogate(text.charCodeAt(index + 1))) {
      bytes += 4;
      index += 1;
    } else bytes += 3;
  }
  return bytes;
}

function isHighSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code) {
  return code >= 0xdc00 && code <= 0xdfff;
}

// The backup document of the books' reading data (see backupBook for one book) and of the
// saved definitions, [{passage, definition, updatedAt}].
export function backupDocument({ books, definitions }, exportedAt) {
  return {
    format: BACKUP_FORMAT,
    version: BACKUP_VERSION,
    exportedAt: new Date(exportedAt).toISOString(),
    books: Object.fromEntries(
      [...copiesByHash(books)].map(([hash, [first, ...more]]) => [
        hash,
        more.length ? { ...backupBook(first), copies: more.map(backupBook) } : backupBook(first),
      ]),
    ),
    definitions,
  };
}

function copiesByHash(books) {
  const byHash = new Map();
  for (const book of books) {
    if (!byHash.has(book.sha256)) byHash.set(book.sha256, []);
    byHash.get(book.sha256).push(book);
  }
  return byHash;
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
    highlights: book.highlights.map(highlightCopy),
    // Where a linked copy lay, so that an import on this computer finds the same copy again.
    ...(book.linkedUri ? { linkedUri: book.linkedUri } : {}),
  };
}

// The checked reading data of a backup text, {books: [{sha256, title, …}], definitions}, as
// backupDocument takes it. bytes: the text's length in UTF-8, when the caller has it.
export function parseBackup(text, bytes) {
  if (typeof text !== 'string') throw damaged('the file is not a text');
  checkBackupText(text, bytes ?? utf8Bytes(text));
  return checkedBackup(parseJson(text));
}

// What a backup's text must be before it is parsed: within the size a backup can hold, and
// nested no deeper than its data is.
export function checkBackupText(text, bytes) {
  if (bytes > MAX_BACKUP_BYTES) {
    throw damaged(
      `the file is ${bytes.toLocaleString('en')} bytes, more than the ` +
        `${MAX_BACKUP_BYTES.toLocaleString('en')} bytes a backup can hold`,
    );
  }
  if (nestingOf(text) > MAX_NESTING) {
    throw damaged(`its data is nested deeper than ${MAX_NESTING} levels`);
  }
}

// The checked reading data of a backup document, parsed from its text or as backupDocument made
// it (an export checks what it writes without parsing its own text again).
export function checkedBackup(document) {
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
  const books = Object.entries(document.books).flatMap(([hash, book]) => [
    checkedBook(hash, book),
    ...checkedCopies(hash, book.copies),
  ]);
  // A highlight belongs to one book: the same id twice would move it between books.
  const ids = new Set();
  for (const { id } of books.flatMap((book) => book.highlights)) {
    if (ids.has(id)) throw damaged(`the highlight "${id.slice(0, 80)}" is in more than one book`);
    ids.add(id);
  }
  // Backups written before definitions were kept have none.
  const definitions =
    document.definitions === undefined
      ? []
      : checkedList(document.definitions, MAX_DEFINITIONS, checkedSavedDefinition, () =>
          damaged('its "definitions" is not a list of saved definitions'),
        );
  return { books, definitions };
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
    linkedUri: book.linkedUri === undefined ? null : field('linkedUri', isFileUri),
  };
}

// The further books of one file; a file written before there were copies has none.
function checkedCopies(hash, copies) {
  if (copies === undefined) return [];
  const bad = () => damaged(`the book ${hash} has a bad "copies"`);
  if (!Array.isArray(copies) || copies.length > MAX_COPIES) throw bad();
  return copies.map((copy) => {
    if (!isMap(copy) || copy.copies !== undefined) throw bad();
    return checkedBook(hash, copy);
  });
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

// A highlight with everything the reader needs to find and draw it again. Its category, note
// and definition are checked as the highlights themselves check them.
function checkedHighlight(highlight) {
  const { anchor } = highlight;
  const valid =
    isText(highlight.id, MAX_ID) &&
    highlight.id !== '' &&
    typeof highlight.exactText === 'string' &&
    highlight.exactText !== '' &&
    isBlock(highlight.start) &&
    isBlock(highlight.end) &&
    isMap(anchor) &&
    isCount(anchor.section, MAX_PLACE) &&
    isCount(anchor.startOffset, Number.MAX_SAFE_INTEGER) &&
    isCount(anchor.endOffset, Number.MAX_SAFE_INTEGER) &&
    anchor.endOffset >= anchor.startOffset &&
    typeof anchor.prefix === 'string' &&
    typeof anchor.suffix === 'string' &&
    (anchor.page === undefined || (isCount(anchor.page, MAX_PLACE) && anchor.page >= 1)) &&
    isTime(highlight.createdAt) &&
    isTime(highlight.updatedAt);
  if (!valid) return null;
  try {
    checkedCategory(highlight.category);
    checkedNote(highlight.note);
    if (highlight.aiDefinition != null) checkedDefinition(highlight.aiDefinition);
  } catch {
    return null;
  }
  const value = highlightCopy(highlight);
  if (JSON.stringify(value).length > MAX_ANNOTATION_CHARACTERS) return null;
  return { key: highlight.id, value };
}

// The keys of a highlight a backup carries, in objects of our own.
function highlightCopy(highlight) {
  const { anchor } = highlight;
  return {
    id: highlight.id,
    category: highlight.category,
    exactText: highlight.exactText,
    note: highlight.note ?? '',
    start: { blockId: highlight.start.blockId },
    end: { blockId: highlight.end.blockId },
    anchor: {
      section: anchor.section,
      startOffset: anchor.startOffset,
      endOffset: anchor.endOffset,
      prefix: anchor.prefix,
      suffix: anchor.suffix,
      ...(anchor.page === undefined ? {} : { page: anchor.page }),
    },
    ...(highlight.aiDefinition == null ? {} : { aiDefinition: highlight.aiDefinition }),
    createdAt: highlight.createdAt,
    updatedAt: highlight.updatedAt,
  };
}

// A definition saved for a passage, under the key the reader looks it up by.
function checkedSavedDefinition(saved) {
  try {
    checkedPassage(saved.passage);
    checkedDefinition(saved.definition);
  } catch {
    return null;
  }
  if (passageKey(saved.passage) !== saved.passage || !isTime(saved.updatedAt)) return null;
  const value = {
    passage: saved.passage,
    definition: saved.definition,
    updatedAt: saved.updatedAt,
  };
  return { key: saved.passage, value };
}

function isBlock(value) {
  return isMap(value) && isText(value.blockId);
}

// A text of at most `most` characters. A text has no more characters than UTF-16 units, so
// only a longer one is counted by its characters.
function isText(value, most = MAX_TEXT) {
  if (typeof value !== 'string') return false;
  return value.length <= most || (value.length <= most * 2 && Array.from(value).length <= most);
}

function isFileUri(value) {
  return typeof value === 'string' && value.length <= MAX_URI && value.startsWith('file:///');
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
