// Imported typefaces and the font selection under way, as the reader database keeps them.
export class FontsRepository {
  constructor(client) {
    this.client = client;
  }

  // [{id, name, faces: [{hash, style, weight}]}] in the order they were first imported.
  async importedFonts() {
    const rows = await this.client.query(
      'SELECT id, name, faces FROM imported_fonts ORDER BY added_at, id',
    );
    return rows.map(importedFontOf);
  }

  // The selection under way: {requestId, bookId, state, selection}, or null.
  async pending() {
    const rows = await this.client.query(
      'SELECT request_id, book_id, state, selection FROM font_selections ORDER BY created_at LIMIT 1',
    );
    return rows.length ? selectionOf(rows[0]) : null;
  }

  async begin({ requestId, bookId, now }) {
    await this.client.write([
      { statement: 'DELETE FROM font_selections', values: [] },
      {
        statement: `INSERT INTO font_selections (request_id, book_id, state, selection, created_at)
                    VALUES (?, ?, 'choosing', '{}', ?)`,
        values: [requestId, bookId, now],
      },
    ]);
  }

  // selection: what the runtime keeps of it between requests (faces, issues, the last reply).
  async keep(requestId, selection) {
    await this.client.write([
      {
        statement: 'UPDATE font_selections SET selection = ? WHERE request_id = ?',
        values: [JSON.stringify(selection), requestId],
      },
    ]);
  }

  async end(requestId) {
    await this.client.write([
      { statement: 'DELETE FROM font_selections WHERE request_id = ?', values: [requestId] },
    ]);
  }

  // In one transaction: each family gains the faces it lacks (a new family is added), and the
  // selection is marked saved with what it keeps. Gives the imported fonts afterwards.
  async saveImport({ requestId, families, selection, now }) {
    return this.client.transaction(async (tx) => {
      const writes = [];
      for (const family of families) {
        const rows = await tx.query('SELECT id, name, faces FROM imported_fonts WHERE id = ?', [
          family.id,
        ]);
        const merged = rows.length ? importedFontOf(rows[0]).faces : [];
        for (const face of family.faces) {
          if (!merged.some((each) => each.hash === face.hash)) merged.push(face);
        }
        writes.push({
          statement: `INSERT INTO imported_fonts (id, name, faces, added_at) VALUES (?, ?, ?, ?)
                      ON CONFLICT (id) DO UPDATE SET faces = excluded.faces`,
          values: [family.id, family.name, JSON.stringify(merged), now],
        });
      }
      writes.push({
        statement: `UPDATE font_selections SET state = 'saved', selection = ?
                    WHERE request_id = ?`,
        values: [JSON.stringify(selection), requestId],
      });
      await tx.writes(writes);
      const all = await tx.query(
        'SELECT id, name, faces FROM imported_fonts ORDER BY added_at, id',
      );
      return all.map(importedFontOf);
    });
  }
}

function importedFontOf(row) {
  return { id: row.id, name: row.name, faces: parsed(row.faces, []) };
}

function selectionOf(row) {
  return {
    requestId: row.request_id,
    bookId: row.book_id,
    state: row.state,
    selection: parsed(row.selection, {}),
  };
}

function parsed(text, fallback) {
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' ? value : fallback;
  } catch {
    return fallback;
  }
}
