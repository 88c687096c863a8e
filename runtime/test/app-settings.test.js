import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runtimeHarness } from '../test-support/runtime.js';
import { databaseRows } from '../test-support/database-rows.js';

const CATEGORIES = ['yellows', 'greens', 'blues', 'oranges', 'pinks'];

function colors(entry = { vocabulary: true, match: true }) {
  return Object.fromEntries(CATEGORIES.map((key) => [key, { ...entry }]));
}

test('settings come with the platform defaults and keep what the reader chose', async () => {
  const { call } = await runtimeHarness();
  const settings = await call('app.settings.get');
  assert.equal(settings.androidNative, false);
  assert.equal(settings.nativeServices, true);
  assert.equal(settings.theme, 'system');
  assert.equal((await call('app.settings.set', { settings: { theme: 'dark' } })).theme, 'dark');
  const language = await call('app.settings.set', { settings: { translationLanguage: 'fa' } });
  assert.equal(language.translationLanguage, 'fa');
  assert.equal(language.theme, 'dark');
  const chosen = colors({ vocabulary: true, match: false });
  chosen.blues = { vocabulary: false, match: true };
  const saved = await call('app.settings.set', { settings: { colors: chosen } });
  // A colour without vocabulary cannot match it.
  assert.deepEqual(saved.colors.blues, { vocabulary: false, match: false });
  assert.deepEqual(saved.colors.yellows, { vocabulary: true, match: false });
  assert.deepEqual((await call('app.settings.get')).colors, saved.colors);
});

test('any other key or a bad value is refused and nothing is stored', async () => {
  const { call, send, storage } = await runtimeHarness();
  await call('app.settings.set', { settings: { theme: 'light' } });
  const before = databaseRows(storage.path);
  const missingOne = colors();
  delete missingOne.pinks;
  const cases = [
    ['not a map', 'dark'],
    ['no key', {}],
    ['a list', ['theme']],
    ['unknown key', { custom: 1 }],
    ['fonts', { importedFonts: [] }],
    ['pending font', { pendingFontSelection: true }],
    ['platform bool', { androidNative: true }],
    ['platform bool', { nativeServices: false }],
    ['platform bool', { personalBuild: true }],
    ['languages', { languages: [] }],
    ['prototype key', JSON.parse('{"__proto__": {"theme": "dark"}}')],
    ['good and bad together', { theme: 'dark', custom: 1 }],
    ['theme', { theme: 'purple' }],
    ['theme case', { theme: 'Dark' }],
    ['theme null', { theme: null }],
    ['language', { translationLanguage: 'xx' }],
    ['language name', { translationLanguage: 'Spanish' }],
    ['colors list', { colors: [] }],
    ['colors missing one', { colors: missingOne }],
    ['colors extra one', { colors: { ...colors(), reds: { vocabulary: true, match: true } } }],
    ['colors text bool', { colors: { ...colors(), greens: { vocabulary: 'true', match: true } } }],
    [
      'colors extra key',
      { colors: { ...colors(), greens: { vocabulary: true, match: true, x: 1 } } },
    ],
    ['colors missing match', { colors: { ...colors(), greens: { vocabulary: true } } }],
  ];
  for (const [name, settings] of cases) {
    const reply = await send('app.settings.set', { settings });
    assert.equal(reply.ok, false, name);
    assert.equal(reply.error.code, 'invalid', name);
    assert.match(reply.error.message, /^The setting.*\.$/, name);
  }
  assert.deepEqual(databaseRows(storage.path), before);
  const settings = await call('app.settings.get');
  assert.equal(settings.theme, 'light');
  assert.equal(settings.androidNative, false);
  assert.equal(Object.hasOwn(settings, 'custom'), false);
});
