import { test } from 'node:test';
import assert from 'node:assert/strict';
import Database from 'better-sqlite3';
import { migrate, schemaVersion, MIGRATIONS, SCHEMA_TABLE } from '../reader/src/db/schema.js';
import { batches } from '../reader/src/db/sql-client.js';
import {
  BOOK_ROWS,
  LIBRARY_ORDERS,
  BooksRepository,
} from '../reader/src/db/books-repository.js';
import { storageOver } from '../test-support/storage.js';

// Entries may be listed in any order; the highest version is the newest.
const NEWEST = Math.max(...MIGRATIONS.map((migration) => migration.version));

test('a fresh database migrates to the newest schema and a second run changes nothing', async () => {
  const { client, path } = storageOver();
  await client.open();
  const newest = NEWEST;
  assert.equal(await migrate(client), newest);
  assert.equal(await migrate(client), newest);
  await client.close();
  const raw = new Database(path, { readonly: true });
  // The service's own marker is left as it set it.
  assert.equal(raw.pragma('user_version', { simple: true }), 1);
  assert.equal(raw.prepare(`SELECT version FROM ${SCHEMA_TABLE}`).get().version, newest);
  assert.ok(raw.prepare("SELECT 1 FROM sqlite_master WHERE name = 'books'").get());
  raw.close();
});

test('migrations run in version order whatever order they are listed in', async () => {
  const { client } = storageOver();
  await client.open();
  const shuffled = [
    { version: 3, script: 'INSERT INTO steps (name) VALUES (\'third\');' },
    { version: 1, script: 'CREATE TABLE steps (n INTEGER PRIMARY KEY, name TEXT NOT NULL);' },
    { version: 2, script: 'INSERT INTO steps (name) VALUES (\'second\');' },
  ];
  assert.equal(await migrate(client, shuffled), 3);
  assert.deepEqual(
    (await client.query('SELECT name FROM steps ORDER BY n')).map((row) => row.name),
    ['second', 'third'],
  );
});

test('a failing migration leaves the schema and its version as they were', async () => {
  const { client } = storageOver();
  await client.open();
  await migrate(client);
  const broken = [
    ...MIGRATIONS,
    {
      version: 99,
      script: 'CREATE TABLE added_by_broken (x); CREATE TABLE books (x);',
    },
  ];
  await assert.rejects(migrate(client, broken), { code: 'storage' });
  assert.equal(await schemaVersion(client), NEWEST);
  assert.deepEqual(
    await client.query("SELECT name FROM sqlite_master WHERE name = 'added_by_broken'"),
    [],
  );
  // The connection is usable again: the failed transaction was rolled back.
  assert.equal(await migrate(client), NEWEST);
});

test('a library of the first schema gains an index for every library order', async () => {
  const { client, path } = storageOver();
  await client.open();
  assert.equal(await migrate(client, MIGRATIONS.slice(0, 1)), 1);
  await client.run(
    `INSERT INTO books (id, title, title_key, author_key, format, source_hash, folder,
       folder_path, source_file, added_at, recent_at)
     VALUES ('b1', 'Harbour', 'harbour', '', 'epub', 'h', 'f', '/f', 'book.epub', 1, 1)`,
  );
  assert.equal(await migrate(client), NEWEST);
  await client.close();
  const raw = new Database(path, { readonly: true });
  assert.equal(raw.prepare('SELECT count(*) AS n FROM books').get().n, 1);
  // A book from before change times were kept reads as never changed, with its own cover.
  assert.deepEqual(
    raw.prepare(`SELECT edited_cover, details_changed_at, place_changed_at FROM (${BOOK_ROWS})`)
      .get(),
    { edited_cover: null, details_changed_at: 0, place_changed_at: 0 },
  );
  // A page read in order never sorts the whole library first.
  for (const [sort, order] of Object.entries(LIBRARY_ORDERS)) {
    const plan = raw
      .prepare(`EXPLAIN QUERY PLAN ${BOOK_ROWS} ORDER BY ${order} LIMIT 60 OFFSET 0`)
      .all()
      .map((step) => step.detail)
      .join('; ');
    assert.doesNotMatch(plan, /TEMP B-TREE/, `${sort}: ${plan}`);
  }
  raw.close();
});

// The host refuses what the page host's service refuses, so every statement this suite sees
// the runtime send is one the service lets it run.
test('statements the runtime never needs are refused and leave the connection usable', async () => {
  const { client } = storageOver();
  await client.open();
  await migrate(client);
  const refused = [
    ['PRAGMA journal_mode = OFF', 'not authorized'],
    ['DROP TABLE books', 'not authorized'],
    ["SELECT fts3_tokenizer('simple')", 'not authorized to use function: fts3_tokenizer'],
    ['SELECT ifnull(title, 1) FROM books', 'not authorized to use function: ifnull'],
  ];
  for (const [statement, reason] of refused) {
    await assert.rejects(client.query(statement), {
      code: 'storage',
      message: `The reader database failed: ${reason}.`,
    });
  }
  assert.deepEqual(await client.query('SELECT count(*) AS n FROM books'), [{ n: 0 }]);
});

test('a database from a newer reader is refused', async () => {
  const { client } = storageOver();
  await client.open();
  await migrate(client);
  await client.run(`UPDATE ${SCHEMA_TABLE} SET version = 50`);
  await assert.rejects(migrate(client), /newer version/);
});

test('writes that belong together land all or not at all, across many batches', async () => {
  const { client, host } = storageOver();
  await client.open();
  await client.transaction((tx) => tx.script('CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)'));
  const many = Array.from({ length: 150 }, (_, k) => ({
    statement: 'INSERT INTO t (k, v) VALUES (?, ?)',
    values: [k, `v${k}`],
  }));
  const large = {
    statement: 'INSERT INTO t (k, v) VALUES (?, ?)',
    values: [1000, 'x'.repeat(300000)],
  };
  await client.write([...many, large]);
  assert.equal((await client.query('SELECT count(*) AS n FROM t'))[0].n, 151);
  assert.ok(host.log.filter((operation) => operation === 'batch').length >= 3);

  // A failing write in the last batch undoes the ones before it.
  const failing = [
    ...Array.from({ length: 70 }, (_, k) => ({
      statement: 'INSERT INTO t (k, v) VALUES (?, ?)',
      values: [2000 + k, 'new'],
    })),
    { statement: 'INSERT INTO t (k, v) VALUES (?, ?)', values: [0, 'duplicate key'] },
  ];
  await assert.rejects(client.write(failing), { code: 'storage' });
  assert.equal((await client.query('SELECT count(*) AS n FROM t'))[0].n, 151);
  // The rollback-required state was cleared: the next transaction works.
  await client.write([{ statement: 'DELETE FROM t WHERE k = ?', values: [0] }]);
  assert.equal((await client.query('SELECT count(*) AS n FROM t'))[0].n, 150);
});

test('values the service cannot bind are refused before anything is sent', async () => {
  const { client, host } = storageOver();
  await client.open();
  const before = host.log.length;
  const refused = [
    [{}, 'an object'],
    [[1], 'a list'],
    [Number.NaN, 'NaN'],
    [Infinity, 'Infinity'],
    [10n, 'of type bigint'],
  ];
  for (const [value, named] of refused) {
    // The message says which of the statement's values was wrong, and what it was.
    await assert.rejects(client.run('SELECT ?, ?', ['kept', value]), {
      code: 'storage',
      message: `The reader database was given malformed values: value 2 of 2 is ${named}.`,
    });
  }
  await assert.rejects(client.write([{ statement: 'SELECT 1', values: [] }]), { code: 'storage' });
  assert.deepEqual(host.log.slice(before), ['begin', 'rollback']);
});

test('transactions started together run one after the other', async () => {
  const { client } = storageOver();
  await client.open();
  await client.transaction((tx) => tx.script('CREATE TABLE t (k INTEGER PRIMARY KEY)'));
  await Promise.all(
    Array.from({ length: 10 }, (_, k) =>
      client.write([{ statement: 'INSERT INTO t (k) VALUES (?)', values: [k] }]),
    ),
  );
  assert.equal((await client.query('SELECT count(*) AS n FROM t'))[0].n, 10);
});

test('batches respect the count and payload limits', () => {
  const small = Array.from({ length: 130 }, () => ({
    statement: 'INSERT INTO t VALUES (?)',
    values: [1],
  }));
  assert.deepEqual(
    batches(small).map((group) => group.writes.length),
    [64, 64, 2],
  );
  // Texts of one to four bytes a character, each write near a third or half of a batch: a size
  // counted in characters would overfill a batch.
  for (const character of ['y', 'é', '€', '😀']) {
    for (const count of [40000, 60000, 87000]) {
      const wide = Array.from({ length: 5 }, () => ({
        statement: 'INSERT INTO t VALUES (?)',
        values: [character.repeat(count)],
      }));
      const groups = batches(wide);
      for (const group of groups.filter((g) => g.writes)) {
        assert.equal(group.text, JSON.stringify(group.writes), character);
        assert.ok(new TextEncoder().encode(group.text).length <= 262144, `${character} ${count}`);
      }
      const sent = groups.flatMap((g) => g.writes ?? [g.single]);
      assert.deepEqual(sent, wide, `${character} ${count}: every write, in order`);
    }
  }
});

test('a place that is not whole is refused with the name of its wrong part', async () => {
  const { client, host } = storageOver();
  await client.open();
  await migrate(client);
  const books = new BooksRepository(client);
  const whole = {
    position: { section: 2, offset: 40 },
    progress: 30,
    locationProgress: 30,
    pageCount: 12,
    now: 1,
  };
  const broken = [
    ['section', { position: { section: -1, offset: 0 } }],
    ['section', { position: { section: 1.5, offset: 0 } }],
    ['offset', { position: { section: 0, offset: Number.NaN } }],
    ['offset', { position: { section: 0 } }],
    ['progress', { progress: 101 }],
    ['location progress', { locationProgress: Number.NaN }],
    ['page count', { pageCount: 0 }],
  ];
  const before = host.log.length;
  for (const [field, change] of broken) {
    await assert.rejects(books.savePosition('b1', { ...whole, ...change }), {
      code: 'invalid',
      message: `The reading position is not a place in the book: its ${field} is not valid.`,
    });
  }
  assert.deepEqual(host.log.slice(before), []);
});
