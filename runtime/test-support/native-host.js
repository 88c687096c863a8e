// A stand-in for the executable's "Filesystem" and "NativeEpubImport" plugins over a temporary
// DATA folder, answering through the real plugin bootstrap script by "id" the way the page host
// relays native requests. Only the operations the runtime uses are here.
import {
  mkdirSync,
  writeFileSync,
  readFileSync,
  renameSync,
  rmSync,
  existsSync,
  statSync,
  openSync,
  readSync,
  closeSync,
  readdirSync,
} from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { randomUUID, createHash } from 'node:crypto';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { zipSync, unzipSync, strToU8 } from 'fflate';
import { runClassic } from './browser-scripts.js';
import { temporaryFolder } from './storage.js';
import { FontPickerHost, FontStoreHost } from './font-plugins.js';
import { SpeechHost } from './speech-plugins.js';
import { BookFoldersHost } from './book-folders-host.js';
import { bytesOfFileUrl } from './file-bytes.js';

const CAPTURED = /\.(xhtml|html|htm|css|ncx|opf|xml|smil|svg)$|^mimetype$/;
const MEDIA = /\.(png|jpe?g|gif|webp|mp3|m4a)$/;

export class NativeHost {
  constructor() {
    this.data = temporaryFolder();
    this.picks = [];
    this.requests = [];
    this.failures = new Map();
    this.fontPicker = new FontPickerHost();
    this.fontStore = new FontStoreHost();
    this.folders = new BookFoldersHost(this.data);
    this.backups = [];
    // Texts the page sent to the page server's upload route, by name.
    this.uploads = new Map();
    this.saved = [];
    this.saveCancelled = false;
    this.window = runClassic(
      ['bootstrap/reader-native-storage.js', 'bootstrap/reader-android.js'],
      { setImmediate, tessikReaderNativeFileBase: 'http://127.0.0.1:54017/native-file/T' },
    );
    this.speech = new SpeechHost((event) =>
      setImmediate(() => this.window.tessikReaderAndroidEvent(JSON.stringify(event))),
    );
    this.window.TessikReaderAndroid = {
      postMessage: (text) => {
        const message = JSON.parse(text);
        if (message.plugin === 'SystemNarration' || message.plugin === 'BackgroundNarration') {
          this.requests.push(`${message.plugin}.${message.method}`);
          this.speech.request(message.plugin, message.method, message.options, (reply) =>
            setImmediate(() =>
              this.window.tessikReaderAndroidRespond(
                JSON.stringify({ id: message.id, details: null, ...reply }),
              ),
            ),
          );
          return;
        }
        const respond = () =>
          this.window.tessikReaderAndroidRespond(JSON.stringify(this.answer(message)));
        const held = message.plugin === 'NativeBookFolders' && message.method === 'loadCatalog';
        if (held && this.folders.catalogHeld) {
          this.folders.catalogHeld.then(() => setImmediate(respond));
          return;
        }
        setImmediate(respond);
      },
    };
  }

  get client() {
    return this.window.tessikReaderNative;
  }

  answer({ id, plugin, method, options }) {
    this.requests.push(`${plugin}.${method}`);
    try {
      const failure = this.failures.get(`${plugin}.${method}`);
      if (failure) throw new Error(failure);
      if (plugin === 'ReaderExternalLinks' && method === 'open') {
        this.opened = options.url;
        return { id, value: { opened: true } };
      }
      if (plugin === 'ReaderFontPicker' || plugin === 'ReaderFontStore') {
        const host = plugin === 'ReaderFontPicker' ? this.fontPicker : this.fontStore;
        try {
          return { id, value: host.request(method, options ?? {}) };
        } catch {
          // The page host's relay tells the page no more than this about these two plugins.
          return { id, error: 'Native operation failed.' };
        }
      }
      if (plugin === 'ReaderFileActions') return { id, value: this.fileActions(method, options) };
      if (plugin === 'NativeBookFolders') return { id, value: this.folders.request(method, options) };
      const handler = plugin === 'Filesystem' ? this.filesystem : this.import;
      return { id, value: handler.call(this, method, options) };
    } catch (failure) {
      return { id, error: failure.message, code: 'native-reader', details: null };
    }
  }

  // The backup file panels: the texts queued with pickBackup are picked in turn (null: the
  // panel was cancelled); saves are kept in saved, or cancelled while saveCancelled is set.
  fileActions(method, options) {
    if (method === 'pickJson') {
      if (!Number.isSafeInteger(options.maxBytes) || options.maxBytes < 1) {
        throw new Error('Invalid backup size limit.');
      }
      if (options.delivery !== undefined && options.delivery !== 'file') {
        throw new Error('Invalid pick delivery.');
      }
      const contents = this.backups.shift() ?? null;
      const bytes = contents === null ? null : Buffer.from(contents);
      if (bytes !== null && bytes.length > options.maxBytes) {
        throw new Error('The selected backup could not be read within its size limit.');
      }
      if (options.delivery === undefined) return { contents };
      if (bytes === null) return { path: null };
      // As the host: the one copy of the latest pick, left in storage for the page to read.
      const folder = join(this.data, 'picked-json');
      rmSync(folder, { recursive: true, force: true });
      mkdirSync(folder, { recursive: true });
      const path = join(folder, `${randomUUID()}.json`);
      writeFileSync(path, bytes);
      return { path, bytes: bytes.length };
    }
    if (method === 'saveJson') {
      // As the host: a JSON backup or an HTML page of highlights, given as a text or as the
      // name of an upload, which is taken once.
      const uploaded = this.uploads.get(options.upload);
      this.uploads.delete(options.upload);
      const contents = options.upload === undefined ? options.contents : uploaded;
      if (typeof contents !== 'string' || !/\.(json|html)$/.test(options.suggestedName)) {
        throw new Error('Invalid JSON export.');
      }
      if (this.saveCancelled) return { saved: false };
      this.saved.push({ name: options.suggestedName, contents });
      return { saved: true };
    }
    throw new Error('Native operation failed.');
  }

  // As the page server's upload route: keeps the text under a new name.
  upload(text) {
    const name = randomUUID();
    this.uploads.set(name, text);
    return name;
  }

  pickBackup(contents) {
    this.backups.push(contents);
  }

  location(path, directory) {
    // As the host, an absolute path is taken where it lies, if that is inside storage.
    const absolute = directory === undefined && typeof path === 'string' && path.startsWith('/');
    if (!absolute && (directory !== 'DATA' || typeof path !== 'string' || path.startsWith('/'))) {
      throw new Error('Reader file operation failed.');
    }
    const target = resolve(this.data, path);
    if (!target.startsWith(`${this.data}/`)) throw new Error('Reader file operation failed.');
    return target;
  }

  filesystem(method, options) {
    if (method.startsWith('serve')) return this.serve(method, options);
    const path = this.location(options.path ?? options.from, options.directory);
    switch (method) {
      case 'writeFile':
        if (options.recursive === true) mkdirSync(dirname(path), { recursive: true });
        writeFileSync(path, options.encoding ? options.data : Buffer.from(options.data, 'base64'));
        return { uri: pathToFileURL(path).href };
      case 'readFile': {
        const bytes = readStart(path, options.length);
        return { data: options.encoding ? bytes.toString('utf8') : bytes.toString('base64') };
      }
      case 'rename': {
        const target = this.location(options.to, options.toDirectory ?? options.directory);
        if (existsSync(target)) throw new Error('Reader file operation failed.');
        renameSync(path, target);
        return { uri: pathToFileURL(target).href };
      }
      case 'deleteFile':
        rmSync(path, { recursive: true });
        return {};
      case 'getUri':
        return { uri: pathToFileURL(path).href };
      default:
        throw new Error('Reader file operation failed.');
    }
  }

  serve(method, { path, offset, length }) {
    if (!path.startsWith(`${this.data}/`)) throw new Error('Reader file operation failed.');
    if (method === 'serveInfo') return { size: statSync(path).size, type: 'file' };
    const buffer = Buffer.alloc(length);
    const handle = openSync(path, 'r');
    const read = readSync(handle, buffer, 0, length, offset);
    closeSync(handle);
    return { data: buffer.subarray(0, read).toString('base64') };
  }

  import(method, options) {
    const stagePath = (id) => join(this.data, 'tessik-reader-books', '.staging', id);
    switch (method) {
      case 'pickAndPrepare': {
        const next = this.picks.shift();
        return next ? next() : { cancelled: true };
      }
      case 'prepareLinkedImport':
        return this.prepareLinked(options);
      case 'prepareImport':
        return this.prepareImport(options);
      case 'discardStage':
        rmSync(stagePath(options.stageId), { recursive: true, force: true });
        return {};
      case 'releaseSource':
        rmSync(join(stagePath(options.stageId), 'source.epub'), { force: true });
        return {};
      case 'createThumbnail': {
        const source = join(stagePath(options.stageId), options.sourcePath);
        if (!existsSync(source)) return { available: false };
        writeFileSync(join(stagePath(options.stageId), 'thumbnail.jpg'), readFileSync(source));
        return { available: true, path: 'thumbnail.jpg', byteSize: 1, width: 1, height: 1 };
      }
      default:
        throw new Error('Reader file operation failed.');
    }
  }

  // Queues the next pick: an EPUB made of files {path: text or bytes}, staged like the import.
  pickEpub(files, fileName = 'book.epub') {
    this.picks.push(() => this.stageEpub(epubBytes(files), files, fileName));
  }

  // A linked EPUB staged from where it lies, refused when its content is no longer the one
  // the scan hashed.
  prepareLinked({ sourceUri, fileName, expectedHash }) {
    const bytes = readFileSync(bytesOfFileUrl(sourceUri));
    if (sha256(bytes) !== expectedHash) throw new Error('Book changed during preparation.');
    return this.stageEpub(bytes, unzipSync(bytes), fileName);
  }

  // A file in reader storage or in the account's cloud download folder (downloads, set by the
  // test), staged as a pick stages it.
  prepareImport({ sourceUri, fileName = 'book.epub' }) {
    const path = resolve(fileURLToPath(sourceUri));
    const inside = [this.data, this.downloads].some(
      (folder) => folder && path.startsWith(`${resolve(folder)}/`),
    );
    if (!inside) throw new Error('Source is outside reader storage; use the book picker.');
    const bytes = readFileSync(path);
    const format = /\.(pdf|html|md|txt)$/.exec(fileName)?.[1];
    if (!format) return this.stageEpub(bytes, unzipSync(bytes), fileName);
    return this.stageSingle(format === 'md' ? 'markdown' : format, bytes, fileName);
  }

  stageEpub(bytes, files, fileName) {
    const stageId = randomUUID();
    const stage = join(this.data, 'tessik-reader-books', '.staging', stageId);
    mkdirSync(join(stage, 'assets'), { recursive: true });
    writeFileSync(join(stage, 'source.epub'), bytes);
    const entries = Object.entries(files).map(([path, content]) => {
      const raw = typeof content === 'string' ? strToU8(content) : content;
      const entry = {
        path,
        compressedBytes: raw.length,
        expandedBytes: raw.length,
        compressionMethod: 8,
        staged: false,
      };
      if (CAPTURED.test(path)) entry.data = Buffer.from(raw).toString('base64');
      if (MEDIA.test(path)) {
        mkdirSync(dirname(join(stage, 'assets', path)), { recursive: true });
        writeFileSync(join(stage, 'assets', path), raw);
        entry.staged = true;
      }
      return entry;
    });
    return {
      stageId,
      sourceHash: sha256(bytes),
      sourceBytes: bytes.length,
      expandedBytes: 0,
      extractedBytes: 0,
      entries,
      fileName,
    };
  }

  // Queues the next pick of a single-file book (pdf, html, markdown, txt).
  pickFile(format, content, fileName) {
    this.picks.push(() =>
      this.stageSingle(
        format,
        typeof content === 'string' ? Buffer.from(content) : Buffer.from(content),
        fileName,
      ),
    );
  }

  stageSingle(format, bytes, fileName) {
    const stageId = randomUUID();
    const stage = join(this.data, 'tessik-reader-books', '.staging', stageId);
    mkdirSync(stage, { recursive: true });
    writeFileSync(join(stage, `source.${format}`), bytes);
    return {
      format,
      stageId,
      sourceHash: sha256(bytes),
      sourceBytes: bytes.length,
      sourceUri: pathToFileURL(join(stage, `source.${format}`)).href,
      expandedBytes: 0,
      extractedBytes: 0,
      entries: [],
      fileName,
    };
  }

  stages() {
    const folder = join(this.data, 'tessik-reader-books', '.staging');
    return existsSync(folder) ? readdirSync(folder) : [];
  }

  bookFolders() {
    const folder = join(this.data, 'tessik-reader-books');
    return existsSync(folder) ? readdirSync(folder).filter((name) => name !== '.staging') : [];
  }
}

export function epubBytes(files) {
  const zipped = {};
  for (const [path, content] of Object.entries(files)) {
    zipped[path] = [
      typeof content === 'string' ? strToU8(content) : content,
      // A fixed time keeps the bytes, and so the hash, of the same book the same.
      { level: path === 'mimetype' ? 0 : 6, mtime: new Date('2020-01-01T00:00:00Z') },
    ];
  }
  return Buffer.from(zipSync(zipped));
}

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// As the host: the whole file, or with a length, at most that many bytes from its start.
function readStart(path, length) {
  if (length === undefined) return readFileSync(path);
  if (!Number.isSafeInteger(length) || length < 1 || length > 67108864) {
    throw new Error('Reader file operation failed.');
  }
  const buffer = Buffer.alloc(length);
  const handle = openSync(path, 'r');
  try {
    return buffer.subarray(0, readSync(handle, buffer, 0, length, 0));
  } finally {
    closeSync(handle);
  }
}
