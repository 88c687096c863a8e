import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { highlight, runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';
import { epubBytes } from '../test-support/native-host.js';
import { temporaryFolder } from '../test-support/storage.js';
import { databaseRows, tableNames } from '../test-support/database-rows.js';
import { BACKED_UP_TABLES, LEFT_OUT_TABLES } from '../reader/src/db/backup-repository.js';
import { utf8Bytes } from '../reader/src/library/backup-format.js';

const TEXT_BOOK = Array.from(
  { length: 400 },
  (_, n) => `Line ${n} of a plain text book. ${'Words go on. '.repeat(8)}`,
).join('\n\n');

// The books a reader adds in each profile, the same files every time.
function addBooks(native) {
  native.pickEpub(sampleEpub({ title: 'First Book', paragraphs: 30 }));
  native.pickEpub(sampleEpub({ title: 'Second Book', author: 'B. Author' }));
  native.pickFile('txt', TEXT_BOOK, 'plain-notes.txt');
}

async function importAll(call) {
  const ids = [];
  for (let n = 0; n < 3; n += 1) ids.push((await call('import.pick')).bookId);
  return ids;
}

// A saved definition and the passage it is for.
const LIGHTHOUSE = { partOfSpeech: 'noun', translation: 'فنار', translationLanguage: 'ar' };

// What the reader sees of each book: its record and, opened, its place, bookmarks and
// highlights (listed, and drawn where the book opens); and the saved definition.
async function readingState({ call, view }) {
  const { items } = await call('app.library', { sort: 'title-asc' });
  const books = [];
  for (const item of items) {
    const state = await call('open', { reference: { bookId: item.id } });
    books.push({
      title: item.title,
      author: item.author,
      dateStarted: item.dateStarted,
      dateCompleted: item.dateCompleted,
      progress: item.progress,
      position: state.position,
      bookmarks: state.bookmarks,
      highlights: (await call('annotations.list', { offset: 0, limit: 100 })).annotations,
      drawn: view.highlights,
    });
    await call('close');
  }
  return { books, definition: await call('definition.get', { text: 'Lighthouse' }) };
}


// Profile A: three books, places, bookmarks, edited details, a finished book.
async function profileA() {
  const harness = await runtimeHarness();
  const { call, native } = harness;
  addBooks(native);
  const [first, second, text] = await importAll(call);
  await highlight(harness, first, {
    category: 'Greens',
    note: 'A note with <b>markup</b>\nand two lines.',
    aiDefinition: { definition: 'The third paragraph.', examples: ['one'] },
  });
  await highlight(harness, second, { category: 'Pinks', note: 'Kept with the file.' });
  await call('definition.save', { text: 'Lighthouse', definition: LIGHTHOUSE });
  for (const [bookId, pages] of [
    [first, 4],
    [text, 2],
  ]) {
    await call('open', { reference: { bookId } });
    for (let step = 0; step < pages; step += 1) {
      await call('navigation.page', { direction: 'next' });
    }
    await call('bookmark.toggle');
    await call('navigation.page', { direction: 'next' });
    await call('bookmark.toggle');
    await call('storage.flush');
    await call('close');
  }
  await call('app.book.edit', {
    bookId: second,
    title: 'Second Book, Edited',
    author: 'Someone Else',
    dateStarted: '1999-12-31',
    dateCompleted: null,
  });
  await call('app.book.read', { bookId: text, read: true });
  return harness;
}

async function exported(harness) {
  const reply = await harness.call('app.backup.export');
  assert.match(reply.message, /^Saved 3 books with 4 bookmarks and 2 highlights\.$/);
  const [file] = harness.native.saved;
  assert.match(file.name, /^tessik-reader-backup-\d{4}-\d{2}-\d{2}\.json$/);
  return file.contents;
}

test('a fresh profile gets places, bookmarks, dates, details and highlights back', async () => {
  const a = await profileA();
  // Opening a book saves its place again: once before the backup, so that it holds what
  // every later opening shows.
  await readingState(a);
  const backup = await exported(a);
  const expected = await readingState(a);
  assert.equal(expected.books.flatMap((book) => book.highlights).length, 2);
  assert.equal(expected.books.flatMap((book) => book.drawn).length, 2);
  assert.deepEqual(expected.definition, { definition: LIGHTHOUSE });
  const document = JSON.parse(backup);
  assert.equal(document.format, 'tessik-reader-backup');
  assert.equal(document.version, 1);
  assert.equal(Object.keys(document.books).length, 3);
  assert.deepEqual(document.definitions, [
    { passage: 'lighthouse', definition: LIGHTHOUSE, updatedAt: document.definitions[0].updatedAt },
  ]);

  // Files first, then the backup.
  const b = await runtimeHarness();
  const settings = await b.call('app.settings.get');
  addBooks(b.native);
  await importAll(b.call);
  b.native.pickBackup(backup);
  const reply = await b.call('app.backup.import');
  assert.equal(reply.message, 'Restored 3 books; 0 more come back when their files are imported.');
  // The same backup again changes no row.
  const rows = databaseRows(b.storage.path);
  b.native.pickBackup(backup);
  await b.call('app.backup.import');
  assert.deepEqual(databaseRows(b.storage.path), rows);
  assert.deepEqual(await readingState(b), expected);
  assert.deepEqual(await b.call('app.settings.get'), settings);
  // The Highlights tab finds restored highlights by their notes.
  const notes = (harness) =>
    harness.call('app.notes', { offset: 0, query: 'MARKUP', category: '', book: '' });
  assert.equal((await notes(b)).total, 1);

  // The backup first: the data waits for the files.
  const c = await runtimeHarness();
  c.native.pickBackup(backup);
  assert.equal(
    (await c.call('app.backup.import')).message,
    'Restored 0 books; 3 more come back when their files are imported.',
  );
  const waiting = databaseRows(c.storage.path);
  c.native.pickBackup(backup);
  await c.call('app.backup.import');
  assert.deepEqual(databaseRows(c.storage.path), waiting);
  addBooks(c.native);
  await importAll(c.call);
  assert.deepEqual(await readingState(c), expected);
  assert.deepEqual(databaseRows(c.storage.path).kept_reading, []);
  assert.deepEqual(
    databaseRows(c.storage.path).annotations.map((row) => row.kept_hash),
    [null, null],
  );
  assert.equal((await notes(c)).total, 1);
  // Each bookmark keeps its own time, whichever comes first, the files or the backup.
  const markTimes = (harness) => {
    const rows = databaseRows(harness.storage.path);
    const hashOf = new Map(rows.books.map((row) => [row.id, row.source_hash]));
    return rows.bookmarks
      .map((row) => `${hashOf.get(row.book_id)} ${row.block_id} ${row.created_at}`)
      .sort();
  };
  assert.equal(markTimes(a).length, 4);
  assert.deepEqual(markTimes(b), markTimes(a));
  assert.deepEqual(markTimes(c), markTimes(a));
});

test('reading data kept by a removal is backed up and comes back with its file', async () => {
  const a = await profileA();
  const { items } = await a.call('app.library', { sort: 'title-asc' });
  const removed = items.find((item) => item.title === 'Second Book, Edited');
  await a.call('app.book.remove', { bookId: removed.id, deleteReadingData: false });
  const reply = await a.call('app.backup.export');
  assert.match(reply.message, /^Saved 3 books/);
  const b = await runtimeHarness();
  b.native.pickBackup(a.native.saved[0].contents);
  await b.call('app.backup.import');
  b.native.pickEpub(sampleEpub({ title: 'Second Book', author: 'B. Author' }));
  await b.call('import.pick');
  const [record] = (await b.call('app.library', {})).items;
  assert.equal(record.title, 'Second Book, Edited');
  assert.equal(record.author, 'Someone Else');
  assert.equal(record.dateStarted, '1999-12-31');
  await b.call('open', { reference: { bookId: record.id } });
  const { annotations } = await b.call('annotations.list', { offset: 0, limit: 100 });
  assert.deepEqual(
    annotations.map((annotation) => [annotation.category, annotation.note]),
    [['Pinks', 'Kept with the file.']],
  );
  assert.equal(b.view.highlights.length, 1);
});

// A backup of one book made by hand: sha256 and the values to change.
function handBackup(books) {
  return JSON.stringify({
    format: 'tessik-reader-backup',
    version: 1,
    exportedAt: '2026-01-02T03:04:05.000Z',
    books: Object.fromEntries(
      books.map(({ sha256, ...values }) => [
        sha256,
        {
          title: 'From Backup',
          author: 'Backup Author',
          dateStarted: '2020-01-01',
          dateCompleted: null,
          detailsChangedAt: 1,
          progress: 40,
          locationProgress: 40,
          place: { section: 1, offset: 10 },
          placeChangedAt: 1,
          bookmarks: [],
          highlights: [],
          ...values,
        },
      ]),
    ),
  });
}

test('the more recently changed side wins; bookmarks are united; nothing is deleted', async () => {
  const { call, native, storage } = await runtimeHarness();
  native.pickEpub(sampleEpub({ paragraphs: 30 }));
  const { bookId } = await call('import.pick');
  await call('open', { reference: { bookId } });
  await call('navigation.page', { direction: 'next' });
  await call('bookmark.toggle');
  await call('storage.flush');
  const mine = await call('state.get');
  await call('close');
  const [row] = databaseRows(storage.path).books;
  const [changes] = databaseRows(storage.path).book_changes;
  const theirMark = { blockId: 's2-o0', chapterId: 'ch3', page: 9, createdAt: 5 };

  // Older on both sides: only the bookmark is taken.
  native.pickBackup(
    handBackup([
      {
        sha256: row.source_hash,
        detailsChangedAt: Math.max(0, changes.details_changed_at - 1),
        placeChangedAt: Math.max(0, changes.place_changed_at - 1),
        bookmarks: [theirMark],
      },
    ]),
  );
  await call('app.backup.import');
  let [record] = (await call('app.library', {})).items;
  assert.equal(record.title, 'A Sample Book');
  let state = await call('open', { reference: { bookId } });
  assert.deepEqual(state.position, mine.position);
  assert.deepEqual(
    state.bookmarks.map((mark) => mark.blockId).sort(),
    [...mine.bookmarks.map((mark) => mark.blockId), 's2-o0'].sort(),
  );
  await call('close');

  // Newer on both sides: details and place are the backup's; no bookmark is lost.
  native.pickBackup(
    handBackup([
      {
        sha256: row.source_hash,
        detailsChangedAt: changes.details_changed_at + 10_000_000,
        placeChangedAt: changes.place_changed_at + 10_000_000,
        bookmarks: [],
      },
    ]),
  );
  await call('app.backup.import');
  [record] = (await call('app.library', {})).items;
  assert.equal(record.title, 'From Backup');
  assert.equal(record.author, 'Backup Author');
  assert.equal(record.dateStarted, '2020-01-01');
  assert.equal(record.progress, 40);
  state = await call('open', { reference: { bookId } });
  assert.equal(state.bookmarks.length, mine.bookmarks.length + 1);
  const stored = databaseRows(storage.path).books[0];
  assert.deepEqual(JSON.parse(stored.position), { section: 1, offset: 10 });
});

test('highlights and definitions are united, the newer version winning', async () => {
  const { call, native, storage, view } = await runtimeHarness();
  native.pickEpub(sampleEpub({ paragraphs: 30 }));
  const { bookId } = await call('import.pick');
  await highlight({ call, view }, bookId, { category: 'Greens', note: 'mine' });
  await call('definition.save', { text: 'Lighthouse', definition: LIGHTHOUSE });
  const [row] = databaseRows(storage.path).books;
  const [saved] = databaseRows(storage.path).definitions;
  const [mine] = databaseRows(storage.path).annotations.map((a) => JSON.parse(a.data));
  const theirs = {
    ...mine,
    id: 'their-highlight',
    category: 'Blues',
    note: 'theirs',
    anchor: { ...mine.anchor, startOffset: 0, endOffset: 7 },
    exactText: 'Chapter',
  };
  const backup = (highlights, definitions, hash = row.source_hash) =>
    handBackup([{ sha256: hash, highlights }]).replace(
      /}$/,
      `,"definitions":${JSON.stringify(definitions)}}`,
    );
  const older = { passage: 'lighthouse', definition: { translation: 'old' }, updatedAt: 1 };
  const newer = { ...older, definition: { translation: 'new' }, updatedAt: saved.updated_at + 1 };
  const listed = async () => {
    await call('open', { reference: { bookId } });
    const { annotations } = await call('annotations.list', { offset: 0, limit: 100 });
    await call('close');
    return annotations.map((a) => [a.id, a.category, a.note]).sort();
  };

  // Older versions leave mine; a new highlight and a new passage are added.
  const first = backup(
    [{ ...mine, note: 'older', updatedAt: mine.updatedAt - 1 }, theirs],
    [older, { ...older, passage: 'harbour' }],
  );
  native.pickBackup(first);
  assert.equal(
    (await call('app.backup.import')).message,
    'Restored 1 book; 0 more come back when their files are imported.',
  );
  assert.deepEqual(await listed(), [
    [mine.id, 'Greens', 'mine'],
    ['their-highlight', 'Blues', 'theirs'],
  ]);
  assert.deepEqual(await call('definition.get', { text: 'Lighthouse' }), {
    definition: LIGHTHOUSE,
  });
  assert.deepEqual(await call('definition.get', { text: 'Harbour' }), {
    definition: { translation: 'old' },
  });
  const rows = databaseRows(storage.path);
  assert.deepEqual(
    rows.annotations.map((a) => [a.id, a.book_id, a.kept_hash]).sort(),
    [
      [mine.id, bookId, null],
      ['their-highlight', bookId, null],
    ],
  );
  native.pickBackup(first);
  await call('app.backup.import');
  assert.deepEqual(databaseRows(storage.path), rows);

  // The same id under another book's hash does not take mine away from its book.
  native.pickBackup(
    backup([{ ...mine, note: 'moved', updatedAt: mine.updatedAt + 1 }], [], 'e'.repeat(64)),
  );
  assert.equal(
    (await call('app.backup.import')).message,
    'Restored 0 books; 1 more comes back when their files are imported.',
  );
  assert.deepEqual(databaseRows(storage.path).annotations, rows.annotations);

  // Newer versions win, for the highlight and for the definition.
  const second = backup(
    [{ ...mine, category: 'Pinks', note: 'newer', updatedAt: mine.updatedAt + 1 }],
    [newer],
  );
  native.pickBackup(second);
  await call('app.backup.import');
  assert.deepEqual(await listed(), [
    [mine.id, 'Pinks', 'newer'],
    ['their-highlight', 'Blues', 'theirs'],
  ]);
  assert.deepEqual(await call('definition.get', { text: 'lighthouse' }), {
    definition: { translation: 'new' },
  });
  const after = databaseRows(storage.path);
  native.pickBackup(second);
  await call('app.backup.import');
  assert.deepEqual(databaseRows(storage.path), after);
});

test('every table is either backed up or left out by name', async () => {
  const { storage } = await runtimeHarness();
  const named = [...BACKED_UP_TABLES, ...Object.keys(LEFT_OUT_TABLES)].sort();
  assert.deepEqual(tableNames(storage.path), named);
});

test('cancelled panels change nothing and write nothing', async () => {
  const { call, native, storage } = await runtimeHarness();
  native.saveCancelled = true;
  assert.deepEqual(await call('app.backup.export'), { cancelled: true });
  assert.deepEqual(native.saved, []);
  const rows = databaseRows(storage.path);
  assert.deepEqual(await call('app.backup.import'), { cancelled: true });
  assert.deepEqual(databaseRows(storage.path), rows);
});

test('a damaged, foreign, newer or hostile backup is refused and no row changes', async () => {
  const a = await profileA();
  const good = await exported(a);
  const goodBooks = JSON.parse(good).books;
  const [hash] = Object.keys(goodBooks);
  const withBook = (changes) =>
    JSON.stringify({
      ...JSON.parse(good),
      books: { ...goodBooks, [hash]: { ...goodBooks[hash], ...changes } },
    });
  const [mark] = Object.values(goodBooks).flatMap((book) => book.highlights);
  const withHighlight = (changes) => withBook({ highlights: [{ ...mark, ...changes }] });
  const withAnchor = (changes) => withHighlight({ anchor: { ...mark.anchor, ...changes } });
  const withDefinitions = (definitions) => JSON.stringify({ ...JSON.parse(good), definitions });
  const saved = JSON.parse(good).definitions[0];
  const b = await runtimeHarness();
  addBooks(b.native);
  await importAll(b.call);
  await b.call('app.settings.set', { settings: { theme: 'dark' } });
  const rows = databaseRows(b.storage.path);
  const cases = [
    ['not JSON', 'this is not json', /not valid JSON/],
    ['empty', '', /not valid JSON/],
    ['truncated', good.slice(0, good.length / 2), /not valid JSON/],
    ['foreign JSON', '{"type":"something else","books":[]}', /not a Tessik Reader backup/],
    ['a list', '[1, 2, 3]', /not a Tessik Reader backup/],
    ['newer', JSON.stringify({ ...JSON.parse(good), version: 2 }), /newer version.*format 2/],
    ['version text', JSON.stringify({ ...JSON.parse(good), version: '1' }), /format version/],
    ['no time', JSON.stringify({ ...JSON.parse(good), exportedAt: 'yesterday' }), /exportedAt/],
    ['books list', JSON.stringify({ ...JSON.parse(good), books: [] }), /"books"/],
    ['progress text', withBook({ progress: '50' }), /"progress"/],
    ['progress over', withBook({ progress: 101 }), /"progress"/],
    ['title number', withBook({ title: 5 }), /"title"/],
    ['title too long', withBook({ title: 'x'.repeat(513) }), /"title"/],
    [
      'title too long in characters, not in code units',
      withBook({ title: `${'\u{1F4D6}'.repeat(200)}${'x'.repeat(313)}` }),
      /"title"/,
    ],
    ['bad date', withBook({ dateStarted: '2023-02-30' }), /"dateStarted"/],
    ['negative time', withBook({ placeChangedAt: -1 }), /"placeChangedAt"/],
    ['place text', withBook({ place: 'start' }), /"place"/],
    ['place section', withBook({ place: { section: -1, offset: 0 } }), /"place"/],
    ['bookmark bad', withBook({ bookmarks: [{ blockId: 3 }] }), /"bookmarks"/],
    [
      'bookmark twice',
      withBook({
        bookmarks: [
          { blockId: 'a', chapterId: '', page: 1, createdAt: 1 },
          { blockId: 'a', chapterId: '', page: 1, createdAt: 1 },
        ],
      }),
      /"bookmarks"/,
    ],
    ['highlights map', withBook({ highlights: {} }), /"highlights"/],
    ['highlight id number', withHighlight({ id: 7 }), /"highlights"/],
    ['highlight id empty', withHighlight({ id: '' }), /"highlights"/],
    ['unknown category', withHighlight({ category: 'Purples' }), /"highlights"/],
    ['note number', withHighlight({ note: 5 }), /"highlights"/],
    ['note too long', withHighlight({ note: 'n'.repeat(1_000_001) }), /"highlights"/],
    ['text empty', withHighlight({ exactText: '' }), /"highlights"/],
    ['no start', withHighlight({ start: null }), /"highlights"/],
    ['anchor text', withHighlight({ anchor: 'here' }), /"highlights"/],
    ['negative offset', withAnchor({ startOffset: -1 }), /"highlights"/],
    ['fractional offset', withAnchor({ endOffset: 1.5 }), /"highlights"/],
    ['end before start', withAnchor({ startOffset: 9, endOffset: 3 }), /"highlights"/],
    ['negative section', withAnchor({ section: -2 }), /"highlights"/],
    ['page zero', withAnchor({ page: 0 }), /"highlights"/],
    ['updated text', withHighlight({ updatedAt: '1' }), /"highlights"/],
    ['created negative', withHighlight({ createdAt: -1 }), /"highlights"/],
    ['definition bad', withHighlight({ aiDefinition: { examples: 'no' } }), /"highlights"/],
    ['highlight twice', withBook({ highlights: [mark, mark] }), /"highlights"/],
    [
      'highlight in two books',
      JSON.stringify({
        ...JSON.parse(good),
        books: { ...goodBooks, ['f'.repeat(64)]: { ...goodBooks[hash], highlights: [mark] } },
      }),
      /is in more than one book/,
    ],
    [
      'proto in a highlight',
      good.replace(`"id":"${mark.id}"`, `"__proto__":{"note":"x"},"id":"${mark.id}"`),
      /"__proto__"/,
    ],
    ['definitions map', withDefinitions({}), /"definitions"/],
    ['passage not a key', withDefinitions([{ ...saved, passage: 'Lighthouse' }]), /"definitions"/],
    ['passage empty', withDefinitions([{ ...saved, passage: ' ' }]), /"definitions"/],
    [
      'definition types',
      withDefinitions([{ ...saved, definition: { translation: 5 } }]),
      /"definitions"/,
    ],
    ['definition time', withDefinitions([{ ...saved, updatedAt: null }]), /"definitions"/],
    ['definition twice', withDefinitions([saved, saved]), /"definitions"/],
    [
      'bad hash',
      JSON.stringify({ ...JSON.parse(good), books: { ABC: goodBooks[hash] } }),
      /"ABC" is not the SHA-256/,
    ],
    [
      'upper-case hash',
      JSON.stringify({ ...JSON.parse(good), books: { [hash.toUpperCase()]: goodBooks[hash] } }),
      /SHA-256/,
    ],
    ['deep nesting', `{"a":${'['.repeat(100_000)}${']'.repeat(100_000)}}`, /nested deeper/],
    ['proto at the top', good.replace('{', '{"__proto__":{"polluted":true},'), /"__proto__"/],
    [
      'proto in a book',
      good.replace(`"${hash}":{`, `"${hash}":{"__proto__":{"title":"x"},`),
      /"__proto__"/,
    ],
    ['proto as a hash', good.replace(`"${hash}":`, '"__proto__":'), /"__proto__"/],
    ['escaped proto', good.replace('{', '{"\\u005f_proto__":1,'), /"__proto__"/],
  ];
  for (const [name, contents, message] of cases) {
    b.native.pickBackup(contents);
    const reply = await b.send('app.backup.import');
    assert.equal(reply.ok, false, name);
    assert.equal(reply.error.code, 'invalid-backup', name);
    assert.match(reply.error.message, message, name);
    assert.match(reply.error.message, /\.$/, name);
  }
  // Over 10,000,000 bytes: the host refuses to read it at all.
  b.native.pickBackup(`{"a":"${'x'.repeat(10_000_000)}"}`);
  const large = await b.send('app.backup.import');
  assert.equal(large.error.code, 'backup');
  assert.match(large.error.message, /size limit/);
  assert.deepEqual(databaseRows(b.storage.path), rows);
  assert.equal(Object.hasOwn(Object.prototype, 'polluted'), false);
  assert.equal((await b.call('app.settings.get')).theme, 'dark');
});

test('a value a backup cannot carry is named when exporting, and nothing is saved', async () => {
  const cases = [
    ['title', "UPDATE books SET title = ' A title with a space before it'"],
    ['dateStarted', "UPDATE books SET date_started = 'the day before'"],
    ['bookmarks', 'UPDATE bookmarks SET page = -1'],
  ];
  for (const [key, statement] of cases) {
    const { call, send, native, app } = await runtimeHarness();
    native.pickEpub(sampleEpub());
    const { bookId } = await call('import.pick');
    await call('open', { reference: { bookId } });
    await call('bookmark.toggle');
    await call('storage.flush');
    await call('close');
    await app.client.write([{ statement, values: [] }]);
    const reply = await send('app.backup.export');
    assert.equal(reply.ok, false, key);
    assert.equal(reply.error.code, 'invalid-backup', key);
    assert.match(
      reply.error.message,
      new RegExp(`^The backup could not be made: .* has a bad "${key}"\\.$`),
    );
    assert.deepEqual(native.saved, [], key);
  }
});

test('an export over 10,000,000 bytes is refused with its size and writes nothing', async () => {
  const { call, send, native, app } = await runtimeHarness();
  native.pickEpub(sampleEpub());
  const { bookId } = await call('import.pick');
  const marks = Array.from({ length: 10_100 }, (_, n) => ({
    statement: `INSERT INTO bookmarks (book_id, block_id, chapter_id, page, created_at)
                VALUES (?, ?, ?, ?, ?)`,
    values: [bookId, `s0-o${n}`, 'c'.repeat(1000), n, n],
  }));
  await app.client.write(marks);
  const reply = await send('app.backup.export');
  assert.equal(reply.ok, false);
  assert.equal(reply.error.code, 'invalid-backup');
  assert.match(reply.error.message, /^The backup would be 10,\d{3},\d{3} bytes, more than/);
  assert.deepEqual(native.saved, []);
});

// One file twice in a linked folder.
async function copiesProfile(root) {
  const harness = await runtimeHarness();
  const { call, native } = harness;
  const book = sampleEpub({ title: 'Shared Book' });
  mkdirSync(root, { recursive: true });
  writeFileSync(join(root, 'one.epub'), epubBytes(book));
  writeFileSync(join(root, 'two.epub'), epubBytes(book));
  native.folders.choose(root);
  await call('app.folders.pick');
  return harness;
}

// Each copy by the name of its file.
async function copiesByPlace({ call, app }) {
  const rows = await app.client.query('SELECT book_id, source_uri FROM linked_books');
  const place = (id) => rows.find((row) => row.book_id === id)?.source_uri.split('/').at(-1);
  const { items } = await call('app.library', { sort: 'title-asc' });
  return Object.fromEntries(items.map((item) => [place(item.id), item]));
}

test('every copy of one file is in the backup and comes back with its own data', async () => {
  const root = join(temporaryFolder(), 'Copies');
  const a = await copiesProfile(root);
  const copies = await copiesByPlace(a);
  assert.deepEqual(Object.keys(copies).sort(), ['one.epub', 'two.epub']);
  await highlight(a, copies['one.epub'].id, { category: 'Greens', note: 'only in one' });
  await a.call('app.book.read', { bookId: copies['two.epub'].id, read: true });
  await a.call('app.book.edit', {
    bookId: copies['one.epub'].id,
    title: 'Shared Book',
    author: '',
    dateStarted: '2001-02-03',
    dateCompleted: null,
  });
  const before = await copiesByPlace(a);
  const reply = await a.call('app.backup.export');
  assert.equal(reply.message, 'Saved 2 books with 0 bookmarks and 1 highlight.');
  const backup = a.native.saved[0].contents;
  assert.equal(Object.keys(JSON.parse(backup).books).length, 1, 'one file');

  // A fresh profile with the same folder and the same import.
  const b = await copiesProfile(root);
  b.native.pickBackup(backup);
  const restored = await b.call('app.backup.import');
  assert.equal(restored.message, 'Restored 2 books; 0 more come back when their files are imported.');
  const after = await copiesByPlace(b);
  const reading = (books) =>
    Object.fromEntries(
      Object.entries(books).map(([place, item]) => [
        place,
        [item.progress, item.dateStarted, item.dateCompleted, item.annotationCount],
      ]),
    );
  assert.deepEqual(reading(after), reading(before));
  assert.equal(reading(before)['two.epub'][0], 100);
  assert.equal(reading(before)['one.epub'][1], '2001-02-03');
});

test('a backup is measured in the bytes its UTF-8 file takes', () => {
  const cases = [
    ['empty', ''],
    ['plain', 'A plain title'],
    ['two-byte letters', 'Élodie Müller'],
    ['three-byte letters', '東京の本'],
    ['a pair of surrogates', 'read \u{1F4D6} here'],
    ['a lone high surrogate', 'a\uD83Db'],
    ['a lone low surrogate', 'a\uDCD6b'],
    ['a high surrogate at the end', 'end\uD83D'],
    ['surrogates the wrong way round', '\uDCD6\uD83D'],
    ['the edges of each width', '\u007F\u0080\u07FF\u0800\uFFFF'],
  ];
  for (const [name, text] of cases) {
    assert.equal(utf8Bytes(text), new TextEncoder().encode(text).length, name);
  }
});

// A file an earlier export wrote, kept as it was: whatever the export or the merge become, a
// reader's stored backups come back whole.
test('a stored backup imports unchanged into the same books', async () => {
  const stored = readFileSync(new URL('./stored-backup.json', import.meta.url), 'utf8');
  const harness = await runtimeHarness();
  addBooks(harness.native);
  await importAll(harness.call);
  harness.native.pickBackup(stored);
  assert.equal(
    (await harness.call('app.backup.import')).message,
    'Restored 3 books; 0 more come back when their files are imported.',
  );
  const { books, definition } = await readingState(harness);
  const place = (lastBlockId) => ({ lastBlockId, currentChapterId: 'toc-0' });
  const marks = (...pages) =>
    pages.map(([blockId, page]) => ({ blockId, chapterId: 'toc-0', page }));
  assert.deepEqual(
    books.map((book) => ({
      title: book.title,
      author: book.author,
      dateStarted: book.dateStarted,
      dateCompleted: book.dateCompleted,
      progress: book.progress,
      position: book.position,
      bookmarks: book.bookmarks,
      highlights: book.highlights.map(({ id, category, note }) => ({ id, category, note })),
      drawn: book.drawn.length,
    })),
    [
      {
        title: 'First Book',
        author: 'Ann Writer',
        dateStarted: null,
        dateCompleted: null,
        progress: 33.33,
        position: place('s0-o5000'),
        bookmarks: marks(['s0-o4000', 5], ['s0-o5000', 6]),
        highlights: [
          {
            id: '10b6d5d5-bfdd-437c-a75d-d8b15fb2ec5e',
            category: 'Greens',
            note: 'A note with <b>markup</b>\nand two lines.',
          },
        ],
        drawn: 1,
      },
      {
        title: 'plain-notes',
        author: '',
        dateStarted: '2025-06-15',
        dateCompleted: '2025-06-15',
        progress: 100,
        position: place('s0-o3000'),
        bookmarks: marks(['s0-o2000', 3], ['s0-o3000', 4]),
        highlights: [],
        drawn: 0,
      },
      {
        title: 'Second Book, Edited',
        author: 'Someone Else',
        dateStarted: '1999-12-31',
        dateCompleted: null,
        progress: 0,
        position: place('s0-o0'),
        bookmarks: [],
        highlights: [
          {
            id: 'eefb3e3c-a8a0-40f7-9760-38001226086d',
            category: 'Pinks',
            note: 'Kept with the file.',
          },
        ],
        drawn: 1,
      },
    ],
  );
  assert.deepEqual(definition, { definition: LIGHTHOUSE });
});
