// Reading data that an account workspace syncs: the outbox of edits, the synced values with the
// time each changed, the cursor, the device id and the edits the account refused. SQL lives
// only here, always with bound values.

// What each kind of edit holds, read from the row it was made on; the value crosses as a JSON
// array of those columns (the database gives the page json_array, not json_object).
const EDIT_SOURCES = {
  bookmark: {
    columns: 'json_array(chapter_id, page)',
    compare: 'json_array(chapter_id, page)',
    from: 'bookmarks JOIN books ON books.id = bookmarks.book_id',
    where: 'bookmarks.book_id = ? AND bookmarks.block_id = ?',
    args: (bookId, key) => [bookId, key],
  },
  position: {
    columns: 'json_array(position, progress, location_progress)',
    compare: 'position',
    from: 'books',
    where: 'books.id = ?',
    args: (bookId) => [bookId],
  },
  bookState: {
    columns: 'json_array(progress, date_started, date_completed)',
    compare: 'json_array(progress, date_started, date_completed)',
    from: 'books',
    where: 'books.id = ?',
    args: (bookId) => [bookId],
  },
};

export const EDIT_KINDS = Object.keys(EDIT_SOURCES);

// The key of an edit within its book: a bookmark's block id, '' for the rest.
export function editKey(kind, key) {
  return kind === 'bookmark' ? key : '';
}

// The writes that put one edit into the outbox, made in the same transaction as the edit
// itself, after it, so its value is the row as the edit left it. A removed bookmark has no row:
// its value is null. Books still waiting for their cloud download have nothing to say.
export class SyncEdits {
  // newId(): a fresh UUID text; now(): milliseconds.
  constructor({ newId, now }) {
    this.newId = newId;
    this.now = now;
  }

  writes(kind, bookId, key = '', { removed = false } = {}) {
    const source = EDIT_SOURCES[kind];
    const hash = '(SELECT source_hash FROM books WHERE id = ?)';
    const own = 'NOT EXISTS (SELECT 1 FROM cloud_only_books WHERE book_id = ?)';
    const id = this.newId();
    const now = this.now();
    const select = (expression) =>
      removed ? 'NULL' : `(SELECT ${expression} FROM ${source.from} WHERE ${source.where})`;
    const value = select(source.columns);
    const compare = select(source.compare);
    const valueArgs = removed ? [] : source.args(bookId, key);
    const keyValue = editKey(kind, key);
    // Only a change of what the account is known to hold is an edit: a book opened and closed
    // at the place another device synced says nothing new, and must not outrun a newer place.
    const changed = `${compare} IS NOT (SELECT compare FROM sync_values
      WHERE kind = ? AND key = ? AND source_hash = ${hash})`;
    const changedArgs = [...valueArgs, kind, keyValue, bookId];
    return [
      // A newer edit of the same thing replaces the one still waiting.
      {
        statement: `DELETE FROM sync_outbox WHERE kind = ? AND key = ? AND source_hash = ${hash}
                    AND ${changed}`,
        values: [kind, keyValue, bookId, ...changedArgs],
      },
      {
        statement: `INSERT INTO sync_outbox (id, sequence, kind, source_hash, key, value,
                      compare, changed_at)
                    SELECT ?, coalesce((SELECT max(sequence) FROM sync_outbox), 0) + 1, ?,
                      source_hash, ?, ${value}, ${compare}, ?
                    FROM books WHERE id = ? AND ${own} AND ${changed}`,
        values: [
          id,
          kind,
          keyValue,
          ...valueArgs,
          ...valueArgs,
          now,
          bookId,
          bookId,
          ...changedArgs,
        ],
      },
      {
        statement: `INSERT INTO sync_values (kind, source_hash, key, value, compare, changed_at)
                    SELECT kind, source_hash, key, value, compare, changed_at FROM sync_outbox
                    WHERE id = ?
                    ON CONFLICT (kind, source_hash, key) DO UPDATE SET value = excluded.value,
                      compare = excluded.compare, changed_at = excluded.changed_at`,
        values: [id],
      },
    ];
  }
}

// A synced value as the database writes it from a row, so that the same value compares equal
// however it came: the columns' own types, through json_array.
export const STORED_VALUE = {
  bookmark: 'json_array(CAST(? AS TEXT), CAST(? AS INTEGER))',
  position: 'json_array(?, CAST(? AS REAL), CAST(? AS REAL))',
  bookState: 'json_array(CAST(? AS REAL), ?, ?)',
};

// The compared part of a synced value, from its columns, as STORED_VALUE writes it.
export function storedCompare(kind, columns) {
  if (columns === null) return { sql: 'NULL', values: [] };
  if (kind === 'position') return { sql: '?', values: [columns[0]] };
  return { sql: STORED_VALUE[kind], values: columns };
}

export class SyncRepository {
  constructor(client) {
    this.client = client;
  }

  async state(name) {
    const rows = await this.client.query('SELECT value FROM sync_state WHERE name = ?', [name]);
    return rows.length ? rows[0].value : null;
  }

  setStateWrite(name, value) {
    return {
      statement: `INSERT INTO sync_state (name, value) VALUES (?, ?)
                  ON CONFLICT (name) DO UPDATE SET value = excluded.value`,
      values: [name, value],
    };
  }

  async setState(name, value) {
    await this.client.write([this.setStateWrite(name, value)]);
  }

  // The oldest waiting edits, at most `limit`.
  async outbox(limit) {
    return this.client.query(
      `SELECT id, kind, source_hash, key, value, changed_at FROM sync_outbox
       ORDER BY sequence LIMIT ?`,
      [limit],
    );
  }

  async pendingKeys() {
    const rows = await this.client.query('SELECT kind, source_hash, key FROM sync_outbox');
    return new Set(rows.map((row) => valueKey(row.kind, row.source_hash, row.key)));
  }

  // Accepted edits leave the outbox; refused ones move to the recovery table, in one go.
  async settle(accepted, refused, now) {
    const writes = [];
    for (const id of accepted) {
      writes.push({ statement: 'DELETE FROM sync_outbox WHERE id = ?', values: [id] });
    }
    for (const { id, operation, code, message } of refused) {
      writes.push(
        {
          statement: `INSERT INTO sync_recovery (id, operation, code, message, refused_at)
                      VALUES (?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING`,
          values: [id, JSON.stringify(operation), code, message, now],
        },
        { statement: 'DELETE FROM sync_outbox WHERE id = ?', values: [id] },
      );
    }
    if (writes.length) await this.client.write(writes);
  }

  async knownTimes(keys) {
    const times = new Map();
    for (const { kind, hash, key } of keys) {
      const rows = await this.client.query(
        'SELECT changed_at FROM sync_values WHERE kind = ? AND source_hash = ? AND key = ?',
        [kind, hash, key],
      );
      if (rows.length) times.set(valueKey(kind, hash, key), rows[0].changed_at);
    }
    return times;
  }

  async valuesOf(hash) {
    return this.client.query(
      'SELECT kind, source_hash, key, value, changed_at FROM sync_values WHERE source_hash = ?',
      [hash],
    );
  }

  async recovery() {
    return this.client.query(
      'SELECT id, operation, code, message, refused_at FROM sync_recovery ORDER BY refused_at, id',
    );
  }

  async forgetRecovery(ids) {
    await this.client.write(
      ids.map((id) => ({ statement: 'DELETE FROM sync_recovery WHERE id = ?', values: [id] })),
    );
  }
}

export function valueKey(kind, hash, key) {
  return JSON.stringify([kind, hash, key]);
}
