// Every row of every table of a reader database file, read beside the runtime's own connection:
// what a refused request must leave exactly as it was.
import Database from 'better-sqlite3';

export function tableNames(path) {
  const database = new Database(path, { readonly: true });
  try {
    return database
      .prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")
      .all()
      .map((row) => row.name)
      .sort();
  } finally {
    database.close();
  }
}

export function databaseRows(path) {
  const database = new Database(path, { readonly: true });
  try {
    const rows = {};
    for (const { name } of database
      .prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")
      .all()) {
      rows[name] = database.prepare(`SELECT * FROM "${name}" ORDER BY rowid`).all();
    }
    return rows;
  } finally {
    database.close();
  }
}

// Writes that keep a book's place, its bookmarks (block ids) and one highlight {id, section,
// start, end, text} as an earlier version of the reader kept them.
export function keptPlacesWrites(bookId, { position, bookmarks, highlight }) {
  const { id, section, start, end, text } = highlight;
  const annotation = {
    id,
    exactText: text,
    category: 'Yellows',
    note: '',
    createdAt: 1,
    updatedAt: 1,
    anchor: { section, startOffset: start, endOffset: end, prefix: '', suffix: '' },
    start: { blockId: `s${section}-o${start}` },
    end: { blockId: `s${section}-o${end}` },
  };
  return [
    {
      statement: 'UPDATE books SET position = ? WHERE id = ?',
      values: [JSON.stringify(position), bookId],
    },
    ...bookmarks.map((blockId) => ({
      statement: `INSERT INTO bookmarks (book_id, block_id, chapter_id, page, created_at)
                  VALUES (?, ?, '', 0, 1)`,
      values: [bookId, blockId],
    })),
    {
      statement: `INSERT INTO annotations (id, book_id, section, start_offset, end_offset,
                  category, exact_text, note, created_at, updated_at, data)
                  VALUES (?, ?, ?, ?, ?, 'Yellows', ?, '', 1, 1, ?)`,
      values: [id, bookId, section, start, end, text, JSON.stringify(annotation)],
    },
  ];
}
