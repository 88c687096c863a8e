import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { runtimeHarness, FILE_BASE } from '../test-support/runtime.js';
import { NativeHost } from '../test-support/native-host.js';
import { CloudHost } from '../test-support/cloud-host.js';
import { AccountService, putSourceInto } from '../test-support/account-service.js';
import { sampleEpub } from '../test-support/books.js';
import { missingKeys } from '../test-support/contract.js';

// One device of the account: a reader page of an account workspace whose cloud requests reach
// the service, as the page host and the account layer pass them.
async function device(service, { accountWorkspace = true } = {}) {
  const { handler, downloads, files } = service.device();
  const native = new NativeHost();
  native.downloads = downloads;
  const { putSource, puts } = putSourceInto(service, FILE_BASE);
  const harness = await runtimeHarness({
    native,
    cloudHost: new CloudHost(handler),
    accountWorkspace,
    putSource,
  });
  const library = async () =>
    (
      await harness.call('app.library', {
        offset: 0,
        query: '',
        sort: 'title-asc',
        readingStatus: 'all',
        withAudio: false,
      })
    ).items;
  return { ...harness, puts, downloads, files, library };
}

async function importBook(reader, options = {}) {
  reader.native.pickEpub(sampleEpub(options));
  return (await reader.call('import.pick')).bookId;
}

const calls = (service) => service.calls.map((call) => call.operation);

test('an uploaded book is saved in the cloud, its file sent to the signed address', async () => {
  const service = new AccountService();
  const reader = await device(service);
  const bookId = await importBook(reader);
  const [before] = await reader.library();
  assert.deepEqual(before.cloud, { saved: false, deleted: false });

  assert.deepEqual(await reader.call('app.cloud', { action: 'upload', bookId }), { saved: true });
  assert.deepEqual(calls(service), ['reserve', 'complete']);
  const reserve = service.calls[0].options;
  assert.deepEqual(Object.keys(reserve), [
    'requestId',
    'idempotencyKey',
    'bookId',
    'expectedVersion',
    'restoreDeleted',
    'sourceFormat',
    'bytes',
    'sourceSha256',
    'title',
    'author',
    'coverPng',
  ]);
  assert.equal(reserve.bookId, bookId);
  assert.equal(reserve.restoreDeleted, false);
  assert.equal(reserve.sourceFormat, 'epub');
  assert.match(reserve.sourceSha256, /^[0-9a-f]{64}$/);
  const complete = service.calls[1].options;
  assert.deepEqual(
    [complete.uploadId, complete.requestId, complete.idempotencyKey],
    [[...service.uploads.keys()][0], reserve.requestId, reserve.idempotencyKey],
  );
  assert.deepEqual(reader.puts.map((put) => put.url), [
    service.uploads.get(complete.uploadId).url,
  ]);
  const [after] = await reader.library();
  assert.deepEqual(after.cloud, { saved: true, deleted: false });
  assert.deepEqual(missingKeys('BookCloud', after.cloud), []);
  assert.deepEqual(missingKeys('CloudBook', service.books.get(bookId)), []);
});

test('a removed cloud copy shows as deleted, and restoring sends the file again', async () => {
  const service = new AccountService();
  const reader = await device(service);
  const bookId = await importBook(reader);
  await reader.call('app.cloud', { action: 'upload', bookId });
  assert.deepEqual(await reader.call('app.cloud', { action: 'remove', bookId }), {
    removed: true,
  });
  const removal = service.calls.find((call) => call.operation === 'remove').options;
  assert.deepEqual(Object.keys(removal), [
    'bookId',
    'requestId',
    'idempotencyKey',
    'expectedVersion',
  ]);
  assert.equal(removal.expectedVersion, 1);
  assert.deepEqual((await reader.library())[0].cloud, { saved: false, deleted: true });

  assert.deepEqual(await reader.call('app.cloud', { action: 'restore', bookId }), {
    restored: true,
  });
  const restoring = service.calls.filter((call) => call.operation === 'reserve').at(-1).options;
  assert.equal(restoring.restoreDeleted, true);
  assert.equal(restoring.expectedVersion, 2);
  assert.deepEqual((await reader.library())[0].cloud, { saved: true, deleted: false });
  // The local book stayed as it was throughout.
  assert.equal((await reader.library()).length, 1);
});

test('a refresh lists the cloud by cursor and shows books only in the cloud', async () => {
  const service = new AccountService({ listPage: 2 });
  const first = await device(service);
  const titles = ['Alpha', 'Beta', 'Gamma'];
  for (const title of titles) {
    const bookId = await importBook(first, { title });
    await first.call('app.cloud', { action: 'upload', bookId });
  }
  const second = await device(service);
  const kept = await importBook(second, { title: 'Beta' });
  assert.deepEqual(await second.call('app.cloud', { action: 'refresh' }), { books: 3 });
  const lists = service.calls.filter((call) => call.operation === 'list');
  assert.deepEqual(
    lists.map((call) => call.options.cursor),
    [null, 'c2'],
  );
  const items = await second.library();
  assert.deepEqual(
    items.map((item) => [item.title, item.cloud.saved]),
    [
      ['Alpha', true],
      ['Beta', true],
      ['Gamma', true],
    ],
  );
  // The book that was here already is matched by its file, not listed twice.
  assert.equal(items.find((item) => item.title === 'Beta').id, kept);
  items.forEach((item) => assert.deepEqual(missingKeys('BookRecord', item), []));

  // A book deleted in the cloud leaves the second device's library when only the cloud had it.
  const gamma = [...service.books.values()].find((book) => book.title === 'Gamma');
  service.books.get(gamma.bookId).deleted = true;
  await second.call('app.cloud', { action: 'refresh' });
  assert.deepEqual(
    (await second.library()).map((item) => item.title),
    ['Alpha', 'Beta'],
  );
});

test('a book only in the cloud is downloaded as it opens, at the place synced from another device', async () => {
  const service = new AccountService();
  const first = await device(service);
  const bookId = await importBook(first);
  await first.call('app.cloud', { action: 'upload', bookId });
  await first.call('open', { reference: { bookId } });
  for (let step = 0; step < 3; step += 1) {
    await first.call('navigation.page', { direction: 'next' });
  }
  await first.call('bookmark.toggle');
  const place = await first.call('state.get');
  assert.equal(place.bookmarks.length, 1);
  await first.call('storage.flush');
  await first.call('app.sync', { action: 'run' });

  const second = await device(service);
  await second.call('app.cloud', { action: 'refresh' });
  await second.call('app.sync', { action: 'run' });
  const [waiting] = await second.library();
  assert.equal(second.native.bookFolders().length, 0);
  const opened = await second.call('open', { reference: { bookId: waiting.id } });
  assert.notDeepEqual(place.position, { lastBlockId: 's0-o0', currentChapterId: 'toc-0' });
  assert.deepEqual(opened.position, place.position);
  assert.deepEqual(opened.bookmarks, place.bookmarks);
  assert.deepEqual(
    service.calls
      .filter((call) => call.operation.endsWith('Native'))
      .map((call) => call.operation),
    ['downloadNative', 'releaseNative'],
  );
  // The downloaded file was given back, and the book now opens from this device.
  assert.deepEqual(readdirSync(second.downloads), []);
  assert.equal(second.native.bookFolders().length, 1);
  await second.call('close');
  await second.call('open', { reference: { bookId: waiting.id } });
  assert.equal(service.calls.filter((call) => call.operation === 'downloadNative').length, 1);
});

test('cloud failures reach the host with their codes unchanged, and nothing is half done', async () => {
  const cases = [
    { action: 'refresh', operation: 'list', code: 'offline', message: 'You are offline.' },
    {
      action: 'upload',
      operation: 'reserve',
      code: 'QUOTA_EXCEEDED',
      message: 'Your cloud library is full.',
    },
    {
      action: 'upload',
      operation: 'complete',
      code: 'CONFLICT',
      message: 'The book changed in the cloud library.',
    },
    {
      action: 'remove',
      operation: 'remove',
      code: 'NOT_FOUND',
      message: 'Not there.',
      saved: true,
    },
    {
      action: 'open',
      operation: 'downloadNative',
      code: 'UNAVAILABLE',
      message: 'The cloud source could not be downloaded safely. Your local book is unchanged.',
    },
  ];
  for (const { action, operation, code, message, saved } of cases) {
    const service = new AccountService();
    const owner = await device(service);
    const bookId = await importBook(owner);
    if (saved || action === 'open') await owner.call('app.cloud', { action: 'upload', bookId });
    const reader = action === 'open' ? await device(service) : owner;
    let target = bookId;
    if (action === 'open') {
      await reader.call('app.cloud', { action: 'refresh' });
      target = (await reader.library())[0].id;
    }
    service.failNext(operation, code, message);
    const reply =
      action === 'open'
        ? await reader.send('open', { reference: { bookId: target } })
        : await reader.send('app.cloud', { action, bookId: target });
    assert.deepEqual(reply.error, { code, message }, `${action} ${operation}`);
    const [item] = await reader.library();
    assert.deepEqual(item.cloud, { saved: Boolean(saved || action === 'open'), deleted: false });
    if (action === 'open') {
      assert.equal(reader.native.bookFolders().length, 0);
      assert.deepEqual(readdirSync(reader.downloads), []);
    }
  }
});

test('an upload whose file the storage refuses completes nothing', async () => {
  const service = new AccountService();
  const reader = await device(service);
  const bookId = await importBook(reader);
  service.put = () => {
    throw new Error('The storage answered 403.');
  };
  const reply = await reader.send('app.cloud', { action: 'upload', bookId });
  assert.deepEqual(reply.error, {
    code: 'upload',
    message: 'The book could not be uploaded to your cloud library. The storage answered 403.',
  });
  assert.deepEqual(calls(service), ['reserve']);
  assert.deepEqual([...service.uploads.values()].map((upload) => upload.completed), [false]);
  assert.deepEqual((await reader.library())[0].cloud, { saved: false, deleted: false });
});

test('the account export is saved as a JSON file once it is ready', async () => {
  const service = new AccountService();
  service.exportPolls = 3;
  const reader = await device(service);
  assert.deepEqual(await reader.call('app.cloud', { action: 'export' }), { saved: true });
  assert.deepEqual(calls(service), ['export', 'exportStatus', 'exportStatus', 'exportStatus']);
  const [file] = reader.native.saved;
  assert.match(file.name, /^tessik-reader-account-\d{4}-\d{2}-\d{2}\.json$/);
  assert.deepEqual(JSON.parse(file.contents), { books: [] });
});

test('in the local workspace cloud requests fail as the host answers them', async () => {
  const reader = await runtimeHarness();
  for (const [type, args] of [
    ['app.cloud', { action: 'refresh' }],
    ['app.sync', { action: 'run' }],
  ]) {
    const reply = await reader.send(type, args);
    assert.deepEqual(reply.error, {
      code: 'AUTH_REQUIRED',
      message: 'Sign in before using the cloud library.',
    });
  }
  const malformed = await reader.send('app.cloud', { action: 'sideways' });
  assert.equal(malformed.error.code, 'invalid');
});

test('a reservation whose address is not a storage address sends nothing and completes nothing', async () => {
  for (const url of ['http://storage.test/uploads/1', 'ftp://storage.test/1', 'javascript:1', 7]) {
    const service = new AccountService();
    const reserve = service.reserve.bind(service);
    service.reserve = (options) => ({ ...reserve(options), url });
    const reader = await device(service);
    const bookId = await importBook(reader);
    const reply = await reader.send('app.cloud', { action: 'upload', bookId });
    assert.deepEqual(
      reply.error,
      { code: 'UNAVAILABLE', message: 'The cloud library sent an answer that does not read.' },
      String(url),
    );
    assert.deepEqual(reader.puts, []);
    assert.deepEqual(calls(service), ['reserve']);
  }
});

test('a book waiting for its file from the cloud takes the same file picked by hand', async () => {
  const service = new AccountService();
  const first = await device(service);
  const bookId = await importBook(first);
  await first.call('app.cloud', { action: 'upload', bookId });
  const second = await device(service);
  await second.call('app.cloud', { action: 'refresh' });
  const [waiting] = await second.library();
  second.native.pickEpub(sampleEpub());
  assert.deepEqual(await second.call('import.pick'), {
    status: 'imported',
    title: waiting.title,
    bookId: waiting.id,
  });
  await second.call('open', { reference: { bookId: waiting.id } });
  assert.deepEqual(
    service.calls.filter((call) => call.operation === 'downloadNative'),
    [],
    'the book opens from the file picked, without a download',
  );
  assert.equal((await second.library()).length, 1);
});

test('copied reading data waits for a cloud book and comes with its download', async () => {
  const local = await runtimeHarness();
  const localId = await importBook(local);
  await local.call('open', { reference: { bookId: localId } });
  for (let step = 0; step < 2; step += 1) {
    await local.call('navigation.page', { direction: 'next' });
  }
  await local.call('bookmark.toggle');
  const place = await local.call('state.get');
  await local.call('storage.flush');
  await local.call('close');
  const { source } = await local.call('app.account.captureLocal', { confirm: true });

  const service = new AccountService();
  const uploader = await device(service);
  await uploader.call('app.cloud', { action: 'upload', bookId: await importBook(uploader) });
  const reader = await device(service);
  const importId = createHash('sha256').update(source).digest('hex');
  assert.deepEqual(await reader.call('app.account.importLocal', { source, importId }), {
    imported: true,
    restored: 0,
    waiting: 1,
  });
  await reader.call('app.cloud', { action: 'refresh' });
  const [waiting] = await reader.library();
  const opened = await reader.call('open', { reference: { bookId: waiting.id } });
  assert.deepEqual(opened.position, place.position);
  assert.deepEqual(opened.bookmarks, place.bookmarks);
});
