// Stand-ins for the page host's "ReaderFontPicker" and "ReaderFontStore", in memory, with the
// same answers, limits and failure texts; a staged selection outlives a runtime (a restart) as
// long as the host object lives. Tests queue what the user chooses in the panels.
import { createHash } from 'node:crypto';

const MAX_FILES = 32;
const MAX_FONT = 10_000_000;
const MAX_TOTAL = 50_000_000;
const PIECE = 393216;
const HASH = /^[a-f0-9]{64}$/;
const REQUEST = /^[a-zA-Z0-9-]{1,128}$/;

export class FontPickerHost {
  constructor() {
    // requestId → {entries: [{id, name, size, error?, bytes?}], folderPending}
    this.stages = new Map();
    this.picks = [];
    this.folders = [];
    this.requests = [];
    this.count = 0;
  }

  // The next open panel: [{name, bytes}] chosen, or null when the user closes it.
  choose(files) {
    this.picks.push(files);
  }

  // The next folder panel: the folder's font files, or null when the user closes it.
  chooseFolder(files) {
    this.folders.push(files);
  }

  request(method, options) {
    this.requests.push(method);
    const { requestId } = options;
    if (typeof requestId !== 'string' || !REQUEST.test(requestId)) {
      throw new Error('Invalid font selection request.');
    }
    const stage = this.stages.get(requestId);
    switch (method) {
      case 'finish':
        this.stages.delete(requestId);
        return { finished: true };
      case 'recover': {
        const entries = (stage?.entries ?? []).filter((entry) => entry.error || entry.bytes);
        if (!entries.length) return {};
        return {
          ...this.result(entries, false),
          ...(stage.folderPending ? { needsFolderSelection: true } : {}),
        };
      }
      case 'read': {
        const entry = stage?.entries.find((each) => each.id === options.id);
        const { offset, length } = options;
        if (
          !entry ||
          !Number.isInteger(offset) ||
          !Number.isInteger(length) ||
          offset < 0 ||
          length < 1 ||
          length > PIECE ||
          offset + length > entry.size
        ) {
          throw new Error('Invalid font read.');
        }
        return {
          base64: Buffer.from(entry.bytes.subarray(offset, offset + length)).toString('base64'),
        };
      }
      case 'pick':
        return this.staged(requestId, [], this.picks.shift() ?? null, false);
      case 'folder': {
        const keep = options.keep;
        const saved = stage?.entries ?? [];
        if (!Array.isArray(keep) || keep.some((id) => !saved.some((entry) => entry.id === id))) {
          throw new Error('Invalid font selection.');
        }
        const kept = saved.filter((entry) => keep.includes(entry.id));
        const files = this.folders.shift() ?? null;
        if (!files) return { cancelled: true, folder: true };
        return this.staged(requestId, kept, files, true);
      }
      default:
        throw new Error('Invalid font picker method.');
    }
  }

  staged(requestId, kept, files, folder) {
    if (!files) return { cancelled: true };
    if (files.length + kept.length > MAX_FILES) throw new Error('Choose at most 32 font files.');
    let total = kept.reduce((sum, entry) => sum + entry.size, 0);
    const entries = [...kept];
    for (const file of files) {
      total += file.bytes.length;
      if (total > MAX_TOTAL) throw new Error('Selected fonts exceed 50 MB.');
      const name = file.name.slice(0, 512);
      const error =
        file.bytes.length > MAX_FONT
          ? 'Font exceeds 10 MB.'
          : file.bytes.length === 0
            ? 'Font file is empty.'
            : null;
      if (error) {
        entries.push({ id: `rejected-${entries.length}`, name, size: 0, error });
      } else {
        this.count += 1;
        const id = createHash('sha256').update(`${this.count}`).digest('hex').slice(0, 16);
        entries.push({ id, name, size: file.bytes.length, bytes: file.bytes });
      }
    }
    this.stages.set(requestId, { entries, folderPending: false });
    return this.result(entries, folder);
  }

  result(entries, folder) {
    const files = entries.map(({ id, name, size, error }) => ({
      id,
      name,
      size,
      ...(error ? { error } : {}),
      path: `file:///support/font-picker/${id}`,
    }));
    return { files, ...(files.length ? { file: files[0] } : {}), folder };
  }
}

export class FontStoreHost {
  constructor() {
    this.saved = new Map();
    this.partial = new Map();
    this.failWrites = false;
  }

  request(method, options) {
    if (method === 'retain') {
      const { hashes } = options;
      if (!Array.isArray(hashes) || hashes.length > 256 || hashes.some((h) => !HASH.test(h))) {
        throw new Error('Invalid saved font IDs.');
      }
      for (const hash of this.saved.keys()) if (!hashes.includes(hash)) this.saved.delete(hash);
      this.partial.clear();
      return { retained: true };
    }
    const { hash } = options;
    if (typeof hash !== 'string' || !HASH.test(hash)) throw new Error('Invalid saved font ID.');
    switch (method) {
      case 'stat':
        return { size: this.saved.get(hash)?.length ?? null };
      case 'read': {
        const bytes = this.saved.get(hash);
        const { offset, length } = options;
        if (
          !bytes ||
          offset < 0 ||
          length < 1 ||
          length > PIECE ||
          offset + length > bytes.length
        ) {
          throw new Error('Invalid saved font read.');
        }
        return { base64: Buffer.from(bytes.subarray(offset, offset + length)).toString('base64') };
      }
      case 'write': {
        if (this.failWrites) throw new Error('No space left on device');
        const bytes = Buffer.from(options.base64, 'base64');
        const before = this.partial.get(hash) ?? Buffer.alloc(0);
        if (bytes.length < 1 || bytes.length > PIECE || options.offset + bytes.length > MAX_FONT) {
          throw new Error('Invalid saved font write.');
        }
        if (options.offset > 0 && before.length !== options.offset) {
          throw new Error('Invalid saved font write.');
        }
        this.partial.set(hash, Buffer.concat([options.offset ? before : Buffer.alloc(0), bytes]));
        return { written: bytes.length };
      }
      case 'commit': {
        const bytes = this.partial.get(hash);
        if (!bytes || bytes.length !== options.size) throw new Error('Incomplete saved font.');
        this.partial.delete(hash);
        this.saved.set(hash, new Uint8Array(bytes));
        return { saved: true };
      }
      default:
        throw new Error('Invalid font storage method.');
    }
  }
}
