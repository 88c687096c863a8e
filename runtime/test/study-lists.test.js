import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';
import { contract, missingKeys } from '../test-support/contract.js';
import { AnnotationsRepository } from '../reader/src/db/annotations-repository.js';
import { normalizedTerm } from '../reader/src/study/terms.js';
import { REMOVED_CARD_TEXT } from '../reader/src/study/study-lists.js';

const COLORS = ['yellows', 'greens', 'blues', 'oranges', 'pinks'];

// Three books in the library; highlights are kept through the repository the reader uses.
async function library(titles = ['Alpha Tales', 'Beta Stories', 'Gamma Notes']) {
  const harness = await runtimeHarness();
  const ids = [];
  for (const [n, title] of titles.entries()) {
    harness.native.pickEpub(sampleEpub({ title, author: `Writer ${n + 1}` }));
    ids.push((await harness.call('import.pick')).bookId);
  }
  const repository = new AnnotationsRepository(harness.app.client);
  let serial = 0;
  // Keeps highlights of one book: {text, category, note, updatedAt, definition}.
  const highlight = async (bookId, list) => {
    const annotations = list.map((h) => {
      serial += 1;
      return {
        id: h.id ?? `h${String(serial).padStart(6, '0')}`,
        category: h.category ?? 'Yellows',
        exactText: h.text,
        note: h.note ?? '',
        start: { blockId: 's0-o0' },
        end: { blockId: 's0-o1' },
        anchor: { section: 0, startOffset: serial, endOffset: serial + 1, prefix: '', suffix: '' },
        ...(h.definition ? { aiDefinition: h.definition } : {}),
        createdAt: h.updatedAt ?? serial,
        updatedAt: h.updatedAt ?? serial,
      };
    });
    await repository.saveAll(bookId, annotations);
    return annotations;
  };
  const vocabularyColors = (chosen, match = []) =>
    harness.call('app.settings.set', {
      settings: {
        colors: Object.fromEntries(
          COLORS.map((key) => [
            key,
            { vocabulary: chosen.includes(key), match: match.includes(key) },
          ]),
        ),
      },
    });
  const notes = (args = {}) =>
    harness.call('app.notes', { offset: 0, query: '', category: '', book: '', ...args });
  const words = (args = {}) =>
    harness.call('app.words', { offset: 0, query: '', book: '', ...args });
  return { ...harness, ids, repository, highlight, vocabularyColors, notes, words };
}

test('notes are paged newest edit first under every filter, through 10,000', async () => {
  const lib = await library();
  const [a, b, c] = lib.ids;
  const many = Array.from({ length: 10000 }, (_, n) => ({
    text: `passage number ${n}`,
    category: ['Yellows', 'Greens', 'Blues', 'Oranges', 'Pinks'][n % 5],
    updatedAt: 1_000_000 + n,
  }));
  await lib.highlight(a, many.slice(0, 6000));
  await lib.highlight(b, many.slice(6000));
  await lib.highlight(c, [
    { text: 'Ärger im Büro', note: 'Notiz', updatedAt: 5 },
    { text: 'Fifty % off_sale', updatedAt: 6, category: 'Pinks' },
    { text: 'Fifty percent offXsale', updatedAt: 7, category: 'Pinks' },
  ]);

  const first = await lib.notes();
  assert.equal(first.total, 10003);
  assert.equal(first.pageSize, contract.values['NotesPage.pageSize'][0]);
  assert.equal(first.items.length, 20);
  assert.equal(first.items[0].text, 'passage number 9999');
  assert.equal(first.items[19].text, 'passage number 9980');
  for (const item of first.items) assert.deepEqual(missingKeys('NoteItem', item), []);
  assert.deepEqual(missingKeys('NotesPage', first), []);
  assert.equal(first.items[0].readerBookId, b);
  assert.equal(first.items[0].title, 'Beta Stories');
  // The last page: whatever stands at its offset, through to the oldest edit.
  const last = await lib.notes({ offset: 10000 });
  assert.equal(last.offset, 10000);
  assert.deepEqual(
    last.items.map((item) => item.text),
    ['Fifty percent offXsale', 'Fifty % off_sale', 'Ärger im Büro'],
  );
  assert.equal((await lib.notes({ offset: 20000 })).items.length, 0);

  // Colour and book narrow the list; the chips count under the book and search only.
  const greensOfA = await lib.notes({ category: 'Greens', book: a });
  assert.equal(greensOfA.total, 1200);
  assert.ok(greensOfA.items.every((i) => i.category === 'Greens' && i.readerBookId === a));
  assert.deepEqual(
    greensOfA.categories,
    ['Yellows', 'Greens', 'Blues', 'Oranges', 'Pinks'].map((name) => ({ name, count: 1200 })),
  );
  const books = first.books.map((book) => [book.title, book.colors.length]);
  assert.deepEqual(books, [
    ['Alpha Tales', 5],
    ['Beta Stories', 5],
    ['Gamma Notes', 2],
  ]);

  // Search: case does not matter, also outside ASCII; "%" and "_" are themselves.
  const table = [
    ['ärger', ['Ärger im Büro']],
    ['ÄRGER IM', ['Ärger im Büro']],
    ['notiz', ['Ärger im Büro']],
    ['% off_', ['Fifty % off_sale']],
    ['off_sale', ['Fifty % off_sale']],
    ['passage number 9999', ['passage number 9999']],
  ];
  for (const [query, texts] of table) {
    const page = await lib.notes({ query });
    assert.deepEqual(
      page.items.map((i) => i.text),
      texts,
      query,
    );
    assert.equal(page.total, texts.length, query);
  }
  // Title and author are searched too.
  assert.equal((await lib.notes({ query: 'gamma' })).total, 3);
  assert.equal((await lib.notes({ query: 'WRITER 3' })).total, 3);
  const searched = await lib.notes({ query: 'gamma', category: 'Pinks' });
  assert.equal(searched.total, 2);
  assert.equal(searched.categories.find((x) => x.name === 'Yellows').count, 1);

  for (const bad of [
    { offset: -1 },
    { offset: 1.5 },
    { category: 'Reds' },
    { query: 'x'.repeat(1001) },
    { book: 7 },
  ]) {
    const reply = await lib.send('app.notes', {
      offset: 0,
      query: '',
      category: '',
      book: '',
      ...bad,
    });
    assert.equal(reply.ok, false, JSON.stringify(bad));
    assert.equal(reply.error.code, 'invalid');
  }
});

test('vocabulary terms are normalized', () => {
  const cases = [
    ['Serendipity', 'serendipity'],
    ['  serendipity, ', 'serendipity'],
    ['«Serendipity»!', 'serendipity'],
    ['ice   cream', 'ice cream'],
    ['ice\ncream', 'ice cream'],
    ['ﬁne', 'fine'],
    ['ＡＢＣ', 'abc'],
    ["don't", "don't"],
    ['...', ''],
    ['Straße', 'straße'],
  ];
  for (const [text, expected] of cases) assert.equal(normalizedTerm(text), expected, text);
});

test('the vocabulary groups highlights of its colours by term, most first', async () => {
  const lib = await library();
  const [a, b, c] = lib.ids;
  const definition = (text) => ({ partOfSpeech: 'noun', definition: text });
  await lib.highlight(a, [
    { text: 'Serendipity', category: 'Greens', updatedAt: 10, definition: definition('old') },
    { text: 'serendipity,', category: 'Greens', updatedAt: 30, note: 'a happy accident' },
    { text: 'ephemeral', category: 'Greens', updatedAt: 11 },
    { text: 'Not vocabulary', category: 'Yellows', updatedAt: 12 },
  ]);
  await lib.highlight(b, [
    { text: ' SERENDIPITY ', category: 'Blues', updatedAt: 20, definition: definition('newer') },
    { text: 'Ephemeral', category: 'Greens', updatedAt: 21 },
  ]);
  await lib.highlight(c, [{ text: 'ubiquitous', category: 'Greens', updatedAt: 22 }]);

  // No vocabulary colours yet: no entries.
  let page = await lib.words();
  assert.equal(page.total, 0);
  assert.deepEqual(page.colors, []);

  lib.events.length = 0;
  await lib.vocabularyColors(['greens', 'blues']);
  assert.ok(lib.events.some((e) => e.event === 'app.content.changed'));
  page = await lib.words();
  assert.deepEqual(missingKeys('WordsPage', page), []);
  assert.deepEqual(page.colors, ['Greens', 'Blues']);
  assert.equal(page.pageSize, contract.values['WordsPage.pageSize'][0]);
  assert.deepEqual(
    page.items.map((e) => [e.normalized, e.occurrenceCount, e.bookCount]),
    [
      ['serendipity', 3, 2],
      ['ephemeral', 2, 2],
      ['ubiquitous', 1, 1],
    ],
  );
  for (const entry of page.items) assert.deepEqual(missingKeys('WordEntry', entry), []);
  const serendipity = page.items[0];
  // The newest highlight names it; the newest saved definition explains it.
  assert.equal(serendipity.term, 'serendipity,');
  assert.equal(serendipity.definition.definition, 'newer');
  assert.deepEqual(
    serendipity.books.map((x) => x.title),
    ['Alpha Tales', 'Beta Stories'],
  );
  assert.equal('nextOffset' in page, false);
  assert.deepEqual(
    page.books.map((x) => x.title),
    ['Alpha Tales', 'Beta Stories', 'Gamma Notes'],
  );

  // The book filter and the search.
  assert.deepEqual(
    (await lib.words({ book: c })).items.map((e) => e.normalized),
    ['ubiquitous'],
  );
  assert.deepEqual(
    (await lib.words({ query: 'EPHEM' })).items.map((e) => e.normalized),
    ['ephemeral'],
  );

  // Blue leaves the vocabulary: its highlight no longer counts.
  await lib.vocabularyColors(['greens']);
  page = await lib.words();
  // Equal counts go by term.
  assert.deepEqual(
    page.items.map((e) => [e.normalized, e.occurrenceCount]),
    [
      ['ephemeral', 2],
      ['serendipity', 2],
      ['ubiquitous', 1],
    ],
  );
  assert.equal(page.items[1].definition.definition, 'old');

  // A removed highlight leaves its entry, in the highlight's own transaction.
  const [removed] = await lib.highlight(c, [{ text: 'transient', category: 'Greens' }]);
  assert.ok((await lib.words()).items.some((e) => e.normalized === 'transient'));
  await lib.repository.remove(c, removed.id);
  assert.ok(!(await lib.words()).items.some((e) => e.normalized === 'transient'));

  // A book removed with its reading data kept: its highlights wait, out of the vocabulary.
  await lib.call('app.book.remove', { bookId: c, deleteReadingData: false });
  assert.ok(!(await lib.words()).items.some((e) => e.normalized === 'ubiquitous'));
  assert.equal(
    (await lib.notes()).items.some((i) => i.text === 'ubiquitous'),
    false,
  );
});

test('vocabulary pages of 60 reach the last of 10,000 entries', async () => {
  const lib = await library();
  await lib.vocabularyColors(['yellows']);
  await lib.highlight(
    lib.ids[0],
    Array.from({ length: 10000 }, (_, n) => ({ text: `term${String(n).padStart(5, '0')}` })),
  );
  let offset = 0;
  let seen = 0;
  let last;
  for (;;) {
    const page = await lib.words({ offset });
    assert.equal(page.offset, offset);
    seen += page.items.length;
    last = page.items.at(-1);
    if (page.nextOffset === undefined) break;
    assert.ok(page.nextOffset > offset);
    offset = page.nextOffset;
  }
  assert.equal(seen, 10000);
  assert.equal(last.normalized, 'term09999');
});

test('a listed highlight resolves to its book, and a gone one is a clear error', async () => {
  const lib = await library();
  const [a] = lib.ids;
  const [kept] = await lib.highlight(a, [{ text: 'resolve me' }]);
  const resolved = await lib.call('app.annotation.resolve', { bookId: a, annotationId: kept.id });
  assert.deepEqual(missingKeys('ResolvedHighlight', resolved), []);
  assert.deepEqual(missingKeys('BookRecord', resolved.book), []);
  assert.equal(resolved.annotation.exactText, 'resolve me');
  const gone = await lib.send('app.annotation.resolve', { bookId: a, annotationId: 'nothing' });
  assert.deepEqual(gone.error, { code: 'not-found', message: 'This highlight no longer exists.' });
  await lib.call('app.book.remove', { bookId: a, deleteReadingData: false });
  const noBook = await lib.send('app.annotation.resolve', { bookId: a, annotationId: kept.id });
  assert.equal(noBook.error.code, 'not-found');
  assert.match(noBook.error.message, /no longer in the library/);
});

test('a flashcard deck is fixed when it opens, until it is closed', async () => {
  const lib = await library();
  const [a, b] = lib.ids;
  const list = await lib.highlight(
    a,
    Array.from({ length: 120 }, (_, n) => ({ text: `card ${n}`, updatedAt: 1000 + n })),
  );
  await lib.highlight(b, [{ text: 'other book', updatedAt: 5000 }]);
  const page = await lib.notes({ book: a });
  const opened = await lib.call('app.flashcards.open', {
    source: 'notes',
    query: '',
    book: a,
    category: '',
    snapshot: page.flashcardsSnapshot,
  });
  assert.deepEqual(missingKeys('OpenedStudy', opened), []);
  assert.equal(opened.total, 120);
  assert.equal(opened.items.length, contract.values['StudyPage.maxItems'][0]);
  assert.equal(opened.items[0].text, 'card 119');
  const before = await lib.call('app.flashcards.page', { session: opened.session, offset: 100 });

  // Meanwhile a highlight is added and one of the deck is deleted.
  await lib.highlight(a, [{ text: 'card added later', updatedAt: 9000 }]);
  await lib.repository.remove(a, list[10].id);
  const after = await lib.call('app.flashcards.page', { session: opened.session, offset: 100 });
  assert.equal(after.total, 120);
  assert.equal(after.items.length, before.items.length);
  const removedAt = before.items.findIndex((card) => card.id === list[10].id);
  assert.ok(removedAt >= 0);
  assert.equal(after.items[removedAt].text, REMOVED_CARD_TEXT);
  assert.deepEqual(
    after.items.map((card) => card.text).filter((text) => text !== REMOVED_CARD_TEXT),
    before.items.map((card) => card.text).filter((_, n) => n !== removedAt),
  );

  // A stale or empty snapshot opens the current matches.
  const stale = (await lib.notes({ book: b })).flashcardsSnapshot;
  for (const snapshot of ['', 'not a snapshot', '{"source":"words"}', stale, 7]) {
    const fresh = await lib.call('app.flashcards.open', {
      source: 'notes',
      query: '',
      book: a,
      category: '',
      snapshot,
    });
    assert.equal(fresh.total, 120, snapshot);
    assert.equal(fresh.items[0].text, 'card added later');
  }

  await lib.call('app.flashcards.close', { session: opened.session });
  const closed = await lib.send('app.flashcards.page', { session: opened.session, offset: 0 });
  assert.deepEqual(closed.error, { code: 'not-found', message: 'This flashcard deck is closed.' });
  const unknown = await lib.send('app.flashcards.page', { session: 'deck-none', offset: 0 });
  assert.equal(unknown.ok, false);
});

test('a vocabulary deck holds each entry with its notes and books', async () => {
  const lib = await library();
  const [a, b] = lib.ids;
  await lib.vocabularyColors(['yellows']);
  await lib.highlight(a, [{ text: 'Lucid', note: 'clear' }, { text: 'lucid' }]);
  await lib.highlight(b, [{ text: 'lucid.', note: 'bright' }, { text: 'opaque' }]);
  const opened = await lib.call('app.flashcards.open', {
    source: 'words',
    query: '',
    book: '',
    category: '',
    snapshot: '',
  });
  assert.equal(opened.total, 2);
  const [lucid] = opened.items;
  assert.equal(lucid.term, 'lucid.');
  assert.deepEqual(lucid.readerNotes.map((n) => n.text).sort(), ['bright', 'clear']);
  assert.deepEqual(
    lucid.books.map((x) => x.title),
    ['Alpha Tales', 'Beta Stories'],
  );
});

test('highlights kept before the study lists get their terms at start', async () => {
  const first = await runtimeHarness();
  first.native.pickEpub(sampleEpub());
  const { bookId } = await first.call('import.pick');
  await new AnnotationsRepository(first.app.client).save(bookId, {
    id: 'older',
    category: 'Yellows',
    exactText: 'Quixotic',
    note: '',
    anchor: { section: 0, startOffset: 0, endOffset: 8 },
    createdAt: 1,
    updatedAt: 1,
  });
  // As a database of the version before: the highlight without its terms row.
  first.storage.host.connection.prepare('DELETE FROM highlight_terms').run();
  first.storage.host.connection
    .prepare("INSERT INTO settings (key, value) VALUES ('app.settings', ?)")
    .run(
      JSON.stringify({
        colors: Object.fromEntries(
          COLORS.map((key) => [key, { vocabulary: key === 'yellows', match: false }]),
        ),
      }),
    );
  await first.quit();
  const again = await runtimeHarness({ path: first.storage.path });
  const words = await again.call('app.words', { offset: 0, query: '', book: '' });
  assert.deepEqual(
    words.items.map((entry) => entry.normalized),
    ['quixotic'],
  );
  assert.equal(
    (await again.call('app.notes', { offset: 0, query: 'QUIX', category: '', book: '' })).total,
    1,
  );
});
