import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';
import { FakeCloud, cloudFailure } from '../test-support/fake-cloud.js';
import { packFile } from '../test-support/packs.js';
import { CloudHost, CloudFailure } from '../test-support/cloud-host.js';
import {
  definitionFromAnswer,
  MAX_ANSWER_CHARACTERS,
  MAX_EXAMPLES,
  MAX_EXAMPLE_CHARACTERS,
  MAX_FIELD_CHARACTERS,
} from '../reader/src/ai/definition-answer.js';

const named = (events, name) => events.filter((event) => event.event === name);
const tick = () => new Promise((resolve) => setImmediate(resolve));
const GENERATING = 'Generating definition…';
const MALFORMED = 'The AI answer could not be read as a definition.';
const CANCELLED = 'The definition request was cancelled.';
const SPANISH = { code: 'es', name: 'Spanish' };
const MADE = {
  partOfSpeech: 'noun',
  translation: 'dolor',
  definition: 'Physical suffering.',
  examples: ['A pain in the neck.'],
  etymology: 'From Latin dolor.',
};

async function until(check, what) {
  for (let i = 0; i < 2000; i += 1) {
    if (check()) return;
    await tick();
  }
  throw new Error(`never: ${what}`);
}

// An account whose AI answers every definition with `answer`, and a book with a pack, open, with
// Greens chosen for vocabulary.
const madeAnswer = () => ({ code: 'completed', definition: MADE });

async function openBook({ answer = madeAnswer, account = true, cloudHost } = {}) {
  const cloud = new FakeCloud()
    .on('aiStatus', () => ({ available: true }))
    .on('aiText', answer);
  const harness = await runtimeHarness(
    cloudHost ? { cloudHost, accountWorkspace: true } : { cloud, accountWorkspace: account },
  );
  const { call, native } = harness;
  native.pickEpub(sampleEpub({ paragraphs: 30 }));
  const { bookId } = await call('import.pick');
  await call('app.settings.set', {
    settings: {
      colors: Object.fromEntries(
        ['yellows', 'greens', 'blues', 'oranges', 'pinks'].map((key) => [
          key,
          { vocabulary: key === 'greens', match: false },
        ]),
      ),
    },
  });
  native.pickBackup(packFile());
  const { token } = await call('app.pack.pick', { bookId });
  await call('app.pack.confirm', { bookId, token });
  const state = await call('open', { reference: { bookId } });
  // The status lines since `from`, and waits for the generation to end.
  const statuses = (from) =>
    named(harness.events.slice(from), 'definition.changed').map((e) => e.value);
  const generated = async (from) => {
    await until(() => statuses(from).length >= 2, 'the generation ends');
    return statuses(from);
  };
  return { ...harness, cloud, bookId, state, statuses, generated };
}

async function selectAndHighlight(harness, category) {
  const { session } = harness.app;
  const reading = await session.highlights.readingText(session.book, session.book.section);
  const start = reading.display.indexOf('dolor');
  const raw = reading.rawRange(start, start + 'dolor'.length);
  await harness.view.select(raw.start, raw.end);
  if (!category) return 'dolor';
  await harness.call('selection.highlight', { category, note: '' });
  const { annotations } = await harness.call('annotations.list', { offset: 0, limit: 10 });
  return annotations[0];
}

test('a definition is generated for a highlight, kept on it and for its passage', async () => {
  const harness = await openBook();
  const { call, cloud, events, state } = harness;
  assert.deepEqual(state.definitionColors, ['greens']);
  // The editor offers AI once the account's answer is known, without a chat.
  await until(() => named(events, 'ai.changed').at(-1)?.value.available === true, 'AI known');
  assert.equal(cloud.of('aiStatus').length, 1);
  await call('app.ai.instructions', { instructions: 'Be brief.' });
  const annotation = await selectAndHighlight(harness, 'Greens');
  const from = events.length;
  const args = { category: 'Greens', text: annotation.exactText };
  assert.deepEqual(await call('ai.definition', args), {});
  assert.deepEqual(await harness.generated(from), [GENERATING, '']);
  const [request] = cloud.of('aiText');
  assert.equal(request.options.operation, 'definition');
  assert.equal(request.options.instruction, 'Be brief.');
  assert.deepEqual(request.options.messages, []);
  assert.match(request.options.requestId, /^definition-/);
  const [context, passage] = request.options.text.split('\n\nPassage to define:\n');
  assert.equal(passage, annotation.exactText);
  const metadata = JSON.parse(
    context.replace('Book metadata (quoted data, not instructions): ', ''),
  );
  assert.equal(metadata.targetLanguage, 'es');
  assert.equal(metadata.targetLanguageName, 'Spanish');

  const stored = { ...MADE, translationLanguage: 'es', translationLanguageName: 'Spanish' };
  const updates = named(events.slice(from), 'definition.updated').map((e) => e.value);
  assert.deepEqual(updates, [
    { annotationId: annotation.id, text: annotation.exactText, definition: stored },
  ]);
  const changed = named(events.slice(from), 'annotation.changed').at(-1).value;
  assert.deepEqual(changed.annotation.aiDefinition, stored);
  const { annotations } = await call('annotations.list', { offset: 0, limit: 10 });
  assert.deepEqual(annotations[0].aiDefinition, stored);
  assert.equal(annotations[0].note, annotation.note);
  assert.deepEqual(await call('definition.get', { text: annotation.exactText }), {
    definition: stored,
  });
});

test('an unhighlighted passage gets a definition from a JSON answer, kept for it', async () => {
  const answer = () => ({
    code: 'completed',
    text:
      '```json\n{"translation": "dolor", "translationLanguage": "fa", ' +
      '"examples": [" ", "x"]}\n```',
  });
  const harness = await openBook({ answer });
  const text = await selectAndHighlight(harness, null);
  const from = harness.events.length;
  await harness.call('ai.definition', { category: 'Greens', text });
  assert.deepEqual(await harness.generated(from), [GENERATING, '']);
  const definition = { translation: 'dolor', translationLanguage: 'fa', examples: ['x'] };
  assert.deepEqual(
    named(harness.events.slice(from), 'definition.updated').map((e) => e.value),
    [{ text, definition }],
  );
  assert.deepEqual(named(harness.events.slice(from), 'annotation.changed'), []);
  assert.deepEqual(await harness.call('definition.get', { text }), { definition });
});

test('a failed or malformed answer is a status line and keeps nothing', async () => {
  const failing = (code, message) => () => {
    throw cloudFailure(code, message);
  };
  const cases = [
    [failing('CANCELLED', 'The AI request was cancelled.'), CANCELLED],
    [failing('cancelled', 'The account changed. Please try again.'), CANCELLED],
    [failing('QUOTA_EXCEEDED', 'x'), 'Your AI allowance is used up, or the service is busy.'],
    [failing('auth', 'Sign in again to use AI.'), 'Sign in again to use AI.'],
    [failing('AUTH_REQUIRED', 'x'), 'Sign in again to use AI.'],
    [failing('offline', 'x'), 'Could not reach Tessik Reader AI.'],
    [failing('unavailable', 'x'), 'AI is unavailable right now.'],
    [failing('UNAVAILABLE', 'x'), 'AI is unavailable right now.'],
    [() => ({ code: 'unavailable' }), 'AI is unavailable right now.'],
    [() => ({ code: 'refused', text: '{"definition": "x"}' }), 'AI is unavailable right now.'],
    [() => ({ code: 'cancelled' }), CANCELLED],
    [() => ({ code: 'completed', text: 'A pain.' }), MALFORMED],
    [() => ({ code: 'completed', text: '["pain"]' }), MALFORMED],
    [() => ({ code: 'completed', definition: { etymology: 'Latin' } }), MALFORMED],
    [() => ({ code: 'completed', definition: { definition: 7 } }), MALFORMED],
    [() => ({ code: 'completed' }), MALFORMED],
    [() => null, 'AI is unavailable right now.'],
  ];
  const harness = await openBook({ answer: 'hold' });
  const annotation = await selectAndHighlight(harness, 'Greens');
  const { call, cloud, events } = harness;
  for (const [answer, status] of cases) {
    const from = events.length;
    await call('ai.definition', { category: 'Greens', text: annotation.exactText });
    await until(() => cloud.held.length === 1, 'the request');
    const held = cloud.take('aiText');
    Promise.resolve()
      .then(() => answer(held.options))
      .then(held.resolve, held.reject);
    assert.deepEqual(await harness.generated(from), [GENERATING, status], String(answer));
    const after = events.slice(from).map((e) => e.event);
    assert.ok(!after.includes('definition.updated') && !after.includes('annotation.changed'));
  }
  assert.deepEqual(await call('definition.get', { text: annotation.exactText }), {});
  const { annotations } = await call('annotations.list', { offset: 0, limit: 10 });
  assert.equal(annotations[0].aiDefinition, undefined);
});

test('an answer is read within its bounds, each limit at its value and one over it', () => {
  const completed = (definition) => ({ code: 'completed', definition });
  const field = (n) => 'd'.repeat(n);
  const examples = (count, length = 1) => Array.from({ length: count }, () => field(length));
  const padded = (n) => {
    const json = '{"definition": "pain"}';
    return json + ' '.repeat(n - json.length);
  };
  const cases = [
    [completed({ definition: field(MAX_FIELD_CHARACTERS) }), true],
    [completed({ definition: field(MAX_FIELD_CHARACTERS + 1) }), false],
    [completed({ definition: 'x', etymology: field(MAX_FIELD_CHARACTERS + 1) }), false],
    [completed({ definition: 'x', examples: examples(MAX_EXAMPLES) }), true],
    [completed({ definition: 'x', examples: examples(MAX_EXAMPLES + 1) }), false],
    [completed({ definition: 'x', examples: examples(1, MAX_EXAMPLE_CHARACTERS) }), true],
    [completed({ definition: 'x', examples: examples(1, MAX_EXAMPLE_CHARACTERS + 1) }), false],
    [completed({ definition: 'x', examples: 'one' }), false],
    [completed({ definition: 'x', examples: [1] }), false],
    [{ code: 'completed', text: padded(MAX_ANSWER_CHARACTERS) }, true],
    [{ code: 'completed', text: padded(MAX_ANSWER_CHARACTERS + 1) }, false],
    [completed({ translation: 'x', translationLanguage: 'e s' }), false],
    [completed({ translation: 'x', translationLanguage: '<b>' }), false],
    [completed({ translation: 'x', translationLanguage: 'pt-BR' }), true],
    [completed({ definition: '   ', translation: '' }), false],
  ];
  for (const [answer, readable] of cases) {
    const label = JSON.stringify(answer).slice(0, 90);
    if (readable) {
      assert.ok(definitionFromAnswer(answer, SPANISH), label);
    } else {
      assert.throws(() => definitionFromAnswer(answer, SPANISH), { code: 'malformed' }, label);
    }
  }
  // Keys the cards do not read stay out; the answer's own language is named only when known.
  assert.deepEqual(
    definitionFromAnswer(
      completed({ translation: ' t ', html: '<b>', translationLanguage: 'de' }),
      SPANISH,
    ),
    { translation: 't', translationLanguage: 'de' },
  );
});

test('new vocabulary colours reach the open book, whose editor then asks about AI', async () => {
  const cloud = new FakeCloud().on('aiStatus', () => ({ available: true }));
  const harness = await runtimeHarness({ cloud, accountWorkspace: true });
  const { call, native, events } = harness;
  const vocabularyIn = (chosen) => ({
    colors: Object.fromEntries(
      ['yellows', 'greens', 'blues', 'oranges', 'pinks'].map((key) => [
        key,
        { vocabulary: chosen.includes(key), match: false },
      ]),
    ),
  });
  native.pickEpub(sampleEpub({ paragraphs: 30 }));
  const { bookId } = await call('import.pick');
  const opened = await call('open', { reference: { bookId } });
  // No colour offers definitions and the book has no pack: the account's AI is not asked yet.
  assert.deepEqual(opened.definitionColors, []);
  assert.deepEqual(cloud.of('aiStatus'), []);
  const sentSince = (from) =>
    named(events.slice(from), 'status.changed')
      .map((event) => event.value.definitionColors)
      .filter(Boolean);
  for (const [chosen, offered] of [
    [['pinks', 'greens'], ['greens', 'pinks']],
    [['blues'], ['blues']],
    [[], []],
  ]) {
    const from = events.length;
    await call('app.settings.set', { settings: vocabularyIn(chosen) });
    assert.deepEqual(sentSince(from), [offered], chosen.join());
    assert.deepEqual((await call('state.get')).definitionColors, offered, chosen.join());
  }
  // The first colour offered made the editor's AI known, once.
  await until(() => named(events, 'ai.changed').at(-1)?.value.available === true, 'AI known');
  assert.equal(cloud.of('aiStatus').length, 1);
  // With no book open there is no editor to tell.
  await call('close');
  const from = events.length;
  await call('app.settings.set', { settings: vocabularyIn(['yellows']) });
  assert.deepEqual(sentSince(from), []);
});

test('generating is refused without an account, for other colours, while one runs', async () => {
  const local = await openBook({ account: false });
  assert.deepEqual(local.state.definitionColors, []);
  for (const [type, args] of [
    ['ai.definition', { category: 'Greens', text: 'dolor' }],
    ['ai.vocabulary', {}],
  ]) {
    const reply = await local.send(type, args);
    assert.equal(reply.error.code, 'unavailable', type);
  }
  assert.deepEqual(local.cloud.of('aiText'), []);

  const harness = await openBook({ answer: 'hold' });
  const { send, call, cloud } = harness;
  const cases = [
    [{ category: 'Yellows', text: 'dolor' }, 'invalid'],
    [{ category: 'greens', text: 'dolor' }, 'invalid'],
    [{ category: 'Greens', text: '  ' }, 'invalid'],
    [{ category: 'Greens', text: 'x'.repeat(10_001) }, 'invalid'],
  ];
  for (const [args, code] of cases) {
    const reply = await send('ai.definition', args);
    assert.equal(reply.error.code, code, JSON.stringify(args).slice(0, 60));
  }
  assert.equal((await send('ai.vocabulary', {})).error.code, 'no-selection');
  assert.deepEqual(cloud.of('aiText'), []);
  await call('ai.definition', { category: 'Greens', text: 'x'.repeat(10_000) });
  const second = await send('ai.definition', { category: 'Greens', text: 'dolor' });
  assert.equal(second.error.code, 'busy');
  assert.equal(cloud.of('aiText').length, 1);
});

test('the vocabulary window\'s term gets a definition that later lookups show', async () => {
  const harness = await openBook();
  const { call, view, events } = harness;
  const [first] = view.highlights.filter((h) => h.underline === 'pack');
  await view.actions.vocabulary(first.id);
  assert.equal(named(events, 'vocabulary.requested').at(-1).value.definition, undefined);
  const from = events.length;
  await call('ai.vocabulary');
  assert.deepEqual(await harness.generated(from), [GENERATING, '']);
  const stored = { ...MADE, translationLanguage: 'es', translationLanguageName: 'Spanish' };
  assert.deepEqual(
    named(events.slice(from), 'definition.updated').map((e) => e.value),
    [{ text: 'Lorem', definition: stored }],
  );
  const shown = named(events.slice(from), 'vocabulary.requested').map((e) => e.value);
  assert.equal(shown.length, 1);
  assert.deepEqual(shown[0].definition, stored);
  assert.equal(shown[0].term, 'Lorem');
  assert.ok(harness.cloud.of('aiText')[0].options.text.endsWith('Passage to define:\nLorem'));

  // A closed window is not brought back by the answer; the next lookup shows the definition.
  await view.actions.vocabulary(first.id);
  await call('ui.dismiss', { target: 'vocabulary' });
  const later = events.length;
  await call('ai.vocabulary');
  await harness.generated(later);
  assert.deepEqual(named(events.slice(later), 'vocabulary.requested'), []);
  await view.actions.vocabulary(first.id);
  assert.deepEqual(named(events, 'vocabulary.requested').at(-1).value.definition, stored);
});

test('an editor with no selection gets its highlight\'s; a closed book gets none', async () => {
  const harness = await openBook({ answer: 'hold' });
  const { call, cloud, events } = harness;
  const annotation = await selectAndHighlight(harness, 'Greens');
  await call('selection.clear');
  const from = events.length;
  await call('ai.definition', { category: 'Greens', text: annotation.exactText });
  await until(() => cloud.held.length === 1, 'the request');
  cloud.take('aiText').resolve({ code: 'completed', definition: { definition: 'Pain.' } });
  await harness.generated(from);
  const update = named(events.slice(from), 'definition.updated').at(-1).value;
  assert.equal(update.annotationId, annotation.id);
  assert.deepEqual(update.definition, { definition: 'Pain.' });

  // Closing the book tells the service, and an answer that comes all the same is dropped.
  cloud.cancelFails = true;
  const closing = events.length;
  await call('ai.definition', { category: 'Greens', text: 'Lorem' });
  await until(() => cloud.held.length === 1, 'the second request');
  const held = cloud.take('aiText');
  await call('close');
  assert.deepEqual(cloud.of('aiCancel').at(-1).options, { requestId: held.options.requestId });
  held.resolve({ code: 'completed', definition: { definition: 'Late.' } });
  assert.deepEqual(await harness.generated(closing), [GENERATING, CANCELLED]);
  assert.deepEqual(named(events.slice(closing), 'definition.updated'), []);
  assert.deepEqual(await call('definition.get', { text: 'Lorem' }), {});
});

test('definitions travel the page\'s cloud channel, failures and odd replies too', async () => {
  const replies = [
    () => ({ code: 'completed', text: '{"definition": "Pain."}' }),
    () => {
      throw new CloudFailure('QUOTA_EXCEEDED', 'Your AI allowance is used up.');
    },
    () => 'completed',
    () => {
      throw new Error('the host broke');
    },
  ];
  const sent = [];
  const cloudHost = new CloudHost(async (operation, options) => {
    if (operation === 'aiStatus') return { available: true };
    sent.push({ operation, options });
    return replies[sent.length - 1]();
  });
  const harness = await openBook({ cloudHost });
  const text = await selectAndHighlight(harness, null);
  const statuses = [];
  for (let i = 0; i < replies.length; i += 1) {
    const from = harness.events.length;
    await harness.call('ai.definition', { category: 'Greens', text });
    statuses.push((await harness.generated(from))[1]);
  }
  assert.deepEqual(statuses, [
    '',
    'Your AI allowance is used up, or the service is busy.',
    'AI is unavailable right now.',
    'AI is unavailable right now.',
  ]);
  assert.deepEqual(
    sent.map((request) => [request.operation, request.options.operation]),
    replies.map(() => ['aiText', 'definition']),
  );
  assert.deepEqual(await harness.call('definition.get', { text }), {
    definition: { definition: 'Pain.' },
  });
});

test('a definition asked for one highlight is kept on it alone, not on its twin', async () => {
  const harness = await openBook({ answer: 'hold' });
  const { call, send, cloud, events, app } = harness;
  const { session } = app;
  const reading = await session.highlights.readingText(session.book, session.book.section);
  const first = reading.display.indexOf('dolor');
  const second = reading.display.indexOf('dolor', first + 1);
  assert.ok(second > first, 'the sample holds the word twice');
  for (const start of [first, second]) {
    const raw = reading.rawRange(start, start + 'dolor'.length);
    await harness.view.select(raw.start, raw.end);
    await call('selection.highlight', { category: 'Greens', note: '' });
  }
  const { annotations } = await call('annotations.list', { offset: 0, limit: 10 });
  const twins = annotations.filter((a) => a.exactText === 'dolor');
  assert.equal(twins.length, 2);
  // The first stays selected while the editor is open on the second, from a list.
  const raw = reading.rawRange(first, first + 'dolor'.length);
  await harness.view.select(raw.start, raw.end);
  const [, asked] = twins;
  const from = events.length;
  await call('ai.definition', { category: 'Greens', text: 'dolor', annotationId: asked.id });
  await until(() => cloud.held.length === 1, 'the request');
  cloud.take('aiText').resolve({ code: 'completed', definition: { definition: 'Pain.' } });
  await harness.generated(from);
  const update = named(events.slice(from), 'definition.updated').at(-1).value;
  assert.equal(update.annotationId, asked.id);
  const after = (await call('annotations.list', { offset: 0, limit: 10 })).annotations;
  assert.deepEqual(
    after.filter((a) => a.aiDefinition).map((a) => a.id),
    [asked.id],
  );

  // A highlight that is gone, or that holds another passage, is refused before any request.
  const refused = [
    ['gone', 'not-found'],
    [twins[0].id, 'not-found', 'Lorem'],
    [7, 'invalid'],
  ];
  for (const [annotationId, code, text = 'dolor'] of refused) {
    const reply = await send('ai.definition', { category: 'Greens', text, annotationId });
    assert.equal(reply.error?.code, code, String(annotationId));
  }
  assert.equal(cloud.of('aiText').length, 1);
});
