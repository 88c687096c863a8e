// Reading the open book aloud with the system speech, a sentence at a time, from the first word
// on the page: the word being spoken and its sentence are marked over the page, the pages turn
// with the word, and the system's now-playing controls show and steer it. A book with its own
// narration (EPUB media overlays) can be heard in that instead, clip by clip, each clip's text
// marked and followed the same way.
import { RuntimeError } from '../errors.js';
import {
  sentencesOf,
  sentenceAt,
  wordAt,
  wordStartAtOrBefore,
  wordStartAtOrAfter,
} from './sentences.js';
import { wavClip } from './wav-clip.js';

const SETTINGS_KEY = 'narration.settings';
const SPEECH = 'SystemNarration';
const NOW_PLAYING = 'BackgroundNarration';
const MIN_RATE = 0.5;
const MAX_RATE = 3;
const SLEEP_OPTIONS = ['off', 'section', 5, 10, 15, 30, 45, 60];
// "audio.rewind" goes back this far; a media key says its own distance.
const REWIND_SECONDS = 30;
const MEDIA_KEY_SECONDS = { seekBackward: 30, seekForward: 10 };
// No media key skips further than an hour.
const MAX_SEEK_SECONDS = 3600;
// Characters a second at normal speed (about 170 words a minute), for the speech not heard yet
// or no longer in the log.
const CHARACTERS_PER_SECOND = 15;
// Words heard, kept to time a rewind; the oldest go first.
const HEARD_LIMIT = 4000;
const PREVIEW_TEXT = 'This is the voice that reads your books aloud.';
// Speech of the account's AI service (offered in account workspaces): its models and voices.
export const GEMINI_MODELS = [
  { id: 'gemini-2.5-flash-preview-tts', label: 'Gemini 2.5 Flash' },
  { id: 'gemini-2.5-pro-preview-tts', label: 'Gemini 2.5 Pro' },
];
export const GEMINI_VOICES = [
  { id: 'Kore', label: 'Kore (firm)' },
  { id: 'Puck', label: 'Puck (upbeat)' },
  { id: 'Charon', label: 'Charon (informative)' },
  { id: 'Zephyr', label: 'Zephyr (bright)' },
  { id: 'Aoede', label: 'Aoede (breezy)' },
  { id: 'Fenrir', label: 'Fenrir (excitable)' },
  { id: 'Leda', label: 'Leda (youthful)' },
  { id: 'Orus', label: 'Orus (firm)' },
];

export class Narration {
  // session: the ReaderSession; native: the plugin client {request, addListener}; settings:
  // the settings repository; after(ms, work) → cancel; clock() → milliseconds.
  constructor({ session, native, settings, newId, emit, after, clock, audioPlayer }) {
    this.session = session;
    this.native = native;
    this.settings = settings;
    this.newId = newId;
    this.emit = emit;
    this.after =
      after ??
      ((ms, work) => {
        const timer = setTimeout(work, ms);
        return () => clearTimeout(timer);
      });
    this.clock = clock ?? (() => performance.now());
    this.audioPlayer = audioPlayer;
    // The book's own narration: whether it is chosen, its clip being played {book, section,
    // index}, the clips of each section read so far.
    this.embedded = false;
    this.sourceReady = true;
    this.sourceError = null;
    this.clipPlace = null;
    this.clips = new Map();
    this.player = null;
    this.stored = null;
    // The settings' read under way, shared by whoever asks meanwhile.
    this.reading = null;
    this.status = 'idle';
    this.preparing = false;
    this.bringToView = false;
    this.following = true;
    this.turning = false;
    this.interrupted = false;
    this.sleep = 'off';
    this.cancelSleep = null;
    // Each start, pause and stop begins a new run; work of an older run is dropped.
    this.run = 0;
    this.chunk = null;
    this.place = null;
    this.texts = new Map();
    this.heard = [];
    this.spokenMs = 0;
    this.speakingSince = null;
    this.preview = 'idle';
    this.previewId = null;
    this.settingsError = null;
    this.configuredFor = null;
    this.reported = 'stopped';
    // The account's AI service (AiService), where the workspace has one.
    this.ai = null;
    this.previewClip = null;
    native?.addListener?.(SPEECH, 'speech', (value) => this.onSpeech(value));
    native?.addListener?.(NOW_PLAYING, 'command', (value) => this.onMediaCommand(value));
  }

  useAi(service) {
    this.ai = service;
  }

  // Whether the account's AI speech can be chosen here.
  geminiOffered() {
    return this.ai?.accountWorkspace === true;
  }

  provider() {
    return this.stored?.tts?.provider === 'gemini' && this.geminiOffered() ? 'gemini' : 'system';
  }

  // The AI speech settings as a request sends them.
  geminiVoice() {
    const tts = this.stored?.tts ?? {};
    return {
      model: chosen(GEMINI_MODELS, tts.geminiModel),
      voice: chosen(GEMINI_VOICES, tts.geminiVoice),
      whisper: tts.geminiWhisper === true,
    };
  }

  // ---- The maps the host reads

  audioMap() {
    const book = this.session.book;
    return {
      available: Boolean(book) && book.model.format !== 'pdf',
      rate: this.rate(),
      sleepTimer: { option: this.sleep },
      state: { status: this.status },
      embeddedAvailable: Boolean(book?.model.mediaOverlay),
      embedded: this.embedded,
      sourceReady: this.sourceReady,
      sourceError: this.sourceError,
      bringToView: this.bringToView,
      preparing: this.preparing,
    };
  }

  settingsMap() {
    const gemini = this.geminiOffered();
    const voice = this.geminiVoice();
    return {
      // A provider kept from elsewhere that is not offered here reads with system speech.
      tts: {
        ...(this.stored?.tts ?? {}),
        ...(gemini
          ? { geminiModel: voice.model, geminiVoice: voice.voice, geminiWhisper: voice.whisper }
          : {}),
        provider: this.provider(),
      },
      ready: this.stored !== null,
      offlineAvailable: false,
      geminiModels: gemini ? GEMINI_MODELS.map((choice) => ({ ...choice })) : [],
      geminiVoices: gemini ? GEMINI_VOICES.map((choice) => ({ ...choice })) : [],
      offlineVoices: [],
      canPreview: true,
      preview: this.preview,
      error: this.settingsError,
    };
  }

  rate() {
    return this.stored?.rate ?? 1;
  }

  // One read for every caller while it runs; settings kept meanwhile are not read back over.
  async load() {
    if (this.stored) return this.stored;
    this.reading ??= this.settings.get(SETTINGS_KEY).finally(() => {
      this.reading = null;
    });
    const kept = await this.reading;
    const rate = Number(kept?.rate);
    this.stored ??= {
      ...(kept && typeof kept === 'object' ? kept : {}),
      rate: Number.isFinite(rate) && rate >= MIN_RATE && rate <= MAX_RATE ? rate : 1,
      tts: kept?.tts && typeof kept.tts === 'object' ? kept.tts : {},
    };
    return this.stored;
  }

  async keep(changes) {
    const next = { ...(await this.load()), ...changes };
    await this.settings.set(SETTINGS_KEY, next);
    this.stored = next;
  }

  publish() {
    this.emit('audio.changed', this.audioMap());
    const state = this.status === 'idle' ? 'stopped' : this.status;
    // The controls hear of every change while they show; a stopped narration stays unreported.
    const reported = state === 'stopped' ? state : `${state}/${this.rate()}`;
    if (reported === this.reported) return;
    this.reported = reported;
    this.nowPlaying('setPlaybackState', { state, playbackRate: this.rate() });
  }

  publishSettings() {
    this.emit('audio.settings.changed', this.settingsMap());
  }

  nowPlaying(method, options) {
    this.native.request(NOW_PLAYING, method, options).catch((failure) => {
      this.emit('context.error', `The now-playing controls failed: ${failure.message}`);
    });
  }

  // ---- The open book

  // A book that carries its own narration is heard in it first.
  opened() {
    this.texts = new Map();
    this.embedded = Boolean(this.session.book?.model.mediaOverlay);
  }

  // The controls told of the book opened, once the settings are read: the state that "open"
  // answers with carries them too, but may have been made before the settings' read ended.
  async tellOpened() {
    await this.load();
    this.publish();
    this.publishSettings();
  }

  async closed() {
    const playing = this.status !== 'idle' || this.chunk;
    this.halt();
    this.status = 'idle';
    this.place = null;
    this.heard = [];
    this.spokenMs = 0;
    this.texts = new Map();
    this.bringToView = false;
    this.following = true;
    this.interrupted = false;
    this.setSleep('off');
    this.embedded = false;
    this.sourceReady = true;
    this.sourceError = null;
    this.clipPlace = null;
    this.clips = new Map();
    const shownControls = this.configuredFor !== null;
    this.configuredFor = null;
    this.reported = 'stopped';
    this.stopPreview().catch((failure) => this.report(failure));
    if (playing) this.emit('audio.changed', this.audioMap());
    if (shownControls) this.nowPlaying('clear', {});
  }

  // After every move of the page: the marks are drawn again on a section newly shown, and the
  // return button shows while the word is out of view.
  shown() {
    if (!(this.embedded ? this.clipPlace : this.place) || this.status === 'idle') return;
    this.drawMarks();
    const inView = this.wordInView();
    this.following = inView;
    if (this.bringToView !== !inView) {
      this.bringToView = !inView;
      this.emit('audio.changed', this.audioMap());
    }
  }

  // The reader chose a place to read (a contents entry, a bookmark): narration that plays moves
  // there, starting from the first word or passage on the page shown.
  jumped() {
    if (this.status !== 'playing') return;
    const book = this.session.book;
    const run = this.run;
    this.clipPlace = null;
    const moved = this.embedded
      ? this.playEmbedded(book)
      : this.firstOnPage(book).then((from) => {
          if (run === this.run) return this.start(book, { book, ...from });
        });
    moved.catch((failure) => {
      if (this.session.book === book) this.report(failure);
    });
  }

  // ---- Commands

  async play() {
    const book = this.narratable();
    if (this.status === 'playing') return {};
    await this.load();
    if (this.embedded) {
      await this.playEmbedded(book);
      return {};
    }
    const from =
      this.place?.book === book ? this.place : { book, ...(await this.firstOnPage(book)) };
    await this.start(book, from);
    return {};
  }

  pause() {
    if (this.status !== 'playing') return {};
    this.halt();
    this.status = 'paused';
    // The word stays where play goes on from, not marked on a page that is no longer read aloud.
    this.session.book?.view.clearNarration?.();
    this.publish();
    return {};
  }

  async setRate(value) {
    const rate = typeof value === 'number' ? value : Number.NaN;
    if (!Number.isFinite(rate) || rate < MIN_RATE || rate > MAX_RATE) {
      throw new RuntimeError('invalid', 'The narration rate must be a number from 0.5 to 3.');
    }
    // Kept to hundredths: 1.1 − 0.1 in binary is not 1.
    await this.keep({ rate: Math.round(rate * 100) / 100 });
    this.restartIfPlaying();
    this.publish();
    return {};
  }

  setSleepTimer(option) {
    if (!SLEEP_OPTIONS.includes(option)) {
      throw new RuntimeError('invalid', 'The sleep timer option is not one of the choices.');
    }
    this.setSleep(option);
    this.publish();
    return {};
  }

  setSleep(option) {
    this.cancelSleep?.();
    this.cancelSleep = null;
    this.sleep = option;
    if (typeof option === 'number') {
      this.cancelSleep = this.after(option * 60_000, () => {
        this.cancelSleep = null;
        this.sleep = 'off';
        this.pause();
        this.publish();
      });
    }
  }

  async interruption(open) {
    if (typeof open !== 'boolean') {
      throw new RuntimeError('invalid', 'The interruption request is malformed.');
    }
    if (open) {
      if (this.status === 'playing') {
        this.pause();
        this.interrupted = true;
      }
      return {};
    }
    // The preview belongs to the closing panel: it ends with it, before narration takes the
    // speech service back (a new utterance would cut the preview off without a word to it).
    await this.stopPreview();
    if (this.interrupted) {
      this.interrupted = false;
      this.play().catch((failure) => this.report(failure));
    }
    return {};
  }

  // Back `seconds` of speech (negative: forward), snapped to the start of a word.
  async seek(seconds) {
    const book = this.narratable();
    if (this.embedded) return this.seekClips(book, seconds);
    if (!this.place || this.place.book !== book) return {};
    const target = seconds > 0 ? this.placeBack(book, seconds) : this.placeAhead(-seconds);
    const place = await target;
    if (!place) return {};
    this.place = { book, ...place };
    // Answered at once: speech from the new place reports its own failure.
    if (this.status === 'playing') this.start(book, this.place).catch((f) => this.report(f));
    else {
      this.drawMarks();
      this.shown();
    }
    return {};
  }

  // In the book's own narration: to the clip of the same audio that plays `seconds` earlier
  // (negative: later), within the section.
  async seekClips(book, seconds) {
    const place = this.clipPlace;
    if (!place || place.book !== book) return {};
    const clips = await this.clipsOf(book, place.section);
    const clip = clips[place.index];
    if (!clip) return {};
    if (clip.audio === null) return this.seekPassage(book, clips, seconds);
    const target = (this.player?.time() ?? clip.begin) - seconds;
    const sameAudio = (index) => clips[index]?.audio === clip.audio;
    let index = place.index;
    if (seconds > 0) {
      while (sameAudio(index - 1) && clips[index].begin > target) index -= 1;
    } else {
      while (sameAudio(index + 1) && clips[index + 1].begin <= target) index += 1;
    }
    this.clipPlace = { book, section: place.section, index };
    if (this.status === 'playing') this.playEmbedded(book).catch((f) => this.report(f));
    else {
      this.drawMarks();
      this.shown();
    }
    return {};
  }

  // Among passages read by the system voice a seek moves one passage back (or forward).
  seekPassage(book, clips, seconds) {
    const { section, index } = this.clipPlace;
    const step = seconds > 0 ? -1 : 1;
    const next = Math.min(clips.length - 1, Math.max(0, index + step));
    this.clipPlace = { book, section, index: next };
    if (this.status === 'playing') this.playEmbedded(book).catch((f) => this.report(f));
    else {
      this.drawMarks();
      this.shown();
    }
    return {};
  }

  async bringIntoView() {
    this.session.requireBook();
    const marks = this.marked();
    if (!marks) return {};
    this.following = true;
    await this.session.serial(() => this.session.show(marks.section, marks.target));
    return {};
  }

  async playFromSelection() {
    const book = this.narratable();
    const selection = this.session.highlights.live?.selection;
    if (!selection) throw new RuntimeError('no-selection', 'There is no selected text.');
    if (this.embedded) {
      const clips = await this.clipsOf(book, selection.section);
      const index = clips.findIndex((clip) => {
        const range = book.view.rangeOfFragment?.(clip.fragment);
        return range && range.end > selection.startOffset;
      });
      this.session.highlights.clear();
      const section = selection.section;
      this.clipPlace = { book, section, index: index < 0 ? clips.length : index };
      await this.playEmbedded(book);
      return {};
    }
    const text = await this.textOf(book, selection.section);
    const offset = wordStartAtOrBefore(
      text.reading.display,
      text.reading.toDisplay(selection.startOffset),
    );
    this.session.highlights.clear();
    await this.load();
    await this.start(book, { book, section: selection.section, offset });
    return {};
  }

  // Switches between system speech and the book's own narration; what played goes on.
  async setSource(embedded) {
    if (typeof embedded !== 'boolean') {
      throw new RuntimeError('invalid', 'The audio source request is malformed.');
    }
    const book = this.narratable();
    if (embedded && !book.model.mediaOverlay) {
      throw new RuntimeError('unavailable', 'This book has no narration of its own.');
    }
    if (embedded === this.embedded) return {};
    const playing = this.status === 'playing';
    this.halt();
    if (playing) this.status = 'paused';
    this.embedded = embedded;
    this.sourceError = null;
    this.sourceReady = false;
    this.publish();
    try {
      if (embedded) await this.clipsOf(book, book.section);
    } catch (failure) {
      this.sourceError = failure.message;
    } finally {
      this.sourceReady = true;
      this.publish();
    }
    if (playing && !this.sourceError) this.play().catch((failure) => this.report(failure));
    return {};
  }

  async setSettings(changes) {
    if (!changes || typeof changes !== 'object' || Array.isArray(changes)) {
      throw new RuntimeError('invalid', 'The narration settings are malformed.');
    }
    const kept = {};
    for (const [key, value] of Object.entries(changes)) {
      if (key === 'provider') {
        if (value !== 'system' && !(value === 'gemini' && this.geminiOffered())) {
          throw new RuntimeError('unavailable', 'That narration provider is not available here.');
        }
        kept.provider = value;
      } else if (key === 'geminiWhisper') {
        if (typeof value !== 'boolean') {
          throw new RuntimeError('invalid', 'The whisper setting must be on or off.');
        }
        kept.geminiWhisper = value;
      } else if (key === 'geminiModel' || key === 'geminiVoice') {
        const choices = key === 'geminiModel' ? GEMINI_MODELS : GEMINI_VOICES;
        if (!this.geminiOffered() || !choices.some((choice) => choice.id === value)) {
          throw new RuntimeError('unavailable', 'That voice is not available here.');
        }
        kept[key] = value;
      } else if (key === 'kokoroVoice') {
        // No model or voice of those providers is offered in this workspace.
        throw new RuntimeError('unavailable', 'That voice is not available here.');
      } else {
        throw new RuntimeError('invalid', `The narration setting "${key}" is unknown.`);
      }
    }
    const stored = await this.load();
    await this.keep({ tts: { ...stored.tts, ...kept } });
    this.publishSettings();
    return {};
  }

  async settingsNow() {
    await this.load();
    this.publishSettings();
    return this.settingsMap();
  }

  // Starts, cancels or stops the voice preview.
  async togglePreview() {
    if (this.preview !== 'idle') {
      await this.stopPreview();
      return {};
    }
    await this.load();
    this.pause();
    const requestId = speechId(this.newId);
    this.previewId = requestId;
    this.preview = 'loading';
    this.settingsError = null;
    this.publishSettings();
    if (this.provider() === 'gemini') {
      this.previewGemini(requestId);
      return {};
    }
    const speak = { requestId, text: PREVIEW_TEXT, rate: this.rate() };
    this.native.request(SPEECH, 'speak', speak).then(
      () => {
        if (this.previewId !== requestId) return;
        this.preview = 'playing';
        this.publishSettings();
      },
      (failure) => {
        if (this.previewId !== requestId) return;
        this.endPreview(failure.message);
      },
    );
    return {};
  }

  // The preview in the AI voice: fetched, then played in the page's audio element.
  previewGemini(requestId) {
    const clip = { requestId, url: null };
    this.previewClip = clip;
    const current = () => this.previewId === requestId;
    this.playClipOf(clip, PREVIEW_TEXT, current, {
      onTime: () => {},
      onEnded: () => {
        if (current()) this.endPreview();
        this.endClip(clip);
      },
      onError: (message) => {
        if (current()) this.endPreview(message);
        this.endClip(clip);
      },
    }).then(
      () => {
        if (!current()) return;
        this.preview = 'playing';
        this.publishSettings();
      },
      (failure) => {
        if (current()) this.endPreview(failure.message);
        this.endClip(clip);
      },
    );
  }

  // Speech of `text` from the AI service, played from its start: settles once it plays. A clip
  // no longer current(), once fetched, is not played.
  async playClipOf(clip, text, current, handlers) {
    const value = await this.ai.call('aiSpeech', {
      requestId: clip.requestId,
      text,
      ...this.geminiVoice(),
    });
    if (!current()) return null;
    const audio = wavClip(value?.audio);
    clip.url = this.session.formats.blobUrl(audio.bytes, 'audio/wav');
    const player = await this.audioPlayer();
    if (!current()) return null;
    this.player = player;
    clip.player = player;
    try {
      await player.play(clip.url, 0, this.rate(), handlers);
    } catch (failure) {
      // Audio that does not play is let go at once.
      this.endClip(clip);
      throw failure;
    }
    return audio;
  }

  // A clip stopped: the service forgets a request still under way, the page its audio.
  endClip(clip) {
    if (clip.ended) return;
    clip.ended = true;
    if (this.previewClip === clip) this.previewClip = null;
    if (clip.url) {
      clip.player?.stop();
      this.session.formats.revokeUrl?.(clip.url);
    } else {
      // The request is dropped here already; a cancel the service did not hear only lets its
      // answer come to nothing.
      this.ai?.request('aiCancel', { requestId: clip.requestId }).catch(() => {});
    }
  }

  // Ends a preview under way, if any, and silences it.
  async stopPreview() {
    if (!this.previewId) return;
    const requestId = this.previewId;
    const clip = this.previewClip;
    this.endPreview();
    if (clip) this.endClip(clip);
    else await this.native.request(SPEECH, 'stop', { requestId });
  }

  endPreview(error = null) {
    this.previewId = null;
    this.previewClip = null;
    this.preview = 'idle';
    this.settingsError = error;
    this.publishSettings();
  }

  // ---- Speaking

  narratable() {
    const book = this.session.requireBook();
    if (book.model.format === 'pdf') {
      throw new RuntimeError('unavailable', 'Narration is not available for this book.');
    }
    return book;
  }

  // Speaks from `from` {section, offset (display)}; settles once speech has started, or fails
  // with the reason it could not.
  async start(book, from) {
    this.halt();
    const run = this.run;
    if (this.settingsError && !this.previewId) {
      this.settingsError = null;
      this.publishSettings();
    }
    this.place = { book, section: from.section, offset: from.offset };
    this.status = 'playing';
    this.preparing = true;
    this.following = true;
    this.configure(book);
    this.publish();
    try {
      const started = await this.speakFrom(run, book, from.section, from.offset);
      if (!started && run === this.run) this.finished();
    } catch (failure) {
      if (run !== this.run) return;
      this.speechFailed(failure);
      throw speechFailure(failure);
    }
  }

  // Narration stopped by a failure; one of the AI voice shows with the narration settings.
  speechFailed(failure) {
    this.stopWith();
    if (this.provider() === 'gemini') {
      this.settingsError = failure.message;
      this.publishSettings();
    }
  }

  configure(book) {
    if (this.configuredFor === book) return;
    this.configuredFor = book;
    this.nowPlaying('configure', { title: book.row.title, author: book.row.author ?? '' });
  }

  // Speaks the sentence at or after `offset` of `section`, or of the sections after it; false
  // when the book has no more to say.
  async speakFrom(run, book, section, offset) {
    for (let at = section, from = offset; this.readsOn(book, section, at); at += 1, from = 0) {
      const text = await this.textOf(book, at);
      if (run !== this.run) return true;
      const index = sentenceAt(text.sentences, from);
      if (index < 0) continue;
      if (at !== section && this.sleep === 'section') {
        // The sleep timer's section ended: the next one is where play goes on.
        this.place = { book, section: at, offset: text.sentences[index].start };
        this.setSleep('off');
        this.pause();
        return true;
      }
      const sentence = text.sentences[index];
      const start = Math.max(from, sentence.start);
      const spoken = text.reading.display.slice(start, sentence.end);
      const requestId = speechId(this.newId);
      const chunk = { requestId, book, section: at, start, end: sentence.end, sentence, text };
      await this.say(run, chunk, spoken);
      return true;
    }
    return false;
  }

  // Speaks one chunk in the chosen voice; settles once its speech has started.
  async say(run, chunk, spoken) {
    this.chunk = chunk;
    this.place = { book: chunk.book, section: chunk.section, offset: chunk.start };
    try {
      if (this.provider() === 'gemini') await this.speakClip(run, chunk, spoken);
      else {
        await this.native.request(SPEECH, 'speak', {
          requestId: chunk.requestId,
          text: spoken,
          rate: this.rate(),
        });
      }
    } catch (failure) {
      // Speech of a failed request may still report its end: it is not followed.
      if (this.chunk === chunk) this.chunk = null;
      if (run !== this.run) return;
      throw failure;
    }
    if (run === this.run) this.speakingSince ??= this.clock();
  }

  // A sentence in the AI voice: the word mark follows the clip's time through the sentence.
  async speakClip(run, chunk, spoken) {
    chunk.clip = { requestId: chunk.requestId, url: null };
    const current = () => run === this.run && this.chunk === chunk;
    let seconds = 0;
    const audio = await this.playClipOf(chunk.clip, spoken, current, {
      onTime: (time) => {
        if (!current() || !(seconds > 0)) return;
        const index = Math.floor(Math.min(1, Math.max(0, time / seconds)) * spoken.length);
        this.boundary(chunk, Math.min(index, spoken.length - 1));
      },
      onEnded: () => {
        this.endClip(chunk.clip);
        if (current()) this.advance(chunk);
      },
      onError: (message) => {
        this.endClip(chunk.clip);
        if (current()) this.clipSpeechFailed(message);
      },
    });
    if (audio) seconds = audio.seconds;
    if (current()) this.boundary(chunk, 0);
  }

  clipSpeechFailed(message) {
    this.stopWith();
    this.settingsError = message;
    this.publishSettings();
  }

  // Whether narration started in section `from` goes on into section `at`: the book ends with
  // its reading order; the documents outside it (read aside, after it) are read only on their own.
  readsOn(book, from, at) {
    return at < book.model.sections.length && (at === from || book.isLinear(at));
  }

  // ---- The book's own narration

  async playEmbedded(book) {
    this.halt();
    const run = this.run;
    this.status = 'playing';
    this.preparing = true;
    this.following = true;
    this.configure(book);
    this.publish();
    try {
      const from =
        this.clipPlace?.book === book ? this.clipPlace : await this.firstClipOnPage(book);
      const started = await this.playClipsFrom(run, book, from.section, from.index);
      if (!started && run === this.run) this.finished();
    } catch (failure) {
      if (run !== this.run) return;
      this.sourceError = failure.message;
      this.stopWith();
      throw new RuntimeError('audio', failure.message);
    }
  }

  async clipsOf(book, section) {
    let clips = this.clips.get(section);
    if (!clips || clips.book !== book) {
      clips = { book, list: await book.model.mediaOverlay.clips(section) };
      this.clips.set(section, clips);
    }
    return clips.list;
  }

  // The first clip whose text is on the page shown, or the section's end (past its last clip).
  async firstClipOnPage(book) {
    const section = book.section;
    const clips = await this.clipsOf(book, section);
    const pageStart = book.view.offsetOfPage?.(book.page) ?? 0;
    const index = clips.findIndex((clip) => {
      const range = book.view.rangeOfFragment?.(clip.fragment);
      return range && range.end > pageStart;
    });
    return { section, index: index < 0 ? clips.length : index };
  }

  // Plays from clip `index` of `section`, or from the first clip of the sections after it;
  // false when the book has no more clips.
  async playClipsFrom(run, book, section, index) {
    for (let at = section, from = index; this.readsOn(book, section, at); at += 1, from = 0) {
      const clips = await this.clipsOf(book, at);
      if (run !== this.run) return true;
      if (from >= clips.length) continue;
      if (at !== section && this.sleep === 'section') {
        this.clipPlace = { book, section: at, index: 0 };
        this.setSleep('off');
        this.pause();
        return true;
      }
      if (clips[from].audio === null) await this.speakPassage(run, book, at, clips, from);
      else await this.playClip(run, book, at, clips, from);
      return true;
    }
    return false;
  }

  async playClip(run, book, section, clips, index) {
    const clip = clips[index];
    this.clipPlace = { book, section, index };
    const url = await book.model.mediaOverlay.audioUrl(clip.audio);
    const player = await this.audioPlayer();
    if (run !== this.run) return;
    this.player = player;
    let done = false;
    const advance = () => {
      if (done || run !== this.run) return;
      done = true;
      this.nextClip(run, book, section, index);
    };
    await player.play(url, clip.begin, this.rate(), {
      onTime: (seconds) => {
        if (clip.end !== null && seconds >= clip.end) advance();
      },
      onEnded: advance,
      onError: (message) => this.clipFailed(run, message),
    });
    if (run !== this.run) return;
    this.drawMarks();
    this.follow();
    this.prepared();
  }

  // On from the clip after `index`, to the end of the book.
  nextClip(run, book, section, index) {
    this.playClipsFrom(run, book, section, index + 1).then(
      (more) => {
        if (!more && run === this.run) this.finished();
      },
      (failure) => this.clipFailed(run, failure.message),
    );
  }

  // A passage the book gives no audio for is read by the system voice a sentence at a time,
  // the whole passage marked; its text is measured on the page, so its section is shown first.
  async speakPassage(run, book, section, clips, index) {
    const clip = clips[index];
    this.clipPlace = { book, section, index };
    if (book.section !== section) {
      await this.session.serial(() => this.session.show(section, { fragment: clip.fragment }));
    }
    const text = await this.textOf(book, section);
    if (run !== this.run) return;
    const range = book.view.rangeOfFragment?.(clip.fragment);
    if (!range) {
      this.nextClip(run, book, section, index);
      return;
    }
    const passage = { end: text.reading.toDisplay(range.end), index };
    await this.speakInPassage(run, book, section, text, text.reading.toDisplay(range.start), passage);
    if (run !== this.run) return;
    this.drawMarks();
    this.follow();
  }

  // Speaks the sentence of the passage at or after `from`; past the passage's end, the next clip.
  async speakInPassage(run, book, section, text, from, passage) {
    const at = sentenceAt(text.sentences, from);
    const sentence = text.sentences[at];
    // A sentence may run on past the passage (paragraphs the text joins without a stop).
    if (at < 0 || sentence.start >= passage.end || from >= passage.end) {
      this.nextClip(run, book, section, passage.index);
      return;
    }
    const start = Math.max(from, sentence.start);
    const end = Math.min(sentence.end, passage.end);
    const requestId = speechId(this.newId);
    const chunk = { requestId, book, section, start, end, sentence, text, passage };
    await this.say(run, chunk, text.reading.display.slice(start, end));
  }

  clipFailed(run, message) {
    if (run !== this.run) return;
    this.sourceError = message;
    this.stopWith();
    this.emit('context.error', message);
  }

  onSpeech(value) {
    if (!value || typeof value !== 'object') return;
    if (this.previewId && value.requestId === this.previewId) {
      if (value.status === 'ended' || value.status === 'error') this.endPreview();
      return;
    }
    const chunk = this.chunk;
    if (!chunk || value.requestId !== chunk.requestId || this.session.book !== chunk.book) return;
    if (value.status === 'boundary') this.boundary(chunk, value.charIndex);
    else if (value.status === 'ended') this.advance(chunk);
    else if (value.status === 'error') {
      this.stopWith();
      this.emit('context.error', 'Narration stopped: the system speech was cancelled.');
    }
  }

  boundary(chunk, charIndex) {
    if (!Number.isInteger(charIndex) || charIndex < 0) return;
    const word = wordAt(chunk.text.reading.display, chunk.start + charIndex, chunk.end);
    // A mark before punctuation finds the word after it, which has its own mark.
    if (!word || word.start === chunk.lastWord) return;
    chunk.lastWord = word.start;
    this.place = { book: chunk.book, section: chunk.section, offset: word.start };
    this.heard.push({ section: chunk.section, offset: word.start, at: this.speechMs() });
    if (this.heard.length > HEARD_LIMIT) this.heard.splice(0, this.heard.length - HEARD_LIMIT);
    this.drawMarks(word);
    this.follow();
    this.prepared();
  }

  // Narration is prepared once its first word is heard (or its first sentence ended unmarked).
  prepared() {
    if (!this.preparing) return;
    this.preparing = false;
    this.publish();
  }

  advance(chunk) {
    const run = this.run;
    this.chunk = null;
    this.prepared();
    if (chunk.passage) {
      const { book, section, text, end, passage } = chunk;
      this.speakInPassage(run, book, section, text, end, passage).catch((failure) =>
        this.clipFailed(run, speechFailure(failure).message),
      );
      return;
    }
    this.speakFrom(run, chunk.book, chunk.section, chunk.end).then(
      (more) => {
        if (!more && run === this.run) this.finished();
      },
      (failure) => {
        if (run !== this.run) return;
        this.speechFailed(failure);
        this.report(speechFailure(failure));
      },
    );
  }

  // The end of the book.
  finished() {
    this.halt();
    this.status = 'idle';
    this.place = null;
    this.clipPlace = null;
    this.bringToView = false;
    this.session.book?.view.clearNarration?.();
    this.publish();
  }

  // Stops with an error: the reader can play again from the word where it stopped.
  stopWith() {
    this.halt();
    this.status = 'idle';
    this.publish();
  }

  // Stops speech and ends the run; the place stays.
  halt() {
    this.run += 1;
    const chunk = this.chunk;
    this.chunk = null;
    this.preparing = false;
    if (this.speakingSince !== null) {
      this.spokenMs += this.clock() - this.speakingSince;
      this.speakingSince = null;
    }
    if (chunk?.clip) this.endClip(chunk.clip);
    else if (chunk) {
      this.native.request(SPEECH, 'stop', { requestId: chunk.requestId }).catch((failure) => {
        this.report(failure);
      });
    }
    this.player?.stop();
  }

  restartIfPlaying() {
    if (this.status !== 'playing') return;
    const book = this.session.book;
    if (this.embedded) this.playEmbedded(book).catch((failure) => this.report(failure));
    else if (this.place) this.start(book, this.place).catch((failure) => this.report(failure));
  }

  speechMs() {
    return this.spokenMs + (this.speakingSince === null ? 0 : this.clock() - this.speakingSince);
  }

  report(failure) {
    this.emit('context.error', failure.message);
  }

  // ---- Places

  async textOf(book, section) {
    const key = section;
    let text = this.texts.get(key);
    if (!text || text.book !== book) {
      const reading = await this.session.highlights.readingText(book, section);
      text = { book, reading, sentences: sentencesOf(reading.display, book.model.language) };
      this.texts.set(key, text);
    }
    return text;
  }

  async firstOnPage(book) {
    const section = book.section;
    const text = await this.textOf(book, section);
    const raw = book.view.offsetOfPage?.(book.page) ?? 0;
    return {
      section,
      offset: wordStartAtOrAfter(text.reading.display, text.reading.toDisplay(raw)),
    };
  }

  // The place heard `seconds` of speech ago: from the words heard while it is in their log,
  // else estimated from the characters before the oldest one.
  async placeBack(book, seconds) {
    const now = this.speechMs();
    const target = now - seconds * 1000;
    let index = this.heard.length - 1;
    while (index >= 0 && this.heard[index].at > target) index -= 1;
    const restartClock = (at) => {
      this.spokenMs = Math.max(0, at);
      if (this.speakingSince !== null) this.speakingSince = this.clock();
    };
    if (index >= 0) {
      const found = this.heard[index];
      this.heard.length = index + 1;
      restartClock(found.at);
      return { section: found.section, offset: found.offset };
    }
    const oldest = this.heard[0] ?? this.place;
    const since = this.heard[0]?.at ?? now;
    const characters = Math.round(((since - target) / 1000) * this.charactersPerSecond());
    this.heard = [];
    restartClock(target);
    const text = await this.textOf(book, oldest.section);
    return {
      section: oldest.section,
      offset: wordStartAtOrBefore(text.reading.display, Math.max(0, oldest.offset - characters)),
    };
  }

  // The place `seconds` of speech ahead, estimated from the characters; into the next section
  // when this one ends first.
  async placeAhead(seconds) {
    const { book, section, offset } = this.place;
    const text = await this.textOf(book, section);
    const ahead = offset + Math.round(seconds * this.charactersPerSecond());
    if (ahead < text.reading.display.length) {
      return { section, offset: wordStartAtOrAfter(text.reading.display, ahead) };
    }
    if (this.readsOn(book, section, section + 1)) return { section: section + 1, offset: 0 };
    const last = text.sentences.at(-1);
    return last ? { section, offset: last.start } : null;
  }

  charactersPerSecond() {
    return CHARACTERS_PER_SECOND * this.rate();
  }

  // What narration marks now: {section, word, sentence (raw ranges), text, target (what
  // show() takes to bring it into view)}; the ranges only while its section is shown.
  marked(word = null) {
    const book = this.session.book;
    if (this.embedded) {
      const place = this.clipPlace;
      if (!book || !place || place.book !== book) return null;
      const clip = this.clips.get(place.section)?.list[place.index];
      if (!clip) return null;
      const target = { fragment: clip.fragment };
      const shown = book.section === place.section;
      const range = shown ? book.view.rangeOfFragment?.(clip.fragment) : null;
      if (!range) return { section: place.section, target };
      return { section: place.section, target, word: range, sentence: range, text: clip.fragment };
    }
    const place = this.place;
    if (!book || !place || place.book !== book) return null;
    const text = this.texts.get(place.section);
    if (!text) return null;
    const { reading } = text;
    const target = { offset: reading.toRaw(place.offset) };
    const spoken = word ?? wordAt(reading.display, place.offset);
    const index = sentenceAt(text.sentences, place.offset);
    if (book.section !== place.section || !spoken || index < 0) {
      return { section: place.section, target };
    }
    const sentence = text.sentences[index];
    return {
      section: place.section,
      target,
      word: reading.rawRange(spoken.start, spoken.end),
      sentence: reading.rawRange(sentence.start, sentence.end),
      text: reading.display.slice(spoken.start, spoken.end),
    };
  }

  drawMarks(word = null) {
    const marks = this.marked(word);
    if (!marks?.word) return;
    this.session.book.view.markNarration?.({
      word: marks.word,
      sentence: marks.sentence,
      text: marks.text,
    });
  }

  wordInView() {
    const marks = this.marked();
    if (!marks?.word) return false;
    const book = this.session.book;
    const page = book.view.pageOfOffset(marks.word.start);
    const perView = book.view.pagesPerView?.() ?? 1;
    return page >= book.page && page < book.page + perView;
  }

  // The page turns with the word while the reader has not paged away from it.
  follow() {
    if (this.wordInView()) {
      if (this.bringToView) {
        this.bringToView = false;
        this.emit('audio.changed', this.audioMap());
      }
      return;
    }
    if (!this.following) {
      if (!this.bringToView) {
        this.bringToView = true;
        this.emit('audio.changed', this.audioMap());
      }
      return;
    }
    // One turn at a time: the words spoken meanwhile are on the page it turns to, or the next
    // word turns again.
    const marks = this.marked();
    if (this.turning || !marks) return;
    this.turning = true;
    this.session
      .serial(() => this.session.show(marks.section, marks.target))
      .catch((failure) => this.report(failure))
      .finally(() => {
        this.turning = false;
      });
  }

  onMediaCommand(value) {
    const command = value?.command;
    if (this.status === 'idle' && command !== 'play') return;
    const work = () => {
      if (command === 'play') return this.play();
      if (command === 'pause') return this.pause();
      if (command === 'seekBackward' || command === 'seekForward') {
        const given = Number(value.seekOffset);
        const seconds =
          Number.isFinite(given) && given > 0
            ? Math.min(given, MAX_SEEK_SECONDS)
            : MEDIA_KEY_SECONDS[command];
        return this.seek(command === 'seekBackward' ? seconds : -seconds);
      }
      return null;
    };
    Promise.resolve()
      .then(work)
      .catch((failure) => this.report(failure));
  }

  rewind() {
    return this.seek(REWIND_SECONDS);
  }
}

// The id of a choice, or the first choice's when it names none.
function chosen(choices, id) {
  return choices.some((choice) => choice.id === id) ? id : choices[0].id;
}

function speechId(newId) {
  return `system_${String(newId()).toLowerCase()}`;
}

function speechFailure(failure) {
  if (failure instanceof RuntimeError) return failure;
  const message = String(failure?.message ?? '') || 'System speech could not start.';
  return new RuntimeError('speech', message);
}
