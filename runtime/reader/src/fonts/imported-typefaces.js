// The imported typefaces the page draws with: a family's saved fonts read from the store once
// and handed to the page, which keeps them at blob: addresses for itself and its book frames.

const STYLES = ['normal', 'italic', 'oblique'];
export const IMPORTED_PREFIX = 'imported:';

export class ImportedTypefaces {
  // saved: the SavedFonts; fonts: the page's typefaces ({useImported}), none where no page
  // runs; importedFonts() → the imported typefaces as recorded.
  constructor({ saved, fonts, importedFonts }) {
    this.saved = saved;
    this.fonts = fonts;
    this.importedFonts = importedFonts;
    this.ready = new Map();
  }

  // Gives whether the page has the typeface's faces; false for any id that is not an imported
  // typeface, or whose saved fonts are gone.
  async prepare(id) {
    if (typeof id !== 'string' || !id.startsWith(IMPORTED_PREFIX) || !this.fonts?.useImported) {
      return false;
    }
    const font = (await this.importedFonts()).find((each) => each.id === id);
    if (!font) return false;
    // A family that gained faces is read again.
    const key = JSON.stringify((font.faces ?? []).map((face) => face?.hash));
    const known = this.ready.get(id);
    if (known?.key === key) return known.loaded;
    const loaded = this.load(font).catch(() => false);
    this.ready.set(id, { key, loaded });
    // A failure is tried again next time rather than remembered.
    loaded.then((ok) => ok || this.ready.delete(id));
    return loaded;
  }

  async load(font) {
    const faces = [];
    for (const face of font.faces ?? []) {
      const bytes = await this.saved.read(face?.hash);
      if (!bytes) continue;
      const weight = Number.isInteger(face.weight) && face.weight >= 1 && face.weight <= 1000;
      faces.push({
        bytes,
        style: STYLES.includes(face.style) ? face.style : 'normal',
        weight: weight ? face.weight : 400,
      });
    }
    if (!faces.length) return false;
    await this.fonts.useImported({ id: font.id, faces });
    return true;
  }
}
