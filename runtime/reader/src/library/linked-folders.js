// Linked book folders: books that stay in folders the reader chose. The executable lists and
// scans the folders (plugin "NativeBookFolders"); this keeps the library's record of each book
// found, takes a moved or renamed book's record over to its new file by the file's hash, marks
// books whose files are gone, and keeps the catalog the executable serves linked files by.
import { RuntimeError, errorOf } from '../errors.js';
import {
  BOOK_ROWS,
  keptBookmarkWrite,
  keptBookmarks,
  removeWrites,
  sortKey,
} from '../db/books-repository.js';
import { refreshTermsWrites } from '../db/study-index.js';
import { pathOfFileUri } from '../host/native-files.js';
import { metadataText } from './book-metadata.js';
import { titleFromFileName } from './import-result.js';
import { BOOKS_FOLDER } from './importer.js';

const PLUGIN = 'NativeBookFolders';
// A scan ends by itself: the executable stops a folder at 100,000 items, 24 files a batch.
const MOST_BATCHES = 100_000;
const FORMATS = {
  epub: 'epub',
  pdf: 'pdf',
  html: 'html',
  md: 'markdown',
  markdown: 'markdown',
  txt: 'txt',
};
const HASH = /^[0-9a-f]{64}$/;
// Unreadable subfolders named in a folder's row; the count before the names gives them all.
const MOST_NAMED = 3;

const LINKED_ROWS = `SELECT linked_books.*, books.source_hash, books.title
  FROM linked_books JOIN books ON books.id = linked_books.book_id`;
// What a scan compares each file with, every linked book in one text: a folder of thousands of
// books costs one read, not a read per batch, nor a row crossing on its own.
const LINKED_ENTRIES = `SELECT json_group_array(json_array(entry_id, book_id, linked_folder_id,
    linked_size, linked_modified_at, missing)) AS entries FROM linked_books`;
// The catalog's books, in one text as well.
const CATALOG_ROWS = `SELECT json_group_array(json_array(linked_books.book_id, entry_id,
    linked_folder_id, source_uri, thumbnail_uri, missing)) AS books
  FROM linked_books JOIN books ON books.id = linked_books.book_id`;
// Values of a list handed to SQLite as one JSON text, however many there are.
const LISTED = 'SELECT value FROM json_each(?)';

function formatOf(fileName) {
  const name = String(fileName);
  const extension = name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '';
  return FORMATS[extension] ?? null;
}

// A scan entry as the executable answers it; anything else ends the scan as a failure.
function checkedEntry(file) {
  const valid =
    file &&
    typeof file.id === 'string' &&
    /^linked-[0-9a-f]{64}$/.test(file.id) &&
    typeof file.sourceUri === 'string' &&
    typeof file.fileName === 'string' &&
    formatOf(file.fileName) !== null &&
    Number.isSafeInteger(file.size) &&
    file.size >= 0 &&
    Number.isSafeInteger(file.modifiedAt);
  if (!valid) throw new RuntimeError('folders', 'The folder scan answered an invalid file.');
  let path;
  try {
    path = pathOfFileUri(file.sourceUri);
  } catch {
    throw new RuntimeError('folders', 'The folder scan answered an invalid file.');
  }
  return { ...file, path };
}

// The subfolders a batch passed by because they could not be opened.
function checkedUnreadable(answer) {
  const folders = answer?.unreadableFolders ?? [];
  const valid =
    Array.isArray(folders) &&
    folders.every(
      (folder) =>
        typeof folder?.relativePath === 'string' &&
        typeof folder.uri === 'string' &&
        folder.uri.startsWith('file:///'),
    );
  if (!valid) throw new RuntimeError('folders', 'The folder scan answered an invalid folder.');
  return folders.map(({ relativePath, uri }) => ({ relativePath, uri }));
}

// What a folder's row says of subfolders its latest scan could not read.
function unreadableNotice(folders) {
  if (!folders.length) return '';
  const shown = folders.slice(0, MOST_NAMED).map((folder) => folder.relativePath);
  const more = folders.length > MOST_NAMED ? ', …' : '';
  const count = folders.length.toLocaleString('en');
  const noun = folders.length === 1 ? 'folder' : 'folders';
  return `${count} ${noun} could not be read: ${shown.join(', ')}${more}`;
}

export class LinkedFolders {
  // native: {request(plugin, method, options)}; client: SqlClient;
  // newId(), now(); emit(event, value).
  constructor({ native, client, newId, now, emit }) {
    Object.assign(this, { native, client, newId, now, emit });
    // Folder requests run one at a time, in the order they came.
    this.queue = Promise.resolve();
    // Per folder id: what its latest whole scan could not read.
    this.notices = new Map();
  }

  checkedFolders(answer) {
    const folders = Array.isArray(answer?.folders) ? answer.folders : [];
    return folders
      .filter((folder) => folder && typeof folder.id === 'string')
      .map((folder) => ({
        id: folder.id,
        name: String(folder.name ?? ''),
        location: String(folder.location ?? ''),
        available: folder.available === true,
        notice: this.notices.get(folder.id) ?? '',
      }));
  }

  // Folder requests find the covers first (findCovers).
  serially(work) {
    const covers = this.findCovers();
    return this.inTurn(async () => {
      await covers;
      return work();
    });
  }

  inTurn(work) {
    const run = this.queue.then(work, work);
    this.queue = run.catch(() => {});
    return run;
  }

  request(method, options = {}) {
    return this.native.request(PLUGIN, method, options);
  }

  // Whether a folder is linked, as the latest folder list said; asked once when unknown.
  async linked() {
    if (this.linkedCount === undefined) {
      await this.folders('listFolders').catch(() => null);
    }
    return (this.linkedCount ?? 0) > 0;
  }

  get() {
    return this.serially(async () => ({
      folders: this.checkedFolders(await this.folders('listFolders')),
    }));
  }

  async folders(method, options) {
    try {
      const answer = await this.request(method, options);
      if (Array.isArray(answer?.folders)) this.linkedCount = answer.folders.length;
      return answer;
    } catch (failure) {
      throw new RuntimeError('folders', errorOf(failure).message);
    }
  }

  pick() {
    return this.serially(async () => {
      const answer = await this.folders('pickFolder');
      const folders = this.checkedFolders(answer);
      if (answer?.cancelled === true) return { folders, cancelled: true };
      // The executable names the folder chosen, whether it is new or linked again.
      const chosen = folders.find((folder) => folder.id === answer?.folderId);
      if (!chosen?.available) {
        throw new RuntimeError('folders', 'The chosen folder is not in the folder list.');
      }
      // A folder chosen again at a new place finds its books only among missing ones: those
      // of folders no longer reachable are missing now, whether a refresh said so yet or not.
      const marked = await this.markUnavailableMissing(folders);
      await this.scanAndSave([chosen], marked);
      return { folders: this.checkedFolders(answer), cancelled: false };
    });
  }

  // A refresh does not wait for the covers: the start's check reads the whole catalog, which
  // for thousands of books takes longer than comparing an unchanged folder. Only a catalog it
  // saves waits for them (scanAndSave).
  refresh() {
    this.findCovers();
    return this.inTurn(async () => {
      const folders = this.checkedFolders(await this.folders('listFolders'));
      const marked = await this.markUnavailableMissing(folders);
      await this.scanAndSave(folders.filter((folder) => folder.available), marked);
      return {};
    });
  }

  remove({ id, deleteReadingData }) {
    if (typeof id !== 'string' || typeof deleteReadingData !== 'boolean') {
      throw new RuntimeError('invalid', 'The request is malformed.');
    }
    return this.serially(async () => {
      await this.folders('removeFolder', { id });
      const rows = await this.client.query(`${BOOK_ROWS} WHERE linked.linked_folder_id = ?`, [id]);
      const marks = deleteReadingData ? new Map() : await this.folderBookmarks(id);
      const now = this.now();
      // One transaction for the whole folder, however many books it held.
      const writes = rows.flatMap((row) =>
        removeWrites(row, {
          keepReadingData: !deleteReadingData,
          bookmarks: marks.get(row.id) ?? [],
          now,
        }),
      );
      if (writes.length) await this.client.write([...writes, ...refreshTermsWrites()]);
      await Promise.all(
        rows
          .filter((row) => typeof row.linked_thumbnail_uri === 'string')
          .map((row) =>
            this.request('removeThumbnail', { uri: row.linked_thumbnail_uri }).catch(() => {}),
          ),
      );
      await this.saveCatalog();
      this.changed(true);
      return {};
    });
  }

  // A linked book removed from the library on its own: its cover goes, and the catalog no
  // longer lists its file.
  forget(row) {
    return this.serially(async () => {
      if (typeof row.linked_thumbnail_uri === 'string') {
        await this.request('removeThumbnail', { uri: row.linked_thumbnail_uri }).catch(() => {});
      }
      await this.saveCatalog();
      this.changed(true);
    });
  }

  // The bookmarks of every book of the folder, by book, in page order.
  async folderBookmarks(folderId) {
    const rows = await this.client.query(
      `SELECT book_id, block_id, chapter_id, page FROM bookmarks
       WHERE book_id IN (SELECT book_id FROM linked_books WHERE linked_folder_id = ?)
       ORDER BY page, created_at`,
      [folderId],
    );
    const marks = new Map();
    for (const row of rows) {
      if (!marks.has(row.book_id)) marks.set(row.book_id, []);
      marks.get(row.book_id).push({
        blockId: row.block_id,
        chapterId: row.chapter_id,
        page: row.page,
      });
    }
    return marks;
  }

  changed(catalogChanged) {
    this.emit('app.library.changed', true);
    if (catalogChanged) this.emit('app.content.changed', { catalogChanged: true });
  }

  // Scans each folder in turn; a failed one does not stop the others, and the first failure
  // is the request's. Moves are settled once every folder was scanned, so a book moved into a
  // folder scanned before the one it left keeps its record too. The catalog is saved and the
  // change told only when the scans changed the library or a folder's notice (or `changed` says
  // it was changed before): an unchanged folder costs no write.
  async scanAndSave(folders, changed = false) {
    const found = {
      known: await this.linkedEntries(),
      seen: new Set(),
      added: [],
      unreadable: [],
    };
    const scanned = [];
    let failure = null;
    for (const folder of folders) {
      const start = found.unreadable.length;
      try {
        if (await this.scan(folder.id, found)) changed = true;
        scanned.push(folder.id);
        const notice = unreadableNotice(found.unreadable.slice(start));
        if (notice !== (this.notices.get(folder.id) ?? '')) changed = true;
        this.notices.set(folder.id, notice);
      } catch (error) {
        changed = true;
        failure ??= error;
      }
    }
    if (await this.settle(scanned, found)) changed = true;
    if (changed) {
      await this.covers;
      await this.saveCatalog();
      this.changed(true);
    }
    if (failure) throw new RuntimeError('folders', errorOf(failure).message);
  }

  // → whether any folder was unavailable, its books then marked missing.
  async markUnavailableMissing(folders) {
    const folderIds = folders.filter((folder) => !folder.available).map((folder) => folder.id);
    if (!folderIds.length) return false;
    await this.client.write(
      folderIds.map((id) => ({
        statement: 'UPDATE linked_books SET missing = 1 WHERE linked_folder_id = ?',
        values: [id],
      })),
    );
    return true;
  }

  // Every linked book's entry, size, time and folder, by entry id.
  async linkedEntries() {
    const [row] = await this.client.query(LINKED_ENTRIES);
    const known = new Map();
    for (const [entryId, bookId, folderId, size, modifiedAt, missing] of JSON.parse(
      row.entries,
    )) {
      known.set(entryId, { bookId, folderId, size, modifiedAt, missing: missing === 1 });
    }
    return known;
  }

  // Records the folder's files; found.known follows what is written, found.seen gets the entry
  // ids met, found.added the new books, found.unreadable the subfolders passed by. → whether
  // the scan wrote to the library.
  async scan(folderId, found) {
    const { scanId } = await this.request('beginScanFolder', { folderId });
    const writer = new WriteBehind(this.client, () => this.emit('app.library.changed', true));
    try {
      for (let batch = 0; batch < MOST_BATCHES; batch += 1) {
        const answer = await this.request('nextScanBatch', { scanId });
        const files = Array.isArray(answer?.files) ? answer.files.map(checkedEntry) : [];
        files.forEach((file) => found.seen.add(file.id));
        found.unreadable.push(...checkedUnreadable(answer));
        // Sent together: the executable still reads the files one at a time, in this order,
        // but no request waits for the answer to the one before.
        const records = await Promise.all(
          files.map((file) => this.recordFile(scanId, folderId, file, found.known.get(file.id))),
        );
        for (const record of records) {
          if (record.entry) found.known.set(record.entry.id, record.entry);
          if (record.added) found.added.push(record.added);
          writer.add(record.writes);
        }
        if (answer?.done === true) break;
      }
    } finally {
      await this.request('endScanFolder', { scanId }).catch(() => {});
      await writer.finished();
    }
    return writer.wrote;
  }

  // Reading data kept when this content left the library comes back with the first new book of
  // that content: its place, highlights and bookmarks.
  async keptWrites(books) {
    if (!books.length) return [];
    const hashes = JSON.stringify([...new Set(books.map((book) => book.hash))]);
    const rows = await this.client.query(
      `SELECT source_hash, bookmarks FROM kept_reading WHERE source_hash IN (${LISTED})`,
      [hashes],
    );
    const highlighted = await this.client.query(
      `SELECT DISTINCT kept_hash FROM annotations
       WHERE book_id IS NULL AND kept_hash IN (${LISTED})`,
      [hashes],
    );
    const first = new Map();
    for (const book of books) if (!first.has(book.hash)) first.set(book.hash, book);
    const now = this.now();
    // Highlights are kept under the content alone; the first new book of it takes them.
    const writes = highlighted.map(({ kept_hash: hash }) => ({
      statement: `UPDATE annotations SET book_id = ?, kept_hash = NULL
                  WHERE kept_hash = ? AND book_id IS NULL`,
      values: [first.get(hash).bookId, hash],
    }));
    for (const row of rows) {
      const book = first.get(row.source_hash);
      writes.push(
        ...keptBookmarks(row.bookmarks).map((mark) => keptBookmarkWrite(book.bookId, mark, now)),
        ...keptReadingWrites(book.bookId, book.hash),
      );
    }
    return writes;
  }

  // The writes that bring the file's record up to date (none when it has not changed), the
  // entry as they leave it, and the new book when the file is new to the library.
  async recordFile(scanId, folderId, file, known) {
    const unchanged = known && known.size === file.size && known.modifiedAt === file.modifiedAt;
    if (unchanged) {
      if (!known.missing) return { writes: [] };
      return {
        writes: [
          {
            statement: 'UPDATE linked_books SET missing = 0 WHERE book_id = ?',
            values: [known.bookId],
          },
        ],
        entry: { id: file.id, ...known, missing: false },
      };
    }
    let hash;
    try {
      hash = (await this.request('hashBookFile', { scanId, fileId: file.id }))?.sourceHash;
    } catch {
      // Unreadable now; the next scan tries again.
      return { writes: [] };
    }
    if (typeof hash !== 'string' || !HASH.test(hash)) return { writes: [] };
    const metadata = await this.request('readBookMetadata', { scanId, fileId: file.id }).catch(
      () => ({}),
    );
    const details = bookDetails(file, metadata);
    const bookId = known?.bookId ?? this.newId();
    const entry = {
      id: file.id,
      bookId,
      folderId,
      size: file.size,
      modifiedAt: file.modifiedAt,
      missing: false,
    };
    if (known) return { writes: updateWrites(bookId, folderId, file, hash, details), entry };
    return {
      writes: insertWrites(bookId, folderId, file, hash, details, this.now()),
      entry,
      added: { bookId, hash },
    };
  }

  // After the scans: books not seen whose content came back at a new place take that place
  // over, one book per file; the other books of the scanned folders not seen are missing. Only
  // the new books that took no place over take back what a removal kept, so a rename never
  // uses up kept data.
  async settle(scanned, { known, seen, added, unreadable }) {
    // Only the records not seen are read: after an unchanged scan, none.
    const unseen = [...known]
      .filter(([id, entry]) => !seen.has(id))
      .filter(([, entry]) => entry.missing || scanned.includes(entry.folderId))
      .map(([, entry]) => entry.bookId);
    const rows = unseen.length
      ? await this.client.query(`${LINKED_ROWS} WHERE linked_books.book_id IN (${LISTED})`, [
          JSON.stringify(unseen),
        ])
      : [];
    // A book under a subfolder that could not be read may still be there.
    const unread = (row) =>
      unreadable.some((folder) => String(row.source_uri).startsWith(`${folder.uri}/`));
    const candidates = rows.filter((row) => !unread(row));
    const taken = new Set();
    const fresh = [];
    const writes = [];
    for (const file of added) {
      const heir = candidates.find(
        (row) => !taken.has(row.book_id) && row.source_hash === file.hash,
      );
      if (!heir) {
        fresh.push(file);
        continue;
      }
      taken.add(heir.book_id);
      writes.push(...takeoverWrites(heir.book_id, file.bookId));
    }
    for (const row of candidates) {
      if (taken.has(row.book_id) || !scanned.includes(row.linked_folder_id) || row.missing === 1) {
        continue;
      }
      writes.push({
        statement: 'UPDATE linked_books SET missing = 1 WHERE book_id = ?',
        values: [row.book_id],
      });
    }
    writes.push(...(await this.keptWrites(fresh)));
    if (writes.length) await this.client.write(writes);
    return writes.length > 0;
  }

  async saveCatalog() {
    const [row] = await this.client.query(CATALOG_ROWS);
    const books = JSON.parse(row.books).map(
      ([id, entryId, folderId, sourceUri, thumbnailUri, missing]) => ({
        id,
        entryId,
        folderId,
        sourceUri,
        thumbnailUri,
        missing: missing === 1,
      }),
    );
    await this.request('saveCatalog', { json: JSON.stringify({ version: 1, books }) });
  }

  // Once after a start: covers found again where the executable keeps them now; the library
  // is told when one moved. A catalog that does not read leaves the covers as they were.
  // It runs beside a refresh's scan, whose writes it never undoes (loadCatalog).
  findCovers() {
    this.covers ??= this.loadCatalog()
      .then((moved) => {
        if (moved) this.changed(false);
      })
      .catch(() => {});
    return this.covers;
  }

  // → whether a cover moved.
  async loadCatalog() {
    const answer = await this.request('loadCatalog');
    if (typeof answer?.json !== 'string') return false;
    const books = JSON.parse(answer.json)?.books;
    if (!Array.isArray(books)) return false;
    // Only covers that moved are written: a start must not pay a write per linked book.
    const [row] = await this.client.query(
      'SELECT json_group_array(json_array(book_id, thumbnail_uri)) AS covers FROM linked_books',
    );
    const kept = new Map(JSON.parse(row.covers));
    const writes = books
      .filter((book) => typeof book?.id === 'string' && 'thumbnailUri' in book)
      .map((book) => [book.id, typeof book.thumbnailUri === 'string' ? book.thumbnailUri : null])
      .filter(([id, uri]) => kept.has(id) && kept.get(id) !== uri)
      // A cover a scan wrote since the read above is newer than the catalog's: kept.
      .map(([id, uri]) => ({
        statement:
          'UPDATE linked_books SET thumbnail_uri = ? WHERE book_id = ? AND thumbnail_uri IS ?',
        values: [uri, id, kept.get(id)],
      }));
    if (writes.length) await this.client.write(writes);
    return writes.length > 0;
  }
}

// The writes of a scan, sent while the scan goes on: each transaction takes every write that
// came while the one before was being committed, so a slow commit makes fewer, larger ones
// instead of holding the scan up. A failed write ends the scan at its next batch.
class WriteBehind {
  constructor(client, written) {
    Object.assign(this, { client, written });
    this.queued = [];
    this.running = null;
    this.failure = null;
    this.wrote = false;
  }

  add(writes) {
    if (this.failure) throw this.failure;
    this.queued.push(...writes);
    if (this.queued.length && !this.running) this.running = this.flush();
  }

  async flush() {
    while (this.queued.length && !this.failure) {
      const writes = this.queued;
      this.queued = [];
      try {
        await this.client.write(writes);
        this.wrote = true;
        this.written();
      } catch (failure) {
        this.failure = failure;
      }
    }
    this.running = null;
  }

  async finished() {
    await this.running;
    if (this.failure) throw this.failure;
  }
}

function bookDetails(file, metadata) {
  const title = metadataText(metadata?.title) || metadataText(titleFromFileName(file.fileName));
  const author = metadataText(metadata?.author);
  const pageCount = Number.isSafeInteger(metadata?.pageCount) ? metadata.pageCount : 0;
  const thumbnail = typeof metadata?.thumbnailUri === 'string' ? metadata.thumbnailUri : null;
  return {
    title,
    author: author === 'Unknown author' ? '' : author,
    pageCount: Math.max(0, pageCount),
    hasAudio: metadata?.audioDetected === true ? 1 : 0,
    thumbnail,
  };
}

function folderOf(path) {
  return path.slice(0, path.lastIndexOf('/')) || '/';
}

function insertWrites(bookId, folderId, file, hash, details, now) {
  return [
    {
      statement: `INSERT INTO books (id, title, author, title_key, author_key, format,
                    source_hash, source_bytes, folder, folder_path, source_file, has_audio,
                    page_count, added_at, recent_at)
                  VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      values: [
        bookId,
        details.title,
        details.author,
        sortKey(details.title),
        sortKey(details.author),
        formatOf(file.fileName),
        hash,
        file.size,
        // Where the text of a linked EPUB goes once it is prepared for reading.
        `${BOOKS_FOLDER}/${bookId}`,
        folderOf(file.path),
        file.fileName,
        details.hasAudio,
        details.pageCount,
        now,
        now,
      ],
    },
    {
      statement: `INSERT INTO linked_books (book_id, linked_folder_id, entry_id, source_uri,
                    linked_size, linked_modified_at, thumbnail_uri, missing)
                  VALUES (?, ?, ?, ?, ?, ?, ?, 0)`,
      values: [bookId, folderId, file.id, file.sourceUri, file.size, file.modifiedAt,
               details.thumbnail],
    },
  ];
}

// The place and dates a removal kept of this content, given to the book now holding it.
function keptReadingWrites(bookId, hash) {
  return [
    {
      statement: `UPDATE books SET
                    position = (SELECT position FROM kept_reading WHERE source_hash = ?),
                    progress = coalesce((SELECT progress FROM kept_reading
                                         WHERE source_hash = ?), 0),
                    location_progress = coalesce((SELECT location_progress FROM kept_reading
                                                  WHERE source_hash = ?), 0),
                    date_started = (SELECT date_started FROM kept_reading WHERE source_hash = ?),
                    date_completed = (SELECT date_completed FROM kept_reading
                                      WHERE source_hash = ?)
                  WHERE id = ?`,
      values: [hash, hash, hash, hash, hash, bookId],
    },
    ...['kept_reading', 'kept_changes'].map((table) => ({
      statement: `DELETE FROM ${table} WHERE source_hash = ?`,
      values: [hash],
    })),
  ];
}

// A changed file keeps its record, reading data included; its details follow the file, and a
// new content brings its own title, author and page count. Text kept from an earlier content
// is prepared again at the next open.
function updateWrites(bookId, folderId, file, hash, details) {
  return [
    {
      statement: `UPDATE books SET source_bytes = ?, folder_path = ?, source_file = ?,
                    has_audio = ?, page_count = max(page_count, ?) WHERE id = ?`,
      values: [file.size, folderOf(file.path), file.fileName, details.hasAudio,
               details.pageCount, bookId],
    },
    {
      statement: `UPDATE books SET source_hash = ?, title = ?, author = ?, title_key = ?,
                    author_key = ?, page_count = ?, package_path = NULL
                  WHERE id = ? AND source_hash <> ?`,
      values: [hash, details.title, details.author, sortKey(details.title),
               sortKey(details.author), details.pageCount, bookId, hash],
    },
    {
      statement: `UPDATE linked_books SET linked_folder_id = ?, source_uri = ?, linked_size = ?,
                    linked_modified_at = ?, thumbnail_uri = ?, missing = 0 WHERE book_id = ?`,
      values: [folderId, file.sourceUri, file.size, file.modifiedAt, details.thumbnail, bookId],
    },
  ];
}

// The book that was here before takes the new file's place; the new record goes.
function takeoverWrites(heirId, newId) {
  return [
    {
      statement: `UPDATE books SET (folder_path, source_file, source_bytes) =
                    (SELECT folder_path, source_file, source_bytes FROM books WHERE id = ?)
                  WHERE id = ?`,
      values: [newId, heirId],
    },
    {
      statement: `UPDATE linked_books SET (linked_folder_id, entry_id, source_uri, linked_size,
                    linked_modified_at, thumbnail_uri, missing) =
                    (SELECT linked_folder_id, entry_id, source_uri, linked_size,
                       linked_modified_at, thumbnail_uri, 0
                     FROM linked_books WHERE book_id = ?)
                  WHERE book_id = ?`,
      values: [newId, heirId],
    },
    { statement: 'DELETE FROM books WHERE id = ?', values: [newId] },
  ];
}
