// "app.backup.export" and "app.backup.import": the reading data of every book as one JSON
// file, saved and picked through the host's "ReaderFileActions". The file crosses to the host
// and back as bytes over the page server: megabytes inside a request's text cost several times
// as much in escaping and parsing.
import { RuntimeError, errorOf } from '../errors.js';
import {
  MAX_BACKUP_BYTES,
  backupDocument,
  backupError,
  checkBackupText,
  checkedBackup,
  parseBackup,
  utf8Bytes,
} from './backup-format.js';
import { pickJsonFile } from '../host/picked-json.js';

export class Backups {
  // repository: BackupRepository; native: {request}; fileBase and readRange as pickJsonFile
  // takes them; upload(text): the name under which the host keeps the text for one request;
  // now(): milliseconds.
  constructor({ repository, native, fileBase, readRange, upload, now, onChanged }) {
    Object.assign(this, { repository, native, fileBase, readRange, upload, now, onChanged });
  }

  async export() {
    const now = this.now();
    const data = await this.repository.readingData();
    const { books } = data;
    const document = backupDocument(data, now);
    const contents = JSON.stringify(document);
    const bytes = utf8Bytes(contents);
    checkReadable(document, contents, bytes);
    if (bytes > MAX_BACKUP_BYTES) {
      throw backupError(
        `The backup would be ${bytes.toLocaleString('en')} bytes, more than the ` +
          `${MAX_BACKUP_BYTES.toLocaleString('en')} bytes a backup can hold; nothing was saved.`,
      );
    }
    const upload = await this.upload(contents).catch((failure) => {
      throw new RuntimeError('backup', errorOf(failure).message);
    });
    const answer = await this.files('saveJson', {
      suggestedName: `tessik-reader-backup-${localDate(now)}.json`,
      upload,
    });
    if (answer?.saved !== true) return { cancelled: true };
    const bookmarks = books.reduce((sum, book) => sum + book.bookmarks.length, 0);
    const highlights = books.reduce((sum, book) => sum + book.highlights.length, 0);
    return {
      message:
        `Saved ${count(books.length, 'book')} with ${count(bookmarks, 'bookmark')} ` +
        `and ${count(highlights, 'highlight')}.`,
    };
  }

  async import() {
    const picked = await pickJsonFile(this, MAX_BACKUP_BYTES).catch((failure) => {
      throw new RuntimeError('backup', errorOf(failure).message);
    });
    if (!picked) return { cancelled: true };
    const { restored, waiting, changed } = await this.repository.merge(
      parseBackup(picked.text, picked.bytes.length),
      this.now(),
    );
    if (changed) this.onChanged();
    return {
      message:
        `Restored ${count(restored, 'book')}; ${waiting.toLocaleString('en')} more ` +
        `${waiting === 1 ? 'comes' : 'come'} back when their files are imported.`,
    };
  }

  // The host's own message says what went wrong with the file or the panel.
  files(method, options) {
    return this.native.request('ReaderFileActions', method, options).catch((failure) => {
      throw new RuntimeError('backup', errorOf(failure).message);
    });
  }
}

// A backup is written only when an import would take it whole: a value the library holds but a
// backup cannot carry is named now, not when the reader needs the file. The document is checked
// as made: its text is what JSON.stringify wrote of it, so parsing it again finds the same.
function checkReadable(document, contents, bytes) {
  if (bytes > MAX_BACKUP_BYTES) return;
  try {
    checkBackupText(contents, bytes);
    checkedBackup(document);
  } catch (failure) {
    throw backupError(`The backup could not be made: ${errorOf(failure).message}`);
  }
}

function count(number, noun) {
  return `${number.toLocaleString('en')} ${noun}${number === 1 ? '' : 's'}`;
}

// The day of the reader's own clock, as the file name shows it.
function localDate(milliseconds) {
  const date = new Date(milliseconds);
  const pad = (value, width) => String(value).padStart(width, '0');
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}
