// Changes to one book of the library from its information page.
import { RuntimeError } from '../errors.js';
import { changedWrite, editWrites, isoDate } from '../db/books-repository.js';
import { checkedEdit } from './book-details.js';
import { LINKED_GUIDANCE } from './book-record.js';

export const COVERS_FOLDER = 'covers';

export class BookActions {
  // linkedFolders: {forget(row)}, which takes a removed linked book out of the catalog.
  constructor({ client, books, bookmarks, native, linkedFolders, onChanged }) {
    Object.assign(this, { client, books, bookmarks, native, linkedFolders, onChanged });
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
      changedWrite(bookId, 'details', now),
      changedWrite(bookId, 'place', now),
      ...(this.books.edits?.writes('bookState', bookId) ?? []),
    ]);
    return {};
  }

  // Everything is checked before the first write. A chosen cover is saved as a file named by
  // its SHA-256, so its address changes with the picture and no cached copy of the old one
  // shows; the record changes in one transaction, and a cover file it does not name is removed.
  async edit(args, now) {
    const row = await this.book(args.bookId);
    const edit = checkedEdit(args);
    const coverFile = edit.cover
      ? `${COVERS_FOLDER}/${await sha256Hex(edit.cover.bytes)}.png`
      : null;
    if (coverFile) {
      await this.native
        .request('Filesystem', 'writeFile', {
          path: `${row.folder}/${coverFile}`,
          directory: 'DATA',
          data: edit.cover.base64,
          recursive: true,
        })
        .catch(() => {
          throw new RuntimeError('storage', 'The cover could not be saved.');
        });
    }
    try {
      await this.client.write([
        ...editWrites(row.id, { ...edit, coverFile, now }),
        ...(this.books.edits?.writes('bookState', row.id) ?? []),
      ]);
    } catch (failure) {
      if (coverFile && coverFile !== row.edited_cover) await this.deleteFile(row.folder, coverFile);
      throw failure;
    }
    if (coverFile && row.edited_cover && row.edited_cover !== coverFile) {
      await this.deleteFile(row.folder, row.edited_cover);
    }
    this.onChanged();
    return {};
  }

  deleteFile(folder, file) {
    return this.native
      .request('Filesystem', 'deleteFile', { path: `${folder}/${file}`, directory: 'DATA' })
      .catch(() => {});
  }

  // The record and its reading data go in one transaction; the files after it, so a failure
  // never leaves a record whose files are gone.
  async remove({ bookId, deleteReadingData }, session, now) {
    if (typeof deleteReadingData !== 'boolean') {
      throw new RuntimeError('invalid', 'The request is malformed.');
    }
    const row = await this.book(bookId);
    // A linked book whose file is still in its folder would only come back at the next scan.
    if (row.linked_folder_id && row.linked_missing !== 1) {
      throw new RuntimeError('invalid', LINKED_GUIDANCE);
    }
    if (session.bookId === bookId) await session.close();
    await this.books.remove(row, {
      keepReadingData: !deleteReadingData,
      bookmarks: await this.bookmarks.list(bookId),
      now,
    });
    await this.native
      .request('Filesystem', 'deleteFile', { path: row.folder, directory: 'DATA' })
      .catch(() => {});
    if (row.linked_folder_id) await this.linkedFolders.forget(row);
    this.onChanged();
    return {};
  }
}

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}
