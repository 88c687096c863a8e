// "app.library": one page of 60 books matching the search and filters.
import { RuntimeError } from '../errors.js';
import { PAGE_SIZE } from '../db/books-repository.js';
import { bookRecord } from './book-record.js';

const SORTS = ['most-recent', 'title-asc', 'title-desc', 'author-asc', 'author-desc'];
const STATUSES = ['all', 'read', 'unread'];


export function libraryRequest(args) {
  const request = {
    offset: args.offset ?? 0,
    query: args.query ?? '',
    sort: args.sort ?? 'most-recent',
    readingStatus: args.readingStatus ?? 'all',
    withAudio: args.withAudio ?? false,
  };
  const valid =
    Number.isSafeInteger(request.offset) &&
    request.offset >= 0 &&
    typeof request.query === 'string' &&
    request.query.length <= 1000 &&
    SORTS.includes(request.sort) &&
    STATUSES.includes(request.readingStatus) &&
    typeof request.withAudio === 'boolean';
  if (!valid) throw new RuntimeError('invalid', 'The library request is malformed.');
  return request;
}

export class Library {
  // foldersLinked(): whether the reader has linked a book folder.
  constructor({ books, fileBase, foldersLinked }) {
    this.books = books;
    this.foldersLinked = foldersLinked;
    this.fileBase = fileBase;
  }

  async page(args) {
    const request = libraryRequest(args);
    const { rows, total, libraryTotal } = await this.books.page(request);
    const page = {
      items: rows.map((row) => bookRecord(row, this.fileBase)),
      total,
      offset: request.offset,
      libraryTotal,
      capabilities: {
        import: true,
        refreshFolders: await this.foldersLinked(),
        linkedFolders: true,
      },
    };
    if (request.offset + rows.length < total) page.nextOffset = request.offset + PAGE_SIZE;
    return page;
  }
}
