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
