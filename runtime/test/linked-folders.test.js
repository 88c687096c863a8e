import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, renameSync, rmSync, symlinkSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { runtimeHarness } from '../test-support/runtime.js';
import { temporaryFolder } from '../test-support/storage.js';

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
  const root = shelf();
  const { call, native } = await linked(root);
  const ids = (await call('app.library', ALL)).items.map((item) => item.id).sort();
  renameSync(root, `${root}-moved`);
  await call('app.folders.refresh');
  assert.deepEqual((await call('app.folders.get')).folders.map((f) => f.available), [false]);
  assert.ok((await titles(call)).every((title) => title.endsWith('(missing)')));

  native.folders.choose(`${root}-moved`);
  const reply = await call('app.folders.pick');
  assert.deepEqual(reply.folders.map((f) => f.available), [false, true]);
  const items = (await call('app.library', ALL)).items;
  assert.deepEqual(items.map((item) => item.id).sort(), ids, 'the same books, no duplicates');
  assert.ok(items.every((item) => !item.linked.missing));
});

test('removing a folder keeps or deletes its reading data for a later link', async () => {
  for (const deleteReadingData of [false, true]) {
    const root = shelf();
    const { call, native } = await linked(root);
    const [folder] = (await call('app.folders.get')).folders;
    const beta = (await call('app.library', ALL)).items.find((item) => item.title === 'beta');
    await call('app.book.read', { bookId: beta.id, read: true });
    await call('app.folders.remove', { id: folder.id, deleteReadingData });
    assert.equal((await call('app.library', ALL)).libraryTotal, 0);
    assert.deepEqual(native.folders.catalog().books, []);
    assert.deepEqual(native.folders.list(), []);

    native.folders.choose(root);
    await call('app.folders.pick');
    const again = (await call('app.library', ALL)).items.find((item) => item.title === 'beta');
    assert.equal(again.progress, deleteReadingData ? 0 : 100, `deleting: ${deleteReadingData}`);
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
