import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync, renameSync, rmSync, symlinkSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { highlight, runtimeHarness } from '../test-support/runtime.js';
import { temporaryFolder } from '../test-support/storage.js';
import { sampleEpub } from '../test-support/books.js';
import { epubBytes } from '../test-support/native-host.js';

const ALL = { offset: 0, query: '', sort: 'title-asc', readingStatus: 'all', withAudio: false };

function put(path, text) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, text);
}

// A shelf of books in nested folders, each file with bytes of its own, with what a real
// folder holds besides: a link back up, a FIFO named like a book, a hidden folder.
function shelf() {
  const root = join(temporaryFolder(), 'Shelf');
  put(join(root, 'alpha.epub'), 'alpha bytes');
  put(join(root, 'novels', 'beta.pdf'), 'beta bytes');
  put(join(root, 'novels', 'old', 'gamma.txt'), 'gamma bytes');
  put(join(root, 'notes.md'), '# notes');
  put(join(root, '.git', 'hidden.epub'), 'hidden');
  symlinkSync(root, join(root, 'novels', 'loop'));
  execFileSync('mkfifo', [join(root, 'x.epub')]);
  return root;
}

async function linked(root) {
  const harness = await runtimeHarness();
  harness.native.folders.metadata.set('alpha.epub', { title: 'Alpha', author: 'Ann', cover: true });
  harness.native.folders.choose(root);
  const reply = await harness.call('app.folders.pick');
  return { ...harness, reply };
}

async function titles(call) {
  const page = await call('app.library', ALL);
  return page.items.map((item) => `${item.title}${item.linked.missing ? ' (missing)' : ''}`);
}

test('refreshing an unchanged folder writes and tells nothing; a change is read', async () => {
  const root = shelf();
  const { call, storage, events, native } = await linked(root);
  // A book gone from the folder stays missing, which is no change at the next refresh.
  rmSync(join(root, 'notes.md'));
  await call('app.folders.refresh');
  assert.deepEqual(await titles(call), ['Alpha', 'beta', 'gamma', 'notes (missing)']);
  const catalog = JSON.stringify(native.folders.catalog());
  const before = { writes: storage.host.log.length, events: events.length };
  await call('app.folders.refresh');
  const during = storage.host.log.slice(before.writes);
  assert.deepEqual(during.filter((op) => op !== 'query'), []);
  assert.deepEqual(events.slice(before.events), []);
  assert.equal(JSON.stringify(native.folders.catalog()), catalog);

  writeFileSync(join(root, 'novels', 'beta.pdf'), 'beta bytes, longer now');
  await call('app.folders.refresh');
  assert.ok(storage.host.log.slice(before.writes).includes('batch'));
  assert.ok(events.slice(before.events).some((event) => event.event === 'app.library.changed'));
});

// An unchanged folder is compared with what the library holds in the same few reads however
// many batches its scan takes; linking more books than one statement may name keeps them all.
test('a large unchanged folder is read as a small one; a large link keeps every book', async () => {
  const root = shelf();
  const { call, storage, native } = await linked(root);
  const readsOfRefresh = async () => {
    const from = storage.host.log.length;
    await call('app.folders.refresh');
    const during = storage.host.log.slice(from);
    assert.deepEqual(during.filter((op) => op !== 'query'), []);
    return during.length;
  };
  const small = await readsOfRefresh();
  const more = 1100;
  for (let i = 0; i < more; i += 1) {
    put(join(root, 'many', String(i % 7), `note-${i}.txt`), `note ${i}`);
  }
  await call('app.folders.refresh');
  const { total } = await call('app.library', ALL);
  assert.equal(total, 4 + more);
  assert.equal(native.folders.catalog().books.length, 4 + more);
  assert.equal(await readsOfRefresh(), small);
});

// The covers are looked for after the start; the folder requests answer once they were.
test('a start writes only the linked covers that moved, and tells the library then', async () => {
  const root = shelf();
  const first = await linked(root);
  const { storage, native, call } = first;
  const alpha = (await call('app.library', ALL)).items[0];
  let running = first;
  const restart = async () => {
    await running.quit();
    const harness = await runtimeHarness({ path: storage.path, native });
    running = harness;
    await harness.call('app.folders.get');
    const told = harness.events.some((event) => event.event === 'app.library.changed');
    const writes = harness.storage.host.log.filter((op) => op === 'batch').length;
    return { ...harness, writes, told };
  };
  const unchanged = await restart();
  assert.equal(unchanged.writes, 0);
  assert.equal(unchanged.told, false);
  assert.equal((await unchanged.call('app.library', ALL)).items[0].coverUrl, alpha.coverUrl);

  // The executable keeps the covers elsewhere now: the moved one is written.
  const catalog = native.folders.catalog();
  const moved = catalog.books.find((book) => typeof book.thumbnailUri === 'string');
  moved.thumbnailUri = moved.thumbnailUri.replace('/covers/', '/covers/moved-');
  writeFileSync(join(native.folders.library, 'catalog.json'), JSON.stringify(catalog));
  const after = await restart();
  assert.equal(after.writes, 1);
  assert.equal(after.told, true);
  assert.match((await after.call('app.library', ALL)).items[0].coverUrl, /\/covers\/moved-/);

  // A pull right after the start scans while the catalog is still being read; the cover the
  // check then finds moved is written, and the library told, once it is read.
  let release;
  native.folders.catalogHeld = new Promise((resolve) => {
    release = resolve;
  });
  moved.thumbnailUri = moved.thumbnailUri.replace('/covers/moved-', '/covers/again-');
  writeFileSync(join(native.folders.library, 'catalog.json'), JSON.stringify(catalog));
  const pulled = await runtimeHarness({ path: storage.path, native });
  await pulled.call('app.folders.refresh');
  assert.ok(pulled.native.requests.includes('NativeBookFolders.loadCatalog'));
  assert.equal(pulled.events.some((event) => event.event === 'app.library.changed'), false);
  release();
  native.folders.catalogHeld = null;
  await pulled.call('app.folders.get');
  assert.ok(pulled.events.some((event) => event.event === 'app.library.changed'));
  assert.match((await pulled.call('app.library', ALL)).items[0].coverUrl, /\/covers\/again-/);
});

test('a chosen folder brings its books in as the scan runs, with titles and covers', async () => {
  const root = shelf();
  const { call, reply, events, native } = await linked(root);
  assert.equal(reply.cancelled, false);
  assert.deepEqual(reply.folders.map((folder) => folder.name), ['Shelf']);
  assert.deepEqual(await titles(call), ['Alpha', 'beta', 'gamma', 'notes']);
  const page = await call('app.library', ALL);
  assert.deepEqual(page.capabilities, { import: true, refreshFolders: true, linkedFolders: true });
  const alpha = page.items[0];
  assert.equal(alpha.author, 'Ann');
  assert.match(alpha.coverUrl, /\/tessik-reader-linked-library\/covers\/linked-[0-9a-f]{64}-/);
  assert.ok(events.some((event) => event.event === 'app.library.changed'));
  assert.ok(
    events.some((e) => e.event === 'app.content.changed' && e.value.catalogChanged === true),
  );
  const catalog = native.folders.catalog();
  assert.equal(catalog.books.length, 4);
  assert.ok(catalog.books.every((book) => book.sourceUri.startsWith('file:///')));
  assert.equal(native.folders.scans.size, 0, 'every scan is ended');

  // Nothing changed on disk: nothing is read again and nothing is added.
  const hashed = native.requests.filter((r) => r === 'NativeBookFolders.hashBookFile').length;
  await call('app.folders.refresh');
  assert.equal(
    native.requests.filter((r) => r === 'NativeBookFolders.hashBookFile').length,
    hashed,
  );
  assert.deepEqual(await titles(call), ['Alpha', 'beta', 'gamma', 'notes']);
});

test('a refresh adds, marks missing, and keeps moved and renamed books', async () => {
  const root = shelf();
  const { call } = await linked(root);
  const before = (await call('app.library', ALL)).items;
  const byTitle = (items, title) => items.find((item) => item.title === title);
  for (const title of ['beta', 'gamma']) {
    await call('app.book.read', { bookId: byTitle(before, title).id, read: true });
  }
  put(join(root, 'new-one.txt'), 'one');
  put(join(root, 'deep', 'new-two.txt'), 'two');
  put(join(root, 'new-three.md'), 'three');
  rmSync(join(root, 'alpha.epub'));
  rmSync(join(root, 'notes.md'));
  renameSync(join(root, 'novels', 'beta.pdf'), join(root, 'novels', 'renamed.pdf'));
  mkdirSync(join(root, 'novels', 'old', 'sub'));
  const old = join(root, 'novels', 'old');
  renameSync(join(old, 'gamma.txt'), join(old, 'sub', 'gamma.txt'));
  await call('app.folders.refresh');

  const after = (await call('app.library', ALL)).items;
  assert.deepEqual(await titles(call), [
    'Alpha (missing)', 'beta', 'gamma', 'new-one', 'new-three', 'new-two', 'notes (missing)',
  ]);
  for (const title of ['beta', 'gamma']) {
    assert.equal(byTitle(after, title).id, byTitle(before, title).id, `${title} keeps its record`);
    assert.equal(byTitle(after, title).progress, 100, `${title} keeps its reading`);
  }
});

test('a scan failing midway reports its error and marks nothing missing', async () => {
  const root = shelf();
  const { call, send, native } = await linked(root);
  for (let i = 0; i < 30; i += 1) put(join(root, 'many', `book-${i}.txt`), `book ${i}`);
  rmSync(join(root, 'notes.md'));
  native.folders.failScanAfter = 1;
  const reply = await send('app.folders.refresh');
  assert.equal(reply.ok, false);
  assert.equal(
    reply.error.message,
    'The folder scan was interrupted. Existing books have been kept.',
  );
  assert.ok(!(await titles(call)).some((title) => title.endsWith('(missing)')));
  assert.equal(native.folders.scans.size, 0, 'the failed scan is ended too');
});

test('a folder renamed away is missing until chosen again at its new place', async () => {
  // Chosen again after a refresh marked its books missing, or at once with nothing marked yet.
  for (const refreshedFirst of [true, false]) {
    const root = shelf();
    const { call, native } = await linked(root);
    const ids = (await call('app.library', ALL)).items.map((item) => item.id).sort();
    renameSync(root, `${root}-moved`);
    if (refreshedFirst) {
      await call('app.folders.refresh');
      assert.ok((await titles(call)).every((title) => title.endsWith('(missing)')));
    }
    assert.deepEqual((await call('app.folders.get')).folders.map((f) => f.available), [false]);

    native.folders.choose(`${root}-moved`);
    const reply = await call('app.folders.pick');
    assert.deepEqual(reply.folders.map((f) => f.available), [false, true]);
    const items = (await call('app.library', ALL)).items;
    const shown = items.map((item) => item.id).sort();
    assert.deepEqual(shown, ids, `no duplicates (${refreshedFirst})`);
    assert.ok(items.every((item) => !item.linked.missing));
  }
});

test('removing a folder keeps or deletes its reading data for a later link', async () => {
  for (const deleteReadingData of [false, true]) {
    const root = shelf();
    const { call, native, app } = await linked(root);
    const [folder] = (await call('app.folders.get')).folders;
    const beta = (await call('app.library', ALL)).items.find((item) => item.title === 'beta');
    await call('app.book.read', { bookId: beta.id, read: true });
    await app.client.write([
      {
        statement: `INSERT INTO bookmarks (book_id, block_id, chapter_id, page, created_at)
                    VALUES (?, 's0-o7', 'c1', 3, 5)`,
        values: [beta.id],
      },
    ]);
    await call('app.folders.remove', { id: folder.id, deleteReadingData });
    assert.equal((await call('app.library', ALL)).libraryTotal, 0);
    assert.deepEqual(native.folders.catalog().books, []);
    assert.deepEqual(native.folders.list(), []);

    native.folders.choose(root);
    await call('app.folders.pick');
    const again = (await call('app.library', ALL)).items.find((item) => item.title === 'beta');
    assert.equal(again.progress, deleteReadingData ? 0 : 100, `deleting: ${deleteReadingData}`);
    const marks = await app.client.query(
      'SELECT block_id, chapter_id, page FROM bookmarks WHERE book_id = ?',
      [again.id],
    );
    assert.deepEqual(
      marks.map((mark) => ({ ...mark })),
      deleteReadingData ? [] : [{ block_id: 's0-o7', chapter_id: 'c1', page: 3 }],
      `bookmarks, deleting: ${deleteReadingData}`,
    );
  }
});

test('malformed folder requests are refused', async () => {
  const { send } = await runtimeHarness();
  for (const args of [{}, { id: 3, deleteReadingData: true }, { id: 'A' }]) {
    const reply = await send('app.folders.remove', args);
    assert.equal(reply.ok, false);
    assert.equal(reply.error.code, 'invalid');
  }
});

test('a linked text book opens where it lies, and not once its file is gone', async () => {
  const root = shelf();
  const { call, send } = await linked(root);
  const gamma = (await call('app.library', ALL)).items.find((item) => item.title === 'gamma');
  const state = await call('open', { reference: { bookId: gamma.id } });
  assert.equal(state.book.format, 'txt');
  await call('close');
  rmSync(join(root, 'novels', 'old', 'gamma.txt'));
  const reply = await send('open', { reference: { bookId: gamma.id } });
  assert.equal(reply.ok, false);
  assert.equal(
    reply.error.message,
    'The linked book could not be read. Refresh its folder to try again.',
  );
});

test('a linked EPUB is prepared at its first open from the content the scan saw', async () => {
  const root = join(temporaryFolder(), 'Novels');
  const book = sampleEpub({ title: 'Linked Story' });
  put(join(root, 'story.epub'), epubBytes(book));
  const { call, send, native } = await linked(root);
  const [story] = (await call('app.library', ALL)).items;
  const state = await call('open', { reference: { bookId: story.id } });
  assert.equal(state.book.format, 'epub');
  assert.ok(state.book.pageCount >= 3);
  assert.equal(native.stages().length, 0, 'the stage became the book folder');
  const kept = join(native.data, 'tessik-reader-books', story.id);
  assert.ok(existsSync(join(kept, 'text')), 'the text is kept as for an import');
  assert.ok(existsSync(join(kept, 'assets', 'OEBPS', 'images', 'cover.png')), 'media too');
  assert.ok(!existsSync(join(kept, 'source.epub')), 'the book file itself is not kept');
  await call('close');

  // Opened again, the kept text is read: nothing is prepared twice.
  const prepared = () =>
    native.requests.filter((r) => r === 'NativeEpubImport.prepareLinkedImport').length;
  assert.equal(prepared(), 1);
  await call('open', { reference: { bookId: story.id } });
  await call('close');
  assert.equal(prepared(), 1);

  // The file rewritten since the scan, then refreshed: the new content is prepared again.
  put(join(root, 'story.epub'), epubBytes(sampleEpub({ title: 'Linked Story', chapters: 5 })));
  await call('app.folders.refresh');
  const reopened = await call('open', { reference: { bookId: story.id } });
  assert.equal(prepared(), 2);
  assert.ok(reopened.book.pageCount > state.book.pageCount);
  assert.equal(native.stages().length, 0);
  await call('close');

  // A second linked EPUB rewritten before its first open: refused until its folder is
  // refreshed, and nothing is left behind.
  put(join(root, 'other.epub'), epubBytes(sampleEpub({ title: 'Other Story' })));
  await call('app.folders.refresh');
  const other = (await call('app.library', ALL)).items.find((i) => i.title === 'other');
  put(join(root, 'other.epub'), epubBytes(sampleEpub({ title: 'Other Story', chapters: 2 })));
  const refused = await send('open', { reference: { bookId: other.id } });
  assert.equal(refused.ok, false);
  assert.equal(
    refused.error.message,
    'Book changed during preparation. Refresh its folder to read it again.',
  );
  assert.equal(native.stages().length, 0);
  assert.ok(!existsSync(join(native.data, 'tessik-reader-books', other.id)));
  await call('app.folders.refresh');
  const opened = await call('open', { reference: { bookId: other.id } });
  assert.equal(opened.book.id, other.id);
});

test('a linked book is removed on its own only once its file is gone, and stays removed', async () => {
  const root = shelf();
  const { call, send, native } = await linked(root);
  const byTitle = async (title) =>
    (await call('app.library', ALL)).items.find((item) => item.title === title);
  const guidance =
    'This book was added through a folder. Remove its file from that folder first, then ' +
    'refresh the library.';
  const notes = await byTitle('notes');
  // Shown up front, in place of the removal choices.
  assert.equal(notes.linked.removalGuidance, guidance);
  const refused = await send('app.book.remove', { bookId: notes.id, deleteReadingData: false });
  assert.equal(refused.ok, false);
  assert.equal(refused.error.message, guidance);
  assert.ok(await byTitle('notes'), 'the refused book stays');

  rmSync(join(root, 'notes.md'));
  await call('app.folders.refresh');
  assert.equal((await byTitle('notes')).linked.missing, true);
  assert.equal((await byTitle('notes')).linked.removalGuidance, '');
  await call('app.book.remove', { bookId: notes.id, deleteReadingData: false });
  const listed = () => native.folders.catalog().books.map((book) => book.id);
  assert.ok(!listed().includes(notes.id), 'the catalog no longer lists its file');
  await call('app.folders.refresh');
  assert.deepEqual(await titles(call), ['Alpha', 'beta', 'gamma']);
  assert.equal(listed().length, 3);
});

// Two linked folders, each chosen through the panel.
async function twoFolders() {
  const first = join(temporaryFolder(), 'First');
  const second = join(temporaryFolder(), 'Second');
  mkdirSync(first, { recursive: true });
  mkdirSync(second, { recursive: true });
  const harness = await runtimeHarness();
  for (const root of [first, second]) {
    harness.native.folders.choose(root);
    await harness.call('app.folders.pick');
  }
  return { ...harness, first, second };
}

test('choosing a linked folder again scans that folder, whichever was linked last', async () => {
  // Linked empty first, then a folder of books: the books show at once.
  const { call, native, first, second } = await twoFolders();
  put(join(second, 'in-second.txt'), 'second');
  native.folders.choose(second);
  await call('app.folders.pick');
  assert.deepEqual(await titles(call), ['in-second']);

  // The first chosen again, after the second: its new book shows.
  put(join(first, 'in-first.txt'), 'first');
  native.folders.choose(first);
  const reply = await call('app.folders.pick');
  assert.deepEqual(reply.folders.map((folder) => folder.name), ['First', 'Second']);
  assert.deepEqual(await titles(call), ['in-first', 'in-second']);
});

test('a book moved between linked folders keeps its reading data, either way', async () => {
  const harness = await twoFolders();
  const { call, first, second } = harness;
  put(join(second, 'story.epub'), epubBytes(sampleEpub({ title: 'Moving Story' })));
  await call('app.folders.refresh');
  const [story] = (await call('app.library', ALL)).items;
  await highlight(harness, story.id, { category: 'Greens', note: 'travels' });
  await call('app.book.read', { bookId: story.id, read: true });

  // Into the folder scanned first, then back into the one scanned last.
  for (const [from, to] of [
    [second, first],
    [first, second],
  ]) {
    renameSync(join(from, 'story.epub'), join(to, 'story.epub'));
    await call('app.folders.refresh');
    const items = (await call('app.library', ALL)).items;
    assert.deepEqual(
      items.map((item) => [item.id, item.progress, item.annotationCount, item.linked.missing]),
      [[story.id, 100, 1, false]],
      `moved into ${to}`,
    );
  }
});

test('a rename after a removal that kept reading data leaves that data kept', async () => {
  const root = join(temporaryFolder(), 'Copies');
  const bytes = epubBytes(sampleEpub({ title: 'Twice' }));
  put(join(root, 'one.epub'), bytes);
  put(join(root, 'two.epub'), bytes);
  const harness = await linked(root);
  const { call } = harness;
  const byFile = async () => {
    const items = (await call('app.library', ALL)).items;
    const rows = await harness.app.client.query(
      'SELECT book_id, source_uri FROM linked_books',
    );
    const fileOf = (id) => rows.find((row) => row.book_id === id)?.source_uri.split('/').at(-1);
    return new Map(items.map((item) => [fileOf(item.id), item]));
  };
  const one = (await byFile()).get('one.epub');
  await highlight(harness, one.id, { category: 'Pinks', note: 'kept' });
  await call('app.book.read', { bookId: one.id, read: true });
  rmSync(join(root, 'one.epub'));
  await call('app.folders.refresh');
  await call('app.book.remove', { bookId: one.id, deleteReadingData: false });

  // The other copy renamed: it keeps its own record, and the kept data stays kept.
  const two = (await byFile()).get('two.epub');
  renameSync(join(root, 'two.epub'), join(root, 'three.epub'));
  await call('app.folders.refresh');
  const renamed = (await byFile()).get('three.epub');
  assert.deepEqual([renamed.id, renamed.progress, renamed.annotationCount], [two.id, 0, 0]);

  // The content linked again at a new place takes the kept data back.
  put(join(root, 'four.epub'), bytes);
  await call('app.folders.refresh');
  const again = (await byFile()).get('four.epub');
  assert.deepEqual([again.progress, again.annotationCount], [100, 1]);
});

test('a rewritten linked file brings its new title, author and page count', async () => {
  const root = join(temporaryFolder(), 'Rewrites');
  put(join(root, 'story.epub'), epubBytes(sampleEpub({ title: 'Draft' })));
  const harness = await runtimeHarness();
  const { call, native } = harness;
  native.folders.metadata.set('story.epub', { title: 'Draft', author: 'Ann', pageCount: 3 });
  native.folders.choose(root);
  await call('app.folders.pick');
  const [before] = (await call('app.library', ALL)).items;
  await call('app.book.read', { bookId: before.id, read: true });

  native.folders.metadata.set('story.epub', { title: 'Final', author: 'Bea', pageCount: 2 });
  put(join(root, 'story.epub'), epubBytes(sampleEpub({ title: 'Final', chapters: 5 })));
  await call('app.folders.refresh');
  const [after] = (await call('app.library', ALL)).items;
  assert.deepEqual(
    [after.id, after.title, after.author, after.pageCount, after.progress],
    [before.id, 'Final', 'Bea', 2, 100],
  );
});

test('a subfolder that cannot be read is passed by and named; the rest scans', async () => {
  const root = shelf();
  put(join(root, 'lost+found', 'kept.txt'), 'kept bytes');
  const { call, native } = await linked(root);
  native.folders.closed.add(join(root, 'lost+found'));
  native.folders.closed.add(join(root, 'novels', 'old'));
  put(join(root, 'fresh.txt'), 'fresh');
  rmSync(join(root, 'notes.md'));
  await call('app.folders.refresh');
  assert.deepEqual(await titles(call), [
    'Alpha', 'beta', 'fresh', 'gamma', 'kept', 'notes (missing)',
  ]);
  const [folder] = (await call('app.folders.get')).folders;
  assert.equal(folder.notice, '2 folders could not be read: lost+found, novels/old');

  native.folders.closed.delete(join(root, 'novels', 'old'));
  await call('app.folders.refresh');
  assert.equal(
    (await call('app.folders.get')).folders[0].notice,
    '1 folder could not be read: lost+found',
  );
  native.folders.closed.clear();
  await call('app.folders.refresh');
  assert.equal((await call('app.folders.get')).folders[0].notice, '');
});

// Names written on a system that used Latin-1: the folder's own name and its books' names hold
// bytes that are no UTF-8. Two books whose names differ only in those bytes are two books, each
// opened from its own file, and a refresh finds both again; their shown names carry U+FFFD.
test('names that are no UTF-8 are books of their own, each read from its own file', async () => {
  const latin = (text) => Buffer.from(text, 'latin1');
  const root = Buffer.concat([Buffer.from(temporaryFolder()), latin('/\xc9tag\xe8re')]);
  const at = (name) => Buffer.concat([root, latin(`/${name}`)]);
  mkdirSync(root);
  writeFileSync(at('caf\xe9.txt'), 'Words of the acute book.');
  writeFileSync(at('caf\xe8.txt'), 'Words of the grave book.');
  const harness = await runtimeHarness();
  const { call, native, view } = harness;
  native.folders.choose(root);
  const reply = await call('app.folders.pick');
  assert.deepEqual(reply.folders.map((folder) => folder.name), ['\uFFFDtag\uFFFDre']);
  assert.deepEqual(await titles(call), ['caf\uFFFD', 'caf\uFFFD']);
  const books = (await call('app.library', ALL)).items;
  assert.notEqual(books[0].id, books[1].id);
  const words = [];
  for (const book of books) {
    await call('open', { reference: { bookId: book.id } });
    words.push(/Words of the (\w+) book/.exec(view.contents.at(-1).text)[1]);
    await call('close');
  }
  assert.deepEqual(words.sort(), ['acute', 'grave']);
  // The catalog, by which the executable serves linked files, names each by its bytes.
  const uris = native.folders.catalog().books.map((book) => book.sourceUri);
  assert.deepEqual(uris.map((uri) => uri.replace(/.*\/%C9tag%E8re\//, '')).sort(), [
    'caf%E8.txt',
    'caf%E9.txt',
  ]);
  await call('app.folders.refresh');
  assert.deepEqual(await titles(call), ['caf\uFFFD', 'caf\uFFFD']);
  for (const name of ['caf\xe9.txt', 'caf\xe8.txt']) rmSync(at(name));
  rmSync(root, { recursive: true });
});
