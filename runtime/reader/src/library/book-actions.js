// Changes to one book of the library from its information page.
import { RuntimeError } from '../errors.js';
import { isoDate } from '../db/books-repository.js';

export class BookActions {
  constructor({ client, books, bookmarks, native, onChanged }) {
    Object.assign(this, { client, books, bookmarks, native, onChanged });
  }

  async book(bookId) {
    const row = typeof bookId === 'string' ? await this.books.get(bookId) : null;
    if (!row) throw new RuntimeError('not-found', 'The book is not in the library.');
    return row;
  }

  async opened({ bookId }, now) {
    await this.book(bookId);
    await this.books.markOpened(bookId, now);
    return {};
  }

  async markRead({ bookId, read }, now) {
    if (typeof read !== 'boolean') throw new RuntimeError('invalid', 'The request is malformed.');
    await this.book(bookId);
    await this.client.write([
      {
        statement: `UPDATE books SET progress = ?, date_completed = ?,
                  date_started = coalesce(date_started, ?) WHERE id = ?`,
        values: [read ? 100 : 0, read ? isoDate(now) : null, isoDate(now), bookId],
      },
    ]);
    return {};
  }

  // The record and its reading data go in one transaction; the files after it, so a failure
  // never leaves a record whose files are gone.
  async remove({ bookId, deleteReadingData }, session, now) {
    if (typeof deleteReadingData !== 'boolean') {
      throw new RuntimeError('invalid', 'The request is malformed.');
    }
    const row = await this.book(bookId);
    if (session.bookId === bookId) await session.close();
    await this.books.remove(row, {
      keepReadingData: !deleteReadingData,
      bookmarks: await this.bookmarks.list(bookId),
      now,
    });
    await this.native
      .request('Filesystem', 'deleteFile', { path: row.folder, directory: 'DATA' })
      .catch(() => {});
    this.onChanged();
    return {};
  }
}
