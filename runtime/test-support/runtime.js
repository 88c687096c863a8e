// The whole runtime over a real SQLite file, the fake native plugins and the fake view, driven
// through the protocol exactly as the host drives it.
import { DOMParser } from '@xmldom/xmldom';
import { randomUUID, createHash } from 'node:crypto';
import { openSync, readSync, closeSync, fstatSync } from 'node:fs';
import { inflateSync } from 'fflate';
import { ReaderProtocol } from '../reader/src/protocol.js';
import { startRuntime } from '../reader/src/runtime-app.js';
import { storageOver } from './storage.js';
import { NativeHost } from './native-host.js';
import { FakeView } from './fake-view.js';
import { escapedBytes } from './file-bytes.js';
import { CloudHost } from './cloud-host.js';
import { installCloudChannel } from '../reader/src/host/cloud-channel.js';

export const FILE_BASE = 'http://127.0.0.1:54017/native-file/T';

// Byte ranges of stored files, as the page server's native-file route gives them: each escape
// of the address is a byte of the path.
export function storedFiles(fileBase = FILE_BASE) {
  // As the page server answers a range of a stored file: its bytes and the file's whole length.
  const readRangeOf = async (url, offset, length) => {
    const path = escapedBytes(url.slice(fileBase.length));
    const buffer = Buffer.alloc(length);
    const handle = openSync(path, 'r');
    try {
      const read = readSync(handle, buffer, 0, length, offset);
      return { bytes: new Uint8Array(buffer.subarray(0, read)), total: fstatSync(handle).size };
    } finally {
      closeSync(handle);
    }
  };
  return {
    readRange: async (url, offset, length) => (await readRangeOf(url, offset, length)).bytes,
    readRangeOf,
    inflateRaw: (bytes, size) => inflateSync(bytes, { out: new Uint8Array(size) }),
    blobUrl: (bytes, type) => `blob:test/${type}/${bytes.length}`,
    revokeUrl: () => {},
  };
}

// battery: the engine's battery manager as getBattery() would give it (none when absent).
// timers: the repeating timers the runtime started, {milliseconds, work, stopped}. fonts: the
// page's typefaces ({helveticaAvailable, preview, checkFace, useImported}), none as where no
// page runs. cloudHost: the host's end of the cloud library channel (by default the local
// workspace's, which answers AUTH_REQUIRED); accountWorkspace: whether the page is an account's;
// putSource: what sends a book's file to a signed storage address; cloud: the page's cloud
// client itself, for tests that answer at the level of operations (instead of the channel's).
export async function runtimeHarness({
  path,
  native = new NativeHost(),
  formats = {},
  battery,
  fonts,
  cloudHost = new CloudHost(),
  cloud: cloudService,
  accountWorkspace = false,
  putSource,
} = {}) {
  const events = [];
  const protocol = new ReaderProtocol({
    post: (text) => {
      const message = JSON.parse(text);
      if (message.kind === 'event') events.push(message);
      else replies.set(message.requestId, message);
    },
  });
  const replies = new Map();
  const storage = storageOver(path);
  let clock = 1_750_000_000_000;
  // The time speech has taken, moved on by the test.
  let speechClock = 0;
  const view = new FakeView();
  const page = {};
  page.TessikReaderCloud = cloudHost.connect((text) => page.tessikReaderCloudRespond(text));
  const cloud = cloudService ?? installCloudChannel(page);
  const timers = [];
  // One-off timers (the sleep timer): {milliseconds, work, cancelled}, run by the test.
  const delays = [];
  // The page's <audio> player of a book's own narration: each play {url, begin}, and the
  // handlers of the last, which the test calls as the element would.
  const player = {
    plays: [],
    handlers: null,
    stops: 0,
    failNext: null,
    async play(url, begin, rate, handlers) {
      if (this.failNext) {
        const message = this.failNext;
        this.failNext = null;
        throw new Error(message);
      }
      this.plays.push({ url, begin, rate });
      this.handlers = handlers;
    },
    // Seconds into the file, set by the test.
    at: 0,
    time() {
      return this.at;
    },
    pause() {},
    stop() {
      this.stops += 1;
      this.handlers = null;
    },
  };
  const app = await startRuntime(protocol, {
    storage: storage.window.tessikReaderNativeStorage,
    native: native.client,
    cloud,
    accountWorkspace,
    putSource,
    // Waits between polls pass at once.
    delay: async () => {},
    parseXml: (text) =>
      new DOMParser({ onError: () => {} }).parseFromString(text, 'application/xml'),
    parseHtml: (text) => new DOMParser({ onError: () => {} }).parseFromString(text, 'text/html'),
    fileBase: FILE_BASE,
    upload: async (text) => native.upload(text),
    now: () => (clock += 1000),
    newId: randomUUID,
    sha256: async (bytes) => createHash('sha256').update(bytes).digest('hex'),
    view,
    formats: { ...storedFiles(FILE_BASE), ...formats },
    battery: battery === undefined ? undefined : async () => battery,
    fonts,
    cloud,
    accountWorkspace,
    clock: () => speechClock,
    audioPlayer: async () => player,
    after: (milliseconds, work) => {
      const delay = { milliseconds, work, cancelled: false };
      delays.push(delay);
      return () => {
        delay.cancelled = true;
      };
    },
    every: (milliseconds, work) => {
      const timer = { milliseconds, work, stopped: false };
      timers.push(timer);
      return () => {
        timer.stopped = true;
      };
    },
  });
  let count = 0;
  let session = null;
  // Sends a command and gives its reply envelope.
  const send = async (type, args = {}) => {
    count += 1;
    const requestId = `host-${count}`;
    if (type === 'open') session = `host-session-${count}`;
    await protocol.receive(
      JSON.stringify({
        channel: 'tessik-reader',
        version: 1,
        kind: 'command',
        requestId,
        sessionId: session,
        command: { type, ...args },
      }),
    );
    if (type === 'close') session = null;
    return replies.get(requestId);
  };
  // Sends a command that must succeed and gives its result.
  const call = async (type, args) => {
    const reply = await send(type, args);
    if (!reply.ok) throw new Error(`${type} failed: ${reply.error.code}: ${reply.error.message}`);
    return reply.result;
  };
  const speakFor = (milliseconds) => {
    speechClock += milliseconds;
  };
  // The page goes away, as when the application quits or reloads it: what it queued on the
  // database finishes, then its connection closes, so that later work of the old page (a page
  // count kept after the background layout) fails as it would in a page that is gone. One
  // thread drives every connection here: an old page writing inside a new page's transaction
  // would wait on a lock that only its own thread could release.
  const quit = () => app.client.close();
  return {
    protocol,
    app,
    native,
    cloudHost,
    storage,
    events,
    view,
    timers,
    delays,
    player,
    speakFor,
    send,
    call,
    quit,
  };
}

// Highlights a passage where a sample EPUB opens.
export async function highlight(harness, bookId, values) {
  await harness.call('open', { reference: { bookId } });
  const [start, end] = harness.view.offsetsOf('Chapter 1, paragraph 3.');
  await harness.view.select(start, end);
  await harness.call('selection.highlight', values);
  await harness.call('close');
}
