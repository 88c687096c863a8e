// Backups of a large library through the whole runtime over a real SQLite file: export, then
// import into a fresh profile holding the same files, into an empty profile (everything waits
// for its file) and into the same profile again (nothing changes).
//   node bench/runtime_backup_bench.mjs [books] [bookmarksPerBook]
// Needs runtime/node_modules (cd runtime && npm ci).
import { createHash } from 'node:crypto';
import { runtimeHarness } from '../runtime/test-support/runtime.js';

const BOOKS = Number(process.argv[2] ?? 2000);
const MARKS = Number(process.argv[3] ?? 50);

function hashOf(n) {
  return createHash('sha256').update(`book ${n}`).digest('hex');
}

// Books recorded as an import records them, with places and bookmarks when marked.
async function seed({ app }, marked) {
  const writes = [];
  for (let n = 0; n < BOOKS; n += 1) {
    const id = `book-${n}`;
    const title = `Book number ${n} with a title of ordinary length`;
    writes.push({
      statement: `INSERT INTO books (id, title, author, title_key, author_key, format,
                    source_hash, folder, folder_path, source_file, added_at, recent_at,
                    position, progress, location_progress, date_started)
                  VALUES (?, ?, ?, ?, ?, 'epub', ?, ?, ?, 'source.epub', ?, ?, ?, ?, ?, ?)`,
      values: [
        id,
        title,
        'An Author',
        title.toLowerCase(),
        'an author',
        hashOf(n),
        `tessik-reader-books/${id}`,
        `/data/tessik-reader-books/${id}`,
        n,
        n,
        marked ? JSON.stringify({ section: n % 40, offset: n * 7 }) : null,
        marked ? 42.5 : 0,
        marked ? 42.5 : 0,
        marked ? '2024-03-01' : null,
      ],
    });
    if (!marked) continue;
    writes.push({
      statement: `INSERT INTO book_changes (book_id, details_changed_at, place_changed_at)
                  VALUES (?, ?, ?)`,
      values: [id, 1_000 + n, 2_000 + n],
    });
    for (let m = 0; m < MARKS; m += 1) {
      writes.push({
        statement: `INSERT INTO bookmarks (book_id, block_id, chapter_id, page, created_at)
                    VALUES (?, ?, ?, ?, ?)`,
        values: [id, `s${m}-o${m * 131}`, `chapter-${m}`, m * 12, m],
      });
    }
  }
  await app.client.write(writes);
}

async function timed(label, work) {
  const start = performance.now();
  const result = await work();
  const seconds = (performance.now() - start) / 1000;
  console.log(`${label}: ${seconds.toFixed(3)} s`);
  return result;
}

const source = await runtimeHarness();
await seed(source, true);
await timed(`export of ${BOOKS} books × ${MARKS} bookmarks`, () =>
  source.call('app.backup.export'),
);
const [{ contents }] = source.native.saved;
console.log(`backup size: ${Buffer.byteLength(contents).toLocaleString('en')} bytes`);

const fresh = await runtimeHarness();
await seed(fresh, false);
fresh.native.pickBackup(contents);
const restored = await timed('import into a profile with the same books', () =>
  fresh.call('app.backup.import'),
);
console.log(restored.message);

const empty = await runtimeHarness();
empty.native.pickBackup(contents);
const waiting = await timed('import into an empty profile', () =>
  empty.call('app.backup.import'),
);
console.log(waiting.message);

source.native.pickBackup(contents);
await timed('import into the same profile (nothing changes)', () =>
  source.call('app.backup.import'),
);
