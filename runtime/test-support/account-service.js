// An account's cloud library and sync service as the runtime reaches it through the cloud
// library channel: the operations' options and answers (apiVersion included), signed storage
// addresses whose uploads the test's putSource delivers, and the page host's own
// "downloadNative" / "releaseNative", which fetch a stored file into a download folder.
// One instance is one account: several devices may share it.
import { createHash, randomUUID } from 'node:crypto';
import { mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { CloudFailure } from './cloud-host.js';
import { temporaryFolder } from './storage.js';

const STORAGE = 'https://storage.test';
const SYNC_PAGE = 20;

export class AccountService {
  // listPage: books per page of "list" (the account's own is 50).
  constructor({ listPage = 50 } = {}) {
    this.listPage = listPage;
    this.books = new Map();
    this.uploads = new Map();
    this.stored = new Map();
    this.log = [];
    this.calls = [];
    // Every answer of the account's own operations, {operation, answer}.
    this.answers = [];
    this.faults = new Map();
    this.refuse = () => null;
    this.expired = new Set();
    this.exportPolls = 1;
  }

  // The next call of the operation fails with that code and message.
  failNext(operation, code, message) {
    this.faults.set(operation, new CloudFailure(code, message));
  }

  // One device's end of the channel: its own download folder, as each page host has.
  device() {
    const downloads = temporaryFolder();
    const files = new Map();
    const handler = async (operation, options) => {
      this.calls.push({ operation, options });
      const fault = this.faults.get(operation);
      if (fault) {
        this.faults.delete(operation);
        throw fault;
      }
      if (operation === 'downloadNative') return this.downloadNative(options, downloads, files);
      if (operation === 'releaseNative') {
        const path = files.get(options.token);
        files.delete(options.token);
        if (path) rmSync(path, { force: true });
        return { released: true };
      }
      const answer = this[operation]?.(options);
      if (!answer) throw new CloudFailure('INVALID_REQUEST', `No operation ${operation}.`);
      this.answers.push({ operation, answer });
      return { apiVersion: 1, ...answer };
    };
    return { handler, downloads, files };
  }

  // The storage host's side of a signed upload address.
  put(url, headers, bytes) {
    const upload = [...this.uploads.values()].find((item) => item.url === url);
    if (!upload) throw new Error('The storage answered 403.');
    if (headers['Content-Type'] !== 'application/octet-stream') {
      throw new Error('The storage answered 400.');
    }
    upload.received = Buffer.from(bytes);
  }

  list({ cursor }) {
    const all = [...this.books.values()];
    const offset = cursor ? Number(cursor.slice(1)) : 0;
    const items = all.slice(offset, offset + this.listPage).map((book) => ({ ...book }));
    const end = offset + this.listPage;
    return { items, nextCursor: end < all.length ? `c${end}` : null };
  }

  reserve(options) {
    const uploadId = randomUUID();
    const url = `${STORAGE}/uploads/${uploadId}?signature=s`;
    this.uploads.set(uploadId, { ...options, uploadId, url, received: null, completed: false });
    return { uploadId, url, headers: { 'Content-Type': 'application/octet-stream' } };
  }

  complete({ uploadId }) {
    const upload = this.uploads.get(uploadId);
    const digest = upload?.received && createHash('sha256').update(upload.received).digest('hex');
    if (!upload || digest !== upload.sourceSha256 || upload.received.length !== upload.bytes) {
      throw new CloudFailure('INVALID_REQUEST', 'The upload is incomplete.');
    }
    upload.completed = true;
    const previous = this.books.get(upload.bookId);
    const book = {
      bookId: upload.bookId,
      version: (previous?.version ?? 0) + 1,
      revisionId: randomUUID(),
      sourceSha256: upload.sourceSha256,
      sourceFormat: upload.sourceFormat,
      bytes: upload.bytes,
      title: upload.title,
      author: upload.author,
      deleted: false,
    };
    this.books.set(book.bookId, book);
    this.stored.set(book.revisionId, upload.received);
    return { book: { ...book } };
  }

  remove({ bookId, expectedVersion }) {
    const book = this.books.get(bookId);
    if (!book) throw new CloudFailure('NOT_FOUND', 'The book is not in the cloud library.');
    if (expectedVersion !== book.version) {
      throw new CloudFailure('CONFLICT', 'The book changed in the cloud library.');
    }
    Object.assign(book, { deleted: true, version: book.version + 1 });
    return { book: { ...book } };
  }

  download({ bookId }) {
    const book = this.books.get(bookId);
    if (!book || book.deleted) {
      throw new CloudFailure('NOT_FOUND', 'The book is not in the cloud library.');
    }
    return {
      url: `${STORAGE}/books/${book.revisionId}`,
      bytes: book.bytes,
      sourceSha256: book.sourceSha256,
      sourceFormat: book.sourceFormat,
      revisionId: book.revisionId,
    };
  }

  downloadNative(options, folder, files) {
    const description = this.download(options);
    const bytes = this.stored.get(description.revisionId);
    const token = randomUUID().replace(/-/g, '').slice(0, 16);
    mkdirSync(folder, { recursive: true });
    const path = join(folder, `${token}.source`);
    writeFileSync(path, bytes);
    files.set(token, path);
    return {
      uri: pathToFileURL(path).href,
      token,
      bytes: description.bytes,
      sourceSha256: description.sourceSha256,
      sourceFormat: description.sourceFormat,
      sourceRevisionId: description.revisionId,
    };
  }

  export() {
    this.polls = 0;
    return { exportId: 'export-1', status: 'pending' };
  }

  exportStatus({ exportId }) {
    this.polls += 1;
    if (this.polls < this.exportPolls) return { exportId, status: 'pending' };
    return { exportId, status: 'ready', data: { books: [...this.books.values()] } };
  }

  syncPush({ deviceId, operations }) {
    const accepted = [];
    const rejected = [];
    for (const operation of operations) {
      const refusal = this.refuse(operation);
      if (refusal) {
        rejected.push({ id: operation.id, ...refusal });
        continue;
      }
      this.log.push({ ...operation, deviceId, sequence: this.log.length + 1 });
      accepted.push(operation.id);
    }
    return { accepted, rejected };
  }

  syncPull({ cursor }) {
    if (this.expired.has(cursor)) {
      throw new CloudFailure('CURSOR_EXPIRED', 'The sync cursor expired.');
    }
    const after = Number(String(cursor).slice(1));
    const operations = this.log.filter((item) => item.sequence > after).slice(0, SYNC_PAGE);
    const last = operations.at(-1)?.sequence ?? after;
    return { operations, cursor: `p${last}`, hasMore: last < this.log.length };
  }

  // The newest change of each thing, in pages, and then the cursor from which pulls go on.
  syncBaseline({ cursor }) {
    const latest = new Map();
    for (const item of this.log) {
      latest.set(JSON.stringify([item.kind, item.book, item.key]), item);
    }
    const all = [...latest.values()];
    const offset = cursor ? Number(cursor.slice(1)) : 0;
    const operations = all.slice(offset, offset + SYNC_PAGE);
    const end = offset + SYNC_PAGE;
    return end < all.length
      ? { operations, cursor: `b${end}`, hasMore: true }
      : { operations, cursor: `p${this.log.length}`, hasMore: false };
  }
}

// The test's putSource: reads the book's file where the page server would serve it and hands
// it to the storage host. fileBase: the runtime's native-file base address.
export function putSourceInto(service, fileBase) {
  const puts = [];
  const putSource = async ({ sourceUrl, url, headers }) => {
    const path = sourceUrl
      .slice(fileBase.length)
      .split('/')
      .map(decodeURIComponent)
      .join('/');
    if (!existsSync(path)) throw new Error('The book file could not be read (404).');
    puts.push({ url, headers });
    service.put(url, headers, readFileSync(path));
  };
  return { putSource, puts };
}
