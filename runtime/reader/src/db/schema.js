// Versioned migrations. The version lives in a table of the runtime's own: the database service
// sets PRAGMA user_version to 1 on every fresh file, so that number says nothing about the schema.
export const SCHEMA_TABLE = 'tessik_runtime_schema';

export const MIGRATIONS = [
  {
    version: 1,
    script: `
      CREATE TABLE books (
        id TEXT PRIMARY KEY,
        title TEXT NOT NULL,
        author TEXT NOT NULL DEFAULT '',
        title_key TEXT NOT NULL,
        author_key TEXT NOT NULL,
        format TEXT NOT NULL,
        source_hash TEXT NOT NULL,
        source_bytes INTEGER NOT NULL DEFAULT 0,
        folder TEXT NOT NULL,
        folder_path TEXT NOT NULL,
        source_file TEXT NOT NULL,
        package_path TEXT,
        cover_file TEXT,
        has_audio INTEGER NOT NULL DEFAULT 0,
        page_count INTEGER NOT NULL DEFAULT 0,
        progress REAL NOT NULL DEFAULT 0,
        location_progress REAL NOT NULL DEFAULT 0,
        date_started TEXT,
        date_completed TEXT,
        added_at INTEGER NOT NULL,
        recent_at INTEGER NOT NULL,
        position TEXT
      );
      CREATE INDEX books_recent ON books (recent_at DESC, id);
      CREATE INDEX books_title ON books (title_key, id);
      CREATE INDEX books_author ON books (author_key, title_key, id);
      CREATE INDEX books_hash ON books (source_hash);
      CREATE TABLE book_documents (
        book_id TEXT NOT NULL REFERENCES books (id) ON DELETE CASCADE,
        path TEXT NOT NULL,
        media_type TEXT NOT NULL,
        file TEXT NOT NULL,
        bytes INTEGER NOT NULL DEFAULT 0,
        PRIMARY KEY (book_id, path)
      );
      CREATE TABLE bookmarks (
        book_id TEXT NOT NULL REFERENCES books (id) ON DELETE CASCADE,
        block_id TEXT NOT NULL,
        chapter_id TEXT NOT NULL DEFAULT '',
        page INTEGER NOT NULL DEFAULT 0,
        created_at INTEGER NOT NULL,
        PRIMARY KEY (book_id, block_id)
      );
      CREATE TABLE kept_reading (
        source_hash TEXT PRIMARY KEY,
        position TEXT,
        progress REAL NOT NULL DEFAULT 0,
        location_progress REAL NOT NULL DEFAULT 0,
        date_started TEXT,
        date_completed TEXT,
        bookmarks TEXT NOT NULL DEFAULT '[]',
        kept_at INTEGER NOT NULL
      );
      CREATE TABLE settings (
        key TEXT PRIMARY KEY,
        value TEXT NOT NULL
      );
    `,
  },
  {
    version: 2,
    // One index per library order, matching it term by term (books without an author come
    // last in both author orders), so a page of a large library is read in order rather than
    // sorting every book first.
    script: `
      CREATE INDEX books_title_desc ON books (title_key DESC, id);
      CREATE INDEX books_author_asc ON books (author_key = '', author_key, title_key, id);
      CREATE INDEX books_author_desc ON books (author_key = '', author_key DESC, title_key, id);
    `,
  },
  {
    version: 3,
    // The typefaces a reader imported (their faces are saved fonts named by hash), and the one
    // font selection under way, kept so that a restart can finish it: "choosing" until its
    // fonts are saved, then "saved" until the reader font is the new family.
    script: `
      CREATE TABLE imported_fonts (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        faces TEXT NOT NULL,
        added_at INTEGER NOT NULL
      );
      CREATE TABLE font_selections (
        request_id TEXT PRIMARY KEY,
        book_id TEXT NOT NULL,
        state TEXT NOT NULL CHECK (state IN ('choosing', 'saved')),
        selection TEXT NOT NULL,
        created_at INTEGER NOT NULL
      );
    `,
  },
  {
    version: 4,
    // Highlights in reading order of their book. A highlight of a removed book whose reading
    // data is kept waits under the file's SHA-256 (kept_hash) until the same file comes back.
    // The whole map as last saved is kept in data, the columns are what is searched and sorted.
    script: `
      CREATE TABLE annotations (
        id TEXT PRIMARY KEY,
        book_id TEXT REFERENCES books (id) ON DELETE SET NULL,
        kept_hash TEXT,
        section INTEGER NOT NULL,
        start_offset INTEGER NOT NULL,
        end_offset INTEGER NOT NULL,
        category TEXT NOT NULL,
        exact_text TEXT NOT NULL,
        note TEXT NOT NULL DEFAULT '',
        created_at INTEGER NOT NULL,
        updated_at INTEGER NOT NULL,
        data TEXT NOT NULL
      );
      CREATE INDEX annotations_reading
        ON annotations (book_id, section, start_offset, end_offset, created_at, id);
      CREATE INDEX annotations_kept ON annotations (kept_hash);
      CREATE TABLE definitions (
        passage TEXT PRIMARY KEY,
        definition TEXT NOT NULL,
        updated_at INTEGER NOT NULL
      );
    `,
  },
  {
    version: 5,
    // Tables beside the first ones, since the database service lets the page create tables but
    // not alter them. For a book: the cover the reader chose, kept apart from the book's own so
    // that a new copy of the file keeps it, and when its details (title, author, dates) and its
    // place were last changed, so that a backup merges by the newer side. For reading data kept
    // by a file's hash: the same times, and the details the reader gave the book.
    script: `
      CREATE TABLE book_changes (
        book_id TEXT PRIMARY KEY REFERENCES books (id) ON DELETE CASCADE,
        edited_cover TEXT,
        details_changed_at INTEGER NOT NULL DEFAULT 0,
        place_changed_at INTEGER NOT NULL DEFAULT 0
      );
      CREATE TABLE kept_changes (
        source_hash TEXT PRIMARY KEY,
        title TEXT,
        author TEXT,
        details_changed_at INTEGER NOT NULL DEFAULT 0,
        place_changed_at INTEGER NOT NULL DEFAULT 0
      );
    `,
  },
  {
    version: 6,
    // Study across books. highlight_terms: each highlight's vocabulary term (normalized) and
    // search text (folded), kept beside it since the page cannot alter annotations; vocabulary:
    // the highlights in vocabulary colours grouped by term, counted again for the terms a write
    // marks in vocabulary_dirty; vocabulary_colors: the colours the settings chose for it. One
    // vocabulary pack per book, its entries read whole when the book opens. The notes list is read newest edit
    // first under any of its filters through an index that matches it (book_id in the partial
    // ones too, so that they cover the lists without reading the highlights themselves).
    script: `
      CREATE TABLE highlight_terms (
        annotation_id TEXT PRIMARY KEY,
        normalized TEXT NOT NULL,
        folded TEXT NOT NULL,
        definition TEXT
      );
      CREATE INDEX highlight_terms_normalized ON highlight_terms (normalized);
      CREATE TABLE vocabulary_colors (
        category TEXT PRIMARY KEY,
        match INTEGER NOT NULL DEFAULT 0
      );
      CREATE TABLE vocabulary (
        normalized TEXT PRIMARY KEY,
        term TEXT NOT NULL,
        definition TEXT,
        occurrence_count INTEGER NOT NULL,
        book_count INTEGER NOT NULL,
        updated_at INTEGER NOT NULL
      );
      CREATE INDEX vocabulary_order ON vocabulary (occurrence_count DESC, normalized);
      CREATE TABLE vocabulary_dirty (
        normalized TEXT PRIMARY KEY
      );
      CREATE TABLE packs (
        book_id TEXT PRIMARY KEY REFERENCES books (id) ON DELETE CASCADE,
        book_name TEXT NOT NULL,
        revision TEXT NOT NULL,
        sha256 TEXT NOT NULL,
        entry_count INTEGER NOT NULL,
        imported_at INTEGER NOT NULL
      );
      CREATE TABLE pack_entries (
        book_id TEXT NOT NULL REFERENCES packs (book_id) ON DELETE CASCADE,
        entry_id TEXT NOT NULL,
        term TEXT NOT NULL,
        definition TEXT NOT NULL,
        PRIMARY KEY (book_id, entry_id)
      );
      CREATE INDEX annotations_newest
        ON annotations (updated_at DESC, id DESC, book_id) WHERE book_id IS NOT NULL;
      CREATE INDEX annotations_book_newest ON annotations (book_id, updated_at DESC, id DESC);
      CREATE INDEX annotations_category_newest
        ON annotations (category, updated_at DESC, id DESC, book_id) WHERE book_id IS NOT NULL;
      CREATE INDEX annotations_book_category_newest
        ON annotations (book_id, category, updated_at DESC, id DESC);
    `,
  },
  {
    version: 8,
    // Books that stay in a folder the reader linked: the file's place and identity as the last
    // scan saw it, and whether it is gone. A table of its own, since the database service lets
    // the page create tables but not alter them; a library page joins it by the book's key.
    script: `
      CREATE TABLE linked_books (
        book_id TEXT PRIMARY KEY REFERENCES books (id) ON DELETE CASCADE,
        linked_folder_id TEXT NOT NULL,
        entry_id TEXT NOT NULL,
        source_uri TEXT NOT NULL,
        linked_size INTEGER NOT NULL DEFAULT 0,
        linked_modified_at INTEGER NOT NULL DEFAULT 0,
        thumbnail_uri TEXT,
        missing INTEGER NOT NULL DEFAULT 0
      );
      CREATE INDEX linked_books_entry ON linked_books (entry_id);
      CREATE INDEX linked_books_folder ON linked_books (linked_folder_id);
    `,
  },
  {
    version: 9,
    // An account workspace's cloud library and the sync of its reading data. Cloud books are
    // matched to this library's books by the SHA-256 of their files; a cloud book with no local
    // file yet has a placeholder book until it is downloaded. Synced values are kept per key
    // (kind, file, key) with the time they changed, also for files not in this library yet, so
    // a book downloaded later opens with them; "compare" is the part of a value whose change
    // makes an edit (a place, not the progress each device works out). Edits wait in the
    // outbox until the account accepts them; refused ones go to the recovery table until the
    // reader exports them.
    script: `
      CREATE TABLE cloud_books (
        cloud_id TEXT PRIMARY KEY,
        source_hash TEXT NOT NULL,
        version INTEGER,
        revision_id TEXT,
        source_format TEXT NOT NULL,
        bytes INTEGER NOT NULL DEFAULT 0,
        title TEXT NOT NULL DEFAULT '',
        author TEXT NOT NULL DEFAULT '',
        deleted INTEGER NOT NULL DEFAULT 0,
        seen_at INTEGER NOT NULL
      );
      CREATE INDEX cloud_books_hash ON cloud_books (source_hash);
      CREATE TABLE cloud_only_books (
        book_id TEXT PRIMARY KEY REFERENCES books (id) ON DELETE CASCADE,
        cloud_id TEXT NOT NULL
      );
      CREATE TABLE sync_state (
        name TEXT PRIMARY KEY,
        value TEXT
      );
      CREATE TABLE sync_outbox (
        id TEXT PRIMARY KEY,
        sequence INTEGER NOT NULL,
        kind TEXT NOT NULL,
        source_hash TEXT NOT NULL,
        key TEXT NOT NULL,
        value TEXT,
        compare TEXT,
        changed_at INTEGER NOT NULL
      );
      CREATE INDEX sync_outbox_order ON sync_outbox (sequence);
      CREATE INDEX sync_outbox_key ON sync_outbox (kind, source_hash, key);
      CREATE TABLE sync_values (
        kind TEXT NOT NULL,
        source_hash TEXT NOT NULL,
        key TEXT NOT NULL,
        value TEXT,
        compare TEXT,
        changed_at INTEGER NOT NULL,
        PRIMARY KEY (kind, source_hash, key)
      );
      CREATE TABLE sync_recovery (
        id TEXT PRIMARY KEY,
        operation TEXT NOT NULL,
        code TEXT NOT NULL,
        message TEXT NOT NULL,
        refused_at INTEGER NOT NULL
      );
      CREATE TABLE account_imports (
        import_id TEXT PRIMARY KEY,
        imported_at INTEGER NOT NULL
      );
    `,
  },
  {
    version: 10,
    // The AI chat's custom instructions live in the settings table, empty until the reader
    // writes some, so that every workspace reads them the same way from the start.
    script: `
      INSERT INTO settings (key, value) VALUES ('ai.instructions', '""')
        ON CONFLICT (key) DO NOTHING;
    `,
  },
  {
    version: 11,
    // A book's page numbers for each layout (window size and text preferences) they were counted
    // for, so that a book opened again at the same layout has them at once, unchanged.
    script: `
      CREATE TABLE book_page_maps (
        book_id TEXT NOT NULL REFERENCES books (id) ON DELETE CASCADE,
        layout TEXT NOT NULL,
        map TEXT NOT NULL,
        saved_at INTEGER NOT NULL,
        PRIMARY KEY (book_id, layout)
      );
    `,
  },
];

// Brings the database to the newest version, one migration per transaction.
export async function migrate(client, migrations = MIGRATIONS) {
  await client.transaction((tx) =>
    tx.script(
      `CREATE TABLE IF NOT EXISTS ${SCHEMA_TABLE} (
       id INTEGER PRIMARY KEY CHECK (id = 1),
       version INTEGER NOT NULL
     )`,
    ),
  );
  let version = await schemaVersion(client);
  const newest = migrations.reduce((top, migration) => Math.max(top, migration.version), 0);
  if (version > newest) {
    throw new Error(`The reader database is from a newer version (${version}) of the reader.`);
  }
  // In version order, however the list was put together.
  const ordered = [...migrations].sort((a, b) => a.version - b.version);
  for (const migration of ordered) {
    if (migration.version <= version) continue;
    await client.transaction(async (tx) => {
      await tx.script(migration.script);
      await tx.run(
        `INSERT INTO ${SCHEMA_TABLE} (id, version) VALUES (1, ?)
         ON CONFLICT (id) DO UPDATE SET version = excluded.version`,
        [migration.version],
      );
    });
    version = migration.version;
  }
  return version;
}

export async function schemaVersion(client) {
  const rows = await client.query(`SELECT version FROM ${SCHEMA_TABLE} WHERE id = 1`);
  return rows.length ? rows[0].version : 0;
}
