// Font files made in the test: an sfnt with the tables the reader reads (head, name, OS/2) and
// a token cmap. Names and fields can be anything, hostile ones included.

function utf16be(text) {
  const bytes = Buffer.alloc(text.length * 2);
  for (let i = 0; i < text.length; i += 1) bytes.writeUInt16BE(text.charCodeAt(i), i * 2);
  return bytes;
}

// records: [{platform, encoding, language, nameId, text? , bytes?}]
export function nameTable(records, { storageShift = 0 } = {}) {
  const strings = records.map((record) => record.bytes ?? utf16be(record.text));
  const header = Buffer.alloc(6 + records.length * 12);
  header.writeUInt16BE(0, 0);
  header.writeUInt16BE(records.length, 2);
  header.writeUInt16BE(header.length + storageShift, 4);
  let offset = 0;
  records.forEach((record, i) => {
    const at = 6 + i * 12;
    header.writeUInt16BE(record.platform ?? 3, at);
    header.writeUInt16BE(record.encoding ?? 1, at + 2);
    header.writeUInt16BE(record.language ?? 0x409, at + 4);
    header.writeUInt16BE(record.nameId, at + 6);
    header.writeUInt16BE(record.length ?? strings[i].length, at + 8);
    header.writeUInt16BE(offset, at + 10);
    offset += strings[i].length;
  });
  return Buffer.concat([header, ...strings]);
}

function headTable({ bold, italic }) {
  const table = Buffer.alloc(54);
  table.writeUInt32BE(0x00010000, 0);
  table.writeUInt32BE(0x5f0f3cf5, 12);
  table.writeUInt16BE(1000, 18);
  table.writeUInt16BE((bold ? 1 : 0) | (italic ? 2 : 0), 44);
  return table;
}

function os2Table({ weight, italic }) {
  const table = Buffer.alloc(78);
  table.writeUInt16BE(4, 0);
  table.writeUInt16BE(weight, 4);
  table.writeUInt16BE(italic ? 1 : 0x40, 62);
  return table;
}

// An sfnt of the given tables ({tag: bytes}), each at a four-byte boundary.
export function sfnt(tables, version = 0x00010000) {
  const tags = Object.keys(tables).sort();
  const header = Buffer.alloc(12 + tags.length * 16);
  header.writeUInt32BE(version, 0);
  header.writeUInt16BE(tags.length, 4);
  let offset = header.length;
  const bodies = [];
  tags.forEach((tag, i) => {
    const body = Buffer.from(tables[tag]);
    const at = 12 + i * 16;
    header.write(tag.padEnd(4, ' '), at, 'latin1');
    header.writeUInt32BE(offset, at + 8);
    header.writeUInt32BE(body.length, at + 12);
    const padded = Buffer.alloc(Math.ceil(body.length / 4) * 4);
    body.copy(padded);
    bodies.push(padded);
    offset += padded.length;
  });
  return new Uint8Array(Buffer.concat([header, ...bodies]));
}

// A font of one face: family (name 1), typographic family (name 16) when given, weight and
// italic in OS/2 (and head); names: the name records instead of the usual ones.
export function testFont({
  family = 'Test Serif',
  typographic,
  weight = 400,
  italic = false,
  names,
  os2 = true,
  version,
} = {}) {
  const records = names ?? [
    { nameId: 1, text: family },
    ...(typographic ? [{ nameId: 16, text: typographic }] : []),
    { nameId: 2, text: italic ? 'Italic' : 'Regular' },
  ];
  const tables = {
    head: headTable({ bold: weight >= 700, italic }),
    name: nameTable(records),
    cmap: Buffer.alloc(4),
  };
  if (os2) tables['OS/2'] = os2Table({ weight, italic });
  return sfnt(tables, version);
}

// A tiny PNG's first bytes: what a picture renamed to .ttf starts with.
export const PNG_BYTES = new Uint8Array([
  0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 0, 0, 1,
]);
