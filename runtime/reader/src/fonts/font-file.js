// A font file a reader imports: a TrueType or OpenType font whose table directory lies within
// the file, with a family name fit to show and the style and weight of its face. Only the few
// tables the reader needs are read, and each read is checked against the file's end: a file
// from outside may claim anything.

export const FONT_FILE_LIMITS = {
  // The size the font picker and the saved font store take.
  bytes: 10_000_000,
  familyCharacters: 128,
  // Real fonts carry a few dozen tables; the field itself allows 65,535.
  tables: 512,
};

export const FONT_FILE_PROBLEMS = {
  notFont: 'It is not a TrueType or OpenType font.',
  webFont: 'It is a WOFF web font; choose its TTF or OTF file.',
  collection: 'It is a font collection; choose one of its TTF or OTF fonts.',
  damaged: 'It is cut short or damaged: its tables do not lie within the file.',
  tooLarge: 'Font exceeds 10 MB.',
  noFamily: 'It has no family name.',
  longFamily: 'Its family name is longer than 128 characters.',
  controlFamily: 'Its family name holds control characters.',
  markupFamily: 'Its family name holds markup.',
};

export class FontFileProblem extends Error {
  constructor(message) {
    super(message);
    this.name = 'FontFileProblem';
  }
}

const SFNT_TAGS = new Set([0x00010000, 0x74727565 /* true */, 0x4f54544f /* OTTO */]);
const COLLECTION_TAG = 0x74746366; // ttcf
const WEB_FONT_TAGS = new Set([0x774f4646 /* wOFF */, 0x774f4632 /* wOF2 */]);
const HEAD_MAGIC = 0x5f0f3cf5;
const TYPOGRAPHIC_FAMILY = 16;
const FAMILY = 1;
// C0 and C1 controls, and the format characters that reorder or hide text where it is shown.
const CONTROL = /[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u2028-\u202e\u2060-\u2069\ufeff]/u;
const MARKUP = /[<>]/;

// bytes: the whole file → {family, style ("normal", "italic" or "oblique"), weight (1 … 1000)};
// a FontFileProblem saying why the file is refused.
export function readFontFile(bytes) {
  if (bytes.length > FONT_FILE_LIMITS.bytes)
    throw new FontFileProblem(FONT_FILE_PROBLEMS.tooLarge);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = bytes.length >= 4 ? view.getUint32(0) : -1;
  if (tag === COLLECTION_TAG) throw new FontFileProblem(FONT_FILE_PROBLEMS.collection);
  if (WEB_FONT_TAGS.has(tag)) throw new FontFileProblem(FONT_FILE_PROBLEMS.webFont);
  if (!SFNT_TAGS.has(tag)) throw new FontFileProblem(FONT_FILE_PROBLEMS.notFont);
  const tables = tableDirectory(view);
  const head = tables.get('head');
  if (!head || head.length < 54 || view.getUint32(head.offset + 12) !== HEAD_MAGIC) {
    throw new FontFileProblem(FONT_FILE_PROBLEMS.damaged);
  }
  const name = tables.get('name');
  if (!name) throw new FontFileProblem(FONT_FILE_PROBLEMS.noFamily);
  return { family: familyName(bytes, view, name), ...faceStyle(view, tables.get('OS/2'), head) };
}

function tableDirectory(view) {
  const damaged = () => new FontFileProblem(FONT_FILE_PROBLEMS.damaged);
  if (view.byteLength < 12) throw damaged();
  const count = view.getUint16(4);
  if (count === 0 || count > FONT_FILE_LIMITS.tables || 12 + count * 16 > view.byteLength) {
    throw damaged();
  }
  const tables = new Map();
  for (let i = 0; i < count; i += 1) {
    const record = 12 + i * 16;
    const tag = String.fromCharCode(
      view.getUint8(record),
      view.getUint8(record + 1),
      view.getUint8(record + 2),
      view.getUint8(record + 3),
    );
    const offset = view.getUint32(record + 8);
    const length = view.getUint32(record + 12);
    if (offset + length > view.byteLength) throw damaged();
    if (!tables.has(tag)) tables.set(tag, { offset, length });
  }
  return tables;
}

// The typographic family where the font names one, else its family, in the best language and
// encoding the table holds.
function familyName(bytes, view, table) {
  const end = table.offset + table.length;
  if (table.length < 6) throw new FontFileProblem(FONT_FILE_PROBLEMS.damaged);
  const count = view.getUint16(table.offset + 2);
  const storage = table.offset + view.getUint16(table.offset + 4);
  if (table.offset + 6 + count * 12 > end) throw new FontFileProblem(FONT_FILE_PROBLEMS.damaged);
  const found = new Map();
  for (let i = 0; i < count; i += 1) {
    const record = table.offset + 6 + i * 12;
    const nameId = view.getUint16(record + 6);
    if (nameId !== TYPOGRAPHIC_FAMILY && nameId !== FAMILY) continue;
    const rank = recordRank(
      view.getUint16(record),
      view.getUint16(record + 2),
      view.getUint16(record + 4),
    );
    const start = storage + view.getUint16(record + 10);
    const length = view.getUint16(record + 8);
    // A record whose text lies outside the table is passed over, not trusted.
    if (rank === null || start + length > end) continue;
    const best = found.get(nameId);
    if (!best || rank < best.rank) found.set(nameId, { rank, start, length, record });
  }
  const chosen = found.get(TYPOGRAPHIC_FAMILY) ?? found.get(FAMILY);
  if (!chosen) throw new FontFileProblem(FONT_FILE_PROBLEMS.noFamily);
  const platform = view.getUint16(chosen.record);
  const text = decodeName(bytes.subarray(chosen.start, chosen.start + chosen.length), platform);
  return checkedFamily(text);
}

// Lower ranks are better: Windows Unicode in US English, other Windows Unicode, Unicode, then
// Mac Roman in English; null for encodings the reader does not read.
function recordRank(platform, encoding, language) {
  if (platform === 3 && (encoding === 1 || encoding === 10)) return language === 0x409 ? 0 : 1;
  if (platform === 0) return 2;
  if (platform === 1 && encoding === 0) return language === 0 ? 3 : 4;
  return null;
}

function decodeName(bytes, platform) {
  if (platform === 1) return new TextDecoder('macintosh').decode(bytes);
  if (bytes.length % 2 !== 0) throw new FontFileProblem(FONT_FILE_PROBLEMS.damaged);
  return new TextDecoder('utf-16be').decode(bytes);
}

export function checkedFamily(text) {
  if (CONTROL.test(text)) throw new FontFileProblem(FONT_FILE_PROBLEMS.controlFamily);
  const family = text.normalize('NFC').trim();
  if (!family) throw new FontFileProblem(FONT_FILE_PROBLEMS.noFamily);
  if ([...family].length > FONT_FILE_LIMITS.familyCharacters) {
    throw new FontFileProblem(FONT_FILE_PROBLEMS.longFamily);
  }
  if (MARKUP.test(family)) throw new FontFileProblem(FONT_FILE_PROBLEMS.markupFamily);
  return family;
}

// From OS/2 where the font has it (weight class, italic and oblique bits), else from the head
// table's bold and italic bits.
function faceStyle(view, os2, head) {
  if (os2 && os2.length >= 64) {
    const weightClass = view.getUint16(os2.offset + 4);
    const selection = view.getUint16(os2.offset + 62);
    const oblique = (selection & 0x200) !== 0 ? 'oblique' : 'normal';
    return {
      style: (selection & 1) !== 0 ? 'italic' : oblique,
      weight: weightClass >= 1 && weightClass <= 1000 ? weightClass : 400,
    };
  }
  const macStyle = view.getUint16(head.offset + 44);
  return { style: (macStyle & 2) !== 0 ? 'italic' : 'normal', weight: macStyle & 1 ? 700 : 400 };
}

// The style as the import panel names it.
export function styleName(style) {
  return { italic: 'Italic', oblique: 'Oblique' }[style] ?? 'Regular';
}
