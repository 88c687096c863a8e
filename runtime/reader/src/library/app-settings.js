// The application settings the host reads at start-up and the settings page changes.
import { RuntimeError } from '../errors.js';

const KEY = 'app.settings';
const CATEGORIES = ['yellows', 'greens', 'blues', 'oranges', 'pinks'];
const THEMES = ['system', 'light', 'dark'];

// Facts of this platform, not choices: the host depends on them and no request changes them.
const PLATFORM = { androidNative: false, nativeServices: true, personalBuild: false };

export const LANGUAGES = [
  ['ar', 'Arabic'],
  ['zh', 'Chinese'],
  ['nl', 'Dutch'],
  ['en', 'English'],
  ['fr', 'French'],
  ['de', 'German'],
  ['he', 'Hebrew'],
  ['it', 'Italian'],
  ['ja', 'Japanese'],
  ['ko', 'Korean'],
  ['fa', 'Persian'],
  ['pl', 'Polish'],
  ['pt', 'Portuguese'],
  ['ru', 'Russian'],
  ['es', 'Spanish'],
  ['sv', 'Swedish'],
  ['tr', 'Turkish'],
  ['uk', 'Ukrainian'],
  ['ur', 'Urdu'],
].map(([code, name]) => ({ code, name }));

function defaults() {
  return {
    theme: 'system',
    colors: Object.fromEntries(
      CATEGORIES.map((key) => [key, { vocabulary: false, match: false }]),
    ),
    translationLanguage: 'es',
  };
}

// Kept by the runtime's own font import, never set through the settings.
const OWNED = ['importedFonts', 'pendingFontSelection', 'languages'];

export class AppSettings {
  // fonts: the FontsRepository, which holds the imported typefaces and the selection under way.
  constructor(settings, fonts) {
    this.settings = settings;
    this.fonts = fonts;
  }

  async get() {
    const stored = await this.settings.get(KEY);
    return {
      ...defaults(),
      ...(isMap(stored) ? stored : {}),
      ...PLATFORM,
      languages: LANGUAGES,
      importedFonts: await this.fonts.importedFonts(),
      pendingFontSelection: (await this.fonts.pending()) !== null,
    };
  }

  // changes: the keys to change, usually one. Unknown keys are kept as sent.
  async set(changes) {
    if (!isMap(changes)) {
      throw new RuntimeError('invalid', 'The settings to save are malformed.');
    }
    const stored = await this.settings.get(KEY);
    const next = isMap(stored) ? { ...stored } : {};
    for (const [key, value] of Object.entries(changes)) {
      if (key in PLATFORM || OWNED.includes(key)) continue;
      checkSetting(key, value);
      next[key] = value;
    }
    await this.settings.set(KEY, next);
    return this.get();
  }
}

function checkSetting(key, value) {
  const valid = {
    theme: () => THEMES.includes(value),
    colors: () => isMap(value) && Object.values(value).every(isMap),
    translationLanguage: () => LANGUAGES.some((language) => language.code === value),
  }[key];
  if (valid && !valid()) {
    throw new RuntimeError('invalid', `The setting "${key}" cannot take that value.`);
  }
}

export function isMap(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
