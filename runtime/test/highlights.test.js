import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runtimeHarness, storedFiles } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';
import { contract, missingKeys } from '../test-support/contract.js';

const named = (events, name) => events.filter((event) => event.event === name);
const lastValue = (events, name) => named(events, name).at(-1)?.value;

async function openBook(files = sampleEpub({ paragraphs: 30 })) {
  const harness = await runtimeHarness();
  harness.native.pickEpub(files);
  const { bookId } = await harness.call('import.pick');
  await harness.call('open', { reference: { bookId } });
  // The fake view's text of the shown section, whose offsets positions count in.
  const text = harness.view.create === undefined ? '' : null;
  return { ...harness, bookId, text };
}

async function select(harness, phrase, options) {
  const [start, end] = harness.view.offsetsOf(phrase);
  await harness.view.select(start, end, options);
  return lastValue(harness.events, 'selection.changed');
}

test('a selection is reported with its passage, where the menu goes, and null when it ends', async () => {
  const harness = await openBook();
  const { view, call, events } = harness;
  view.setChromeHeights(60, 40);
  const map = await select(harness, 'Chapter 1, paragraph 3.', { top: 200, pointerDown: true });
  assert.equal(map.selection.exactText, 'Chapter 1, paragraph 3.');
  assert.equal(map.clipboardText, 'Chapter 1, paragraph 3.');
  assert.equal(map.menuHidden, true);
  assert.equal(map.placement, 'above');
  assert.equal(map.y, 200);
  assert.equal('annotation' in map, false);
  // Released: the same selection, with its menu.
  await view.select(map.selection.startOffset, map.selection.endOffset, { top: 200 });
  assert.equal(lastValue(events, 'selection.changed').menuHidden, false);
  // A first line too close to the header puts the menu under the last line.
  const low = await select(harness, 'paragraph 4.', { top: 60 + 89 });
  assert.equal(low.placement, 'below');
  assert.equal(low.y, 60 + 89 + 24);
  assert.equal((await select(harness, 'paragraph 5.', { top: 60 + 90 })).placement, 'above');
  await call('selection.clear');
  assert.equal(lastValue(events, 'selection.changed'), null);
  assert.equal(view.selection, null);
  // A page turn ends the selection too.
  await select(harness, 'paragraph 6.');
  await call('navigation.page', { direction: 'next' });
  assert.equal(lastValue(events, 'selection.changed'), null);
});

test('the editor holds the selection until it is dismissed', async () => {
  const harness = await openBook();
  const { view, call, events } = harness;
  const map = await select(harness, 'paragraph 2.');
  await call('annotation.editor.open');
  await view.select(0, 0);
  await call('navigation.page', { direction: 'next' });
  await call('selection.clear');
  assert.deepEqual(lastValue(events, 'selection.changed'), map);
  await call('selection.highlight', { category: 'Greens', note: 'kept while editing' });
  assert.equal((await call('annotations.list', { offset: 0, limit: 100 })).total, 1);
  await call('ui.dismiss', { target: 'annotate' });
  // The page's own selection had collapsed meanwhile.
  assert.equal(lastValue(events, 'selection.changed'), null);
});

test('a note kept from the editor, Escape and a closed search leave nothing over the text', async () => {
  const harness = await openBook();
  const { view, call, events } = harness;
  // The page's selection is still there when the editor goes: the menu does not come back.
  await select(harness, 'paragraph 2.');
  await call('annotation.editor.open');
  await call('selection.highlight', { category: 'Greens', note: 'kept' });
  await call('ui.dismiss', { target: 'annotate' });
  assert.equal(lastValue(events, 'selection.changed'), null);
  assert.equal(view.selection, null);
  // Escape ends a selection and is the page's key only while there is one.
  await select(harness, 'paragraph 3.');
  assert.equal(view.actions.escape(), true);
  assert.equal(lastValue(events, 'selection.changed'), null);
  assert.equal(view.actions.escape(), false);
  const found = await call('search.query', { query: 'paragraph 7.' });
  await call('search.navigate', { result: found.results[0] });
  assert.ok(view.mark);
  await call('search.cancel');
  await call('ui.dismiss', { target: 'search' });
  assert.equal(view.mark, null);
});

test('highlighting adds, recolours, overlaps and removes, drawn and kept at once', async () => {
  const harness = await openBook();
  const { view, call, send, events, bookId } = harness;
  await select(harness, 'paragraph 2. Lorem ipsum');
  await call('selection.highlight', { category: 'Yellows', note: '' });
  const preview = lastValue(events, 'annotation.preview');
  assert.equal(preview.type, 'upsert');
  const added = lastValue(events, 'annotation.changed').annotation;
  assert.deepEqual(lastValue(events, 'annotation.changed'), preview);
  assert.deepEqual(lastValue(events, 'app.content.changed'), { catalogChanged: false });
  assert.equal(added.exactText, 'paragraph 2. Lorem ipsum');
  assert.equal(added.category, 'Yellows');
  assert.match(added.start.blockId, /^s0-o\d+$/);
  assert.equal(added.anchor.prefix.length, 32);
  assert.equal(added.anchor.suffix.length, 32);
  assert.deepEqual(view.highlights.map((h) => h.id), [added.id]);
  // The menu now shows the highlight's colour.
  assert.equal(lastValue(events, 'selection.changed').annotation.id, added.id);

  // A selection inside the highlight recolours it; no second highlight.
  await view.select(added.anchor.startOffset + 13, added.anchor.startOffset + 18);
  assert.equal(lastValue(events, 'selection.changed').annotation.id, added.id);
  await call('selection.highlight', { category: 'Blues', note: '' });
  let listed = await call('annotations.list', { offset: 0, limit: 100 });
  assert.equal(listed.total, 1);
  assert.equal(listed.annotations[0].category, 'Blues');

  // Overlapping it only in part makes a second one; both are drawn, in reading order.
  await view.select(added.anchor.startOffset + 19, added.anchor.endOffset + 6);
  await call('selection.highlight', { category: 'Pinks', note: 'second' });
  await select(harness, 'Chapter 1, paragraph 1.');
  await call('selection.highlight', { category: 'Greens' });
  listed = await call('annotations.list', { offset: 0, limit: 100 });
  assert.deepEqual(
    listed.annotations.map((a) => a.category),
    ['Greens', 'Blues', 'Pinks'],
  );
  assert.equal(view.highlights.length, 3);
  assert.deepEqual(
    (await call('annotations.list', { offset: 1, limit: 1 })).annotations.map((a) => a.category),
    ['Blues'],
  );
  const library = await call('app.library', {
    offset: 0,
    query: '',
    sort: 'most-recent',
    readingStatus: 'all',
    withAudio: false,
  });
  assert.equal(library.items.find((item) => item.id === bookId).annotationCount, 3);

  await call('annotation.delete', { annotationId: added.id });
  assert.deepEqual(lastValue(events, 'annotation.changed'), {
    type: 'delete',
    annotationId: added.id,
  });
  assert.equal((await call('annotations.list', { offset: 0, limit: 100 })).total, 2);
  assert.equal(view.highlights.length, 2);
  assert.equal((await send('annotation.delete', { annotationId: added.id })).error.code, 'not-found');

  // Every event sent holds what the contract promises.
  const problems = [];
  for (const event of events) {
    const expected = contract.events[event.event];
    assert.ok(expected, `${event.event} is not in the contract`);
    problems.push(...missingKeys(expected.value, event.value));
    if (event.event === 'selection.changed' && event.value) {
      problems.push(...missingKeys('SelectionMap', event.value));
      problems.push(...missingKeys('Selection', event.value.selection));
    }
    if (event.value?.annotation) problems.push(...missingKeys('Annotation', event.value.annotation));
  }
  assert.deepEqual(problems, []);
});

test('a highlight is found again where the text moved, and listed but not drawn where it is gone', async () => {
  const harness = await openBook();
  const { call, view, storage, bookId } = harness;
  await select(harness, 'Chapter 1, paragraph 5.');
  await call('selection.highlight', { category: 'Yellows' });
  await select(harness, 'Chapter 1, paragraph 6.');
  await call('selection.highlight', { category: 'Blues' });
  const [moved, gone] = (await call('annotations.list', { offset: 0, limit: 100 })).annotations;
  const [start, end] = view.offsetsOf('Chapter 1, paragraph 5.');
  // As if the book's text had changed under them since they were kept.
  storage.host.open();
  storage.host.connection
    .prepare(
      `UPDATE annotations SET data = json_set(data, '$.anchor.startOffset', 3,
         '$.anchor.endOffset', 26) WHERE id = ?`,
    )
    .run(moved.id);
  storage.host.connection
    .prepare(`UPDATE annotations SET data = json_set(data, '$.exactText', 'Not in the book') WHERE id = ?`)
    .run(gone.id);
  await call('open', { reference: { bookId } });
  assert.deepEqual(view.highlights, [{ id: moved.id, category: 'Yellows', start, end }]);
  const listed = (await call('annotations.list', { offset: 0, limit: 100 })).annotations;
  assert.deepEqual(listed.map((a) => a.id).sort(), [moved.id, gone.id].sort());
  // The place found is kept.
  await call('storage.flush');
  const [row] = storage.host.connection
    .prepare('SELECT data FROM annotations WHERE id = ?')
    .all(moved.id);
  assert.equal(JSON.parse(row.data).anchor.startOffset, start);
});

test('a flush asked for right after a highlight change answers only once the change is kept', async () => {
  const harness = await openBook();
  const { call, storage } = harness;
  const rows = () => {
    storage.host.open();
    return storage.host.connection.prepare('SELECT data FROM annotations').all();
  };
  await select(harness, 'Chapter 1, paragraph 5.');
  // Not awaited, as a window closed right after Save sends both at once.
  const highlighted = call('selection.highlight', { category: 'Greens', note: 'kept' });
  await call('storage.flush');
  assert.deepEqual(rows().map((row) => JSON.parse(row.data).note), ['kept']);
  const [annotation] = (await call('annotations.list', { offset: 0, limit: 100 })).annotations;
  await highlighted;
  const deleted = call('annotation.delete', { annotationId: annotation.id });
  await call('storage.flush');
  assert.deepEqual(rows(), []);
  await deleted;
});

test('an edited highlight keeps every key it was sent with, and a 100,000-character note', async () => {
  const harness = await openBook();
  const { call, events } = harness;
  await select(harness, 'paragraph 7.');
  await call('selection.highlight', { category: 'Oranges', note: '' });
  const [annotation] = (await call('annotations.list', { offset: 0, limit: 100 })).annotations;
  const note = '<script>alert(1)</script> & '.repeat(4000).slice(0, 100000);
  const definition = { translation: 'مرحبا', translationLanguage: 'ar', examples: ['one'] };
  await call('annotation.upsert', {
    annotation: {
      ...annotation,
      note,
      category: 'Pinks',
      aiDefinition: definition,
      hostKey: { kept: true },
      // What the passage is and where it lies are the runtime's.
      exactText: 'something else',
      anchor: { section: 2, startOffset: 0, endOffset: 3 },
      updatedAt: 1234,
    },
  });
  // Read back through a fresh open, from the database.
  await call('open', { reference: { bookId: harness.bookId } });
  const [saved] = (await call('annotations.list', { offset: 0, limit: 100 })).annotations;
  assert.equal(saved.note, note);
  assert.equal(saved.category, 'Pinks');
  assert.deepEqual(saved.aiDefinition, definition);
  assert.deepEqual(saved.hostKey, { kept: true });
  assert.equal(saved.exactText, annotation.exactText);
  assert.deepEqual(saved.anchor, annotation.anchor);
  assert.equal(saved.updatedAt, 1234);
  assert.equal(named(events, 'annotation.rollback').length, 0);
  assert.deepEqual(await call('definition.get', { text: 'x', annotationId: saved.id }), {
    definition,
  });
});

test('bad highlight commands answer a clear error and change nothing', async () => {
  const harness = await openBook();
  const { send, call, events } = harness;
  await select(harness, 'paragraph 8.');
  await call('selection.highlight', { category: 'Yellows' });
  const [annotation] = (await call('annotations.list', { offset: 0, limit: 100 })).annotations;
  const before = JSON.stringify(await call('annotations.list', { offset: 0, limit: 100 }));
  const eventCount = events.length;
  const cases = [
    ['selection.highlight', { category: 'Purples' }, 'invalid'],
    ['selection.highlight', { category: 'Yellows', note: 42 }, 'invalid'],
    ['selection.highlight', { category: 'Yellows', note: 'x'.repeat(1000001) }, 'invalid'],
    ['selection.highlight', { category: 'Greens', aiDefinition: { examples: 'no' } }, 'invalid'],
    ['annotation.upsert', {}, 'invalid'],
    ['annotation.upsert', { annotation: [] }, 'invalid'],
    ['annotation.upsert', { annotation: { ...annotation, id: 'nope' } }, 'not-found'],
    ['annotation.upsert', { annotation: { ...annotation, category: 'yellows' } }, 'invalid'],
    ['annotation.upsert', { annotation: { ...annotation, note: { text: 'x' } } }, 'invalid'],
    ['annotation.upsert', { annotation: { ...annotation, updatedAt: 'today' } }, 'invalid'],
    ['annotation.upsert', { annotation: { ...annotation, aiDefinition: 'text' } }, 'invalid'],
    ['annotation.delete', {}, 'invalid'],
    ['annotation.delete', { annotationId: 7 }, 'invalid'],
    ['annotation.navigate', { annotationId: 'nope' }, 'not-found'],
    ['annotations.list', { offset: -1, limit: 100 }, 'invalid'],
    ['annotations.list', { offset: 0, limit: 0 }, 'invalid'],
    ['annotations.list', { offset: 0.5, limit: 10 }, 'invalid'],
    ['definition.get', {}, 'invalid'],
    ['definition.get', { text: 'x', annotationId: 3 }, 'invalid'],
    ['definition.save', { text: 'word' }, 'invalid'],
    ['definition.save', { text: '', definition: {} }, 'invalid'],
    ['definition.save', { text: 'word', definition: { translation: 5 } }, 'invalid'],
    ['ai.definition', { category: 'Yellows', text: 'word' }, 'unavailable'],
    ['search.query', {}, 'invalid'],
    ['search.query', { query: 'x'.repeat(1001) }, 'invalid'],
    ['search.navigate', { result: { place: { section: 99, start: 0, end: 1 } } }, 'invalid'],
    ['search.navigate', { result: 'Chapter 2' }, 'invalid'],
    ['app.highlights.export', { bookId: harness.bookId, category: 'Reds' }, 'invalid'],
    ['app.highlights.export', { bookId: 'missing', category: '' }, 'not-found'],
  ];
  for (const [type, args, code] of cases) {
    const reply = await send(type, args);
    assert.equal(reply.ok, false, `${type} ${JSON.stringify(args).slice(0, 80)}`);
    assert.equal(reply.error.code, code, `${type}: ${reply.error.message}`);
    assert.match(reply.error.message, /^[A-Z].*\.$/);
  }
  assert.equal(JSON.stringify(await call('annotations.list', { offset: 0, limit: 100 })), before);
  assert.deepEqual(
    events.slice(eventCount).filter((e) => /^annotation\.|app\.content/.test(e.event)),
    [],
  );
  assert.deepEqual(await call('definition.get', { text: 'word' }), {});
  // Without a selection there is nothing to highlight, translate or search for.
  await call('selection.clear');
  for (const type of ['selection.highlight', 'selection.translate', 'selection.webSearch']) {
    const reply = await send(type, { category: 'Yellows' });
    assert.equal(reply.error.code, 'no-selection', type);
  }
});

test('a failed write draws the highlight back and answers an error', async () => {
  const harness = await openBook();
  const { send, call, events, storage, view } = harness;
  storage.host.open();
  storage.host.connection.exec(`CREATE TRIGGER refuse BEFORE INSERT ON annotations
    BEGIN SELECT RAISE(ABORT, 'disk full'); END`);
  await select(harness, 'paragraph 9.');
  const reply = await send('selection.highlight', { category: 'Yellows' });
  assert.equal(reply.error.code, 'storage');
  const preview = lastValue(events, 'annotation.preview');
  assert.deepEqual(lastValue(events, 'annotation.rollback'), {
    type: 'delete',
    annotationId: preview.annotation.id,
  });
  assert.equal(named(events, 'annotation.changed').length, 0);
  assert.deepEqual(view.highlights, []);
  assert.equal((await call('annotations.list', { offset: 0, limit: 100 })).total, 0);
});

test('highlights of a removed book come back with the same file, unless its data was deleted', async () => {
  const files = sampleEpub({ paragraphs: 30 });
  const harness = await openBook(files);
  const { call, native } = harness;
  await select(harness, 'paragraph 10.');
  await call('selection.highlight', { category: 'Greens', note: 'keep me' });
  await call('app.book.remove', { bookId: harness.bookId, deleteReadingData: false });
  native.pickEpub(files);
  const again = await call('import.pick');
  await call('open', { reference: { bookId: again.bookId } });
  const listed = await call('annotations.list', { offset: 0, limit: 100 });
  assert.deepEqual(
    listed.annotations.map((a) => a.note),
    ['keep me'],
  );
  await call('app.book.remove', { bookId: again.bookId, deleteReadingData: true });
  native.pickEpub(files);
  const third = await call('import.pick');
  await call('open', { reference: { bookId: third.bookId } });
  assert.equal((await call('annotations.list', { offset: 0, limit: 100 })).total, 0);
});

test('a passage is shown and marked from its highlight and from a search result', async () => {
  const harness = await openBook();
  const { call, view } = harness;
  await call('navigation.chapter', { targetId: 'toc-2' });
  const found = await call('search.query', { query: '  CHAPTER 3,   paragraph 29. ' });
  assert.equal(found.total, 1);
  assert.deepEqual(
    { match: found.results[0].match, section: found.results[0].section },
    { match: 'Chapter 3, paragraph 29.', section: 'Chapter 3' },
  );
  await call('navigation.chapter', { targetId: 'toc-0' });
  await call('search.navigate', { result: found.results[0] });
  assert.equal(view.contents.at(-1).path, 'OEBPS/text/chapter3.xhtml');
  assert.deepEqual(view.mark, { start: found.results[0].place.start, end: found.results[0].place.end });
  assert.ok((await call('state.get')).page > 1);
  await select(harness, 'Chapter 3, paragraph 2.');
  await call('selection.highlight', { category: 'Yellows' });
  const [annotation] = (await call('annotations.list', { offset: 0, limit: 100 })).annotations;
  await call('navigation.chapter', { targetId: 'toc-0' });
  assert.equal(view.highlights.length, 0);
  await call('annotation.navigate', { annotationId: annotation.id });
  assert.deepEqual(view.mark, {
    start: annotation.anchor.startOffset,
    end: annotation.anchor.endOffset,
  });
  assert.deepEqual(view.highlights.map((h) => h.id), [annotation.id]);
});

test('search reads every section in reading order, counts all hits and sends the first 1,000', async () => {
  const harness = await openBook(sampleEpub({ chapters: 4, paragraphs: [10, 10, 10, 60] }));
  const { call, view } = harness;
  const found = await call('search.query', { query: 'lorem' });
  // Six in each paragraph: 90 paragraphs.
  assert.equal(found.total, 90 * 6);
  assert.equal(found.results.length, 540);
  assert.deepEqual(
    [...new Set(found.results.map((r) => r.section))],
    ['Chapter 1', 'Chapter 2', 'Chapter 3', 'Chapter 4'],
  );
  for (const result of found.results) {
    assert.equal(result.match, 'Lorem');
    assert.ok(result.before.length <= 40 && result.after.length <= 40);
  }
  // The sections were read, not laid out: only the first was ever shown.
  assert.equal(view.mounted.length, 1);
  const many = await call('search.query', { query: 'i' });
  assert.ok(many.total > 1000);
  assert.equal(many.results.length, 1000);
  assert.deepEqual(await call('search.query', { query: '   ' }), { total: 0, results: [] });
});

// A search of a book never searched reads its sections from the stored book a batch of them in
// one range, not one request each; where the stored book cannot be read, one by one.
test('a search reads many sections in one range of the stored book, else one by one', async () => {
  for (const storedBookReadable of [true, false]) {
    const reads = [];
    const stored = storedFiles();
    const readRange = async (url, offset, length) => {
      reads.push(url);
      if (!storedBookReadable && url.endsWith('.epub')) throw new Error('gone');
      return stored.readRange(url, offset, length);
    };
    const harness = await runtimeHarness({ formats: { readRange } });
    harness.native.pickEpub(sampleEpub({ chapters: 40, paragraphs: 4 }));
    const { bookId } = await harness.call('import.pick');
    await harness.call('open', { reference: { bookId } });
    // The page count's background layout reads sections of its own: only the search's count.
    const end = Date.now() + 20_000;
    while (harness.view.pagesFinal !== true && Date.now() < end) {
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    assert.equal(harness.view.pagesFinal, true, 'every page counted');
    reads.length = 0;
    const found = await harness.call('search.query', { query: 'paragraph 3.' });
    assert.equal(found.total, 40);
    assert.deepEqual(
      found.results.map((result) => result.section),
      Array.from({ length: 40 }, (_, index) => `Chapter ${index + 1}`),
    );
    const fromStoredBook = reads.filter((url) => url.endsWith('.epub')).length;
    if (storedBookReadable) {
      // The archive's end and directory, then one range for each batch of sections.
      assert.ok(reads.length <= 4, `${reads.length} reads`);
      assert.equal(reads.length, fromStoredBook);
    } else {
      assert.ok(reads.length - fromStoredBook >= 39, `${reads.length} reads`);
    }
  }
});

test('a newer query or a cancel answers the running search "cancelled"', async () => {
  const harness = await openBook(sampleEpub({ chapters: 6 }));
  const { send } = harness;
  const first = send('search.query', { query: 'lorem' });
  const second = send('search.query', { query: 'paragraph 4.' });
  const [older, newer] = await Promise.all([first, second]);
  assert.equal(older.ok, false);
  assert.equal(older.error.code, 'cancelled');
  assert.equal(newer.result.total, 6);
  const third = send('search.query', { query: 'lorem' });
  await send('search.cancel');
  assert.equal((await third).error.code, 'cancelled');
});

test('a PDF search tells how far it got with what it found, and reads each page once', async () => {
  const pages = 240;
  const pdf = {
    numPages: pages,
    outline: async () => [],
    pageText: (number) => `Page ${number}.${number % 3 === 0 ? ' The lighthouse.' : ''}`,
  };
  const harness = await runtimeHarness({ formats: { loadPdf: async () => pdf } });
  const { call, view, events } = harness;
  harness.native.pickFile('pdf', '%PDF-1.4', 'manual.pdf');
  const { bookId } = await call('import.pick');
  await call('open', { reference: { bookId } });
  const found = await call('search.query', { query: 'lighthouse' });
  assert.equal(found.total, pages / 3);
  const progress = named(events, 'search.progress').map((event) => event.value);
  assert.ok(progress.length >= 4, `${progress.length} reports`);
  for (const [index, report] of progress.entries()) {
    assert.deepEqual(missingKeys('SearchProgress', report), []);
    assert.equal(report.query, 'lighthouse');
    assert.equal(report.count, pages);
    assert.ok(report.searched < pages);
    if (index > 0) assert.ok(report.searched > progress[index - 1].searched);
    // What was found so far, in the pages searched so far.
    assert.equal(report.total, Math.floor(report.searched / 3));
    assert.deepEqual(report.results, found.results.slice(0, report.total));
  }
  // A second search reads no page again.
  const read = view.sectionTexts;
  assert.equal((await call('search.query', { query: 'page 7.' })).total, 1);
  assert.equal(view.sectionTexts, read);
});

test('definitions are kept for a passage, and none are made up', async () => {
  const harness = await openBook();
  const { call } = harness;
  const state = await call('state.get');
  assert.deepEqual(state.ai.available, false);
  assert.deepEqual(state.definitionColors, []);
  assert.deepEqual(await call('definition.get', { text: 'Lighthouse' }), {});
  const definition = { partOfSpeech: 'noun', translation: 'فنار', translationLanguage: 'ar' };
  await call('definition.save', { text: '  Light\u00adhouse ', definition });
  assert.deepEqual(await call('definition.get', { text: 'lighthouse' }), { definition });
});

test('translate and web search open the browser with the selected passage, cut to 1,000', async () => {
  const harness = await openBook();
  const { call, native } = harness;
  await call('app.settings.set', { settings: { translationLanguage: 'fr' } });
  await select(harness, 'paragraph 3. Lorem');
  await call('selection.translate');
  const url = new URL(native.opened);
  assert.equal(url.host, 'translate.google.com');
  assert.equal(url.searchParams.get('tl'), 'fr');
  assert.equal(url.searchParams.get('text'), 'paragraph 3. Lorem');
  await call('selection.webSearch');
  assert.equal(new URL(native.opened).searchParams.get('q'), 'paragraph 3. Lorem');
  harness.view.select(0, 5000);
  await new Promise((resolve) => setImmediate(resolve));
  await call('selection.webSearch');
  assert.equal(new URL(native.opened).searchParams.get('q').length, 1000);
});

test('highlights are exported as one page of escaped text, named after the book', async () => {
  const harness = await openBook(sampleEpub({ title: '../Notes/on &lt;b&gt;&amp;amp; "x"' }));
  const { call, native, view } = harness;
  await select(harness, 'paragraph 2.');
  await call('selection.highlight', { category: 'Greens', note: '<img src=x onerror=alert(1)>' });
  await select(harness, 'paragraph 4.');
  await call('selection.highlight', { category: 'Pinks' });
  assert.equal(view.highlights.length, 2);
  assert.deepEqual(await call('app.highlights.export', { bookId: harness.bookId, category: 'Greens' }), {
    saved: true,
  });
  const { name: suggestedName, contents } = native.saved.at(-1);
  assert.equal(suggestedName, 'Noteson <b>&amp; "x" highlights.html');
  assert.doesNotMatch(contents, /<script|<img|<b>/i);
  assert.match(contents, /&lt;img src=x onerror=alert\(1\)&gt;/);
  assert.match(contents, /paragraph 2\./);
  assert.doesNotMatch(contents, /paragraph 4\./);
  assert.match(contents, /Chapter 1/);
  native.saveCancelled = true;
  assert.deepEqual(await call('app.highlights.export', { bookId: harness.bookId, category: '' }), {
    saved: false,
  });
});

// A book of one long section: its search gives the page back within the section, tells what
// it found so far as it goes, and a cancel ends it there.
test('a search inside one long section reports as it goes and is cancelled within it', async () => {
  const paragraphs = Array.from({ length: 60000 }, (_, n) => `<p>Lantern ${n} was lit.</p>`);
  const harness = await runtimeHarness();
  const { call, send, events } = harness;
  harness.native.pickFile('html', `<html><body>${paragraphs.join('\n')}</body></html>`, 'a.html');
  const { bookId } = await call('import.pick');
  await call('open', { reference: { bookId } });

  // Run to its end: reports within the section, each with more found than the one before.
  const found = await call('search.query', { query: 'lantern' });
  assert.equal(found.total, paragraphs.length);
  const within = named(events, 'search.progress').map((event) => event.value);
  assert.ok(within.length >= 2, `${within.length} reports`);
  for (const [index, report] of within.entries()) {
    assert.deepEqual([report.searched, report.count], [0, 1]);
    assert.ok(report.total > (index ? within[index - 1].total : 0));
    assert.deepEqual(report.results, found.results.slice(0, report.results.length));
  }

  // Cancelled once the first report is in: answered "cancelled" before the section's end.
  events.length = 0;
  const again = send('search.query', { query: 'lit' });
  while (!named(events, 'search.progress').length) {
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  await send('search.cancel');
  const answer = await again;
  assert.equal(answer.error?.code, 'cancelled');
  assert.ok(named(events, 'search.progress').at(-1).value.total < paragraphs.length);
});
