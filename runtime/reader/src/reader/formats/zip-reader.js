// Reads single entries of a stored EPUB through byte ranges, without loading the whole file:
// documents the import did not capture (too large) and embedded fonts come from here.
import { RuntimeError } from '../../errors.js';

const END_OF_DIRECTORY = 0x06054b50;
const DIRECTORY_ENTRY = 0x02014b50;
const LOCAL_HEADER = 0x04034b50;
const END_SEARCH = 22 + 65535;
const MAX_ENTRY_BYTES = 67108864;

// A range read for many entries spans at most this many bytes, and takes in a gap between two
// of them (pictures, fonts) only up to this size.
const MAX_SPAN_BYTES = 4194304;
const MAX_SPAN_GAP = 65536;

export class ZipReader {
  // readRange(offset, length) → Promise<Uint8Array>; inflateRaw(bytes, size) → Uint8Array.
  constructor(readRange, inflateRaw, entries, directoryOffset = Infinity) {
    this.readRange = readRange;
    this.inflateRaw = inflateRaw;
    this.entries = entries;
    // Where each entry's stored bytes end at the latest: the next entry's start, or the
    // directory's.
    this.starts = [...new Set([...entries.values()].map((entry) => entry.localOffset))].sort(
      (a, b) => a - b,
    );
    this.directoryOffset = directoryOffset;
  }

  static async open(readRange, size, inflateRaw) {
    const tailLength = Math.min(size, END_SEARCH);
    const tail = await readRange(size - tailLength, tailLength);
    const view = new DataView(tail.buffer, tail.byteOffset, tail.byteLength);
    let end = -1;
    for (let at = tail.length - 22; at >= 0; at -= 1) {
      if (view.getUint32(at, true) === END_OF_DIRECTORY) {
        end = at;
        break;
      }
    }
    if (end < 0) throw broken();
    const count = view.getUint16(end + 10, true);
    const directorySize = view.getUint32(end + 12, true);
    const directoryOffset = view.getUint32(end + 16, true);
    if (directoryOffset === 0xffffffff || directoryOffset + directorySize > size) throw broken();
    const directory = await readRange(directoryOffset, directorySize);
    return new ZipReader(readRange, inflateRaw, parseDirectory(directory, count), directoryOffset);
  }

  has(path) {
    return this.entries.has(path);
  }

  async read(path) {
    const entry = this.readable(path);
    const header = await this.readRange(entry.localOffset, 30);
    const view = new DataView(header.buffer, header.byteOffset, header.byteLength);
    if (header.length < 30 || view.getUint32(0, true) !== LOCAL_HEADER) throw broken();
    const start = entry.localOffset + 30 + view.getUint16(26, true) + view.getUint16(28, true);
    return this.unpack(entry, await this.readRange(start, entry.compressedSize));
  }

  // Several entries through as few byte ranges as hold them, for entries stored one after
  // another: the page server is asked once a range instead of twice an entry. → Map of path to
  // bytes, without the entries that could not be read this way (read them one by one).
  async readMany(paths) {
    const spans = [];
    const wanted = paths
      .filter((path) => this.entries.has(path))
      .map((path) => ({ path, entry: this.entries.get(path) }))
      .filter(({ entry }) => entry.compressedSize <= MAX_SPAN_BYTES)
      .sort((a, b) => a.entry.localOffset - b.entry.localOffset);
    for (const item of wanted) {
      const start = item.entry.localOffset;
      const end = this.endOf(item.entry);
      const last = spans.at(-1);
      if (
        last &&
        start >= last.end &&
        start - last.end <= MAX_SPAN_GAP &&
        end - last.start <= MAX_SPAN_BYTES
      ) {
        last.end = end;
        last.items.push(item);
      } else {
        spans.push({ start, end, items: [item] });
      }
    }
    const found = new Map();
    await Promise.all(
      spans.map(async (span) => {
        const bytes = await this.readRange(span.start, span.end - span.start);
        for (const { path, entry } of span.items) {
          try {
            found.set(path, this.unpackAt(bytes, entry.localOffset - span.start, entry, path));
          } catch {
            // Left for the single read, which says what is wrong with it.
          }
        }
      }),
    );
    return found;
  }

  readable(path) {
    const entry = this.entries.get(path);
    if (!entry) throw new RuntimeError('missing-content', `The book has no file ${path}.`);
    if (entry.size > MAX_ENTRY_BYTES || (entry.method !== 0 && entry.method !== 8)) {
      throw new RuntimeError('missing-content', `The book's file ${path} cannot be read.`);
    }
    return entry;
  }

  // The first byte after the entry's stored bytes: the next entry or the directory starts there.
  endOf(entry) {
    let low = 0;
    let high = this.starts.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.starts[middle] <= entry.localOffset) low = middle + 1;
      else high = middle;
    }
    const next = low < this.starts.length ? this.starts[low] : this.directoryOffset;
    // A directory that does not tell where the entry ends: its header and data at the least.
    return Number.isFinite(next) ? next : entry.localOffset + 30 + entry.compressedSize;
  }

  // The entry whose local header lies at `at` in `bytes`.
  unpackAt(bytes, at, entry, path) {
    this.readable(path);
    if (at < 0 || at + 30 > bytes.length) throw broken();
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (view.getUint32(at, true) !== LOCAL_HEADER) throw broken();
    const start = at + 30 + view.getUint16(at + 26, true) + view.getUint16(at + 28, true);
    return this.unpack(entry, bytes.subarray(start, start + entry.compressedSize));
  }

  unpack(entry, stored) {
    if (stored.length !== entry.compressedSize) throw broken();
    let bytes;
    try {
      bytes = entry.method === 0 ? stored : this.inflateRaw(stored, entry.size);
    } catch {
      throw broken();
    }
    if (bytes.length !== entry.size) throw broken();
    return bytes;
  }
}

function parseDirectory(bytes, count) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const decoder = new TextDecoder();
  const entries = new Map();
  let at = 0;
  for (let index = 0; index < count; index += 1) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== DIRECTORY_ENTRY) throw broken();
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    const name = decoder.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    entries.set(name, {
      method: view.getUint16(at + 10, true),
      compressedSize: view.getUint32(at + 20, true),
      size: view.getUint32(at + 24, true),
      localOffset: view.getUint32(at + 42, true),
    });
    at += 46 + nameLength + extraLength + commentLength;
  }
  return entries;
}

function broken() {
  return new RuntimeError('invalid-book', 'The stored book file is damaged.');
}
