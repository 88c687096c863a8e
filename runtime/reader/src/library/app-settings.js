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
    languages: LANGUAGES,
    importedFonts: [],
    pendingFontSelection: false,
  };
}

export class AppSettings {
  constructor(settings) {
    this.settings = settings;
  }

  async get() {
    const stored = await this.settings.get(KEY);
    return { ...defaults(), ...(isMap(stored) ? stored : {}), ...PLATFORM };
  }

  // changes: the keys to change, usually one. Unknown keys are kept as sent.
  async set(changes) {
    if (!isMap(changes)) {
      throw new RuntimeError('invalid', 'The settings to save are malformed.');
    }
    const stored = await this.settings.get(KEY);
    const next = isMap(stored) ? { ...stored } : {};
    for (const [key, value] of Object.entries(changes)) {
      if (key in PLATFORM || key === 'languages') continue;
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
    importedFonts: () => Array.isArray(value),
    pendingFontSelection: () => typeof value === 'boolean',
  }[key];
  if (valid && !valid()) {
    throw new RuntimeError('invalid', `The setting "${key}" cannot take that value.`);
  }
}

export function isMap(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
