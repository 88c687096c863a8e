import { test } from 'node:test';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';
import { contract, missingKeys } from '../test-support/contract.js';
import { parsePack } from '../reader/src/study/pack-format.js';
import { packFile } from '../test-support/packs.js';

async function withBook() {
  const harness = await runtimeHarness();
  harness.native.pickEpub(sampleEpub());
  const { bookId } = await harness.call('import.pick');
  const importPack = async (contents) => {
    harness.native.pickBackup(contents);
    const picked = await harness.send('app.pack.pick', { bookId });
    if (!picked.ok) return picked;
    if (picked.result.cancelled) return picked;
    return harness.send('app.pack.confirm', { bookId, token: picked.result.token });
  };
  return { ...harness, bookId, importPack };
}

test('a pack is imported, imported again unchanged, replaced and removed alone', async () => {
  const { call, send, bookId, importPack, events, native } = await withBook();
  assert.deepEqual(await call('app.pack.get', { bookId }), {});
  // A closed panel changes nothing.
  assert.deepEqual(await call('app.pack.pick', { bookId }), { cancelled: true });

  events.length = 0;
  const first = await importPack(packFile());
  assert.equal(first.ok, true);
  assert.deepEqual(missingKeys('PackConfirmed', first.result), []);
  assert.deepEqual(first.result, {
    pack: { bookName: 'A Sample Book', revision: 1 },
    unchanged: false,
  });
  assert.ok(events.some((e) => e.event === 'app.content.changed'));
  assert.deepEqual(
    await call('app.pack.get', { bookId }),
    first.result.pack && { pack: first.result.pack },
  );

  // The same file again: the host says "This vocabulary pack is already imported.".
  events.length = 0;
  const again = await importPack(packFile());
  assert.deepEqual(again.result, {
    pack: { bookName: 'A Sample Book', revision: 1 },
    unchanged: true,
  });
  assert.equal(
    events.some((e) => e.event === 'app.content.changed'),
    false,
  );

  const replaced = await importPack(packFile({ revision: 'second', bookName: 'Other name' }));
  assert.deepEqual(replaced.result.pack, { bookName: 'Other name', revision: 'second' });

  // A spent token, an unknown one and one of another pick are refused clearly.
  native.pickBackup(packFile({ revision: 3 }));
  const { token } = await call('app.pack.pick', { bookId });
  await call('app.pack.confirm', { bookId, token });
  const spent = await send('app.pack.confirm', { bookId, token });
  assert.equal(spent.error.code, 'stale');
  assert.match(spent.error.message, /no longer waiting/);
  native.pickBackup(packFile({ revision: 4 }));
  const dropped = (await call('app.pack.pick', { bookId })).token;
  await call('app.pack.cancel', { bookId, token: dropped });
  assert.equal((await send('app.pack.confirm', { bookId, token: dropped })).ok, false);
  native.pickBackup(packFile({ revision: 5 }));
  const older = (await call('app.pack.pick', { bookId })).token;
  native.pickBackup(packFile({ revision: 6 }));
  await call('app.pack.pick', { bookId });
  assert.equal((await send('app.pack.confirm', { bookId, token: older })).ok, false);
  // "close" drops the token waiting.
  native.pickBackup(packFile({ revision: 7 }));
  const beforeClose = (await call('app.pack.pick', { bookId })).token;
  await call('close');
  assert.equal((await send('app.pack.confirm', { bookId, token: beforeClose })).ok, false);
  assert.deepEqual((await call('app.pack.get', { bookId })).pack.revision, 3);

  // Removal takes the pack alone.
  await call('open', { reference: { bookId } });
  await call('selection.clear');
  await call('app.pack.remove', { bookId });
  assert.deepEqual(await call('app.pack.get', { bookId }), {});
  const missing = await send('app.pack.get', { bookId: 'no-such-book' });
  assert.equal(missing.error.code, 'not-found');
});

test('a removed pack keeps the highlights, and a removed book takes its pack', async () => {
  const { call, bookId, importPack, view, app } = await withBook();
  await importPack(packFile());
  await call('open', { reference: { bookId } });
  const [start, end] = view.offsetsOf('Chapter 1, paragraph 2.');
  await view.select(start, end);
  await call('selection.highlight', { category: 'Greens', note: 'kept' });
  await call('app.pack.remove', { bookId });
  assert.equal((await call('annotations.list', { offset: 0, limit: 100 })).total, 1);
  await importPack(packFile());
  await call('close');
  await call('app.book.remove', { bookId, deleteReadingData: false });
  const rows = await app.client.query(
    'SELECT (SELECT count(*) FROM packs) AS packs, (SELECT count(*) FROM pack_entries) AS entries',
  );
  assert.deepEqual(rows[0], { packs: 0, entries: 0 });
});

test('hostile packs are refused naming their first fault, and the stored pack stays', async () => {
  const { call, bookId, importPack, native } = await withBook();
  await importPack(packFile({ revision: 'kept' }));
  // The host leaves each picked file as a copy in storage for the page to read.
  const pickedCopies = () => {
    const folder = join(native.data, 'picked-json');
    return existsSync(folder) ? readdirSync(folder) : [];
  };
  const entry = (overrides) => ({
    id: 'x',
    term: 'word',
    definition: { definition: 'd' },
    ...overrides,
  });
  const cases = [
    ['not JSON', '{"format": ', /not JSON/],
    ['a list', '[]', /not a JSON object/],
    ['no entries', packFile({ entries: [] }), /no entries/],
    [
      'a term of 201 characters',
      packFile({ entries: [entry({ term: 'a'.repeat(201) })] }),
      /entry 1: "term" is 201 characters long, more than 200/,
    ],
    [
      'duplicate ids',
      packFile({
        entries: [entry({ id: 'same' }), entry({ id: 'other' }), entry({ id: 'same' })],
      }),
      /entry 3 repeats the id "same" of entry 1/,
    ],
    [
      'markup in a term',
      packFile({ entries: [entry(), entry({ id: 'y', term: '<img src=x onerror=alert(1)>' })] }),
      /entry 2: the term "<img src=x onerror=alert\(1\)>" holds markup/,
    ],
    [
      'an unknown key',
      packFile({ entries: [entry({ extra: 1 })] }),
      /entry 1 has the unknown key "extra"/,
    ],
    [
      'no meaning',
      packFile({ entries: [entry({ definition: {} })] }),
      /neither "definition" nor "translation"/,
    ],
    [
      'a blank term',
      packFile({ entries: [entry({ term: '  ...  ' })] }),
      /entry 1: the term is empty/,
    ],
    [
      'a control character',
      packFile({ entries: [entry({ term: 'a\u0007b' })] }),
      /control character/,
    ],
    [
      'a wrong format',
      JSON.stringify({ format: 'x', version: 1, bookName: 'b', revision: 1, entries: [] }),
      /"format" must be/,
    ],
    [
      'a newer version',
      JSON.stringify({ format: 'tessik-vocabulary-pack', version: 2 }),
      /newer reader/,
    ],
    [
      'too many examples',
      packFile({
        entries: [entry({ definition: { definition: 'd', examples: Array(11).fill('e') } })],
      }),
      /at most 10 texts/,
    ],
  ];
  for (const [name, contents, reason] of cases) {
    const reply = await importPack(contents);
    assert.equal(reply.ok, false, name);
    assert.equal(reply.error.code, 'invalid-pack', name);
    assert.match(reply.error.message, /^The vocabulary pack was not imported: /, name);
    assert.match(reply.error.message, reason, name);
    assert.deepEqual((await call('app.pack.get', { bookId })).pack.revision, 'kept', name);
    assert.deepEqual(pickedCopies(), [], `${name}: the picked copy is removed once read`);
  }
  // 10,000,001 bytes: the file panel reads no more than 10,000,000.
  const big = await importPack('x'.repeat(10000001));
  assert.equal(big.error.code, 'pack-file');
  assert.match(big.error.message, /at most 10000000 bytes/);
  // And the runtime checks the size of what it was given itself.
  assert.throws(() => parsePack(' '.repeat(10000001)), /10000001 bytes, more than 10000000/);
  assert.throws(
    () =>
      parsePack(packFile({ entries: Array.from({ length: 100001 }, (_, n) => ({ id: `${n}` })) })),
    /100001 entries, more than 100000/,
  );
  assert.equal(contract.bounds['PackFile.termCharacters'][1], 200);
  assert.deepEqual((await call('app.pack.get', { bookId })).pack.revision, 'kept');
});
