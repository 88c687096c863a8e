import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import {
  readFontFile,
  FontFileProblem,
  FONT_FILE_PROBLEMS as P,
} from '../reader/src/fonts/font-file.js';
import { useImported } from '../reader/src/view/imported-fonts.js';
import { fontStack, typefaceOf, IMPORTED_TYPEFACES } from '../reader/src/view/bundled-fonts.js';
import { runtimeHarness } from '../test-support/runtime.js';
import { NativeHost } from '../test-support/native-host.js';
import { temporaryFolder } from '../test-support/storage.js';
import { contract, missingKeys } from '../test-support/contract.js';
import { sampleEpub } from '../test-support/books.js';
import { testFont, nameTable, sfnt, PNG_BYTES } from '../test-support/fonts.js';

// Real TrueType fonts of one family, shipped with the PDF engine's package.
const LIBERATION = fileURLToPath(
  new URL('../node_modules/pdfjs-dist/standard_fonts/', import.meta.url),
);
const liberation = (style) =>
  new Uint8Array(readFileSync(join(LIBERATION, `LiberationSans-${style}.ttf`)));

function problemOf(bytes) {
  try {
    readFontFile(bytes);
  } catch (failure) {
    if (failure instanceof FontFileProblem) return failure.message;
    throw failure;
  }
  return null;
}

function withU16(bytes, at, value) {
  const copy = new Uint8Array(bytes);
  new DataView(copy.buffer).setUint16(at, value);
  return copy;
}

test('real TrueType faces give their family, style and weight', () => {
  assert.deepEqual(readFontFile(liberation('Regular')), {
    family: 'Liberation Sans',
    style: 'normal',
    weight: 400,
  });
  assert.deepEqual(readFontFile(liberation('Italic')).style, 'italic');
  assert.deepEqual(readFontFile(liberation('Bold')).weight, 700);
});

test('the family is the typographic one first, in the best encoding the name table has', () => {
  assert.equal(
    readFontFile(testFont({ family: 'Test Light', typographic: 'Test' })).family,
    'Test',
  );
  const names = [
    { platform: 1, encoding: 0, language: 0, nameId: 1, bytes: Buffer.from('Mac Name') },
    { platform: 3, encoding: 1, language: 0x407, nameId: 1, text: 'Deutsch' },
    { platform: 3, encoding: 1, language: 0x409, nameId: 1, text: '  Caf\u00e9 Sans ' },
  ];
  assert.equal(readFontFile(testFont({ names })).family, 'Café Sans');
  assert.equal(readFontFile(testFont({ names: names.slice(0, 1) })).family, 'Mac Name');
  // Without OS/2 the head table's bits say bold and italic.
  assert.deepEqual(readFontFile(testFont({ os2: false, weight: 700, italic: true })), {
    family: 'Test Serif',
    style: 'italic',
    weight: 700,
  });
  assert.equal(readFontFile(testFont({ version: 0x4f54544f })).family, 'Test Serif');
});

test('files that are no usable font give one clear problem each', () => {
  const good = testFont();
  const collection = new Uint8Array(good);
  collection.set([0x74, 0x74, 0x63, 0x66]);
  const woff2 = new Uint8Array(good);
  woff2.set([0x77, 0x4f, 0x46, 0x32]);
  const real = liberation('Regular');
  const outOfTable = nameTable([{ nameId: 1, text: 'Far' }]);
  new DataView(outOfTable.buffer, outOfTable.byteOffset).setUint16(6 + 10, 60000);
  const cases = [
    ['empty', new Uint8Array(0), P.notFont],
    ['a PNG picture', PNG_BYTES, P.notFont],
    ['a real font cut in half', real.subarray(0, real.length >> 1), P.damaged],
    ['only the tag', good.subarray(0, 8), P.damaged],
    ['a font collection', collection, P.collection],
    ['a WOFF2 web font', woff2, P.webFont],
    ['over 10 MB', new Uint8Array(10_000_001), P.tooLarge],
    ['no tables', withU16(good, 4, 0), P.damaged],
    ['a table count beyond the file', withU16(good, 4, 4000), P.damaged],
    ['a 2,000-character family', testFont({ family: 'x'.repeat(2000) }), P.longFamily],
    ['129 characters', testFont({ family: 'é'.repeat(129) }), P.longFamily],
    ['markup', testFont({ family: '<b onclick=x>Bold</b>' }), P.markupFamily],
    ['control characters', testFont({ family: 'Evil\u0007Bell' }), P.controlFamily],
    ['a direction override', testFont({ family: 'abc\u202edef' }), P.controlFamily],
    ['a blank family', testFont({ family: '   ' }), P.noFamily],
    ['no family record', testFont({ names: [{ nameId: 4, text: 'Full' }] }), P.noFamily],
    ['a name text beyond its table', sfnt({ head: headOf(), name: outOfTable }), P.noFamily],
    ['no name table', sfnt({ head: headOf() }), P.noFamily],
    ['no head table', sfnt({ name: nameTable([{ nameId: 1, text: 'A' }]) }), P.damaged],
    [
      'more name records than the table holds',
      sfnt({ head: headOf(), name: withU16(nameTable([{ nameId: 1, text: 'A' }]), 2, 9000) }),
      P.damaged,
    ],
    [
      'an odd UTF-16 length',
      testFont({ names: [{ nameId: 1, bytes: Buffer.from([0, 65, 0]) }] }),
      P.damaged,
    ],
  ];
  for (const [what, bytes, problem] of cases) assert.equal(problemOf(bytes), problem, what);
  assert.equal(problemOf(testFont({ family: 'é'.repeat(128) })), null);
});

function headOf() {
  const table = Buffer.alloc(54);
  table.writeUInt32BE(0x5f0f3cf5, 12);
  return table;
}

// A harness whose page loads every face the parser passed, unless told otherwise, and keeps
// the imported faces it is handed.
async function fontHarness({ path, native, faceLoads = () => true } = {}) {
  const handed = [];
  const previews = [];
  const fonts = {
    helveticaAvailable: async () => true,
    preview: async (request) => {
      previews.push(request);
      return { png: 'iVBOR', width: 80, height: 22 };
    },
    checkFace: async (bytes) => faceLoads(bytes),
    useImported: (font) => {
      handed.push(font);
      useImported(font);
    },
  };
  const harness = await runtimeHarness({ path, native, fonts });
  return { ...harness, handed, previews, picker: harness.native.fontPicker };
}

async function withBook(harness) {
  harness.native.pickEpub(sampleEpub({ paragraphs: 30 }));
  const { bookId } = await harness.call('import.pick');
  await harness.call('open', { reference: { bookId } });
  return bookId;
}

const regular = { name: 'Test-Regular.ttf', bytes: testFont() };
const italic = { name: 'Test-Italic.ttf', bytes: testFont({ italic: true }) };
const bold = { name: 'Test-Bold.ttf', bytes: testFont({ weight: 700 }) };

test('a regular and an italic are ready to import, the folder adds the bold, import saves them', async () => {
  const h = await fontHarness();
  const bookId = await withBook(h);
  h.picker.choose([regular, italic, { name: 'photo.ttf', bytes: PNG_BYTES }]);
  const picked = await h.call('app.font.pick', { bookId });
  assert.deepEqual(missingKeys('FontSelection', picked), []);
  assert.equal(picked.bookId, bookId);
  assert.equal(picked.validated, true);
  assert.equal(picked.folderAvailable, true);
  assert.equal(picked.file.name, 'Test-Regular.ttf');
  assert.deepEqual(picked.families, [
    {
      name: 'Test Serif',
      faces: [
        { style: 'Regular', weight: 400 },
        { style: 'Italic', weight: 400 },
      ],
    },
  ]);
  assert.deepEqual(picked.issues, [`photo.ttf: ${P.notFont}`]);
  assert.equal((await h.call('app.settings.get')).pendingFontSelection, true);

  // The folder holds the two chosen styles again and the bold.
  h.picker.chooseFolder([regular, italic, bold]);
  const found = await h.call('app.font.folder', { requestId: picked.requestId });
  assert.deepEqual(
    found.families[0].faces.map((face) => `${face.style} ${face.weight}`),
    ['Regular 400', 'Italic 400', 'Regular 700'],
  );
  assert.deepEqual(found.issues, []);

  const imported = await h.call('app.font.import', { requestId: picked.requestId });
  assert.deepEqual(missingKeys('FontImport', imported), []);
  assert.equal(imported.imported, true);
  assert.equal(imported.needsApplication, true);
  assert.match(imported.selectedFamilyId, /^imported:[a-f0-9]{32}$/);
  assert.equal(imported.importedFonts.length, 1);
  const [family] = imported.importedFonts;
  assert.deepEqual(missingKeys('ImportedFont', family), []);
  assert.equal(family.id, imported.selectedFamilyId);
  assert.equal(family.name, 'Test Serif');
  assert.equal(family.faces.length, 3);
  assert.deepEqual(
    [...h.native.fontStore.saved.keys()].sort(),
    family.faces.map((f) => f.hash).sort(),
  );

  await h.call('preferences.set', { preferences: { fontFamily: family.id } });
  assert.equal(h.handed.at(-1).id, family.id);
  assert.equal(h.handed.at(-1).faces.length, 3);
  assert.equal(typefaceOf(family.id), family.id);
  assert.match(fontStack(family.id), /^'tessik-imported[a-f0-9]{32}', /);
  assert.doesNotMatch(IMPORTED_TYPEFACES.get(family.id).css, /Test Serif/);
  assert.deepEqual(await h.call('app.font.applied', { requestId: picked.requestId }), {});
  const settings = await h.call('app.settings.get');
  assert.equal(settings.pendingFontSelection, false);
  assert.deepEqual(settings.importedFonts, imported.importedFonts);
  assert.equal(h.picker.stages.size, 0);

  // The imported family's preview is drawn under its own name.
  const preview = {
    fontFamily: family.id,
    size: 16,
    width: 320,
    pixelRatio: 1,
    color: 0xff000000,
  };
  await h.call('app.font.preview', preview);
  assert.equal(h.previews.at(-1).name, 'Test Serif');

  // The same family again gains the new face, never a second entry.
  h.picker.choose([
    bold,
    { name: 'Test-BoldItalic.ttf', bytes: testFont({ weight: 700, italic: true }) },
  ]);
  const again = await h.call('app.font.pick', { bookId });
  const more = await h.call('app.font.import', { requestId: again.requestId });
  assert.equal(more.importedFonts.length, 1);
  assert.equal(more.importedFonts[0].faces.length, 4);
  assert.equal(more.selectedFamilyId, family.id);
  assert.equal(h.native.fontStore.saved.size, 4);
});

test('bad files each give one issue, the good faces still import, nothing of the bad is saved', async () => {
  const h = await fontHarness({ faceLoads: (bytes) => bytes.length !== 999 });
  const bookId = await withBook(h);
  const real = liberation('Regular');
  const unloadable = testFont({ family: 'Odd' });
  const padded = new Uint8Array(999);
  padded.set(unloadable);
  const bad = [
    ['empty.ttf', new Uint8Array(0), 'Font file is empty.'],
    ['picture.ttf', PNG_BYTES, P.notFont],
    ['cut.ttf', real.subarray(0, 5000), P.damaged],
    [
      'family.ttc',
      (() => {
        const c = new Uint8Array(real);
        c.set([0x74, 0x74, 0x63, 0x66]);
        return c;
      })(),
      P.collection,
    ],
    ['huge.ttf', new Uint8Array(10_000_001), 'Font exceeds 10 MB.'],
    ['long.ttf', testFont({ family: 'L'.repeat(2000) }), P.longFamily],
    ['<i>markup</i>.ttf', testFont({ family: '<script>alert(1)</script>' }), P.markupFamily],
    ['refused.ttf', padded, 'The page could not load it as a font.'],
  ];
  h.picker.choose([
    ...bad.map(([name, bytes]) => ({ name, bytes })),
    { name: 'Good.ttf', bytes: real },
  ]);
  const picked = await h.call('app.font.pick', { bookId });
  assert.deepEqual(
    picked.issues,
    bad.map(([name, , why]) => `${name}: ${why}`),
  );
  assert.deepEqual(
    picked.families.map((f) => f.name),
    ['Liberation Sans'],
  );
  const imported = await h.call('app.font.import', { requestId: picked.requestId });
  assert.equal(imported.imported, true);
  assert.equal(h.native.fontStore.saved.size, 1);
  assert.equal(imported.importedFonts[0].faces.length, 1);
});

test('a selection where nothing passed cannot be imported but can be chosen again', async () => {
  const h = await fontHarness();
  const bookId = await withBook(h);
  h.picker.choose([{ name: 'picture.ttf', bytes: PNG_BYTES }]);
  const picked = await h.call('app.font.pick', { bookId });
  assert.equal(picked.validated, false);
  assert.equal(picked.folderAvailable, true);
  const reply = await h.send('app.font.import', { requestId: picked.requestId });
  assert.equal(reply.ok, false);
  h.picker.choose([regular]);
  const next = await h.call('app.font.pick', { bookId });
  assert.notEqual(next.requestId, picked.requestId);
  assert.equal(next.validated, true);
  // The first selection ended with the new one.
  assert.deepEqual([...h.picker.stages.keys()], [next.requestId]);
});

test('33 files or 60 MB fail the choice, end the selection and leave the panel usable', async () => {
  const h = await fontHarness();
  const bookId = await withBook(h);
  const font = testFont();
  h.picker.choose(Array.from({ length: 33 }, (_, i) => ({ name: `f${i}.ttf`, bytes: font })));
  const many = await h.send('app.font.pick', { bookId });
  assert.equal(many.ok, false);
  const big = new Uint8Array(9_000_000);
  big.set(font);
  h.picker.choose(Array.from({ length: 7 }, (_, i) => ({ name: `b${i}.ttf`, bytes: big })));
  const heavy = await h.send('app.font.pick', { bookId });
  assert.equal(heavy.ok, false);
  assert.equal((await h.call('app.settings.get')).pendingFontSelection, false);
  assert.equal(h.picker.stages.size, 0);
  h.picker.choose([regular]);
  assert.equal((await h.call('app.font.pick', { bookId })).validated, true);
});

test('a closed panel cancels; cancel and a failed save leave no staging and no unused font', async () => {
  const h = await fontHarness();
  const bookId = await withBook(h);
  h.picker.choose(null);
  assert.deepEqual(await h.call('app.font.pick', { bookId }), { cancelled: true });
  assert.equal(h.picker.stages.size, 0);
  assert.equal((await h.call('app.settings.get')).pendingFontSelection, false);

  h.picker.choose([regular, italic]);
  const picked = await h.call('app.font.pick', { bookId });
  // A folder panel closed without a choice keeps the selection as it was.
  h.picker.chooseFolder(null);
  const kept = await h.call('app.font.folder', { requestId: picked.requestId });
  assert.deepEqual(kept.families, picked.families);
  assert.equal(kept.cancelled, undefined);

  h.native.fontStore.failWrites = true;
  const failed = await h.call('app.font.import', { requestId: picked.requestId });
  assert.equal(failed.imported, false);
  assert.match(failed.error, /^The fonts could not be saved: /);
  assert.deepEqual((await h.call('app.settings.get')).importedFonts, []);
  assert.equal(h.native.fontStore.saved.size + h.native.fontStore.partial.size, 0);

  assert.deepEqual(await h.call('app.font.cancel', { requestId: 'font-unknown' }), {});
  assert.deepEqual(await h.call('app.font.cancel', { requestId: picked.requestId }), {});
  assert.equal(h.picker.stages.size, 0);
  assert.equal((await h.call('app.settings.get')).pendingFontSelection, false);
  for (const [type, args] of [
    ['app.font.folder', { requestId: picked.requestId }],
    ['app.font.import', { requestId: picked.requestId }],
    ['app.font.cancel', {}],
    ['app.font.pick', { bookId: 'no-such-book' }],
  ]) {
    const reply = await h.send(type, args);
    assert.equal(reply.ok, false, type);
    assert.match(reply.error.message, /\.$/, type);
  }
});

test('the imported faces stay within the 256 the store keeps', async () => {
  const h = await fontHarness();
  const bookId = await withBook(h);
  const faces = Array.from({ length: 256 }, (_, i) => ({
    hash: i.toString(16).padStart(64, '0'),
    style: 'normal',
    weight: 400,
  }));
  await h.app.client.write([
    {
      statement: 'INSERT INTO imported_fonts (id, name, faces, added_at) VALUES (?, ?, ?, ?)',
      values: ['imported:full', 'Full', JSON.stringify(faces), 1],
    },
  ]);
  h.picker.choose([regular]);
  const picked = await h.call('app.font.pick', { bookId });
  const reply = await h.call('app.font.import', { requestId: picked.requestId });
  assert.equal(reply.imported, false);
  assert.equal(reply.error, 'The reader keeps at most 256 imported font faces.');
  assert.equal(h.native.fontStore.saved.size, 0);
});

// The application quit and started again: a new runtime over the same database and native host.
async function restarted(previous) {
  await previous.quit();
  return fontHarness({ path: previous.storage.path, native: previous.native });
}

test('after a restart a chosen selection, one with a folder panel open, or a saved one comes back', async () => {
  const path = join(temporaryFolder(), 'reader.db');
  const h = await fontHarness({ path });
  assert.deepEqual(await h.call('app.files.recover'), {});
  const bookId = await withBook(h);
  h.picker.choose([regular, { name: 'photo.ttf', bytes: PNG_BYTES }]);
  const picked = await h.call('app.font.pick', { bookId });

  const second = await restarted(h);
  assert.equal((await second.call('app.settings.get')).pendingFontSelection, true);
  const recovered = await second.call('app.files.recover');
  assert.deepEqual(missingKeys('FontRecovery', recovered), []);
  assert.equal(recovered.kind, 'font');
  assert.equal(recovered.book.id, bookId);
  assert.equal(recovered.requestId, picked.requestId);
  assert.deepEqual(recovered.families, picked.families);
  assert.deepEqual(recovered.issues, picked.issues);

  // Quit while the folder panel was open: the faces are kept, the folder can be chosen again.
  h.picker.stages.get(picked.requestId).folderPending = true;
  const third = await restarted(second);
  const pending = await third.call('app.files.recover');
  assert.equal(pending.folderAvailable, true);
  assert.deepEqual(pending.families, picked.families);
  h.picker.chooseFolder([italic]);
  const found = await third.call('app.font.folder', { requestId: picked.requestId });
  assert.equal(found.families[0].faces.length, 2);

  const saved = await third.call('app.font.import', { requestId: picked.requestId });
  const fourth = await restarted(third);
  const again = await fourth.call('app.files.recover');
  assert.equal(again.kind, 'font');
  assert.equal(again.imported, true);
  assert.equal(again.needsApplication, true);
  assert.equal(again.selectedFamilyId, saved.selectedFamilyId);
  assert.deepEqual(again.importedFonts, saved.importedFonts);
  await fourth.call('preferences.set', { preferences: { fontFamily: again.selectedFamilyId } });
  await fourth.call('app.font.applied', { requestId: again.requestId });
  assert.deepEqual(await fourth.call('app.files.recover'), {});
  assert.equal(h.picker.stages.size, 0);
  // Opened again, the book is drawn in the imported face read back from the store.
  const fifth = await restarted(fourth);
  await fifth.call('open', { reference: { bookId } });
  assert.equal(fifth.handed.at(-1).id, saved.selectedFamilyId);
  assert.equal(fifth.handed.at(-1).faces.length, 2);
});

test('a selection whose book is gone ends at recovery', async () => {
  const h = await fontHarness();
  const bookId = await withBook(h);
  h.picker.choose([regular]);
  await h.call('app.font.pick', { bookId });
  await h.call('close');
  await h.call('app.book.remove', { bookId, deleteReadingData: true });
  const second = await restarted(h);
  assert.deepEqual(await second.call('app.files.recover'), {});
  assert.equal((await second.call('app.settings.get')).pendingFontSelection, false);
  assert.equal(h.picker.stages.size, 0);
});

test('an imported family whose saved fonts are gone draws with the default and says so', async () => {
  const h = await fontHarness();
  const bookId = await withBook(h);
  h.picker.choose([regular]);
  const picked = await h.call('app.font.pick', { bookId });
  const { selectedFamilyId } = await h.call('app.font.import', { requestId: picked.requestId });
  h.native.fontStore.saved.clear();
  const second = await restarted(h);
  await second.call('open', { reference: { bookId } });
  await second.call('preferences.set', { preferences: { fontFamily: selectedFamilyId } });
  const said = second.events.filter((e) => e.event === 'font.changed').at(-1);
  assert.match(said.value.error, /could not be loaded/);
  assert.deepEqual((await second.call('state.get')).fontStatus, said.value);
  await second.call('preferences.set', { preferences: { fontFamily: 'lora' } });
  assert.deepEqual((await second.call('state.get')).fontStatus, {});
  await second.call('preferences.set', { preferences: { fontFamily: selectedFamilyId } });
  const reply = await second.send('app.font.preview', {
    fontFamily: selectedFamilyId,
    size: 16,
    width: 320,
    pixelRatio: 1,
    color: 0,
  });
  assert.equal(reply.ok, false);
  // Settings cannot stand in for an import.
  const refused = await second.send('app.settings.set', {
    settings: {
      importedFonts: [{ id: 'imported:x', name: 'X', faces: [] }],
      pendingFontSelection: true,
    },
  });
  assert.equal(refused.ok, false);
  const settings = await second.call('app.settings.get');
  assert.deepEqual(
    settings.importedFonts.map((f) => f.id),
    [selectedFamilyId],
  );
  assert.equal(settings.pendingFontSelection, true);
  assert.deepEqual(contract.values['FontRecovery.kind'], ['font']);
});
