import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CloudChannel,
  installCloudChannel,
  isAccountWorkspace,
  MAX_PENDING_CLOUD_REQUESTS,
  TOO_LARGE,
  TOO_MANY,
} from '../reader/src/host/cloud-channel.js';
import { CloudHost, CloudFailure } from '../test-support/cloud-host.js';

function pageWith(host) {
  const page = {};
  page.TessikReaderCloud = host.connect((text) => page.tessikReaderCloudRespond(text));
  return { page, cloud: installCloudChannel(page) };
}

test('requests go out as channel messages and replies come back by id, in any order', async () => {
  const gates = new Map();
  const host = new CloudHost(
    (operation, options) =>
      new Promise((resolve) => gates.set(options.bookId, () => resolve({ operation, options }))),
  );
  const { cloud } = pageWith(host);
  const first = cloud.request('book', { bookId: 'a' });
  const second = cloud.request('book', { bookId: 'b' });
  await new Promise((resolve) => setImmediate(resolve));
  gates.get('b')();
  assert.deepEqual(await second, { operation: 'book', options: { bookId: 'b' } });
  gates.get('a')();
  assert.deepEqual(await first, { operation: 'book', options: { bookId: 'a' } });
  assert.deepEqual(host.messages, [
    {
      channel: 'tessik-cloud',
      version: 1,
      kind: 'request',
      id: 'cloud-1',
      operation: 'book',
      options: { bookId: 'a' },
    },
    {
      channel: 'tessik-cloud',
      version: 1,
      kind: 'request',
      id: 'cloud-2',
      operation: 'book',
      options: { bookId: 'b' },
    },
  ]);
});

test('a failure reply rejects with its code and message unchanged', async () => {
  const cases = [
    { handler: null, code: 'AUTH_REQUIRED', message: 'Sign in before using the cloud library.' },
    {
      handler: () => {
        throw new CloudFailure('QUOTA_EXCEEDED', 'Your cloud library is full.');
      },
      code: 'QUOTA_EXCEEDED',
      message: 'Your cloud library is full.',
    },
    {
      handler: () => {
        throw new CloudFailure('offline', 'You are offline.');
      },
      code: 'offline',
      message: 'You are offline.',
    },
  ];
  for (const { handler, code, message } of cases) {
    const { cloud } = pageWith(new CloudHost(handler));
    await assert.rejects(cloud.request('list', {}), (error) => {
      assert.equal(error.code, code);
      assert.equal(error.message, message);
      return true;
    });
  }
});

test('messages over the size of their operation are refused before they are sent', async () => {
  const host = new CloudHost(async () => ({ done: true }));
  const { cloud } = pageWith(host);
  // The fixed part of each message, so that the filler makes it exactly as long as wanted.
  const envelope = (operation, id) =>
    JSON.stringify({
      channel: 'tessik-cloud',
      version: 1,
      kind: 'request',
      id,
      operation,
      options: { text: '' },
    }).length;
  const cases = [
    { operation: 'syncPush', limit: 2_000_000, unit: 'a' },
    { operation: 'aiText', limit: 3_000_000, unit: 'a' },
    { operation: 'list', limit: 131_072, unit: 'a' },
    // Two bytes for each character: the limit counts bytes.
    { operation: 'list', limit: 131_072, unit: 'é' },
    { operation: 'syncPush', limit: 2_000_000, unit: 'é' },
  ];
  let sent = 0;
  for (const { operation, limit, unit } of cases) {
    const bytes = Buffer.byteLength(unit);
    const fixed = envelope(operation, `cloud-${sent + 1}`);
    const fitting = unit.repeat(Math.floor((limit - fixed) / bytes));
    assert.deepEqual(await cloud.request(operation, { text: fitting }), { done: true });
    sent += 1;
    const over = fitting + unit;
    await assert.rejects(cloud.request(operation, { text: over }), (error) => {
      assert.deepEqual({ code: error.code, message: error.message }, TOO_LARGE);
      return true;
    });
    sent += 1;
  }
  // Only the fitting ones reached the host, and it accepted each.
  assert.equal(host.messages.length, cases.length);
});

test('requests waiting for replies are bounded, and a settled one frees its place', async () => {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const { cloud } = pageWith(new CloudHost(() => held));
  const waiting = Array.from({ length: MAX_PENDING_CLOUD_REQUESTS }, () =>
    cloud.request('list', {}),
  );
  await assert.rejects(cloud.request('list', {}), (error) => {
    assert.deepEqual({ code: error.code, message: error.message }, TOO_MANY);
    return true;
  });
  release({ items: [] });
  await Promise.all(waiting);
  assert.deepEqual(await cloud.request('list', {}), { items: [] });
});

test('replies that match no waiting request are ignored', async () => {
  const { page, cloud } = pageWith(new CloudHost(async () => ({ ok: 1 })));
  const answer = cloud.request('list', {});
  for (const stray of [
    'not json',
    '{"channel":"tessik-cloud","version":1,"kind":"reply","id":"cloud-99","value":{}}',
    { channel: 'other', kind: 'reply', id: 'cloud-1', value: { wrong: true } },
    { channel: 'tessik-cloud', kind: 'request', id: 'cloud-1', value: { wrong: true } },
    { channel: 'tessik-cloud', kind: 'reply', id: null, error: { code: 'X', message: 'Y.' } },
  ]) {
    page.tessikReaderCloudRespond(stray);
  }
  assert.deepEqual(await answer, { ok: 1 });
});

test('the page is an account workspace exactly when its address carries an account scope', () => {
  const cases = [
    { search: '', account: false },
    { search: '?accountScope=' + 'a'.repeat(64), account: true },
    { search: '?other=1', account: false },
  ];
  for (const { search, account } of cases) {
    assert.equal(isAccountWorkspace({ search }), account, search);
  }
});

test('a request the host never answers fails in time and frees its place', async () => {
  const cloud = new CloudChannel({ post: () => {}, timeoutMs: 5 });
  await assert.rejects(cloud.request('list', {}), (error) => {
    assert.deepEqual(
      { code: error.code, message: error.message },
      { code: 'UNAVAILABLE', message: 'The cloud library did not answer.' },
    );
    return true;
  });
  assert.equal(cloud.pending.size, 0);
  // A channel that cannot be posted to fails at once.
  const broken = new CloudChannel({
    post: () => {
      throw new Error('no channel');
    },
  });
  await assert.rejects(broken.request('list', {}), { code: 'UNAVAILABLE' });
  assert.equal(broken.pending.size, 0);
});
