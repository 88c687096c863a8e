// "app.cloud": the account's cloud library seen from this workspace. Its books are matched to
// this library's by the SHA-256 of their files; one that is only in the cloud shows as a book
// of the library and is downloaded when it is first opened (or restored).
import { RuntimeError, errorOf } from '../errors.js';
import { bookFileUrl } from '../host/native-files.js';
import { sortKey } from '../db/books-repository.js';
import { BOOKS_FOLDER } from './importer.js';
import { metadataText } from './book-metadata.js';

const ACTIONS = ['export', 'refresh', 'remove', 'restore', 'upload'];
const FORMATS = ['epub', 'pdf', 'txt', 'markdown', 'html'];
const SHA256 = /^[0-9a-f]{64}$/;
const MAX_ID = 512;
const MAX_BYTES = 268_435_456;
// A signed upload names a few headers of its own (the content type, a checksum).
const MAX_HEADERS = 16;
// The listing's pages (50 books each): far more than any cloud library holds.
const MAX_LIST_PAGES = 2_000;
// How long an account export may take to be ready: polls a few seconds apart.
const EXPORT_POLLS = 60;
const EXPORT_POLL_MS = 2_000;

const NOT_IN_LIBRARY = ['not-found', 'The book is not in the library.'];
const NOT_IN_CLOUD = ['not-found', 'The book is not in your cloud library.'];
const MALFORMED = ['UNAVAILABLE', 'The cloud library sent an answer that does not read.'];
const UPLOAD_FAILED = 'The book could not be uploaded to your cloud library.';
// A signed address is https; plain http only to this computer, as a test's storage host is.
// The page's policy decides which origin it may reach at all.
const SIGNED_ADDRESS = /^(https:\/\/|http:\/\/127\.0\.0\.1:[0-9]{1,5}\/)/;

export class CloudLibrary {
  // cloud: {request(operation, options)}; native: {request}; importer: BookImporter;
  // putSource({sourceUrl, url, headers, bytes}) sends a book's file to a signed address;
  // delay(milliseconds) → Promise; onChanged(): the library changed.
  constructor({ client, books, cloud, native, importer, fileBase, newId, now, putSource, delay }) {
    Object.assign(this, { client, books, cloud, native, importer, fileBase, newId, now });
    Object.assign(this, { putSource, delay });
    this.onChanged = () => {};
  }

  async action(args) {
    const action = args?.action;
    const bookId = args?.bookId ?? '';
    if (!ACTIONS.includes(action) || typeof bookId !== 'string') {
      throw new RuntimeError('invalid', 'The cloud library request is malformed.');
    }
    if (action === 'refresh') return this.refresh();
    if (action === 'export') return this.export();
    const row = await this.books.get(bookId);
    if (!row) throw new RuntimeError(...NOT_IN_LIBRARY);
    if (action === 'upload') return this.upload(row, { restoring: false });
    if (action === 'remove') return this.remove(row);
    return this.restore(row);
  }

  // The whole listing replaces what was known: a book gone from it is no longer in the cloud.
  async refresh() {
    const listed = [];
    const cursors = new Set();
    let cursor = null;
    for (let page = 0; ; page += 1) {
      if (page === MAX_LIST_PAGES) throw new RuntimeError(...MALFORMED);
      const answer = await this.cloud.request('list', { cursor });
      if (!Array.isArray(answer?.items)) throw new RuntimeError(...MALFORMED);
      listed.push(...answer.items.map(checkedCloudBook));
      const next = answer.nextCursor ?? null;
      if (next === null) break;
      if (typeof next !== 'string' || cursors.has(next)) throw new RuntimeError(...MALFORMED);
      cursors.add(next);
      cursor = next;
    }
    await this.client.transaction(async (tx) => {
      const local = new Set(
        (await tx.query(
          `SELECT source_hash FROM books
           WHERE id NOT IN (SELECT book_id FROM cloud_only_books)`,
        )).map((row) => row.source_hash),
      );
      const placeholders = new Map(
        (await tx.query(
          `SELECT cloud_only_books.book_id, books.source_hash FROM cloud_only_books
           JOIN books ON books.id = cloud_only_books.book_id`,
        )).map((row) => [row.source_hash, row.book_id]),
      );
      const writes = [{ statement: 'DELETE FROM cloud_books', values: [] }];
      const wanted = new Map();
      for (const book of listed) {
        writes.push(cloudBookWrite(book, this.now()));
        if (!book.deleted && !local.has(book.sourceSha256)) wanted.set(book.sourceSha256, book);
      }
      for (const [hash, bookId] of placeholders) {
        if (!wanted.has(hash)) {
          writes.push({ statement: 'DELETE FROM books WHERE id = ?', values: [bookId] });
        }
      }
      for (const [hash, book] of wanted) {
        if (!placeholders.has(hash)) writes.push(...this.placeholderWrites(book));
      }
      await tx.writes(writes);
    });
    this.onChanged();
    return { books: listed.filter((book) => !book.deleted).length };
  }

  // A cloud book with no file here yet: a book of the library whose folder is made only when
  // its file is downloaded.
  placeholderWrites(book) {
    const id = this.newId();
    const now = this.now();
    const title = book.title || 'Untitled';
    return [
      {
        statement: `INSERT INTO books (id, title, author, title_key, author_key, format,
                      source_hash, source_bytes, folder, folder_path, source_file, added_at,
                      recent_at)
                    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '', '', ?, ?)`,
        values: [
          id,
          title,
          book.author,
          sortKey(title),
          sortKey(book.author),
          book.sourceFormat,
          book.sourceSha256,
          book.bytes,
          `${BOOKS_FOLDER}/${this.newId()}`,
          now,
          now,
        ],
      },
      {
        statement: 'INSERT INTO cloud_only_books (book_id, cloud_id) VALUES (?, ?)',
        values: [id, book.bookId],
      },
    ];
  }

  async cloudBookOf(row) {
    const rows = await this.client.query(
      `SELECT * FROM cloud_books WHERE source_hash = ? ORDER BY deleted, seen_at DESC LIMIT 1`,
      [row.source_hash],
    );
    return rows[0] ?? null;
  }

  async placeholderOf(bookId) {
    const rows = await this.client.query(
      'SELECT cloud_id FROM cloud_only_books WHERE book_id = ?',
      [bookId],
    );
    return rows[0]?.cloud_id ?? null;
  }

  // Reserve, send the file to the signed address, complete. A send that fails completes
  // nothing: the reservation lapses on the account's side.
  async upload(row, { restoring }) {
    if (await this.placeholderOf(row.id)) {
      throw new RuntimeError('invalid', 'The book is not on this device yet. Open it first.');
    }
    const cloud = await this.cloudBookOf(row);
    const requestId = this.newId();
    const idempotencyKey = this.newId();
    const reservation = await this.cloud.request('reserve', {
      requestId,
      idempotencyKey,
      bookId: cloud?.cloud_id ?? row.id,
      expectedVersion: cloud?.version ?? null,
      restoreDeleted: restoring,
      sourceFormat: row.format,
      bytes: row.source_bytes,
      sourceSha256: row.source_hash,
      title: row.title,
      author: row.author ?? '',
      coverPng: null,
    });
    const uploadId = reservation?.uploadId;
    if (typeof uploadId !== 'string' || !uploadId || uploadId.length > MAX_ID) {
      throw new RuntimeError(...MALFORMED);
    }
    if (reservation.url !== null && reservation.url !== undefined) {
      await this.send(row, reservation);
    }
    const completed = await this.cloud.request('complete', {
      uploadId,
      requestId,
      idempotencyKey,
    });
    const book = checkedCloudBook(completed?.book);
    await this.client.write([cloudBookWrite(book, this.now())]);
    this.onChanged();
    return { saved: true };
  }

  async send(row, reservation) {
    const { url } = reservation;
    const headers = reservation.headers ?? {};
    const valid =
      typeof url === 'string' &&
      SIGNED_ADDRESS.test(url) &&
      headers &&
      typeof headers === 'object' &&
      !Array.isArray(headers) &&
      Object.keys(headers).length <= MAX_HEADERS &&
      Object.values(headers).every((value) => typeof value === 'string' && value.length <= 4096);
    if (!valid) throw new RuntimeError(...MALFORMED);
    try {
      await this.putSource({
        sourceUrl: bookFileUrl(this.fileBase, row),
        url,
        headers,
        bytes: row.source_bytes,
      });
    } catch (failure) {
      throw new RuntimeError('upload', `${UPLOAD_FAILED} ${errorOf(failure).message}`);
    }
  }

  async remove(row) {
    const cloud = await this.cloudBookOf(row);
    if (!cloud || cloud.deleted) throw new RuntimeError(...NOT_IN_CLOUD);
    const answer = await this.cloud.request('remove', {
      bookId: cloud.cloud_id,
      requestId: this.newId(),
      idempotencyKey: this.newId(),
      expectedVersion: cloud.version,
    });
    const book = checkedCloudBook(answer?.book);
    await this.client.write([cloudBookWrite(book, this.now())]);
    this.onChanged();
    return { removed: true };
  }

  // A book only in the cloud comes onto this device; a local book whose cloud copy was deleted
  // gets it back.
  async restore(row) {
    if (await this.placeholderOf(row.id)) {
      await this.download(row);
      return { restored: true };
    }
    const cloud = await this.cloudBookOf(row);
    if (!cloud?.deleted) throw new RuntimeError('invalid', 'The cloud copy was not deleted.');
    await this.upload(row, { restoring: true });
    return { restored: true };
  }

  // Downloads the file of a book that is only in the cloud, when it is one; called before a
  // book opens.
  async ensureLocal(bookId) {
    const row = typeof bookId === 'string' ? await this.books.get(bookId) : null;
    if (row && (await this.placeholderOf(row.id))) await this.download(row);
  }

  async download(row) {
    const cloudId = await this.placeholderOf(row.id);
    const answer = await this.cloud.request('downloadNative', { bookId: cloudId });
    const token = answer?.token;
    try {
      const valid =
        typeof answer?.uri === 'string' &&
        typeof token === 'string' &&
        answer.sourceSha256 === row.source_hash &&
        FORMATS.includes(answer.sourceFormat);
      if (!valid) throw new RuntimeError(...MALFORMED);
      await this.importer.importDownloaded({
        uri: answer.uri,
        fileName: `book.${answer.sourceFormat === 'markdown' ? 'md' : answer.sourceFormat}`,
        bytes: answer.bytes,
        sourceHash: row.source_hash,
        placeholder: row,
      });
    } finally {
      if (typeof token === 'string') {
        // The file is the host's to delete; a release that fails leaves it to the host's sweep.
        await this.cloud.request('releaseNative', { token }).catch(() => {});
      }
    }
    this.onChanged();
  }

  // The account's own export, saved as a JSON file where the reader chooses.
  async export() {
    let answer = await this.cloud.request('export', {
      requestId: this.newId(),
      idempotencyKey: this.newId(),
    });
    for (let poll = 0; answer?.status !== 'ready'; poll += 1) {
      const exportId = answer?.exportId;
      if (poll === EXPORT_POLLS || typeof exportId !== 'string' || answer?.status === 'failed') {
        throw new RuntimeError(
          'UNAVAILABLE',
          'The account export is not ready. Please try again.',
        );
      }
      await this.delay(EXPORT_POLL_MS);
      answer = await this.cloud.request('exportStatus', { exportId });
    }
    const day = new Date(this.now()).toISOString().slice(0, 10);
    const saved = await this.native.request('ReaderFileActions', 'saveJson', {
      suggestedName: `tessik-reader-account-${day}.json`,
      contents: JSON.stringify(answer.data ?? answer),
    });
    return { saved: saved?.saved === true };
  }
}

// One book of the account's listing, checked and copied.
export function checkedCloudBook(item) {
  const text = (value, limit) => typeof value === 'string' && value.length <= limit;
  const valid =
    item &&
    typeof item === 'object' &&
    text(item.bookId, MAX_ID) &&
    item.bookId.length > 0 &&
    typeof item.sourceSha256 === 'string' &&
    SHA256.test(item.sourceSha256) &&
    FORMATS.includes(item.sourceFormat) &&
    Number.isSafeInteger(item.bytes) &&
    item.bytes > 0 &&
    item.bytes <= MAX_BYTES &&
    (item.version === undefined || item.version === null || Number.isSafeInteger(item.version)) &&
    (item.revisionId === undefined || item.revisionId === null || text(item.revisionId, MAX_ID));
  if (!valid) throw new RuntimeError(...MALFORMED);
  return {
    bookId: item.bookId,
    version: item.version ?? null,
    revisionId: item.revisionId ?? null,
    sourceSha256: item.sourceSha256,
    sourceFormat: item.sourceFormat,
    bytes: item.bytes,
    title: metadataText(typeof item.title === 'string' ? item.title.slice(0, 1000) : ''),
    author: metadataText(typeof item.author === 'string' ? item.author.slice(0, 1000) : ''),
    deleted: item.deleted === true,
  };
}

function cloudBookWrite(book, now) {
  return {
    statement: `INSERT INTO cloud_books (cloud_id, source_hash, version, revision_id,
                  source_format, bytes, title, author, deleted, seen_at)
                VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
                ON CONFLICT (cloud_id) DO UPDATE SET source_hash = excluded.source_hash,
                  version = excluded.version, revision_id = excluded.revision_id,
                  source_format = excluded.source_format, bytes = excluded.bytes,
                  title = excluded.title, author = excluded.author,
                  deleted = excluded.deleted, seen_at = excluded.seen_at`,
    values: [
      book.bookId,
      book.sourceSha256,
      book.version,
      book.revisionId,
      book.sourceFormat,
      book.bytes,
      book.title,
      book.author,
      book.deleted ? 1 : 0,
      now,
    ],
  };
}
