import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';
import { missingKeys } from '../test-support/contract.js';
import { TermMatcher, termKey } from '../reader/src/study/term-matcher.js';
import { packFile } from '../test-support/packs.js';

const named = (events, name) => events.filter((event) => event.event === name);

test('terms are found as whole words, the longest first, phrases only across white space', () => {
  const matcher = new TermMatcher(
    ['cat', 'ice', 'ice cream', 'ICE CREAM CONE', 'ﬁne', "don't", 'new-york'].map((term) => ({
      key: termKey(term),
      value: term,
    })),
  );
  const cases = [
    ['a cat sat', ['cat']],
    ['category concat cats', []],
    ['Ice cream, ice', ['ice cream', 'ice']],
    ['ice\n  cream cone!', ['ICE CREAM CONE']],
    ['ice, cream', ['ice']],
    ['FINE print', ['ﬁne']],
    ["Don't go to New-York", ["don't", 'new-york']],
  ];
  for (const [text, expected] of cases) {
    const found = matcher.find(text);
    assert.deepEqual(
      found.map((f) => f.values[0]),
      expected,
      text,
    );
    for (const f of found) assert.ok(f.end > f.start && /\w$/.test(text.slice(f.start, f.end)));
  }
});

async function readerWithPack({ colors } = {}) {
  const harness = await runtimeHarness();
  const { native, call } = harness;
  native.pickEpub(sampleEpub({ title: 'Other Book' }));
  const other = (await call('import.pick')).bookId;
  native.pickEpub(sampleEpub({ title: 'Packed Book' }));
  const bookId = (await call('import.pick')).bookId;
  if (colors) await call('app.settings.set', { settings: { colors } });
  native.pickBackup(packFile());
  const { token } = await call('app.pack.pick', { bookId });
  await call('app.pack.confirm', { bookId, token });
  return { ...harness, bookId, other };
}

const underlines = (view, kind) => view.highlights.filter((h) => h.underline === kind);

test('pack terms are underlined, hidden by the reader, looked up with their meaning', async () => {
  const { call, view, events, bookId } = await readerWithPack();
  await call('open', { reference: { bookId } });
  const pack = underlines(view, 'pack');
  const text = view.contents.at(-1).text.replace(/<[^>]*>/g, '');
  assert.ok(pack.length >= 40);
  assert.deepEqual([...new Set(pack.map((u) => text.slice(u.start, u.end)))].sort(), [
    'Lorem',
    'dolor sit',
  ]);
  await call('preferences.set', { preferences: { hideMatchedVocabularyPackTerms: true } });
  assert.equal(underlines(view, 'pack').length, 0);
  await call('preferences.set', { preferences: { hideMatchedVocabularyPackTerms: false } });
  const [first] = underlines(view, 'pack');

  // A tap on an underline asks for the vocabulary window.
  await view.actions.vocabulary(first.id);
  const lookup = named(events, 'vocabulary.requested').at(-1).value;
  assert.deepEqual(missingKeys('VocabularyLookup', lookup), []);
  assert.deepEqual(missingKeys('VocabularyWord', lookup.word), []);
  assert.equal(lookup.term, 'Lorem');
  assert.deepEqual(lookup.word.packMeanings, [
    {
      definition: { definition: 'A filler word.', partOfSpeech: 'noun' },
      source: { entryId: 'e1' },
    },
  ]);
  assert.equal(lookup.selection.exactText, 'Lorem');

  // "Highlight in this book": the occurrence becomes the selection, the meaning goes to the
  // editor, and the highlight is made there.
  await call('vocabulary.highlight', { entryId: 'e1' });
  assert.equal(named(events, 'selection.changed').at(-1).value.selection.exactText, 'Lorem');
  assert.deepEqual(named(events, 'definition.updated').at(-1).value, {
    text: 'Lorem',
    definition: { definition: 'A filler word.', partOfSpeech: 'noun' },
  });
  await call('selection.highlight', {
    category: 'Blues',
    note: '',
    aiDefinition: { definition: 'A filler word.', partOfSpeech: 'noun' },
  });
  const { annotations } = await call('annotations.list', { offset: 0, limit: 10 });
  assert.equal(annotations[0].exactText, 'Lorem');
  const unknown = await (async () => {
    await view.actions.vocabulary(first.id);
    return call('vocabulary.highlight', { entryId: 'no-such-entry' }).catch((e) => e.message);
  })();
  assert.match(unknown, /not in the vocabulary pack/);

  // The pack removed: its underlines go at once.
  await call('app.pack.remove', { bookId });
  assert.equal(underlines(view, 'pack').length, 0);
});

test('vocabulary of other books in "match" colours is underlined in its colour', async () => {
  const off = { vocabulary: false, match: false };
  const colors = {
    yellows: off,
    greens: { vocabulary: true, match: true },
    blues: off,
    oranges: off,
    pinks: off,
  };
  const { call, view, other, bookId } = await readerWithPack({ colors });
  await call('open', { reference: { bookId: other } });
  const [start, end] = view.offsetsOf('amet');
  await view.select(start, end);
  await call('selection.highlight', { category: 'Greens', note: 'a note' });
  await call('close');
  await call('open', { reference: { bookId } });
  const matched = underlines(view, 'match');
  assert.ok(matched.length > 0);
  assert.ok(matched.every((u) => u.category === 'Greens'));
  await call('preferences.set', { preferences: { hideMatchedVocabulary: true } });
  assert.equal(underlines(view, 'match').length, 0);
  assert.ok(underlines(view, 'pack').length > 0);
  // "match" turned off: nothing of the other book is underlined.
  await call('preferences.set', { preferences: { hideMatchedVocabulary: false } });
  await call('app.settings.set', {
    settings: { colors: { ...colors, greens: { vocabulary: true, match: false } } },
  });
  assert.equal(underlines(view, 'match').length, 0);
});

test('a chapter deck holds its pack terms and vocabulary, by source and pages', async () => {
  const off = { vocabulary: false, match: false };
  const colors = {
    yellows: { vocabulary: true, match: false },
    greens: off,
    blues: off,
    oranges: off,
    pinks: off,
  };
  const { call, send, view, bookId } = await readerWithPack({ colors });
  const state = await call('open', { reference: { bookId } });
  const [start, end] = view.offsetsOf('amet');
  await view.select(start, end);
  await call('selection.highlight', { category: 'Yellows', note: 'my note' });
  const chapter = state.book.tableOfContents[0];
  const open = (args) =>
    send('study.contents.open', {
      studyId: `contents-${args.source}`,
      tocIndex: 0,
      targetId: chapter.id,
      ...args,
    });
  const both = (await open({ source: 'both' })).result;
  assert.deepEqual(missingKeys('ChapterStudy', both), []);
  assert.equal(both.hasPack, true);
  assert.deepEqual(
    both.items.map((card) => [card.term, 'packSource' in card]),
    [
      ['Lorem', true],
      ['dolor sit', true],
      ['amet', false],
    ],
  );
  assert.deepEqual(both.items[2].readerNotes, [{ text: 'my note' }]);
  assert.equal(both.items[0].packSource.entryId, 'e1');
  assert.deepEqual(both.pageRange, both.pageBounds);
  assert.ok(both.pageBounds.from >= 1 && both.pageBounds.to >= both.pageBounds.from);
  const pack = (await open({ source: 'pack' })).result;
  assert.deepEqual(
    pack.items.map((card) => card.term),
    ['Lorem', 'dolor sit'],
  );
  const other = (await open({ source: 'other' })).result;
  assert.deepEqual(
    other.items.map((card) => card.term),
    ['amet'],
  );

  // A range outside the chapter's pages is refused; one inside is kept.
  const { from, to } = both.pageBounds;
  const outside = await open({ source: 'both', from, to: to + 1 });
  assert.equal(outside.error.code, 'invalid');
  const inside = (await open({ source: 'both', from, to: from })).result;
  assert.deepEqual(inside.pageRange, { from, to: from });

  const paged = await call('study.page', { studyId: both.session, offset: 1 });
  assert.deepEqual(
    paged.items.map((card) => card.term),
    ['dolor sit', 'amet'],
  );
  await call('study.close', { studyId: both.session });
  assert.equal((await send('study.page', { studyId: both.session, offset: 0 })).ok, false);
  // Studies end with the reader session.
  await call('close');
  const ended = await send('study.page', { studyId: pack.session, offset: 0 });
  assert.deepEqual(ended.error, { code: 'not-found', message: 'This chapter study has ended.' });
  const wrongChapter = await send('study.contents.open', {
    studyId: 'x',
    tocIndex: 0,
    targetId: 'nothing',
    source: 'both',
  });
  assert.equal(wrongChapter.ok, false);
});
