import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';
import { sortKey } from '../reader/src/db/books-repository.js';

test('an imported EPUB is kept in reader storage and listed with its metadata and cover', async () => {
  const { call, native, events } = await runtimeHarness();
  native.pickEpub(sampleEpub({ title: 'Émile', author: 'Jean-Jacques Rousseau' }));
  const reply = await call('import.pick');
  assert.equal(reply.status, 'imported');
  assert.equal(reply.title, 'Émile');
  assert.deepEqual(native.stages(), []);
  assert.equal(native.bookFolders().length, 1);
  assert.ok(events.some((event) => event.event === 'app.library.changed'));
  const page = await call('app.library', {
    offset: 0,
    query: 'emile',
    sort: 'most-recent',
    readingStatus: 'all',
    withAudio: false,
  });
  assert.equal(page.total, 1);
  assert.equal(page.libraryTotal, 1);
  assert.equal(page.nextOffset, undefined);
  const [book] = page.items;
  assert.equal(book.title, 'Émile');
  assert.equal(book.author, 'Jean-Jacques Rousseau');
  assert.match(book.coverUrl, /^http:\/\/127\.0\.0\.1:54017\/native-file\/T\/.+\/thumbnail\.jpg$/);
  assert.deepEqual(page.capabilities, {
    import: true,
    refreshFolders: false,
    linkedFolders: true,
  });
});

test('a cancelled pick changes nothing', async () => {
  const { call } = await runtimeHarness();
  assert.deepEqual(await call('import.pick'), { status: 'cancelled' });
  assert.equal((await call('app.library', {})).libraryTotal, 0);
});

test('the same book again asks for a decision, then replaces or is discarded', async () => {
  const { call, native } = await runtimeHarness();
  const files = sampleEpub();
  native.pickEpub(files);
  const first = await call('import.pick');
  native.pickEpub(files);
  const again = await call('import.pick');
  assert.equal(again.status, 'replacement-required');
  assert.equal(again.title, 'A Sample Book');
  assert.equal(native.stages().length, 1);
  await call('import.cancelReplacement');
  assert.deepEqual(native.stages(), []);

  native.pickEpub(files);
  await call('import.pick');
  const replaced = await call('import.confirmReplacement');
  assert.equal(replaced.status, 'imported');
  assert.equal(replaced.bookId, first.bookId);
  assert.equal(native.bookFolders().length, 1);
  assert.equal((await call('app.library', {})).libraryTotal, 1);
});

test('a malformed book gives a clear error and leaves the library and storage as they were', async () => {
  const { send, call, native } = await runtimeHarness();
  const cases = [
    ['missing spine', sampleEpub({ spine: false }), /spine is empty/],
    [
      'broken package',
      { ...sampleEpub(), 'OEBPS/content.opf': '<package><manifest>' },
      /could not be read/,
    ],
  ];
  for (const [name, files, message] of cases) {
    native.pickEpub(files);
    const reply = await send('import.pick');
    assert.equal(reply.ok, false, name);
    assert.match(reply.error.message, message, name);
  }
  // A failure after the book was moved into storage removes it again.
  native.failures.set('NativeEpubImport.pickAndPrepare', 'Book exceeds its source size limit');
  const refused = await send('import.pick');
  assert.deepEqual(refused.error, {
    code: 'import',
    message: 'Book exceeds its source size limit.',
  });
  native.failures.clear();
  assert.deepEqual(native.stages(), []);
  assert.deepEqual(native.bookFolders(), []);
  assert.equal((await call('app.library', {})).libraryTotal, 0);
});

test('a failure while recording the book removes the files it had moved', async () => {
  const { send, native, app, call } = await runtimeHarness();
  await app.client.run(`CREATE TRIGGER refuse BEFORE INSERT ON books
    BEGIN SELECT RAISE(ABORT, 'disk full'); END`);
  native.pickEpub(sampleEpub());
  const reply = await send('import.pick');
  assert.equal(reply.error.code, 'storage');
  assert.deepEqual(native.bookFolders(), []);
  assert.deepEqual(native.stages(), []);
  assert.equal((await call('app.library', {})).libraryTotal, 0);
});

test('library pages of 60 follow search, sort and reading-status filters', async () => {
  const { app, call, send } = await runtimeHarness();
  const titles = Array.from({ length: 130 }, (_, n) => `Book ${String(n).padStart(3, '0')}`);
  for (const [n, title] of titles.entries()) {
    await app.books.save(
      {
        id: `id-${n}`,
        title,
        author: n % 2 ? 'Odd Author' : 'Even Author',
        title_key: sortKey(title),
        author_key: n % 2 ? 'odd author' : 'even author',
        format: 'txt',
        source_hash: `h${n}`,
        folder: `f/${n}`,
        folder_path: `/data/f/${n}`,
        source_file: 'source.txt',
        added_at: n,
        recent_at: n,
        progress: n < 10 ? 100 : 0,
        has_audio: n === 5 ? 1 : 0,
      },
      [],
    );
  }
  const page = (args) =>
    call('app.library', {
      offset: 0,
      query: '',
      sort: 'most-recent',
      readingStatus: 'all',
      withAudio: false,
      ...args,
    });
  const first = await page({});
  assert.equal(first.items.length, 60);
  assert.equal(first.nextOffset, 60);
  assert.equal(first.items[0].title, 'Book 129');
  const last = await page({ offset: 120 });
  assert.equal(last.items.length, 10);
  assert.equal(last.nextOffset, undefined);
  assert.equal((await page({ offset: 200 })).items.length, 0);
  assert.equal((await page({ sort: 'title-asc' })).items[0].title, 'Book 000');
  assert.equal((await page({ sort: 'title-desc' })).items[0].title, 'Book 129');
  assert.equal((await page({ sort: 'author-asc' })).items[0].author, 'Even Author');
  assert.equal((await page({ query: 'book 12' })).total, 10);
  assert.equal((await page({ query: '100%' })).total, 0);
  assert.equal((await page({ query: 'odd' })).total, 65);
  const read = await page({ readingStatus: 'read' });
  assert.equal(read.total, 10);
  assert.equal(read.libraryTotal, 130);
  assert.equal((await page({ readingStatus: 'unread' })).total, 120);
  assert.deepEqual(
    (await page({ withAudio: true })).items.map((item) => item.id),
    ['id-5'],
  );
  for (const bad of [
    { offset: -1 },
    { sort: 'random' },
    { readingStatus: 'some' },
    { offset: 1.5 },
  ]) {
    assert.equal((await send('app.library', { offset: 0, ...bad })).error.code, 'invalid');
  }
});

test('a removed book keeps its reading data for the same file, unless it is deleted too', async () => {
  const { call, native } = await runtimeHarness();
  const files = sampleEpub({ paragraphs: 30 });
  native.pickEpub(files);
  const first = await call('import.pick');
  await call('app.book.read', { bookId: first.bookId, read: true });
  await call('open', { reference: { bookId: first.bookId } });
  for (let step = 0; step < 3; step += 1) await call('navigation.page', { direction: 'next' });
  await call('bookmark.toggle');
  const place = await call('state.get');
  await call('storage.flush');

  // Removed while open: the book closes, its record and files go, its reading data stays.
  await call('app.book.remove', { bookId: first.bookId, deleteReadingData: false });
  assert.equal((await call('app.library', {})).libraryTotal, 0);
  assert.deepEqual(native.bookFolders(), []);
  assert.equal((await call('state.get')).book, undefined);

  native.pickEpub(files);
  const again = await call('import.pick');
  const [record] = (await call('app.library', {})).items;
  assert.equal(record.progress, 100);
  assert.match(record.dateCompleted, /^\d{4}-\d{2}-\d{2}$/);
  const reopened = await call('open', { reference: { bookId: again.bookId } });
  assert.deepEqual(reopened.position, place.position);
  assert.deepEqual(reopened.bookmarks, place.bookmarks);
  await call('close');

  await call('app.book.remove', { bookId: again.bookId, deleteReadingData: true });
  native.pickEpub(files);
  const fresh = await call('import.pick');
  const [clean] = (await call('app.library', {})).items;
  assert.equal(clean.progress, 0);
  assert.equal(clean.dateCompleted, null);
  assert.deepEqual((await call('open', { reference: { bookId: fresh.bookId } })).bookmarks, []);
});
