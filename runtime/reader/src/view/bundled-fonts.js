// The reader's built-in typefaces, served with the page's assets: their font faces as one style
// sheet per typeface, for the page itself (previews) and for every book frame.
export const TYPEFACES = {
  vollkorn: { family: 'Vollkorn', folder: 'vollkorn', serif: true },
  lora: { family: 'Lora', folder: 'lora', serif: true },
  sans: { family: 'Inter', folder: 'inter', serif: false },
  roboto: { family: 'Roboto', folder: 'roboto', serif: false },
  helvetica: { family: 'Arimo', folder: 'arimo', serif: false },
  literata: { family: 'Literata', folder: 'literata', serif: true },
  merriweather: { family: 'Merriweather', folder: 'merriweather', serif: true },
  goudy: { family: 'Sorts Mill Goudy', folder: 'sorts-mill-goudy', serif: true },
};

export const FALLBACK_TYPEFACE = 'vollkorn';

// The imported typefaces the page has faces for: id → {family, css}. Their faces live at blob:
// addresses of the page, which its book frames (same origin) load as well.
export const IMPORTED_TYPEFACES = new Map();
const STYLES = ['400', '400-italic', '700', '700-italic'];
// A face that is not in within this time counts as missing; the page goes on without it.
const LOAD_WAIT_MS = 5000;

// The package sheets name their files relative to themselves and add a WOFF fallback the page's
// engine never takes (and that is not shipped): point every file at the assets folder, keep the
// WOFF2 source only.
export function rebaseFontCss(css, folderUrl) {
  return css
    .replace(/,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g, '')
    .replace(/url\(\.\/files\//g, `url(${folderUrl}files/`);
}

// fetchText(url) → the text of an asset; base: the address of the page's assets folder.
export class BundledFonts {
  constructor(fetchText, base) {
    this.fetchText = fetchText;
    this.base = base;
    this.sheets = new Map();
  }

  // The @font-face rules of a built-in typeface id; an empty text for any other id.
  css(id) {
    const imported = IMPORTED_TYPEFACES.get(id);
    if (imported) return Promise.resolve(imported.css);
    const typeface = TYPEFACES[id];
    if (!typeface) return Promise.resolve('');
    if (!this.sheets.has(id)) {
      const folder = `${this.base}vendor/fonts/${typeface.folder}/`;
      const sheet = Promise.all(
        STYLES.map((style) => this.fetchText(`${folder}${style}.css`).catch(() => '')),
      ).then((texts) => rebaseFontCss(texts.filter(Boolean).join('\n'), folder));
      // A failed read is asked again next time rather than remembered.
      sheet.then(
        (text) => text || this.sheets.delete(id),
        () => this.sheets.delete(id),
      );
      this.sheets.set(id, sheet);
    }
    return this.sheets.get(id);
  }

  // Puts the typeface's faces into a document and waits until its regular face is in; gives
  // whether it loaded. Other styles load as the text asks for them. slot: the id of the style
  // element that holds them (a book frame has one typeface at a time, the page one per id).
  async apply(document, id, slot = 'tessik-fonts') {
    let style = document.getElementById(slot);
    if (!style) {
      style = document.createElement('style');
      style.id = slot;
      document.head.prepend(style);
    }
    const css = await this.css(id);
    if (style.textContent !== css) style.textContent = css;
    return loaded(document, familyOf(id));
  }
}

async function loaded(document, family) {
  if (!family || !document.fonts) return false;
  const faces = await Promise.race([
    document.fonts.load(`16px "${family}"`).catch(() => []),
    new Promise((resolve) => setTimeout(() => resolve([]), LOAD_WAIT_MS)),
  ]);
  return faces.length > 0;
}

// The typeface a family id draws with: an id that names none here (say, an imported font that
// is gone) draws as the default.
export function typefaceOf(id) {
  return TYPEFACES[id] || IMPORTED_TYPEFACES.has(id) ? id : FALLBACK_TYPEFACE;
}

// The CSS family name of a typeface id the page has, else undefined.
export function familyOf(id) {
  return TYPEFACES[id]?.family ?? IMPORTED_TYPEFACES.get(id)?.family;
}

// The CSS font-family list of a typeface id: its own face, then system faces of the same kind
// (an imported face, of unknown kind, falls back to the default's). Chinese, Japanese and Korean
// letters come from Noto CJK, whose faces have the forms vertical text is set with.
export function fontStack(id) {
  const shown = typefaceOf(id);
  const typeface = TYPEFACES[shown] ?? TYPEFACES[FALLBACK_TYPEFACE];
  const serif = "Georgia, 'DejaVu Serif', 'Liberation Serif', 'Noto Serif CJK JP', serif";
  const sans = "'DejaVu Sans', 'Liberation Sans', Arial, 'Noto Sans CJK JP', sans-serif";
  return `'${familyOf(shown)}', ${typeface.serif ? serif : sans}`;
}

// The CSS family an imported typeface is drawn under: made from its id alone, so that no name
// from a font file ever reaches a style sheet.
export function importedFamilyOf(id) {
  return `tessik-${String(id).replace(/[^a-z0-9]/g, '')}`;
}

// faces: [{url, style, weight}] → the @font-face rules.
export function importedFontCss(id, faces) {
  const family = importedFamilyOf(id);
  return faces
    .map(
      (face) =>
        `@font-face { font-family: '${family}'; src: url("${face.url}"); ` +
        `font-style: ${face.style}; font-weight: ${face.weight}; font-display: block; }`,
    )
    .join('\n');
}
