import { test } from 'node:test';
import assert from 'node:assert/strict';
import { contract, missingKeys } from '../test-support/contract.js';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';

test('the runtime answers exactly the commands and requests the contract lists', async () => {
  const { protocol, send } = await runtimeHarness();
  const listed = [...Object.keys(contract.commands), ...Object.keys(contract.requests)].sort();
  assert.deepEqual([...protocol.handlers.keys()].sort(), listed);
  const reply = await send('no.such.command');
  assert.deepEqual(reply.error, contract.unsupported);
});

test('replies and events hold the keys the contract promises', async () => {
  const { call, native, events } = await runtimeHarness();
  const problems = [];
  const check = (shape, value) => problems.push(...missingKeys(shape, value));
  check('AppSettings', await call('app.settings.get'));
  native.pickEpub(sampleEpub());
  const imported = await call('import.pick');
  check('ImportReply', imported);
  assert.ok(contract.values['ImportReply.status'].includes(imported.status));
  const page = await call('app.library', {
    offset: 0,
    query: '',
    sort: 'most-recent',
    readingStatus: 'all',
    withAudio: false,
  });
  check('LibraryPage', page);
  check('Capabilities', page.capabilities);
  page.items.forEach((item) => check('BookRecord', item));
  const state = await call('open', { reference: { bookId: imported.bookId } });
  check('ReaderState', state);
  check('Book', state.book);
  state.book.tableOfContents.forEach((entry) => check('ContentsEntry', entry));
  check('Preferences', state.preferences);
  check('Position', state.position);
  await call('bookmark.toggle');
  (await call('bookmarks.list')).forEach((mark) => check('Bookmark', mark));
  check('AnnotationsPage', await call('annotations.list', { offset: 0, limit: 100 }));
  await call('preferences.set', { preferences: { theme: 'sepia' } });
  await call('navigation.page', { direction: 'next' });
  for (const event of events) {
    const expected = contract.events[event.event];
    assert.ok(expected, `event ${event.event} is not in the contract`);
    if (expected.value === 'list') {
      assert.ok(Array.isArray(event.value), event.event);
      event.value.forEach((item) => check(expected.items, item));
    } else {
      check(expected.value, event.value);
    }
  }
  assert.deepEqual(problems, []);
  assert.equal(page.items.length <= contract.values['LibraryPage.pageSize'][0], true);
});
