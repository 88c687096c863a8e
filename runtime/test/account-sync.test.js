import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { runtimeHarness, FILE_BASE } from '../test-support/runtime.js';
import { NativeHost } from '../test-support/native-host.js';
import { CloudHost } from '../test-support/cloud-host.js';
import { AccountService, putSourceInto } from '../test-support/account-service.js';
import { sampleEpub } from '../test-support/books.js';
import { missingKeys } from '../test-support/contract.js';

async function device(service, { accountWorkspace = true } = {}) {
  const { handler } = service.device();
  const native = new NativeHost();
  const { putSource } = putSourceInto(service, FILE_BASE);
  return runtimeHarness({
    native,
    cloudHost: new CloudHost(handler),
    accountWorkspace,
    putSource,
  });
}

async function importBook(reader, options = {}) {
  reader.native.pickEpub(sampleEpub(options));
  return (await reader.call('import.pick')).bookId;
}

// Opens the book, turns `pages` pages, bookmarks the place when asked and leaves it saved.
async function readTo(reader, bookId, pages, { bookmark = false } = {}) {
  await reader.call('open', { reference: { bookId } });
  for (let step = 0; step < pages; step += 1) {
    await reader.call('navigation.page', { direction: 'next' });
  }
  if (bookmark) await reader.call('bookmark.toggle');
  const state = await reader.call('state.get');
  await reader.call('storage.flush');
  await reader.call('close');
  return state;
}

async function bookmarksOf(reader, bookId) {
  await reader.call('open', { reference: { bookId } });
  const { bookmarks, position } = await reader.call('state.get');
  await reader.call('close');
  return { bookmarks, position };
}

const outbox = (reader) =>
  reader.app.client.query('SELECT kind, key FROM sync_outbox ORDER BY sequence');

test('edits wait in the outbox, are pushed, and reach another device by its cursor', async () => {
  const service = new AccountService();
  const first = await device(service);
  const second = await device(service);
  const bookId = await importBook(first);
  const otherId = await importBook(second);
  const place = await readTo(first, bookId, 2, { bookmark: true });
  assert.deepEqual(
    (await outbox(first)).map((row) => row.kind).sort(),
    ['bookmark', 'position'],
  );
  await first.call('app.book.read', { bookId, read: true });

  const pushed = await first.call('app.sync', { action: 'run' });
  assert.deepEqual(pushed, { pushed: 3, refused: 0, received: 0 });
  assert.deepEqual(await outbox(first), []);
  const push = service.calls.find((call) => call.operation === 'syncPush').options;
  assert.deepEqual(Object.keys(push), ['requestId', 'deviceId', 'operations']);
  push.operations.forEach((operation) => assert.deepEqual(missingKeys('SyncEdit', operation), []));
  // The first run of a device starts from the baseline, then follows the cursor.
  assert.deepEqual(
    service.calls.map((call) => call.operation),
    ['syncPush', 'syncBaseline'],
  );

  await second.call('app.sync', { action: 'run' });
  const { bookmarks, position } = await bookmarksOf(second, otherId);
  assert.deepEqual(bookmarks, place.bookmarks);
  assert.deepEqual(position, place.position);
  const [item] = (
    await second.call('app.library', {
      offset: 0,
      query: '',
      sort: 'most-recent',
      readingStatus: 'all',
      withAudio: false,
    })
  ).items;
  assert.equal(item.progress, 100);

  // A bookmark removed on the second device goes back to the first by its cursor.
  await second.call('open', { reference: { bookId: otherId } });
  await second.call('bookmark.remove', { blockId: place.bookmarks[0].blockId });
  await second.call('close');
  await second.call('app.sync', { action: 'run' });
  service.calls.length = 0;
  await first.call('app.sync', { action: 'run' });
  assert.deepEqual(
    service.calls.map((call) => [call.operation, call.options.cursor ?? null]),
    [['syncPull', 'p3']],
  );
  assert.deepEqual((await bookmarksOf(first, bookId)).bookmarks, []);
});

test('an expired cursor rebuilds from the baseline and keeps the edits still waiting', async () => {
  const service = new AccountService();
  const first = await device(service);
  const second = await device(service);
  const bookId = await importBook(first);
  const otherId = await importBook(second);
  const place = await readTo(first, bookId, 2, { bookmark: true });
  await first.call('app.sync', { action: 'run' });
  await second.call('app.sync', { action: 'run' });
  const cursor = service.calls.filter((call) => call.operation === 'syncPull').at(-1)?.options
    .cursor;
  assert.equal(cursor, undefined, 'the second device has only read the baseline so far');

  // Meanwhile: more pages on the first device, and the second device's cursor expires while its
  // own removal of the bookmark cannot be pushed.
  const later = await readTo(first, bookId, 5);
  await first.call('app.sync', { action: 'run' });
  service.expired.add((await second.app.client.query(
    "SELECT value FROM sync_state WHERE name = 'cursor'",
  ))[0].value);
  await second.call('open', { reference: { bookId: otherId } });
  await second.call('bookmark.remove', { blockId: place.bookmarks[0].blockId });
  await second.call('close');
  service.failNext('syncPush', 'offline', 'You are offline.');
  const failed = await second.send('app.sync', { action: 'run' });
  assert.deepEqual(failed.error, { code: 'offline', message: 'You are offline.' });
  assert.deepEqual((await outbox(second)).map((row) => row.kind), ['bookmark']);

  service.calls.length = 0;
  await second.app.account.sync.pull();
  assert.deepEqual(
    service.calls.map((call) => call.operation),
    ['syncPull', 'syncBaseline'],
  );
  const { bookmarks, position } = await bookmarksOf(second, otherId);
  assert.deepEqual(position, later.position);
  assert.deepEqual(bookmarks, [], 'the waiting removal is not undone by the baseline');
  assert.deepEqual((await outbox(second)).map((row) => row.kind), ['bookmark']);
  await second.call('app.sync', { action: 'run' });
  assert.deepEqual(await outbox(second), []);
});

test('edits the account refuses go to recovery, which exports them once saved', async () => {
  const service = new AccountService();
  service.refuse = (operation) =>
    operation.kind === 'bookmark'
      ? { code: 'INVALID_REQUEST', message: 'The bookmark is not valid.' }
      : null;
  const reader = await device(service);
  const bookId = await importBook(reader);
  await readTo(reader, bookId, 1, { bookmark: true });
  assert.deepEqual(await reader.call('app.sync', { action: 'run' }), {
    pushed: 1,
    refused: 1,
    received: 0,
  });
  assert.deepEqual(await outbox(reader), []);

  reader.native.saveCancelled = true;
  assert.deepEqual(await reader.call('app.sync', { action: 'recovery' }), {
    saved: false,
    edits: 1,
  });
  reader.native.saveCancelled = false;
  assert.deepEqual(await reader.call('app.sync', { action: 'recovery' }), {
    saved: true,
    edits: 1,
  });
  const [file] = reader.native.saved;
  assert.match(file.name, /^tessik-reader-sync-recovery-\d{4}-\d{2}-\d{2}\.json$/);
  const document = JSON.parse(file.contents);
  assert.deepEqual(missingKeys('SyncRecovery', document), []);
  assert.equal(document.format, 'tessik-reader-sync-recovery');
  assert.deepEqual(
    document.edits.map((edit) => [edit.operation.kind, edit.code, edit.message]),
    [['bookmark', 'INVALID_REQUEST', 'The bookmark is not valid.']],
  );
  assert.deepEqual(await reader.call('app.sync', { action: 'recovery' }), {
    saved: false,
    edits: 0,
  });
});

test('a change that does not read, or is older than what is known, is not taken', async () => {
  const service = new AccountService();
  const reader = await device(service);
  const bookId = await importBook(reader);
  const place = await readTo(reader, bookId, 3, { bookmark: true });
  await reader.call('app.sync', { action: 'run' });
  const [row] = await reader.app.client.query('SELECT source_hash FROM books');
  const book = row.source_hash;
  const old = { deviceId: 'other', changedAt: 1, book };
  service.log.push(
    ...[
      { kind: 'position', key: '', value: { position: null, progress: 0, locationProgress: 0 } },
      { kind: 'bookmark', key: place.bookmarks[0].blockId, value: null },
      { kind: 'bookmark', key: '', value: { chapterId: 'x', page: 1 } },
      { kind: 'position', key: '', value: { position: {}, progress: 500, locationProgress: 0 } },
      { kind: 'nonsense', key: '', value: {} },
      { kind: 'bookState', key: '', value: { progress: 5, dateStarted: 'yesterday' } },
    ].map((change, index) => ({
      ...old,
      ...change,
      changedAt: index < 2 ? 1 : Date.now(),
      sequence: service.log.length + index + 1,
    })),
  );
  await reader.call('app.sync', { action: 'run' });
  const now = await bookmarksOf(reader, bookId);
  assert.deepEqual(now.bookmarks, place.bookmarks);
  assert.deepEqual(now.position, place.position);
});

test('the pause and resume of the host, and a switch that stops syncing', async () => {
  const service = new AccountService();
  const reader = await device(service);
  const bookId = await importBook(reader);
  await readTo(reader, bookId, 1, { bookmark: true });
  assert.deepEqual(await reader.call('app.sync', { action: 'pause' }), {});
  assert.deepEqual(service.calls, []);
  await reader.call('open', { reference: { bookId } });
  await reader.call('navigation.page', { direction: 'next' });
  // The place of the open book is saved before the workspace goes.
  await reader.call('close');
  assert.deepEqual(await reader.call('app.account.prepareSwitch'), {});
  const stopped = await reader.send('app.sync', { action: 'run' });
  assert.deepEqual(stopped.error, {
    code: 'CANCELLED',
    message: 'The account workspace changed.',
  });
  assert.deepEqual(service.calls, []);
  assert.ok((await outbox(reader)).length > 0, 'the waiting edits are kept for the next time');
});

test('local reading data is copied into an account once per import id, also for books imported later', async () => {
  const local = await runtimeHarness();
  const kept = await importBook(local, { title: 'Kept' });
  const later = await importBook(local, { title: 'Later' });
  const keptPlace = await readTo(local, kept, 2, { bookmark: true });
  const laterPlace = await readTo(local, later, 3, { bookmark: true });
  // The local workspace keeps no outbox: nothing of it is synced.
  assert.deepEqual(await outbox(local), []);
  assert.deepEqual(
    (await local.send('app.account.captureLocal', {})).error.code,
    'invalid',
  );
  const { source } = await local.call('app.account.captureLocal', { confirm: true });
  assert.equal(typeof source, 'string');
  const importId = createHash('sha256').update(source).digest('hex');

  const service = new AccountService();
  const account = await device(service);
  const keptHere = await importBook(account, { title: 'Kept' });
  const refusals = [
    { source, importId: '0'.repeat(64) },
    { source, importId: importId.toUpperCase() },
    { source: 5, importId },
  ];
  for (const args of refusals) {
    assert.equal((await account.send('app.account.importLocal', args)).error.code, 'invalid');
  }
  assert.deepEqual(await account.call('app.account.importLocal', { source, importId }), {
    imported: true,
    restored: 1,
    waiting: 1,
  });
  assert.deepEqual((await bookmarksOf(account, keptHere)).bookmarks, keptPlace.bookmarks);
  // What the copy gave the book here goes to the account at the next sync.
  assert.deepEqual(
    (await outbox(account)).map((row) => row.kind).sort(),
    ['bookState', 'bookmark', 'position'],
  );

  // A second import of the same copy adds nothing, even where the reader changed things since.
  await account.call('open', { reference: { bookId: keptHere } });
  await account.call('bookmark.remove', { blockId: keptPlace.bookmarks[0].blockId });
  await account.call('close');
  assert.deepEqual(await account.call('app.account.importLocal', { source, importId }), {
    imported: false,
  });
  assert.deepEqual((await bookmarksOf(account, keptHere)).bookmarks, []);

  // The other book takes its reading data when its file comes.
  const laterHere = await importBook(account, { title: 'Later' });
  const arrived = await bookmarksOf(account, laterHere);
  assert.deepEqual(arrived.bookmarks, laterPlace.bookmarks);
  assert.deepEqual(arrived.position, laterPlace.position);
});

test('the account answers hold the keys the contract names', async () => {
  const shapes = {
    list: 'CloudList',
    reserve: 'CloudReservation',
    complete: 'CloudCompleted',
    remove: 'CloudRemoved',
    export: 'CloudExport',
    exportStatus: 'CloudExport',
    syncPush: 'SyncPushed',
    syncPull: 'SyncPage',
    syncBaseline: 'SyncPage',
  };
  const service = new AccountService();
  const first = await device(service);
  const second = await device(service);
  const bookId = await importBook(first);
  await readTo(first, bookId, 1, { bookmark: true });
  await first.call('app.cloud', { action: 'upload', bookId });
  await first.call('app.sync', { action: 'run' });
  await first.call('app.sync', { action: 'run' });
  await second.call('app.cloud', { action: 'refresh' });
  await second.call('app.cloud', { action: 'export' });
  await first.call('app.cloud', { action: 'remove', bookId });
  assert.deepEqual(
    [...new Set(service.answers.map(({ operation }) => operation))].sort(),
    Object.keys(shapes).sort(),
  );
  const problems = [];
  for (const { operation, answer } of service.answers) {
    problems.push(...missingKeys(shapes[operation], answer));
    for (const book of [...(answer.items ?? []), ...(answer.book ? [answer.book] : [])]) {
      problems.push(...missingKeys('CloudBook', book));
    }
    for (const change of answer.operations ?? []) {
      problems.push(...missingKeys('SyncEdit', change));
    }
    for (const refusal of answer.rejected ?? []) {
      problems.push(...missingKeys('SyncRefusal', refusal));
    }
  }
  assert.deepEqual(problems, []);
  const { source } = await second.call('app.account.captureLocal', { confirm: true });
  assert.deepEqual(missingKeys('CapturedLocal', { source }), []);
});
