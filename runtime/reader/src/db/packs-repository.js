// The vocabulary pack of each book and its entries. SQL lives only here, always with bound
// values.
const ENTRY_COLUMNS = ['book_id', 'entry_id', 'term', 'definition'];
// Entries per INSERT, within the database's 999 bound values: the book's id is bound once.
const ENTRIES_PER_WRITE = Math.floor(990 / (ENTRY_COLUMNS.length - 1));

export class PacksRepository {
  constructor(client) {
    this.client = client;
  }

  async get(bookId) {
    const rows = await this.client.query(
      'SELECT book_name, revision, sha256, entry_count FROM packs WHERE book_id = ?',
      [bookId],
    );
    return rows.length ? packOf(rows[0]) : null;
  }

  // The pack replaces the book's old one, entries and all, in one transaction.
  async replace(bookId, pack, sha256, now) {
    const writes = [
      { statement: 'DELETE FROM pack_entries WHERE book_id = ?', values: [bookId] },
      {
        statement: `INSERT OR REPLACE INTO packs
                      (book_id, book_name, revision, sha256, entry_count, imported_at)
                    VALUES (?, ?, ?, ?, ?, ?)`,
        values: [
          bookId,
          pack.bookName,
          JSON.stringify(pack.revision),
          sha256,
          pack.entries.length,
          now,
        ],
      },
    ];
    for (let start = 0; start < pack.entries.length; start += ENTRIES_PER_WRITE) {
      const chunk = pack.entries.slice(start, start + ENTRIES_PER_WRITE);
      writes.push({
        statement: `INSERT INTO pack_entries (${ENTRY_COLUMNS.join(', ')})
                    SELECT ?, column1, column2, column3
                    FROM (VALUES ${chunk.map(() => '(?, ?, ?)').join(', ')})`,
        values: [
          bookId,
          ...chunk.flatMap((entry) => [entry.id, entry.term, JSON.stringify(entry.definition)]),
        ],
      });
    }
    await this.client.write(writes);
  }

  // The pack alone: highlights, definitions and notes stay.
  async remove(bookId) {
    await this.client.write([
      { statement: 'DELETE FROM pack_entries WHERE book_id = ?', values: [bookId] },
      { statement: 'DELETE FROM packs WHERE book_id = ?', values: [bookId] },
    ]);
  }

  // The terms of the book's pack, {id, term}: what the text is searched for.
  async terms(bookId) {
    const rows = await this.client.query(
      'SELECT entry_id, term FROM pack_entries WHERE book_id = ?',
      [bookId],
    );
    return rows.map((row) => ({ id: row.entry_id, term: row.term }));
  }

  // The meanings of some entries: entry id → definition.
  async definitions(bookId, entryIds) {
    const meanings = new Map();
    // Within the database's bound of values per statement.
    for (let start = 0; start < entryIds.length; start += 900) {
      const chunk = entryIds.slice(start, start + 900);
      const rows = await this.client.query(
        `SELECT entry_id, definition FROM pack_entries
         WHERE book_id = ? AND entry_id IN (${chunk.map(() => '?').join(', ')})`,
        [bookId, ...chunk],
      );
      for (const row of rows) meanings.set(row.entry_id, parseDefinition(row.definition));
    }
    return meanings;
  }
}

function packOf(row) {
  let revision;
  try {
    revision = JSON.parse(row.revision);
  } catch {
    revision = row.revision;
  }
  return { bookName: row.book_name, revision, sha256: row.sha256, entryCount: row.entry_count };
}

function parseDefinition(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}
