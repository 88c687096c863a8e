// "app.account.*": the reading data of the local library copied into an account's workspace,
// and the end of a workspace before the host switches to another.
import { RuntimeError } from '../errors.js';
import { backupDocument, parseBackup } from './backup-format.js';

const IMPORT_ID = /^[0-9a-f]{64}$/;

export class AccountData {
  // backupRepository: BackupRepository; sha256(bytes) → hex; flush() → Promise (the open
  // book's place saved); sync: ReadingSync or null; onChanged(): the library changed.
  // edits: SyncEdits in an account workspace, so that copied reading data is synced too.
  constructor({ client, backupRepository, sha256, now, flush, sync, edits, onChanged }) {
    Object.assign(this, { client, backupRepository, sha256, now, flush, sync, edits, onChanged });
  }

  // Every book's reading data, keyed by the SHA-256 of its file, as one text: the same
  // document a backup holds, so the same checks read it back.
  async captureLocal(args) {
    if (args?.confirm !== true) {
      throw new RuntimeError('invalid', 'The copy of reading data was not confirmed.');
    }
    await this.flush();
    const data = await this.backupRepository.readingData();
    return { source: JSON.stringify(backupDocument(data, this.now())) };
  }

  // Applies a captured text once per import id: to the books of this library with the same
  // file now, and to the others when their file comes (kept under its hash until then).
  async importLocal(args) {
    const { source, importId } = args ?? {};
    if (typeof source !== 'string' || typeof importId !== 'string' || !IMPORT_ID.test(importId)) {
      throw new RuntimeError('invalid', 'The copy of reading data is malformed.');
    }
    const digest = await this.sha256(new TextEncoder().encode(source));
    if (digest !== importId) {
      throw new RuntimeError('invalid', 'The copy of reading data does not match its id.');
    }
    const done = await this.client.query(
      'SELECT 1 AS done FROM account_imports WHERE import_id = ?',
      [importId],
    );
    if (done.length) return { imported: false };
    const parsed = parseBackup(source);
    // The merge and the record that it was made are not one transaction (the merge is one of
    // its own); a repeat after a failure between them merges again, which adds nothing new.
    const { restored, waiting, changed } = await this.backupRepository.merge(parsed, this.now());
    await this.client.write([
      ...(await this.copiedEdits(parsed.books.map((book) => book.sha256))),
      {
        statement: `INSERT INTO account_imports (import_id, imported_at) VALUES (?, ?)
                    ON CONFLICT (import_id) DO NOTHING`,
        values: [importId, this.now()],
      },
    ]);
    if (changed) this.onChanged();
    return { imported: true, restored, waiting };
  }

  // What the copy gave the books of this library waits in the outbox like any edit; only what
  // differs from what the account is known to hold becomes one.
  async copiedEdits(hashes) {
    if (!this.edits) return [];
    const wanted = new Set(hashes);
    const books = (await this.client.query('SELECT id, source_hash FROM books')).filter((row) =>
      wanted.has(row.source_hash),
    );
    const writes = [];
    for (const { id } of books) {
      writes.push(...this.edits.writes('position', id), ...this.edits.writes('bookState', id));
      const marks = await this.client.query('SELECT block_id FROM bookmarks WHERE book_id = ?', [
        id,
      ]);
      for (const mark of marks) writes.push(...this.edits.writes('bookmark', id, mark.block_id));
    }
    return writes;
  }

  // The host is about to close this workspace: the open book's place is saved, and no sync
  // starts again.
  async prepareSwitch() {
    await this.flush();
    await this.sync?.stop();
    return {};
  }
}
