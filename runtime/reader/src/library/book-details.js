// What "app.book.edit" may store: a book's title, author, reading dates and a cover picture.
// Every value is checked here, before anything is written.
import { RuntimeError } from '../errors.js';

export const MAX_TITLE_CHARACTERS = 512;
export const MAX_AUTHOR_CHARACTERS = 1024;
export const MAX_COVER_CHARACTERS = 4_800_000;
export const MAX_COVER_WIDTH = 768;
export const MAX_COVER_HEIGHT = 1152;
export const COVER_PREFIX = 'data:image/png;base64,';

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

function invalid(message) {
  return new RuntimeError('invalid', message);
}

// Characters as the reader counts them: a character outside the basic plane is one, not two.
function characterCount(text) {
  return Array.from(text).length;
}

export function checkedTitle(value) {
  if (typeof value !== 'string') throw invalid('The title must be a text.');
  const title = value.trim();
  if (!title) throw invalid('Enter a title.');
  if (characterCount(title) > MAX_TITLE_CHARACTERS) {
    throw invalid(`The title is longer than ${MAX_TITLE_CHARACTERS} characters.`);
  }
  return title;
}

export function checkedAuthor(value) {
  if (typeof value !== 'string') throw invalid('The author must be a text.');
  const author = value.trim();
  if (characterCount(author) > MAX_AUTHOR_CHARACTERS) {
    throw invalid(
      `The author is longer than ${MAX_AUTHOR_CHARACTERS.toLocaleString('en')} characters.`,
    );
  }
  return author;
}

// A calendar day "YYYY-MM-DD" of year 1 or later, or null.
export function isReadingDate(value) {
  const match = typeof value === 'string' ? DATE.exec(value) : null;
  if (!match) return false;
  const [year, month, day] = match.slice(1).map(Number);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  // setUTCFullYear, unlike Date.UTC, takes years below 100 as they are.
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  return date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

export function checkedDate(value, label) {
  if (value === null || value === undefined) return null;
  if (!isReadingDate(value)) {
    throw invalid(`The ${label} must be a real day written YYYY-MM-DD, or none.`);
  }
  return value;
}

// A cover is a PNG of at most 768 × 1152 pixels as a data URL; its chunks are walked to the
// end, each checked against its CRC, so a damaged or disguised file never becomes a cover.
// Gives the PNG's base64 text and bytes.
export function checkedCover(value) {
  const refused = invalid(
    `The cover must be a PNG image of at most ${MAX_COVER_WIDTH} × ${MAX_COVER_HEIGHT} ` +
      `pixels as a data URL of at most ${MAX_COVER_CHARACTERS.toLocaleString('en')} characters.`,
  );
  if (typeof value !== 'string' || value.length > MAX_COVER_CHARACTERS) throw refused;
  if (!value.startsWith(COVER_PREFIX)) throw refused;
  const base64 = value.slice(COVER_PREFIX.length);
  if (!BASE64.test(base64)) throw refused;
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const size = pngSize(bytes);
  if (!size || size.width > MAX_COVER_WIDTH || size.height > MAX_COVER_HEIGHT) throw refused;
  return { base64, bytes };
}

// {width, height} of a whole, well-formed PNG, or null.
export function pngSize(bytes) {
  if (bytes.length < 8 || PNG_SIGNATURE.some((byte, index) => bytes[index] !== byte)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let offset = 8;
  let size = null;
  let hasData = false;
  while (offset + 12 <= bytes.length) {
    const length = view.getUint32(offset);
    const end = offset + 12 + length;
    if (length > 0x7fffffff || end > bytes.length) return null;
    const type = String.fromCharCode(...bytes.subarray(offset + 4, offset + 8));
    if (crc32(bytes.subarray(offset + 4, offset + 8 + length)) !== view.getUint32(end - 4)) {
      return null;
    }
    if (offset === 8) {
      if (type !== 'IHDR' || length !== 13) return null;
      size = { width: view.getUint32(16), height: view.getUint32(20) };
      if (size.width < 1 || size.height < 1) return null;
    }
    if (type === 'IDAT') hasData = true;
    if (type === 'IEND') return hasData && end === bytes.length ? size : null;
    offset = end;
  }
  return null;
}

let crcTable = null;

function crc32(bytes) {
  crcTable ??= Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  let crc = 0xffffffff;
  for (const byte of bytes) crc = crcTable[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

// Every field of an edit request, checked; cover is null when the current one stays.
export function checkedEdit(args) {
  return {
    title: checkedTitle(args.title),
    author: checkedAuthor(args.author),
    dateStarted: checkedDate(args.dateStarted, 'start date'),
    dateCompleted: checkedDate(args.dateCompleted, 'completion date'),
    cover: args.cover === undefined || args.cover === null ? null : checkedCover(args.cover),
  };
}
