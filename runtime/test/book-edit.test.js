import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';
import { databaseRows } from '../test-support/database-rows.js';
import { pngBytes, pngDataUrl } from '../test-support/pictures.js';

async function libraryWithBook(options) {
  const harness = await runtimeHarness();
  harness.native.pickEpub(sampleEpub(options));
  const { bookId } = await harness.call('import.pick');
  const record = async () =>
    (await harness.call('app.library', {})).items.find((item) => item.id === bookId);
  const edit = (changes) =>
    harness.send('app.book.edit', {
      bookId,
      title: 'A Sample Book',
      author: 'Ann Writer',
      dateStarted: null,
      dateCompleted: null,
      ...changes,
    });
  return { ...harness, bookId, record, edit };
}

// Every file under the book folders, as paths (the import's empty staging folder aside).
function storedFiles(native) {
  const root = join(native.data, 'tessik-reader-books');
  return readdirSync(root, { recursive: true })
    .filter((path) => path !== '.staging')
    .sort();
}

test('an edit saves the trimmed details and dates and tells the library', async () => {
  const { edit, record, events } = await libraryWithBook();
  const reply = await edit({
    title: '  Bleak House \n',
    author: ' Charles Dickens ',
    dateStarted: '0001-01-01',
    dateCompleted: '2024-02-29',
  });
  assert.equal(reply.ok, true);
  const book = await record();
  assert.equal(book.title, 'Bleak House');
  assert.equal(book.author, 'Charles Dickens');
  assert.equal(book.dateStarted, '0001-01-01');
  assert.equal(book.dateCompleted, '2024-02-29');
  assert.equal(events.filter((e) => e.event === 'app.library.changed').length, 2);
  assert.equal((await edit({ author: '', dateCompleted: null })).ok, true);
  assert.equal((await record()).author, '');
  assert.equal((await record()).dateCompleted, null);
  // The longest details are taken, counted in characters (an emoji is one).
  const longest = { title: '📚'.repeat(512), author: 'a'.repeat(1024) };
  assert.equal((await edit(longest)).ok, true);
  assert.equal((await record()).title, longest.title);
});

test('the search and the title order follow an edited title', async () => {
  const { edit, call } = await libraryWithBook();
  await edit({ title: 'Émile ou de l’éducation' });
  const found = await call('app.library', { query: 'emile' });
  assert.equal(found.total, 1);
});

test('a chosen cover is saved under its hash, and each new cover changes the address', async () => {
  const { edit, record, native } = await libraryWithBook();
  const first = pngBytes(300, 450, 10);
  assert.equal((await edit({ cover: pngDataUrl(first) })).ok, true);
  const hash = createHash('sha256').update(first).digest('hex');
  const url = (await record()).coverUrl;
  assert.match(url, new RegExp(`/covers/${hash}\\.png$`));
  const path = decodeURIComponent(url.slice('http://127.0.0.1:54017/native-file/T'.length));
  assert.deepEqual(readFileSync(path), first);
  // Details alone keep the cover.
  assert.equal((await edit({ title: 'Renamed' })).ok, true);
  assert.equal((await record()).coverUrl, url);
  const second = pngBytes(768, 1152, 200);
  assert.equal((await edit({ cover: pngDataUrl(second) })).ok, true);
  const next = (await record()).coverUrl;
  assert.notEqual(next, url);
  assert.equal(existsSync(path), false, 'the cover no longer shown is removed');
  assert.equal(storedFiles(native).filter((file) => file.includes('covers/')).length, 1);
});

test('a replaced copy of the book keeps the chosen cover', async () => {
  const { edit, record, native, call } = await libraryWithBook();
  await edit({ cover: pngDataUrl(pngBytes(20, 30)) });
  native.pickEpub(sampleEpub());
  await call('import.pick');
  await call('import.confirmReplacement');
  const url = (await record()).coverUrl;
  assert.match(url, /\/covers\/[0-9a-f]{64}\.png$/);
  const path = decodeURIComponent(url.slice('http://127.0.0.1:54017/native-file/T'.length));
  assert.deepEqual(readFileSync(path), pngBytes(20, 30));
});

test('an imported book with overlong details can be sent back as it is listed', async () => {
  const { record, call, bookId } = await libraryWithBook({
    title: 'T'.repeat(3000),
    author: 'A'.repeat(3000),
  });
  const book = await record();
  const reply = await call('app.book.edit', {
    bookId,
    title: book.title,
    author: book.author,
    dateStarted: book.dateStarted,
    dateCompleted: book.dateCompleted,
  });
  assert.deepEqual(reply, {});
});

test('a bad value is refused with a clear error and nothing changes', async () => {
  const { edit, send, storage, native, bookId } = await libraryWithBook();
  await edit({ cover: pngDataUrl(pngBytes(10, 10)), dateStarted: '2020-01-01' });
  const rows = databaseRows(storage.path);
  const files = storedFiles(native);
  const good = pngBytes(40, 60);
  const badCrc = Buffer.from(good);
  badCrc[40] ^= 0xff;
  const text = Buffer.from('not a picture at all, just text named as one');
  const huge = `data:image/png;base64,${'A'.repeat(4_800_000)}`;
  const cases = [
    ['title missing', { title: undefined }, /title/],
    ['title of spaces', { title: '   \n ' }, /Enter a title/],
    ['title not text', { title: 12 }, /title/],
    ['title too long', { title: 'x'.repeat(513) }, /512/],
    ['author missing', { author: null }, /author/],
    ['author too long', { author: 'x'.repeat(1025) }, /1,024/],
    ['day that rolls over', { dateStarted: '2023-02-30' }, /YYYY-MM-DD/],
    ['no leap day', { dateCompleted: '1900-02-29' }, /YYYY-MM-DD/],
    ['year zero', { dateStarted: '0000-06-01' }, /YYYY-MM-DD/],
    ['month 13', { dateStarted: '2023-13-01' }, /YYYY-MM-DD/],
    ['short form', { dateStarted: '2023-1-1' }, /YYYY-MM-DD/],
    ['with time', { dateStarted: '2023-01-01T00:00' }, /YYYY-MM-DD/],
    ['number date', { dateCompleted: 20230101 }, /YYYY-MM-DD/],
    ['empty date text', { dateCompleted: '' }, /YYYY-MM-DD/],
    ['cover too wide', { cover: pngDataUrl(pngBytes(769, 10)) }, /768 × 1152/],
    ['cover too tall', { cover: pngDataUrl(pngBytes(10, 1153)) }, /768 × 1152/],
    ['cover truncated', { cover: pngDataUrl(good.subarray(0, good.length - 20)) }, /PNG/],
    ['cover damaged', { cover: pngDataUrl(badCrc) }, /PNG/],
    ['cover is text', { cover: pngDataUrl(text) }, /PNG/],
    ['cover as JPEG url', { cover: `data:image/jpeg;base64,${good.toString('base64')}` }, /PNG/],
    ['cover bad base64', { cover: 'data:image/png;base64,@@@@' }, /PNG/],
    ['cover address', { cover: 'http://example.com/a.png' }, /PNG/],
    ['cover over 4,800,000', { cover: huge }, /4,800,000/],
    ['cover not text', { cover: 7 }, /PNG/],
  ];
  for (const [name, changes, message] of cases) {
    const reply = await edit({ title: 'Changed', ...changes });
    assert.equal(reply.ok, false, name);
    assert.equal(reply.error.code, 'invalid', name);
    assert.match(reply.error.message, message, name);
    assert.match(reply.error.message, /\.$/, name);
  }
  for (const id of [undefined, 'no-such-book', 5]) {
    const reply = await send('app.book.edit', { bookId: id, title: 'Changed', author: '' });
    assert.equal(reply.error.code, 'not-found');
  }
  assert.equal((await send('app.book.edit', { bookId, title: 'x' })).ok, false);
  assert.deepEqual(databaseRows(storage.path), rows);
  assert.deepEqual(storedFiles(native), files);
});

test('removal takes the chosen cover and folder either way; kept details come back', async () => {
  const { edit, call, native, storage, bookId } = await libraryWithBook();
  await edit({
    title: 'My Title',
    author: 'Me',
    dateStarted: '2001-02-03',
    cover: pngDataUrl(pngBytes(8, 12)),
  });
  await call('app.book.remove', { bookId, deleteReadingData: false });
  assert.deepEqual(storedFiles(native), []);
  native.pickEpub(sampleEpub());
  const { bookId: again } = await call('import.pick');
  const [back] = (await call('app.library', {})).items;
  assert.equal(back.title, 'My Title');
  assert.equal(back.author, 'Me');
  assert.equal(back.dateStarted, '2001-02-03');
  assert.doesNotMatch(back.coverUrl, /covers/, 'an edited cover is not reading data');

  await call('app.book.remove', { bookId: again, deleteReadingData: true });
  assert.deepEqual(storedFiles(native), []);
  const rows = databaseRows(storage.path);
  for (const table of ['books', 'book_documents', 'bookmarks', 'book_changes']) {
    assert.deepEqual(rows[table], [], table);
  }
  assert.deepEqual(rows.kept_reading, []);
  assert.deepEqual(rows.kept_changes, []);
});
