import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';
import { missingKeys } from '../test-support/contract.js';
import { FakeCloud, silentWav } from '../test-support/fake-cloud.js';
import { wavClip } from '../reader/src/reader/wav-clip.js';
import { GEMINI_MODELS, GEMINI_VOICES } from '../reader/src/reader/narration.js';

const named = (events, name) => events.filter((event) => event.event === name);
const lastValue = (events, name) => named(events, name).at(-1)?.value;
const tick = () => new Promise((resolve) => setImmediate(resolve));
const PREVIEW_TEXT = 'This is the voice that reads your books aloud.';

async function until(check, what) {
  for (let i = 0; i < 2000; i += 1) {
    if (check()) return;
    await tick();
  }
  throw new Error(`never: ${what}`);
}

// Every sentence is a clip of two seconds.
async function openBook({ speech = () => ({ audio: silentWav(2) }) } = {}) {
  const cloud = new FakeCloud().on('aiSpeech', speech);
  const harness = await runtimeHarness({ cloud, accountWorkspace: true });
  harness.native.pickEpub(sampleEpub({ paragraphs: 10 }));
  const { bookId } = await harness.call('import.pick');
  await harness.call('open', { reference: { bookId } });
  const settings = () => lastValue(harness.events, 'audio.settings.changed');
  const audio = () => lastValue(harness.events, 'audio.changed');
  const spoken = () => cloud.of('aiSpeech').map((request) => request.options.text);
  return { ...harness, cloud, settings, audio, spoken };
}

// The word of `text` that the character at `index` belongs to.
function wordAround(text, index) {
  // A mark on punctuation goes on to the next word, where there is one.
  if (!/[\p{L}\p{N}]/u.test(text[index])) return null;
  let start = index;
  let end = index;
  while (start > 0 && /[\p{L}\p{N}]/u.test(text[start - 1])) start -= 1;
  while (end < text.length && /[\p{L}\p{N}]/u.test(text[end])) end += 1;
  return text.slice(start, end);
}

test('account workspaces offer the AI voice with its fixed models and voices', async () => {
  const { call, send } = await openBook();
  const offered = await call('audio.settings.get');
  assert.deepEqual(missingKeys('AudioSettings', offered), []);
  assert.deepEqual(offered.geminiModels, GEMINI_MODELS);
  assert.deepEqual(offered.geminiVoices, GEMINI_VOICES);
  assert.equal(offered.tts.provider, 'system');
  assert.equal(offered.tts.geminiModel, GEMINI_MODELS[0].id);
  assert.equal(offered.tts.geminiVoice, GEMINI_VOICES[0].id);
  assert.equal(offered.tts.geminiWhisper, false);
  const changes = [
    [{ provider: 'gemini' }, true],
    [{ geminiModel: GEMINI_MODELS[1].id }, true],
    [{ geminiVoice: 'Puck' }, true],
    [{ geminiWhisper: true }, true],
    [{ geminiModel: 'gemini-0' }, false],
    [{ geminiVoice: 'Nobody' }, false],
    [{ provider: 'kokoro' }, false],
    [{ geminiWhisper: 'yes' }, false],
  ];
  for (const [change, ok] of changes) {
    const reply = await send('audio.settings.set', { settings: change });
    assert.equal(reply.ok, ok, JSON.stringify(change));
  }
  const { tts } = await call('audio.settings.get');
  assert.deepEqual(
    [tts.provider, tts.geminiModel, tts.geminiVoice, tts.geminiWhisper],
    ['gemini', GEMINI_MODELS[1].id, 'Puck', true],
  );
});

test('the AI voice reads a sentence at a time, the word mark following the clip', async () => {
  const harness = await openBook();
  const { call, cloud, player, view, audio, spoken } = harness;
  const { session } = harness.app;
  await call('audio.settings.set', { settings: { provider: 'gemini' } });
  await call('audio.settings.set', { settings: { geminiWhisper: true } });
  await call('audio.play');
  const [first] = cloud.of('aiSpeech');
  assert.deepEqual(Object.keys(first.options).sort(), [
    'model',
    'requestId',
    'text',
    'voice',
    'whisper',
  ]);
  assert.deepEqual(
    [first.options.model, first.options.voice, first.options.whisper],
    [GEMINI_MODELS[0].id, GEMINI_VOICES[0].id, true],
  );
  assert.equal(player.plays.length, 1);
  assert.deepEqual(player.plays[0], {
    url: `blob:test/audio/wav/${44 + 16000}`,
    begin: 0,
    rate: 1,
  });
  assert.equal(audio().state.status, 'playing');
  const sentence = spoken()[0];
  assert.equal(view.narration.text, wordAround(sentence, 0), 'the first word at once');
  // The mark is where the clip's time is in the sentence.
  for (const seconds of [0.5, 1, 1.5, 1.99]) {
    player.handlers.onTime(seconds);
    const index = Math.floor((seconds / 2) * sentence.length);
    const word = wordAround(sentence, index);
    if (word) assert.equal(view.narration.text, word, `${seconds} s`);
  }
  // The clip's end starts the next sentence.
  for (let n = 1; n <= 3; n += 1) {
    player.handlers.onEnded();
    await until(() => player.plays.length === n + 1, `sentence ${n + 1}`);
  }
  const reading = await session.highlights.readingText(session.book, session.book.section);
  // Each sentence follows the one before in the text.
  let from = 0;
  for (const text of spoken()) {
    const place = reading.display.indexOf(text, from);
    assert.ok(place >= from && !reading.display.slice(from, place).trim(), text);
    from = place + text.length;
  }
  await call('audio.pause');
  assert.equal(audio().state.status, 'paused');
});

test('signing out while a sentence is fetched ends narration with the reason shown', async () => {
  const harness = await openBook({ speech: 'hold' });
  const { call, send, cloud, player, audio, settings } = harness;
  await call('audio.settings.set', { settings: { provider: 'gemini' } });
  const played = send('audio.play');
  await until(() => cloud.held.length === 1, 'the first sentence asked for');
  cloud.take('aiSpeech').resolve({ audio: silentWav(1) });
  assert.equal((await played).ok, true);
  player.handlers.onEnded();
  await until(() => cloud.held.length === 1, 'the second sentence asked for');
  cloud.signOut();
  await until(() => audio().state.status === 'idle', 'narration stopped');
  assert.equal(settings().error, 'The account changed. Please try again.');
  // Playing again clears it; a first sentence that fails fails the command too.
  cloud.signedIn = true;
  const again = send('audio.play');
  await until(() => cloud.held.length === 1, 'asked again');
  assert.equal(settings().error, null);
  cloud.take('aiSpeech').reject(Object.assign(new Error('AI is unavailable right now.'), {
    code: 'unavailable',
  }));
  const reply = await again;
  assert.equal(reply.ok, false);
  assert.equal(reply.error.message, 'AI is unavailable right now.');
  assert.equal(settings().error, 'AI is unavailable right now.');
  assert.equal(audio().state.status, 'idle');
});

test('pausing while a sentence is fetched cancels its request', async () => {
  const harness = await openBook({ speech: 'hold' });
  const { call, send, cloud, player } = harness;
  await call('audio.settings.set', { settings: { provider: 'gemini' } });
  const played = send('audio.play');
  await until(() => cloud.held.length === 1, 'the sentence asked for');
  const { requestId } = cloud.held[0].options;
  await call('audio.pause');
  assert.deepEqual(cloud.of('aiCancel').map((r) => r.options), [{ requestId }]);
  // The fake gateway ended the held request as the real one does; nothing plays.
  await played;
  assert.equal(player.plays.length, 0);
});

test('the voice preview uses the AI voice and can be cancelled while it loads', async () => {
  const harness = await openBook({ speech: 'hold' });
  const { call, cloud, player, settings } = harness;
  await call('audio.settings.set', { settings: { provider: 'gemini' } });
  await call('audio.preview');
  assert.equal(settings().preview, 'loading');
  assert.equal(cloud.held[0].options.text, PREVIEW_TEXT);
  cloud.take('aiSpeech').resolve({ audio: silentWav(1) });
  await until(() => settings().preview === 'playing', 'the preview plays');
  assert.equal(player.plays.length, 1);
  player.handlers.onEnded();
  assert.equal(settings().preview, 'idle');
  // Cancelled while loading: the request is cancelled and its late audio never plays.
  await call('audio.preview');
  const { requestId } = cloud.held[0].options;
  await call('audio.preview');
  assert.equal(settings().preview, 'idle');
  assert.deepEqual(cloud.of('aiCancel').at(-1).options, { requestId });
  assert.equal(player.plays.length, 1);
  // A preview whose audio is not a WAV file says so.
  await call('audio.preview');
  cloud.take('aiSpeech').resolve({ audio: Buffer.from('not a wave').toString('base64') });
  await until(() => settings().preview === 'idle', 'the preview ended');
  assert.equal(settings().error, 'The AI speech could not be played.');
});

test('a speech clip plays for its data over its byte rate; anything else is refused', () => {
  const wav = (edit) => {
    const bytes = Buffer.from(silentWav(1), 'base64');
    edit(bytes);
    return bytes.toString('base64');
  };
  const cases = [
    [silentWav(1), 1],
    [silentWav(2.5), 2.5],
    // A streamed file's data size past its end counts what is there.
    [wav((b) => b.writeUInt32LE(0xffffffff, 40)), 1],
    [wav((b) => b.write('RIFX', 0, 'ascii')), null],
    [wav((b) => b.write('AVI ', 8, 'ascii')), null],
    [wav((b) => b.writeUInt32LE(0, 28)), null],
    [wav((b) => b.write('junk', 36, 'ascii')), null],
    ['', null],
    ['%%%', null],
    [42, null],
    ['A'.repeat(10_666_668), null],
  ];
  for (const [base64, seconds] of cases) {
    const label = String(base64).slice(0, 12);
    if (seconds === null) {
      const refused = { message: 'The AI speech could not be played.' };
      assert.throws(() => wavClip(base64), refused, label);
    } else {
      assert.equal(wavClip(base64).seconds, seconds, label);
    }
  }
});

test('the local workspace offers no AI voice', async () => {
  const harness = await runtimeHarness();
  harness.native.pickEpub(sampleEpub());
  const { bookId } = await harness.call('import.pick');
  await harness.call('open', { reference: { bookId } });
  const offered = await harness.call('audio.settings.get');
  assert.deepEqual([offered.geminiModels, offered.geminiVoices], [[], []]);
  const reply = await harness.send('audio.settings.set', { settings: { provider: 'gemini' } });
  assert.equal(reply.ok, false);
});

test('AI speech the page cannot play stops narration and says so', async () => {
  const { call, send, player, settings, audio } = await openBook();
  await call('audio.settings.set', { settings: { provider: 'gemini' } });
  player.failNext = 'The media could not be decoded.';
  const reply = await send('audio.play');
  assert.equal(reply.error.message, 'The media could not be decoded.');
  assert.equal(settings().error, 'The media could not be decoded.');
  assert.equal(audio().state.status, 'idle');
  // The element's own error while a clip plays ends narration the same way.
  await call('audio.play');
  player.handlers.onError('The clip stopped playing.');
  assert.equal(settings().error, 'The clip stopped playing.');
  assert.equal(audio().state.status, 'idle');
});
