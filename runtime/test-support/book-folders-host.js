// A stand-in for the executable's "NativeBookFolders" plugin over real folders: the same
// replies and messages, a walk that follows no link, and the same batch limits. Folders are
// chosen with choose(path) (null: the panel was cancelled) before "pickFolder". Paths are walked
// as bytes, as the executable walks them: a name that is no UTF-8 is kept exactly.
import {
  existsSync,
  lstatSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { createHash, randomUUID } from 'node:crypto';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { fileUrlOfBytes, shownName } from './file-bytes.js';

const BOOK = /\.(epub|pdf|html|md|markdown|txt)$/i;

function lastName(path) {
  return path.subarray(path.lastIndexOf('/') + 1);
}

export class BookFoldersHost {
  constructor(data) {
    this.library = join(data, 'tessik-reader-linked-library');
    this.stored = [];
    this.choices = [];
    this.scans = new Map();
    // Per file name: the metadata to answer instead of the file-name defaults.
    this.metadata = new Map();
    this.failScanAfter = null;
    // Folders that cannot be opened, as for another user's folder (the tests run as root, whom
    // no permission stops).
    this.closed = new Set();
    // While a promise, the catalog's reading answers once it settles: a test holds the start's
    // covers check with it.
    this.catalogHeld = null;
  }

  // folder: bytes; its entries' paths as bytes, in name order.
  listed(folder) {
    if (this.closed.has(shownName(folder))) throw new Error('EACCES');
    return readdirSync(folder, { encoding: 'buffer' })
      .sort(Buffer.compare)
      .map((name) => Buffer.concat([folder, Buffer.from('/'), name]));
  }

  choose(path) {
    this.choices.push(path);
  }

  request(method, options = {}) {
    switch (method) {
      case 'listFolders':
        return { folders: this.list() };
      case 'pickFolder':
        return this.pick();
      case 'removeFolder':
        if (typeof options.id !== 'string') throw new Error('Missing folder identifier.');
        this.stored = this.stored.filter((folder) => folder.id !== options.id);
        return { folders: this.list() };
      case 'beginScanFolder':
        return this.begin(options.folderId);
      case 'nextScanBatch':
        return this.next(options.scanId);
      case 'endScanFolder':
        this.scans.delete(options.scanId);
        return {};
      case 'hashBookFile':
        return { sourceHash: this.hash(options) };
      case 'readBookMetadata':
        return this.readMetadata(options);
      case 'loadCatalog': {
        const path = join(this.library, 'catalog.json');
        return { json: existsSync(path) ? readFileSync(path, 'utf8') : null };
      }
      case 'saveCatalog':
        if (typeof options.json !== 'string') throw new Error('Missing catalog.');
        mkdirSync(this.library, { recursive: true });
        writeFileSync(join(this.library, 'catalog.json'), options.json);
        return {};
      case 'removeThumbnail': {
        const path = fileURLToPath(options.uri);
        if (dirname(path) !== join(this.library, 'covers')) throw new Error('Invalid thumbnail.');
        rmSync(path, { force: true });
        return {};
      }
      default:
        throw new Error('Unsupported native service operation.');
    }
  }

  catalog() {
    const path = join(this.library, 'catalog.json');
    return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : null;
  }

  resolved(folder) {
    try {
      const status = statSync(folder.path);
      return status.isDirectory() && status.ino === folder.inode ? folder.path : null;
    } catch {
      return null;
    }
  }

  list() {
    return this.stored.map((folder) => {
      const path = this.resolved(folder);
      return { id: folder.id, name: folder.name, location: folder.name, available: !!path };
    });
  }

  pick() {
    const chosen = this.choices.shift() ?? null;
    if (chosen === null) return { cancelled: true, folders: this.list() };
    const path = Buffer.from(chosen);
    const status = statSync(path, { throwIfNoEntry: false });
    if (!status) {
      throw new Error('Could not save access to this folder: No such file or directory');
    }
    if (!status.isDirectory()) throw new Error('Choose a folder, not a file.');
    const same = this.stored.find((folder) => this.resolved(folder)?.equals(path));
    const record = { path, inode: status.ino, name: shownName(lastName(path)) };
    if (same) Object.assign(same, record);
    else this.stored.push({ id: randomUUID().toUpperCase(), ...record });
    const folderId = (same ?? this.stored.at(-1)).id;
    return { cancelled: false, folderId, folders: this.list() };
  }

  begin(folderId) {
    const folder = this.stored.find((stored) => stored.id === folderId);
    const root = folder && this.resolved(folder);
    if (!root && folder && statSync(folder.path, { throwIfNoEntry: false })?.isFile()) {
      throw new Error('Could not open this book folder.');
    }
    if (!root) throw new Error('This folder is no longer accessible.');
    const scanId = randomUUID().toUpperCase();
    this.scans.set(scanId, { root, folderId, pending: [root], items: [], batch: new Map(),
                             batches: 0 });
    return { scanId };
  }

  next(scanId) {
    const scan = this.scans.get(scanId);
    if (!scan) throw new Error('Folder scan is no longer active.');
    scan.batch.clear();
    scan.batches += 1;
    if (this.failScanAfter !== null && scan.batches > this.failScanAfter) {
      throw new Error('The folder scan was interrupted. Existing books have been kept.');
    }
    const files = [];
    const unreadableFolders = [];
    let examined = 0;
    while (files.length < 24 && examined < 200) {
      if (!scan.items.length) {
        const folder = scan.pending.shift();
        if (folder === undefined) return { files, unreadableFolders, done: true };
        try {
          scan.items.push(...this.listed(folder));
        } catch {
          unreadableFolders.push({
            relativePath: shownName(folder.subarray(scan.root.length + 1)),
            uri: fileUrlOfBytes(folder),
          });
        }
        continue;
      }
      const path = scan.items.shift();
      examined += 1;
      const name = lastName(path);
      if (name[0] === 0x2e) continue;
      const status = lstatSync(path);
      if (status.isDirectory()) scan.pending.push(path);
      if (!status.isFile() || !BOOK.test(shownName(name))) continue;
      const entry = {
        id: `linked-${createHash('sha256').update(path).digest('hex')}`,
        folderId: scan.folderId,
        sourceUri: fileUrlOfBytes(path),
        fileName: shownName(name),
        relativePath: shownName(path.subarray(scan.root.length + 1)),
        size: status.size,
        modifiedAt: Math.trunc(status.mtimeMs),
      };
      scan.batch.set(entry.id, { ...entry, path });
      files.push(entry);
    }
    return { files, unreadableFolders, done: false };
  }

  entry({ scanId, fileId }) {
    const entry = this.scans.get(scanId)?.batch.get(fileId);
    if (!entry) throw new Error('Book is outside the current scan batch.');
    return entry;
  }

  unchanged(entry) {
    const status = lstatSync(entry.path, { throwIfNoEntry: false });
    return (
      status?.isFile() &&
      status.size === entry.size &&
      Math.trunc(status.mtimeMs) === entry.modifiedAt
    );
  }

  hash(options) {
    const entry = this.entry(options);
    if (!this.unchanged(entry)) {
      throw new Error('Book identity could not be verified. Refresh to try again.');
    }
    return createHash('sha256').update(readFileSync(entry.path)).digest('hex');
  }

  readMetadata(options) {
    const entry = this.entry(options);
    if (!this.unchanged(entry)) throw new Error('Book metadata could not be read.');
    const given = this.metadata.get(entry.fileName);
    if (given === 'broken') throw new Error('Book metadata could not be read.');
    let thumbnailUri = null;
    if (given?.cover) {
      const name = `${entry.id}-${entry.size}-${entry.modifiedAt}.jpg`;
      const cover = join(this.library, 'covers', name);
      mkdirSync(dirname(cover), { recursive: true });
      writeFileSync(cover, 'jpeg');
      thumbnailUri = pathToFileURL(cover).href;
    }
    return {
      title: given?.title ?? entry.fileName.replace(/\.[^.]*$/, ''),
      author: given?.author ?? 'Unknown author',
      epubVersion: null,
      pageCount: given?.pageCount ?? 0,
      audioDetected: false,
      thumbnailUri,
      epubIdentifier: null,
    };
  }
}
