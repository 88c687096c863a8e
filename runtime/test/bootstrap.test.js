import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runClassic, classicScript } from '../test-support/browser-scripts.js';

const BOOTSTRAP = [
  'bootstrap/reader-native-storage.js',
  'bootstrap/reader-native-ai.js',
  'bootstrap/reader-android.js',
];

function page() {
  const posted = { TessikReaderStorage: [], TessikReaderAi: [], TessikReaderAndroid: [] };
  const channels = Object.fromEntries(
    Object.keys(posted).map((name) => [
      name,
      {
        postMessage: (text) => posted[name].push(JSON.parse(text)),
      },
    ]),
  );
  const window = runClassic(BOOTSTRAP, {
    ...channels,
    tessikReaderNativeFileBase: 'http://h/native-file/T',
  });
  return { window, posted };
}

test('bootstrap texts can be inserted into script elements as they are', () => {
  for (const name of BOOTSTRAP) assert.ok(!/<\/script/i.test(classicScript(name)), name);
});

test('answers settle their calls by id, in any order, as objects or JSON texts', async () => {
  const { window, posted } = page();
  const first = window.tessikReaderNative.request('Filesystem', 'stat', { path: 'a' });
  const second = window.tessikReaderNative.request('App', 'getState');
  const [a, b] = posted.TessikReaderAndroid;
  assert.deepEqual(
    { plugin: a.plugin, method: a.method, options: a.options },
    { plugin: 'Filesystem', method: 'stat', options: { path: 'a' } },
  );
  assert.notEqual(a.id, b.id);
  window.tessikReaderAndroidRespond(JSON.stringify({ id: b.id, value: { isActive: true } }));
  window.tessikReaderAndroidRespond({
    id: a.id,
    error: 'File does not exist.',
    code: 'not-found',
    details: null,
  });
  assert.deepEqual({ ...(await second) }, { isActive: true });
  await assert.rejects(
    first,
    (failure) => failure.message === 'File does not exist.' && failure.code === 'not-found',
  );
  // Unknown ids and texts that are not JSON are ignored.
  window.tessikReaderAndroidRespond('{not json');
  window.tessikReaderAndroidRespond({ id: 'nobody', value: 1 });

  const query = window.tessikReaderNativeStorage.request({
    operation: 'query',
    statement: 'SELECT 1',
    values: [],
  });
  const message = posted.TessikReaderStorage[0];
  assert.deepEqual(
    { operation: message.operation, statement: message.statement, values: message.values },
    { operation: 'query', statement: 'SELECT 1', values: [] },
  );
  window.tessikReaderNativeSqliteRespond({ id: message.id, value: [{ 1: 1 }] });
  assert.equal((await query).length, 1);

  const status = window.tessikReaderNativeAi.request('getStatus');
  const ai = posted.TessikReaderAi[0];
  assert.equal(ai.method, 'getStatus');
  window.tessikReaderNativeAiRespond({ id: ai.id, error: 'Native AI request failed.' });
  await assert.rejects(status, /Native AI request failed/);
});

test('native events reach the listeners of their plugin and event only', () => {
  const { window } = page();
  const seen = [];
  const remove = window.tessikReaderNative.addListener('SystemNarration', 'speech', (v) =>
    seen.push(v),
  );
  window.tessikReaderNative.addListener('App', 'appStateChange', () => {
    throw new Error('listener fault');
  });
  window.tessikReaderAndroidEvent(
    JSON.stringify({
      plugin: 'SystemNarration',
      event: 'speech',
      value: { status: 'ended' },
      accountScope: null,
    }),
  );
  window.tessikReaderAndroidEvent({ plugin: 'App', event: 'appStateChange', value: {} });
  remove();
  window.tessikReaderAndroidEvent({ plugin: 'SystemNarration', event: 'speech', value: 2 });
  assert.equal(seen.length, 1);
  assert.equal(seen[0].status, 'ended');
});

test('a missing channel fails the call instead of leaving it waiting', async () => {
  const window = runClassic(BOOTSTRAP);
  await assert.rejects(window.tessikReaderNative.request('App', 'getState'), /unavailable/);
});
