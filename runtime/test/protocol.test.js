import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ReaderProtocol } from '../reader/src/protocol.js';
import { RuntimeError } from '../reader/src/errors.js';
import { runClassic } from '../test-support/browser-scripts.js';

function command(requestId, sessionId, type, args = {}) {
  return JSON.stringify({
    channel: 'tessik-reader',
    version: 1,
    kind: 'command',
    requestId,
    sessionId,
    command: { type, ...args },
  });
}

function harness(now = () => 1_700_000_000_000) {
  const posted = [];
  const protocol = new ReaderProtocol({ post: (text) => posted.push(JSON.parse(text)), now });
  return { protocol, posted };
}

test('replies echo request and session ids, with results and error codes', async () => {
  const { protocol, posted } = harness();
  protocol.handle('state.get', () => ({ book: null }));
  protocol.handle('navigation.page', () => {
    throw new RuntimeError('invalid', 'No book is open.');
  });
  protocol.handle('storage.flush', () => undefined);
  protocol.handle('broken', () => {
    throw new TypeError('x is undefined');
  });
  await protocol.receive(command('host-1', null, 'state.get'));
  await protocol.receive(command('host-2', 's-1', 'navigation.page', { direction: 'next' }));
  await protocol.receive(command('host-3', null, 'storage.flush'));
  await protocol.receive(command('host-4', null, 'no.such.command'));
  await protocol.receive(command('host-5', null, 'broken'));
  assert.deepEqual(posted, [
    {
      channel: 'tessik-reader',
      version: 1,
      kind: 'reply',
      requestId: 'host-1',
      sessionId: null,
      ok: true,
      result: { book: null },
    },
    {
      channel: 'tessik-reader',
      version: 1,
      kind: 'reply',
      requestId: 'host-2',
      sessionId: 's-1',
      ok: false,
      error: { code: 'invalid', message: 'No book is open.' },
    },
    {
      channel: 'tessik-reader',
      version: 1,
      kind: 'reply',
      requestId: 'host-3',
      sessionId: null,
      ok: true,
      result: null,
    },
    {
      channel: 'tessik-reader',
      version: 1,
      kind: 'reply',
      requestId: 'host-4',
      sessionId: null,
      ok: false,
      error: { code: 'unsupported', message: 'Unsupported reader command.' },
    },
    {
      channel: 'tessik-reader',
      version: 1,
      kind: 'reply',
      requestId: 'host-5',
      sessionId: null,
      ok: false,
      error: { code: 'runtime', message: 'x is undefined.' },
    },
  ]);
});

test('arguments reach the handler without the type, in order', async () => {
  const { protocol } = harness();
  let seen;
  protocol.handle('app.library', (args) => {
    seen = args;
  });
  await protocol.receive(command('h-1', null, 'app.library', { offset: 60, query: 'x' }));
  assert.deepEqual(seen, { offset: 60, query: 'x' });
});

test('sessions: open adopts its id even when it fails, close always clears it', async () => {
  const { protocol, posted } = harness();
  protocol.handle('open', () => {
    throw new RuntimeError('not-found', 'The book is not in the library.');
  });
  protocol.handle('close', () => {
    throw new Error('teardown failed');
  });
  await protocol.receive(
    command('h-1', 'host-session-1-1', 'open', { reference: { bookId: 'b' } }),
  );
  assert.equal(protocol.sessionId, 'host-session-1-1');
  protocol.emit('status.changed', { page: 1 });
  assert.equal(posted.at(-1).sessionId, 'host-session-1-1');
  await protocol.receive(command('h-2', 'host-session-1-1', 'close'));
  assert.equal(protocol.sessionId, null);
  // A close of a session that is not current leaves the current one alone.
  await protocol.receive(command('h-3', 'host-session-2-2', 'open', { reference: {} }));
  await protocol.receive(command('h-4', 'stale', 'close'));
  assert.equal(protocol.sessionId, 'host-session-2-2');
});

test('event sequence grows across sessions and continues above a reloaded page', () => {
  let clock = 1_700_000_000_000;
  const first = harness(() => clock);
  first.protocol.emit('a', 1);
  first.protocol.sessionId = 's';
  first.protocol.emit('b', 2);
  first.protocol.sessionId = null;
  first.protocol.emit('c', 3);
  const sequences = first.posted.map((event) => event.sequence);
  assert.ok(sequences.every((value, index) => index === 0 || value > sequences[index - 1]));
  assert.ok(Number.isSafeInteger(sequences.at(-1)));
  clock += 1;
  const reloaded = harness(() => clock);
  reloaded.protocol.emit('d', 4);
  assert.ok(reloaded.posted[0].sequence > sequences.at(-1));
});

test('readiness is announced once and cannot be failed afterwards', () => {
  const { protocol, posted } = harness();
  protocol.ready();
  protocol.ready();
  protocol.fail('late');
  assert.deepEqual(
    posted.map((event) => event.event),
    ['runtime.ready'],
  );
  const other = harness();
  other.protocol.fail('The reader database could not be opened.');
  other.protocol.ready();
  assert.deepEqual(
    other.posted.map((event) => [event.event, event.value]),
    [['runtime.error', 'The reader database could not be opened.']],
  );
});

test('malformed texts are ignored and a throwing host does not escape', async () => {
  const protocol = new ReaderProtocol({
    post: () => {
      throw new Error('host gone');
    },
  });
  protocol.handle('state.get', () => ({}));
  await protocol.receive('not json');
  await protocol.receive(JSON.stringify({ channel: 'other', version: 1, kind: 'command' }));
  await protocol.receive(command('h-1', null, 'state.get'));
  protocol.emit('x', 1);
});

test('the boot script queues commands until the runtime attaches and never throws', async () => {
  const window = runClassic(['reader/boot.js']);
  const runtime = window.tessikReaderRuntime;
  assert.equal(runtime.receive('first'), undefined);
  runtime.receive('second');
  const received = [];
  runtime.attach((text) => {
    received.push(text);
    if (text === 'third') throw new Error('handler fault');
    return Promise.reject(new Error('async fault'));
  });
  assert.doesNotThrow(() => runtime.receive('third'));
  assert.deepEqual(received, ['first', 'second', 'third']);
});

test('a runtime that cannot start says so once, and still answers every command', async () => {
  const { bootRuntime } = await import('../reader/src/boot-runtime.js');
  const cases = [
    [
      'no bootstrap',
      () => {
        throw new Error('The reader page was loaded without its native bootstrap.');
      },
      /without its native bootstrap/,
    ],
    [
      'database refuses to open',
      () => ({
        storage: {
          request: async () => {
            throw new Error('Both old and new reader databases exist; no data was overwritten');
          },
        },
      }),
      /Both old and new reader databases exist/,
    ],
  ];
  for (const [name, makeServices, message] of cases) {
    const { protocol, posted } = harness();
    const window = runClassic(['reader/boot.js']);
    window.tessikReaderRuntime.receive(command('host-1', null, 'app.settings.get'));
    await bootRuntime(protocol, makeServices, window.tessikReaderRuntime);
    await new Promise((resolve) => setImmediate(resolve));
    const events = posted.filter((message) => message.kind === 'event');
    assert.deepEqual(
      events.map((event) => event.event),
      ['runtime.error'],
      name,
    );
    assert.match(events[0].value, message, name);
    const reply = posted.find((message) => message.kind === 'reply');
    assert.equal(reply.requestId, 'host-1', name);
    assert.equal(reply.error.code, 'unavailable', name);
    assert.match(reply.error.message, /^The reader could not start: /, name);
    await protocol.receive(command('host-2', 's', 'close'));
    assert.equal(posted.at(-1).ok, true, name);
  }
});

test('a runtime that starts reports ready once and then answers queued commands', async () => {
  const { bootRuntime } = await import('../reader/src/boot-runtime.js');
  const { storageOver } = await import('../test-support/storage.js');
  const { protocol, posted } = harness();
  const window = runClassic(['reader/boot.js']);
  window.tessikReaderRuntime.receive(command('host-1', null, 'app.settings.get'));
  const storage = storageOver();
  await bootRuntime(
    protocol,
    () => ({
      storage: storage.window.tessikReaderNativeStorage,
      native: {},
      view: {},
      formats: {},
    }),
    window.tessikReaderRuntime,
  );
  // The queued command is answered once the start-up's storage work settles; wait for that
  // reply rather than for a fixed time.
  while (!posted.some((message) => message.kind === 'reply')) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  assert.equal(posted[0].event, 'runtime.ready');
  const reply = posted.find((message) => message.kind === 'reply');
  assert.equal(reply.ok, true);
  assert.equal(reply.result.nativeServices, true);
});

test('a runtime whose modules cannot load reports it once', () => {
  const listeners = [];
  const posted = [];
  const window = runClassic(['reader/boot.js'], {
    Date,
    addEventListener: (type, listener) => listeners.push([type, listener]),
    TessikReaderHost: { postMessage: (text) => posted.push(JSON.parse(text)) },
  });
  const [[type, onError]] = listeners;
  assert.equal(type, 'error');
  onError({ target: { tagName: 'IMG' } });
  assert.equal(posted.length, 0);
  onError({ target: { tagName: 'SCRIPT' } });
  onError({ target: { tagName: 'SCRIPT' } });
  assert.deepEqual(
    posted.map((event) => [event.event, event.value]),
    [['runtime.error', 'The reader runtime could not be loaded.']],
  );
  // Once the runtime has taken over, script errors are not start failures.
  window.tessikReaderRuntime.attach(() => {});
});
