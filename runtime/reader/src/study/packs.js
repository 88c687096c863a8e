// "app.pack.*": a book's vocabulary pack, picked as a JSON file, checked whole, held under a
// token until the host confirms it, then stored over the old one in one transaction.
import { RuntimeError, errorOf } from '../errors.js';
import { MAX_PACK_BYTES, parsePack } from './pack-format.js';
import { pickJsonFile } from '../host/picked-json.js';

export class VocabularyPacks {
  // repository: PacksRepository; books: BooksRepository; native, fileBase and readRange as
  // pickJsonFile takes them; onChanged(bookId): the book's underlines and lists are to be drawn
  // again.
  constructor({ repository, books, native, fileBase, readRange, sha256, newId, now, onChanged }) {
    Object.assign(this, { repository, books, native, fileBase, readRange, sha256, newId, now });
    this.onChanged = onChanged;
    // The one prepared import: {token, bookId, pack, sha256}.
    this.pending = null;
    this.picks = 0;
  }

  async get(args) {
    const bookId = await this.bookOf(args);
    const pack = await this.repository.get(bookId);
    return pack ? { pack: shownPack(pack) } : {};
  }

  async pick(args) {
    const bookId = await this.bookOf(args);
    // A new pick drops the import prepared before it, and a pick overtaken by a newer one
    // prepares nothing.
    this.pending = null;
    const pick = ++this.picks;
    const picked = await pickJsonFile(this, MAX_PACK_BYTES).catch((failure) => {
      const message = errorOf(failure).message;
      throw new RuntimeError(
        'pack-file',
        `The vocabulary pack file could not be read: ${
          /size limit/.test(message)
            ? `it must be UTF-8 text of at most ${MAX_PACK_BYTES} bytes.`
            : message
        }`,
      );
    });
    if (!picked) return { cancelled: true };
    return this.prepared(bookId, picked.text, picked.bytes, pick);
  }

  // A pack file's text, from wherever it came, checked whole and held under a token until the
  // host confirms it.
  async prepare(bookId, contents) {
    this.pending = null;
    return this.prepared(bookId, contents, new TextEncoder().encode(contents), ++this.picks);
  }

  async prepared(bookId, contents, bytes, pick) {
    const pack = parsePack(contents, bytes.length);
    const sha256 = await this.sha256(bytes);
    if (pick !== this.picks) return { cancelled: true };
    const token = `pack-${this.newId()}`;
    this.pending = { token, bookId, pack, sha256 };
    return { token };
  }

  async confirm(args) {
    const bookId = await this.bookOf(args);
    const pending = this.pending;
    if (!pending || pending.token !== args.token || pending.bookId !== bookId) {
      throw new RuntimeError(
        'stale',
        'This vocabulary pack import is no longer waiting; choose the file again.',
      );
    }
    this.pending = null;
    const old = await this.repository.get(bookId);
    const unchanged = old?.sha256 === pending.sha256;
    if (!unchanged) {
      await this.repository.replace(bookId, pending.pack, pending.sha256, this.now());
      await this.onChanged(bookId);
    }
    return { pack: shownPack(await this.repository.get(bookId)), unchanged };
  }

  cancel(args) {
    if (this.pending && this.pending.token === args.token) this.pending = null;
    return {};
  }

  // The reader closed: a prepared import is no longer anyone's.
  drop() {
    this.pending = null;
    this.picks += 1;
  }

  async remove(args) {
    const bookId = await this.bookOf(args);
    await this.repository.remove(bookId);
    await this.onChanged(bookId);
    return {};
  }

  async bookOf(args) {
    const id = args.bookId;
    if (typeof id !== 'string' || !id || id.length > 1000) {
      throw new RuntimeError('invalid', 'The book of the vocabulary pack is missing.');
    }
    if (!(await this.books.get(id))) {
      throw new RuntimeError('not-found', 'The book is not in the library.');
    }
    return id;
  }
}

function shownPack(pack) {
  return { bookName: pack.bookName, revision: pack.revision };
}
