import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import {
  TYPEFACES,
  BundledFonts,
  rebaseFontCss,
  fontStack,
  typefaceOf,
} from '../reader/src/view/bundled-fonts.js';
import { cssColorOf } from '../reader/src/reader/font-preview.js';
import { meaningfulFace } from '../reader/src/view/book-styles.js';
import { SettingsRepository } from '../reader/src/db/settings-repository.js';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';

const modules = fileURLToPath(new URL('../node_modules/@fontsource/', import.meta.url));
const STYLES = ['400', '400-italic', '700', '700-italic'];

// The sheets as the page reads them from its assets, straight from the pinned packages.
function packageFonts() {
  return new BundledFonts(async (url) => {
    const path = url.replace('assets/vendor/fonts/', modules);
    if (!existsSync(path)) throw new Error(`missing ${url}`);
    return readFileSync(path, 'utf8');
  }, 'assets/');
}

test('every built-in typeface names only WOFF2 files that the build ships', async () => {
  const fonts = packageFonts();
  for (const [id, typeface] of Object.entries(TYPEFACES)) {
    const css = await fonts.css(id);
    const urls = [...css.matchAll(/url\(([^)]*)\)/g)].map((match) => match[1]);
    assert.ok(urls.length >= 2, `${id} has faces`);
    for (const url of urls) {
      // The build copies the four styles' WOFF2 files of each package (runtime/vendor.cmake).
      assert.match(url, /-(400|700)-(normal|italic)\.woff2$/, `${id}: ${url}`);
      const file = url.replace(`assets/vendor/fonts/${typeface.folder}/`, '');
      assert.ok(existsSync(`${modules}${typeface.folder}/${file}`), `${id}: ${url}`);
    }
    const families = new Set([...css.matchAll(/font-family: '([^']*)'/g)].map((m) => m[1]));
    assert.deepEqual([...families], [typeface.family], id);
    assert.ok(existsSync(`${modules}${typeface.folder}/LICENSE`), `${id} licence`);
  }
});

test('the regular, italic and bold faces are all offered where the package has them', async () => {
  const css = await packageFonts().css('lora');
  for (const [style, weight] of [
    ['normal', 400],
    ['italic', 400],
    ['normal', 700],
    ['italic', 700],
  ]) {
    const pattern = new RegExp(`font-style: ${style};[^}]*font-weight: ${weight};`);
    assert.match(css, pattern, `${style} ${weight}`);
  }
  // Sorts Mill Goudy has no bold: its two regular styles are enough.
  assert.ok(existsSync(`${modules}sorts-mill-goudy/400-italic.css`));
  assert.ok(!existsSync(`${modules}sorts-mill-goudy/700.css`));
});

test('font sheets are rebased on the assets folder without their WOFF fallback', () => {
  const sheet =
    "src: url(./files/a-latin-400-normal.woff2) format('woff2'), " +
    "url(./files/a-latin-400-normal.woff) format('woff');";
  assert.equal(
    rebaseFontCss(sheet, 'http://h/vendor/fonts/a/'),
    "src: url(http://h/vendor/fonts/a/files/a-latin-400-normal.woff2) format('woff2');",
  );
});

test('a sheet that cannot be read is asked for again, an unknown id has no faces', async () => {
  let calls = 0;
  const fonts = new BundledFonts(async () => {
    calls += 1;
    if (calls <= STYLES.length) throw new Error('offline');
    return '@font-face {}';
  }, 'x/');
  assert.equal(await fonts.css('lora'), '');
  await new Promise((resolve) => setImmediate(resolve));
  assert.match(await fonts.css('lora'), /@font-face/);
  assert.equal(await fonts.css('lora'), await fonts.css('lora'));
  assert.equal(calls, STYLES.length * 2);
  assert.equal(await fonts.css('comic'), '');
});

test('a family whose font is gone draws with the default typeface', () => {
  assert.equal(typefaceOf('imported:gone'), 'vollkorn');
  assert.equal(fontStack('imported:gone'), fontStack('vollkorn'));
  assert.match(fontStack('helvetica'), /^'Arimo', .*sans-serif$/);
  assert.match(fontStack('goudy'), /^'Sorts Mill Goudy', .*serif$/);
});

async function openBook(importedFonts = []) {
  const harness = await runtimeHarness();
  // Imported typefaces come only from a font import, which the settings cannot stand in for.
  await harness.app.client.write(
    importedFonts.map((font, i) => ({
      statement: 'INSERT INTO imported_fonts (id, name, faces, added_at) VALUES (?, ?, ?, ?)',
      values: [font.id, font.name, JSON.stringify(font.faces), i],
    })),
  );
  harness.native.pickEpub(sampleEpub({ paragraphs: 30 }));
  const { bookId } = await harness.call('import.pick');
  await harness.call('open', { reference: { bookId } });
  return harness;
}

test('preferences.set refuses what is not one valid preference and changes nothing', async () => {
  const { send, call, events } = await openBook([{ id: 'imported:abc', name: 'Abc', faces: [] }]);
  const before = await call('state.get');
  const eventsBefore = events.length;
  for (const bad of [
    {},
    { fontSize: 20, theme: 'black' },
    { unknown: true },
    { fontSize: 9 },
    { fontSize: 41 },
    { fontSize: 17.5 },
    { fontSize: '18' },
    { theme: 'pink' },
    { margin: 'huge' },
    { lineSpacing: 2 },
    { textAlignment: 'right' },
    { showReadingStatus: 'yes' },
    { fontFamily: 'comic' },
    { fontFamily: 'imported:other' },
    { fontFamily: null },
    { bookTypeface: 'yes' },
  ]) {
    const reply = await send('preferences.set', { preferences: bad });
    assert.equal(reply.ok, false, JSON.stringify(bad));
    assert.equal(reply.error.code, 'invalid');
    assert.match(reply.error.message, /\.$/);
  }
  assert.deepEqual((await call('state.get')).preferences, before.preferences);
  const changed = events.slice(eventsBefore).filter((e) => e.event === 'preferences.changed');
  assert.equal(changed.length, 0);
  await call('preferences.set', { preferences: { fontFamily: 'imported:abc' } });
  assert.equal((await call('state.get')).preferences.fontFamily, 'imported:abc');
});

test('each preference is kept, reported and lays the book out again at its place', async () => {
  const { call, events, view } = await openBook();
  for (let step = 0; step < 4; step += 1) await call('navigation.page', { direction: 'next' });
  const place = (await call('state.get')).position.lastBlockId;
  const offset = (id) => Number(/-o(\d+)$/.exec(id)[1]);
  for (const change of [
    { theme: 'sepia' },
    { theme: 'black' },
    { fontSize: 40 },
    { fontSize: 10 },
    { margin: 'wide' },
    { lineSpacing: 'relaxed' },
    { textAlignment: 'justified' },
    { fontFamily: 'goudy' },
    { removePublisherStyles: true },
    { bookTypeface: true },
  ]) {
    const layouts = view.layouts;
    await call('preferences.set', { preferences: change });
    assert.equal(view.layouts, layouts + 1, JSON.stringify(change));
    const state = await call('state.get');
    const [[key, value]] = Object.entries(change);
    assert.equal(state.preferences[key], value);
    assert.equal(events.filter((e) => e.event === 'preferences.changed').at(-1).value[key], value);
    // The fake view pages by characters: the new first page starts at or before the place.
    assert.ok(offset(state.position.lastBlockId) <= offset(place), JSON.stringify(change));
  }
  assert.equal((await call('state.get')).helveticaAvailable, false);
});

test('a preview is drawn for a built-in typeface within the bounds, or refused', async () => {
  const drawn = [];
  const fonts = {
    helveticaAvailable: async () => true,
    preview: async (request) => {
      drawn.push(request);
      return { png: 'iVBOR', width: 80, height: 22 };
    },
  };
  const { send, call } = await runtimeHarness({ fonts });
  const good = { fontFamily: 'goudy', size: 16, width: 320, pixelRatio: 2, color: 0xff1b2a40 };
  assert.deepEqual(await call('app.font.preview', good), { png: 'iVBOR', width: 80, height: 22 });
  assert.equal(drawn[0].name, 'Goudy');
  assert.equal(drawn[0].color, 0xff1b2a40);
  for (const change of [
    { fontFamily: 'comic' },
    { fontFamily: 'imported:gone' },
    { size: 7 },
    { size: 97 },
    { width: 0 },
    { width: 801 },
    { pixelRatio: 0.5 },
    { pixelRatio: 5 },
    { color: -1 },
    { color: 0x100000000 },
    { color: 1.5 },
    { size: Number.NaN },
    { size: '16' },
  ]) {
    const reply = await send('app.font.preview', { ...good, ...change });
    assert.equal(reply.ok, false, JSON.stringify(change));
    assert.equal(reply.error.code, 'invalid');
  }
  assert.equal(drawn.length, 1);
  assert.equal((await call('state.get')).helveticaAvailable, true);
});

test('the preview colour is the ARGB number as a CSS colour', () => {
  assert.equal(cssColorOf(0xff1b2a40), 'rgba(27, 42, 64, 1.000)');
  assert.equal(cssColorOf(0x80ffffff), 'rgba(255, 255, 255, 0.502)');
  assert.equal(cssColorOf(0), 'rgba(0, 0, 0, 0.000)');
});

test("a book keeps its own faces until the reader picks a typeface, whichever it is", async () => {
  const { call } = await openBook();
  const preferences = async () => (await call('state.get')).preferences;
  assert.equal((await preferences()).bookTypeface, true);
  assert.equal((await preferences()).fontFamily, 'vollkorn');
  // The default's own name picked is a pick like any other.
  await call('preferences.set', { preferences: { fontFamily: 'vollkorn' } });
  assert.equal((await preferences()).bookTypeface, false);
  // Other choices leave the pick as it is.
  await call('preferences.set', { preferences: { fontSize: 22 } });
  assert.equal((await preferences()).bookTypeface, false);
  await call('preferences.set', { preferences: { bookTypeface: true } });
  const back = await preferences();
  assert.equal(back.bookTypeface, true);
  assert.equal(back.fontFamily, 'vollkorn');
});

test('faces whose letters mean something are told from faces that only set text', () => {
  for (const [family, meaningful] of [
    ['monospace', true],
    ['"DejaVu Sans Mono", monospace', true],
    ['Courier New', true],
    ['"Source Code Pro", "Liberation Mono"', true],
    ['Consolas, Menlo, Monaco, monospace', true],
    ['"Latin Modern Math", math', true],
    ['STIXGeneral, serif', true],
    ['Symbol', true],
    ['Wingdings', true],
    ['"Noto Color Emoji"', true],
    ['"DejaVu Sans", sans-serif', false],
    ['Georgia, serif', false],
    ['"Literata", Georgia, "DejaVu Serif", serif', false],
    // A fallback for pictographs behind a text face leaves it a text face.
    ['"Noto Sans", "Noto Color Emoji", sans-serif', false],
    ['', false],
    [undefined, false],
  ]) {
    assert.equal(meaningfulFace(family), meaningful, String(family));
  }
});
