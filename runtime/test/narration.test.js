import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runtimeHarness } from '../test-support/runtime.js';
import { storageOver } from '../test-support/storage.js';
import { NativeHost } from '../test-support/native-host.js';
import { sampleEpub } from '../test-support/books.js';
import { contract, missingKeys } from '../test-support/contract.js';

const named = (events, name) => events.filter((event) => event.event === name);
const lastValue = (events, name) => named(events, name).at(-1)?.value;
const tick = () => new Promise((resolve) => setImmediate(resolve));
const wordsOf = (text) => text.match(/[\p{L}\p{N}]+/gu);

async function until(check, what) {
  for (let i = 0; i < 500; i += 1) {
    if (check()) return;
    await tick();
  }
  throw new Error(`never: ${what}`);
}

async function openBook(options = { paragraphs: 30 }) {
  const harness = await runtimeHarness();
  harness.native.pickEpub(sampleEpub(options));
  const { bookId } = await harness.call('import.pick');
  await harness.call('open', { reference: { bookId } });
  const { speech } = harness.native;
  const { session } = harness.app;
  const audio = () => lastValue(harness.events, 'audio.changed');
  // Sends a command that starts speech, lets speech start, and gives what is spoken.
  const play = async (command = 'audio.play') => {
    const before = speech.spoken.length;
    const reply = harness.send(command);
    await speech.spokenCount(before + 1);
    speech.start();
    const answer = await reply;
    assert.equal(answer.ok, true, JSON.stringify(answer.error));
    return speech.spoken.at(-1);
  };
  // Every word of the sentence being spoken; then the next sentence starts.
  const speakSentence = async () => {
    const before = speech.spoken.length;
    speech.speakAll();
    await speech.spokenCount(before + 1);
    speech.start();
    await tick();
    return speech.spoken.at(-1);
  };
  const shownPage = () => session.book.page;
  return { ...harness, speech, session, audio, play, speakSentence, shownPage, bookId };
}

test('play speaks the page a sentence at a time, marking each word in order', async () => {
  const { speech, view, audio, speakSentence, send, events } = await openBook();
  const reply = send('audio.play');
  await speech.spokenCount(1);
  assert.equal(audio().preparing, true, 'preparing until speech starts');
  assert.equal(audio().state.status, 'playing');
  speech.start();
  assert.equal((await reply).ok, true, 'answered once speech started');
  assert.equal(audio().preparing, true, 'until the first word');
  speech.word(0);
  await until(() => audio().preparing === false, 'prepared at the first word');
  const first = speech.spoken[0];
  assert.match(first.requestId, /^system_[a-f0-9-]{36}$/);
  assert.equal(first.rate, 1);
  const second = await speakSentence();
  assert.deepEqual(view.narrated, wordsOf(first.text));
  assert.notEqual(second.requestId, first.requestId);
  // The next sentence follows the first in the book's text.
  assert.deepEqual(wordsOf(second.text), ['Lorem', 'ipsum', 'dolor', 'sit', 'amet']);
  speech.word(second.text.indexOf('dolor'));
  await tick();
  assert.equal(view.narration.text, 'dolor');
  assert.ok(view.narration.sentence.start <= view.narration.word.start);
  assert.ok(view.narration.word.end <= view.narration.sentence.end);
  for (const [name, shape] of [
    ['audio.changed', 'Audio'],
    ['audio.settings.changed', 'AudioSettings'],
  ]) {
    for (const event of named(events, name)) assert.deepEqual(missingKeys(shape, event.value), []);
  }
  const [, most] = contract.bounds['Narration.spokenCharacters'];
  assert.ok(speech.spoken.every(({ text }) => text.length <= most));
});

test('the pages turn with the word; paged away, the return button brings it back', async () => {
  const { speakSentence, play, shownPage, audio, call, view } = await openBook();
  await play();
  // Sentence after sentence until a word lies on the next page (the fake lays out 1000
  // characters a page).
  for (let i = 0; i < 40 && shownPage() === 0; i += 1) await speakSentence();
  assert.equal(shownPage(), 1, 'the page turned with the word');
  assert.equal(audio().bringToView, false);
  // The reader pages away: narration goes on, the word is out of view.
  await call('navigation.page', { direction: 'next' });
  assert.equal(audio().bringToView, true);
  await speakSentence();
  assert.equal(shownPage(), 2, 'the page stays where the reader took it');
  assert.equal(audio().state.status, 'playing');
  await call('audio.bringToView');
  assert.equal(shownPage(), 1);
  assert.equal(audio().bringToView, false);
  assert.ok(view.narration);
});

test('pause keeps the word unmarked and play resumes there; stop and close end speech', async () => {
  const { speech, play, call, audio, send, view } = await openBook();
  const first = await play();
  const at = first.text.indexOf('paragraph');
  speech.word(at);
  await tick();
  await call('audio.pause');
  assert.equal(audio().state.status, 'paused');
  assert.deepEqual(speech.stops.at(-1), first.requestId);
  // The page shows no word read aloud while nothing is, and a late word of the stopped speech
  // marks none.
  assert.equal(view.narration, null);
  speech.word(0, first.requestId);
  await tick();
  assert.equal(view.narration, null);
  const resumed = await play();
  assert.ok(resumed.text.startsWith('paragraph'), resumed.text);
  await send('close');
  assert.equal(speech.stops.at(-1), resumed.requestId);
  const clear = speech.nowPlaying.at(-1);
  assert.equal(clear.method, 'clear');
});

test('speech that cannot start fails play; a failed request is not followed', async () => {
  const { speech, send, audio, events } = await openBook();
  speech.failNext = 'Speech cancelled or unavailable.';
  const reply = await send('audio.play');
  assert.equal(reply.ok, false);
  assert.equal(reply.error.message, 'Speech cancelled or unavailable.');
  assert.equal(audio().state.status, 'idle');
  // The native side may still report an end for it: no next sentence is spoken.
  speech.send({ requestId: 'system_00000000-0000-0000-0000-000000000000', status: 'ended' });
  await tick();
  assert.equal(speech.spoken.length, 0);
  // Speech cancelled by the system stops narration with the error.
  const again = send('audio.play');
  await speech.spokenCount(1);
  speech.start();
  await again;
  speech.end('error');
  await until(() => audio().state.status === 'idle', 'stopped');
  assert.match(lastValue(events, 'context.error'), /Narration stopped/);
  await tick();
  assert.equal(speech.spoken.length, 1, 'it does not go on to the next sentence');
});

test('the rate is checked, kept to hundredths, heard from the current word and kept', async () => {
  const harness = await openBook();
  const { speech, send, call, play, audio, bookId } = harness;
  for (const rate of [0.49, 3.01, Infinity, Number.NaN, '1.5', null]) {
    const reply = await send('audio.rate', { rate });
    assert.equal(reply.ok, false, String(rate));
    assert.equal(reply.error.code, 'invalid');
  }
  await call('audio.rate', { rate: 1.1 - 0.1 });
  assert.equal((await call('state.get')).audio.rate, 1);
  const first = await play();
  speech.word(first.text.indexOf('paragraph'));
  await tick();
  await call('audio.rate', { rate: 1.5 });
  await speech.spokenCount(2);
  const faster = speech.spoken[1];
  assert.equal(faster.rate, 1.5);
  assert.ok(faster.text.startsWith('paragraph'));
  assert.equal(audio().rate, 1.5);
  const setState = speech.nowPlaying.filter((r) => r.method === 'setPlaybackState').at(-1);
  assert.deepEqual(setState.options, { state: 'playing', playbackRate: 1.5 });
  await call('close');
  await call('open', { reference: { bookId } });
  assert.equal((await call('state.get')).audio.rate, 1.5);
});

test('the sleep timer pauses after its minutes, or at the end of the section', async () => {
  const { speech, play, call, send, audio, delays, session } = await openBook({
    paragraphs: [2, 2, 2],
  });
  for (const option of ['15', 7, null, 'chapter']) {
    assert.equal((await send('audio.sleepTimer', { option })).ok, false, String(option));
  }
  await play();
  await call('audio.sleepTimer', { option: 15 });
  assert.deepEqual(audio().sleepTimer, { option: 15 });
  assert.equal(delays.at(-1).milliseconds, 15 * 60_000);
  // Chosen again, the minutes count from the new choice.
  await call('audio.sleepTimer', { option: 15 });
  assert.equal(delays.at(-2).cancelled, true);
  delays.at(-1).work();
  assert.equal(audio().state.status, 'paused');
  assert.deepEqual(audio().sleepTimer, { option: 'off' });
  await play();
  await call('audio.sleepTimer', { option: 'section' });
  const section = session.book.section;
  for (let i = 0; i < 20 && audio().state.status === 'playing'; i += 1) {
    speech.speakAll();
    await until(() => speech.pending || audio().state.status !== 'playing', 'next or paused');
    speech.start();
    await tick();
  }
  assert.equal(audio().state.status, 'paused');
  assert.deepEqual(audio().sleepTimer, { option: 'off' });
  // Play goes on with the next section.
  const next = await play();
  assert.ok(next.text.startsWith('Chapter 2'), next.text);
  speech.word(0);
  await until(() => session.book.section === section + 1, 'the next section shown');
  assert.equal(session.book.section, section + 1, 'the page followed into the next section');
});

test('an interruption pauses and its end resumes what played; media keys steer', async () => {
  const { speech, play, call, audio, speakFor } = await openBook();
  await play();
  await call('audio.interruption', { open: true });
  assert.equal(audio().state.status, 'paused');
  const before = speech.spoken.length;
  const resumed = call('audio.interruption', { open: false });
  await speech.spokenCount(before + 1);
  speech.start();
  await resumed;
  speech.word(0);
  await until(() => audio().state.status === 'playing' && !audio().preparing, 'resumed');
  // Paused by the reader, the end of an interruption leaves it paused.
  await call('audio.pause');
  await call('audio.interruption', { open: true });
  await call('audio.interruption', { open: false });
  assert.equal(audio().state.status, 'paused');
  speech.mediaKey('play');
  await speech.spokenCount(before + 2);
  speech.start();
  await until(() => audio().state.status === 'playing', 'played by the media key');
  // Words heard at a known pace: a media key's 10 s back lands on the word heard then.
  const current = speech.spoken.at(-1);
  const starts = [...current.text.matchAll(/\S+/g)].map((m) => m.index);
  for (const start of starts.slice(0, 6)) {
    speech.word(start);
    await tick();
    speakFor(5000);
  }
  const count = speech.spoken.length;
  speech.mediaKey('seekBackward', 10);
  await speech.spokenCount(count + 1);
  speech.start();
  const back = speech.spoken.at(-1);
  assert.equal(back.text, current.text.slice(starts[4]));
  speech.mediaKey('pause');
  await until(() => audio().state.status === 'paused', 'paused by the media key');
});

test('rewinding beyond the words heard goes back by the characters of the time', async () => {
  const { speech, play, call, session } = await openBook();
  await call('navigation.page', { direction: 'next' });
  const first = await play();
  const from = session.narration.place.offset;
  assert.ok(first.text.length > 0);
  const count = speech.spoken.length;
  await call('audio.rewind');
  await speech.spokenCount(count + 1);
  speech.start();
  const back = speech.spoken.at(-1);
  // 30 s at about 15 characters a second, snapped to a word's start.
  const text = session.narration.texts.get(session.book.section).reading.display;
  const at = session.narration.place.offset;
  assert.ok(text.startsWith(back.text, at));
  assert.ok(at <= from - 450 && at > from - 470, `${from} → ${at}`);
  assert.equal(text[at - 1], ' ');
});

test('play from the selection starts at the selected word', async () => {
  const { view, events, play } = await openBook();
  const [start, end] = view.offsetsOf('paragraph 3.');
  await view.select(start + 2, end);
  const map = lastValue(events, 'selection.changed');
  assert.deepEqual(map.mediaOverlayStart, { section: map.selection.section, offset: start + 2 });
  assert.deepEqual(missingKeys('NarrationStart', map.mediaOverlayStart), []);
  const spoken = await play('selection.playFromHere');
  assert.ok(spoken.text.startsWith('paragraph 3.'), spoken.text);
  assert.equal(lastValue(events, 'selection.changed'), null);
});

test('now playing shows the book while narration runs', async () => {
  const { speech, play, call } = await openBook();
  await play();
  await call('audio.pause');
  const requests = speech.nowPlaying.map(({ method, options }) => [method, options]);
  assert.deepEqual(requests, [
    ['configure', { title: 'A Sample Book', author: 'Ann Writer' }],
    ['setPlaybackState', { state: 'playing', playbackRate: 1 }],
    ['setPlaybackState', { state: 'paused', playbackRate: 1 }],
  ]);
});

test('narration settings offer system speech only; the preview speaks one sentence', async () => {
  const { speech, send, call, events } = await openBook();
  const settings = await call('audio.settings.get');
  assert.deepEqual(missingKeys('AudioSettings', settings), []);
  assert.equal(settings.tts.provider, 'system');
  assert.equal(settings.offlineAvailable, false);
  assert.deepEqual(settings.geminiVoices, []);
  for (const change of [{ provider: 'gemini' }, { provider: 'kokoro' }, { kokoroVoice: 'af' }]) {
    const reply = await send('audio.settings.set', { settings: change });
    assert.equal(reply.ok, false, JSON.stringify(change));
  }
  await call('audio.settings.set', { settings: { provider: 'system' } });
  assert.equal((await send('audio.source', { embedded: true })).ok, false);
  await call('audio.source', { embedded: false });
  await call('audio.preview');
  assert.equal(lastValue(events, 'audio.settings.changed').preview, 'loading');
  await speech.spokenCount(1);
  speech.start();
  await until(() => lastValue(events, 'audio.settings.changed').preview === 'playing', 'playing');
  speech.end();
  await until(() => lastValue(events, 'audio.settings.changed').preview === 'idle', 'idle');
  // A tap while it loads cancels it.
  await call('audio.preview');
  await speech.spokenCount(2);
  await call('audio.preview');
  assert.equal(lastValue(events, 'audio.settings.changed').preview, 'idle');
  assert.equal(speech.stops.at(-1), speech.spoken[1].requestId);
  assert.equal((await call('state.get')).audioSettings.preview, 'idle');
});

test('closing the narration panel ends its preview, loading or speaking, and resumes', async () => {
  for (const stage of ['loading', 'playing']) {
    const { speech, play, call, audio, events } = await openBook();
    await play();
    await call('audio.interruption', { open: true });
    await call('audio.preview');
    const spoken = speech.spoken.length;
    await speech.spokenCount(spoken);
    const preview = speech.spoken.at(-1).requestId;
    if (stage === 'playing') {
      speech.start();
      await until(() => lastValue(events, 'audio.settings.changed').preview === 'playing', stage);
    }
    const closed = call('audio.interruption', { open: false });
    await speech.spokenCount(spoken + 1);
    speech.start();
    await closed;
    assert.equal(speech.stops.at(-1), preview, stage);
    const settings = lastValue(events, 'audio.settings.changed');
    assert.equal(settings.preview, 'idle', stage);
    assert.equal(settings.error ?? null, null, stage);
    assert.notEqual(speech.spoken.at(-1).requestId, preview, stage);
    speech.word(0);
    await until(() => audio().state.status === 'playing' && !audio().preparing, stage);
    assert.equal((await call('state.get')).audioSettings.preview, 'idle', stage);
  }
});

// The sample book with its own narration in the chapters `narrated`: one clip per paragraph,
// 2 s each, of one audio file per chapter; with `audio` false the overlay names only the text.
function narratedEpub({ narrated = [1], audio = true } = {}) {
  const files = sampleEpub({ paragraphs: 30, chapters: 2 });
  let manifest = '';
  for (const n of narrated) {
    const pars = Array.from({ length: 30 }, (_, p) => {
      const clip = `<audio src="../audio/voice${n}.mp3" clipBegin="${2 * p}s" clipEnd="${2 * p + 2}s"/>`;
      return `<par><text src="chapter${n}.xhtml#c${n}p${p}"/>${audio ? clip : ''}</par>`;
    }).join('');
    files[`OEBPS/text/chapter${n}.smil`] =
      '<smil xmlns="http://www.w3.org/ns/SMIL" version="3.0"><body><seq>' +
      `${pars}<par><text src="elsewhere.xhtml#x"/><audio src="../audio/voice${n}.mp3"/></par>` +
      '</seq></body></smil>';
    files[`OEBPS/audio/voice${n}.mp3`] = Buffer.from(`ID3 not really sound ${'.'.repeat(n)}`);
    files['OEBPS/content.opf'] = files['OEBPS/content.opf'].replace(
      `<item id="ch${n}" href="text/chapter${n}.xhtml" media-type="application/xhtml+xml"/>`,
      `<item id="ch${n}" href="text/chapter${n}.xhtml" media-type="application/xhtml+xml" ` +
        `media-overlay="mo${n}"/>`,
    );
    manifest +=
      `<item id="mo${n}" href="text/chapter${n}.smil" media-type="application/smil+xml"/>` +
      `<item id="voice${n}" href="audio/voice${n}.mp3" media-type="audio/mpeg"/>`;
  }
  files['OEBPS/content.opf'] = files['OEBPS/content.opf'].replace(
    '</manifest>',
    `${manifest}</manifest>`,
  );
  return files;
}

test("the book's own narration plays its clips, marking each fragment", async () => {
  const harness = await runtimeHarness();
  harness.native.pickEpub(narratedEpub());
  const { bookId } = await harness.call('import.pick');
  const state = await harness.call('open', { reference: { bookId } });
  const { call, player, view, events, native } = harness;
  const audio = () => lastValue(events, 'audio.changed');
  // Offered first, and system speech can still be chosen and chosen away again.
  assert.equal(state.audio.embeddedAvailable, true);
  assert.equal(state.audio.embedded, true);
  await call('audio.source', { embedded: false });
  assert.equal(audio().embedded, false);
  await call('audio.source', { embedded: true });
  assert.equal(audio().embedded, true);
  assert.equal(audio().sourceReady, true);
  assert.ok(named(events, 'audio.changed').some((event) => event.value.sourceReady === false));
  await call('audio.play');
  assert.equal(native.speech.spoken.length, 0, 'no system speech');
  assert.match(player.plays[0].url, /^blob:/);
  assert.equal(player.plays[0].begin, 0);
  assert.equal(player.plays[0].rate, 1);
  const first = view.offsetsOf('Chapter 1, paragraph 0.');
  assert.equal(view.narration.word.start, first[0]);
  // Past its end, the next clip plays and its fragment is marked.
  player.handlers.onTime(1.5);
  assert.equal(player.plays.length, 1);
  player.handlers.onTime(2.1);
  await until(() => player.plays.length === 2, 'the next clip');
  assert.equal(player.plays[1].begin, 2);
  const second = view.offsetsOf('Chapter 1, paragraph 1.')[0];
  await until(() => view.narration.word.start === second, 'the next fragment marked');
  // Rewinding goes back to the clip that played that much earlier in the same audio.
  player.at = 3;
  await call('audio.rewind');
  await until(() => player.plays.length === 3, 'the clip again');
  assert.equal(player.plays[2].begin, 0);
  player.handlers.onTime(2.2);
  await until(() => player.plays.length === 4, 'on again');
  // The rate applies to the book's own narration too, from the clip playing.
  await call('audio.rate', { rate: 1.5 });
  await until(() => player.plays.length === 5, 'again at the new rate');
  assert.deepEqual(player.plays[4], { url: player.plays[3].url, begin: 2, rate: 1.5 });
  assert.equal(native.speech.spoken.length, 0, 'still no system speech');
  // Paused, play goes on with the clip it paused in.
  await call('audio.pause');
  assert.equal(audio().state.status, 'paused');
  await call('audio.play');
  assert.equal(player.plays.at(-1).begin, 2);
  // Played from the selection: the clip of the selected text.
  const [start, end] = view.offsetsOf('Chapter 1, paragraph 3.');
  await view.select(start + 3, end);
  await call('selection.playFromHere');
  assert.equal(player.plays.at(-1).begin, 6);
  await call('audio.pause');
  // Back to system speech: it reads from the page.
  await call('audio.play');
  const switching = call('audio.source', { embedded: false });
  await native.speech.spokenCount(1);
  native.speech.start();
  await switching;
  native.speech.word(0);
  await until(() => audio().state.status === 'playing' && !audio().preparing, 'speaking');
  assert.equal(audio().embedded, false);
  // An unplayable clip stops narration with the reason.
  await call('audio.pause');
  await call('audio.source', { embedded: true });
  player.failNext = "The book's narration audio cannot be played.";
  const failed = await harness.send('audio.play');
  assert.equal(failed.ok, false);
  assert.equal(audio().sourceError, "The book's narration audio cannot be played.");
  assert.equal(audio().state.status, 'idle');
});

test('narration ends with the reading order; a document outside it is not read on', async () => {
  const files = sampleEpub({ paragraphs: [1, 1, 1] });
  files['OEBPS/content.opf'] = files['OEBPS/content.opf'].replace(
    '<itemref idref="ch3"/>',
    '<itemref idref="ch3" linear="no"/>',
  );
  const harness = await runtimeHarness();
  harness.native.pickEpub(files);
  const { bookId } = await harness.call('import.pick');
  const state = await harness.call('open', { reference: { bookId } });
  const { call, events } = harness;
  const { speech } = harness.native;
  await call('navigation.chapter', { targetId: state.book.tableOfContents[1].id });
  const playing = harness.send('audio.play');
  await speech.spokenCount(1);
  speech.start();
  await playing;
  const status = () => lastValue(events, 'audio.changed').state.status;
  for (let i = 0; i < 40 && status() === 'playing'; i += 1) {
    const count = speech.spoken.length;
    speech.speakAll();
    await until(() => speech.spoken.length > count || status() !== 'playing', 'on or ended');
    speech.start();
  }
  assert.equal(status(), 'idle', 'the end of the book');
  assert.ok(speech.spoken.some(({ text }) => text.startsWith('Chapter 2')));
  assert.ok(!speech.spoken.some(({ text }) => text.includes('Chapter 3')));
});

test("choosing a chapter in the contents moves the book's own narration there", async () => {
  const harness = await runtimeHarness();
  harness.native.pickEpub(narratedEpub({ narrated: [1, 2] }));
  const { bookId } = await harness.call('import.pick');
  const state = await harness.call('open', { reference: { bookId } });
  const { call, player, view, events } = harness;
  const { session } = harness.app;
  const audio = () => lastValue(events, 'audio.changed');
  await call('audio.source', { embedded: true });
  await call('audio.play');
  assert.match(player.plays[0].url, /^blob:/);
  const chapterOne = player.plays[0].url;
  await call('navigation.chapter', { targetId: state.book.tableOfContents[1].id });
  await until(() => player.plays.length === 2, 'a clip of the chapter chosen');
  assert.notEqual(player.plays[1].url, chapterOne);
  assert.equal(player.plays[1].begin, 0);
  assert.equal(session.book.section, 1);
  await until(
    () => view.narration?.word.start === view.offsetsOf('Chapter 2, paragraph 0.')[0],
    'its first passage marked',
  );
  assert.equal(audio().state.status, 'playing');
  assert.equal(audio().bringToView, false);
  // Paused, narration stays where it was until played again.
  await call('audio.pause');
  await call('navigation.chapter', { targetId: state.book.tableOfContents[0].id });
  assert.equal(player.plays.length, 2);
});

test('choosing a chapter in the contents moves system speech there', async () => {
  const { speech, play, call, session, events } = await openBook({ chapters: 2, paragraphs: 30 });
  await play();
  const state = await call('state.get');
  const jump = call('navigation.chapter', { targetId: state.book.tableOfContents[1].id });
  await speech.spokenCount(2);
  speech.start();
  await jump;
  await tick();
  assert.match(speech.spoken[1].text, /^Chapter 2/);
  assert.equal(session.book.section, 1);
  assert.equal(lastValue(events, 'audio.changed').state.status, 'playing');
});

test('an overlay of text alone is read by the system voice, passage by passage', async () => {
  const harness = await runtimeHarness();
  harness.native.pickEpub(narratedEpub({ audio: false }));
  const { bookId } = await harness.call('import.pick');
  await harness.call('open', { reference: { bookId } });
  const { call, player, view, events } = harness;
  const { speech } = harness.native;
  const audio = () => lastValue(events, 'audio.changed');
  await call('audio.source', { embedded: true });
  const playing = harness.send('audio.play');
  await speech.spokenCount(1);
  speech.start();
  assert.equal((await playing).ok, true);
  assert.equal(player.plays.length, 0, 'no audio of the book');
  assert.equal(speech.spoken[0].text, 'Chapter 1, paragraph 0.');
  const passage = (p) => view.offsetsOf(`Chapter 1, paragraph ${p}.`)[0];
  await until(() => view.narration?.word.start === passage(0), 'the first passage marked');
  const firstPassage = { ...view.narration.word };
  assert.ok(firstPassage.end > passage(0) + 'Chapter 1, paragraph 0.'.length, 'all of it');
  speech.word(0);
  await until(() => audio().preparing === false, 'prepared at the first word');
  // Its sentences one after another, then the next passage.
  const texts = [];
  while (!speech.spoken.at(-1).text.startsWith('Chapter 1, paragraph 1.')) {
    const count = speech.spoken.length;
    speech.speakAll();
    await speech.spokenCount(count + 1);
    speech.start();
    texts.push(speech.spoken.at(-1).text);
    assert.ok(texts.length < 10, 'within the passage');
  }
  assert.deepEqual(texts.slice(0, -1), Array(6).fill('Lorem ipsum dolor sit amet.'));
  await until(() => view.narration?.word.start === passage(1), 'the next passage marked');
  // Rewind goes back one passage.
  const rewinding = harness.send('audio.rewind');
  const count = speech.spoken.length;
  await speech.spokenCount(count + 1);
  speech.start();
  await rewinding;
  assert.equal(speech.spoken.at(-1).text, 'Chapter 1, paragraph 0.');
  assert.equal(audio().state.status, 'playing');
});

test('narration settings are read once for callers that ask together; a rate kept meanwhile stays', async () => {
  const { Narration } = await import('../reader/src/reader/narration.js');
  let reads = 0;
  let answer;
  const read = new Promise((resolve) => (answer = resolve));
  const writes = [];
  const settings = {
    get: () => {
      reads += 1;
      return read;
    },
    set: async (key, value) => writes.push(value),
  };
  const narration = new Narration({ session: {}, native: {}, settings, emit: () => {} });
  const first = narration.load();
  const second = narration.load();
  const kept = narration.keep({ rate: 1.5 });
  await until(() => reads > 0, 'the settings read');
  answer({ rate: 0.75 });
  assert.equal((await first).rate, 0.75);
  assert.equal((await second).rate, 0.75);
  await kept;
  assert.equal(reads, 1, 'one read for the three callers');
  assert.equal(narration.rate(), 1.5);
  assert.equal(writes.at(-1).rate, 1.5);

  const failing = new Narration({
    session: {},
    native: {},
    settings: { get: async () => Promise.reject(new Error('locked')) },
    emit: () => {},
  });
  await assert.rejects(failing.load(), /locked/);
  await assert.rejects(failing.load(), /locked/, 'a failed read is tried again');
});

test('open answers before the narration settings are read; they follow, and play waits for them', async () => {
  const { path } = storageOver();
  const native = new NativeHost();
  const first = await runtimeHarness({ path, native });
  native.pickEpub(sampleEpub({ paragraphs: 5 }));
  const { bookId } = await first.call('import.pick');
  await first.call('audio.rate', { rate: 1.5 });
  await first.quit();

  // The next start, whose read of the kept settings the test holds.
  const harness = await runtimeHarness({ path, native });
  const { narration } = harness.app.session;
  const settings = narration.settings;
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  narration.settings = {
    get: async (key) => {
      await held;
      return settings.get(key);
    },
    set: (key, value) => settings.set(key, value),
  };
  const state = await harness.call('open', { reference: { bookId } });
  const answeredAt = harness.events.length;
  assert.equal(state.audioSettings.ready, false);
  // Asked at once, play waits for the settings and speaks at the kept rate.
  const { speech } = harness.native;
  const playing = harness.send('audio.play');
  release();
  await speech.spokenCount(1);
  speech.start();
  assert.equal((await playing).ok, true);
  assert.equal(speech.spoken[0].rate, 1.5);
  // The settings reach the host after the answer.
  await until(
    () => harness.events.slice(answeredAt).some(
      (event) => event.event === 'audio.settings.changed' && event.value.ready,
    ),
    'the settings told',
  );
});
