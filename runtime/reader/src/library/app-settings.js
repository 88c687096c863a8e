// The application settings the host reads at start-up and the settings page changes.
import { RuntimeError } from '../errors.js';

const KEY = 'app.settings';
const CATEGORIES = ['yellows', 'greens', 'blues', 'oranges', 'pinks'];
const THEMES = ['system', 'light', 'dark'];

// Facts of this platform, not choices: the host depends on them and no request changes them.
const PLATFORM = { androidNative: false, nativeServices: true, personalBuild: true };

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

export class AppSettings {
  // fonts: the FontsRepository, which holds the imported typefaces and the selection under way.
  // colorWrites(colors): the writes that go with new vocabulary colours, in their transaction.
  constructor(settings, fonts, colorWrites = () => []) {
    this.settings = settings;
    this.fonts = fonts;
    this.colorWrites = colorWrites;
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

  // changes: the keys to change (the settings page sends one). Only the reader's choices can
  // be set here: every key and value is checked before anything is stored.
  async set(changes) {
    if (!isMap(changes) || Object.keys(changes).length === 0) {
      throw new RuntimeError('invalid', 'The settings to save are malformed.');
    }
    const checked = Object.entries(changes).map(([key, value]) => [
      key,
      checkedSetting(key, value),
    ]);
    const stored = await this.settings.get(KEY);
    const next = isMap(stored) ? { ...stored } : {};
    for (const [key, value] of checked) next[key] = value;
    const colorsChanged =
      Object.hasOwn(changes, 'colors') &&
      JSON.stringify(next.colors) !== JSON.stringify(isMap(stored) ? stored.colors : undefined);
    await this.settings.set(KEY, next, colorsChanged ? this.colorWrites(next.colors) : []);
    return this.get();
  }
}

// The value to store for a setting the reader chose, or a failure naming the setting.
function checkedSetting(key, value) {
  if (!Object.hasOwn(SETTABLE, key)) {
    throw new RuntimeError('invalid', `The setting "${key}" cannot be changed.`);
  }
  const result = SETTABLE[key](value);
  if (result === undefined) {
    throw new RuntimeError('invalid', `The setting "${key}" cannot take that value.`);
  }
  return result;
}

// Each check gives the value to store, or undefined when the value is refused.
const SETTABLE = {
  theme: (value) => (THEMES.includes(value) ? value : undefined),
  translationLanguage: (value) =>
    LANGUAGES.some((language) => language.code === value) ? value : undefined,
  colors: checkedColors,
};

// All five categories, each {vocabulary, match} and nothing else; a colour that gets no
// vocabulary cannot match it.
function checkedColors(value) {
  if (!isMap(value) || !sameKeys(value, CATEGORIES)) return undefined;
  const colors = {};
  for (const category of CATEGORIES) {
    const entry = value[category];
    if (!isMap(entry) || !sameKeys(entry, ['vocabulary', 'match'])) return undefined;
    if (typeof entry.vocabulary !== 'boolean' || typeof entry.match !== 'boolean') {
      return undefined;
    }
    colors[category] = { vocabulary: entry.vocabulary, match: entry.vocabulary && entry.match };
  }
  return colors;
}

function sameKeys(map, keys) {
  const own = Object.keys(map);
  return own.length === keys.length && keys.every((key) => Object.hasOwn(map, key));
}

export function isMap(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
