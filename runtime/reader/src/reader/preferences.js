// The reader preferences that change the layout, with their defaults and allowed values.
import { RuntimeError } from '../errors.js';
import { TYPEFACES } from '../view/bundled-fonts.js';

const CHOICES = {
  theme: ['white', 'sepia', 'grey', 'black'],
  margin: ['narrow', 'standard', 'wide'],
  lineSpacing: ['compact', 'comfortable', 'relaxed'],
  textAlignment: ['left', 'justified'],
};
const FLAGS = [
  'showReadingStatus',
  'hideMatchedVocabulary',
  'hideMatchedVocabularyPackTerms',
  'tapPageEdgesToNavigate',
  'turnPagesWithVolumeControls',
  'removePublisherStyles',
  'bookTypeface',
];
export const BUILT_IN_FONTS = Object.keys(TYPEFACES);

export const DEFAULT_PREFERENCES = {
  theme: 'white',
  fontSize: 18,
  margin: 'standard',
  lineSpacing: 'comfortable',
  textAlignment: 'left',
  fontFamily: 'vollkorn',
  showReadingStatus: true,
  hideMatchedVocabulary: false,
  hideMatchedVocabularyPackTerms: false,
  tapPageEdgesToNavigate: true,
  turnPagesWithVolumeControls: false,
  removePublisherStyles: false,
  // The book's text keeps the faces its own styles name until the reader picks a typeface.
  bookTypeface: true,
};

// Applies one change to the preferences; an unknown key or a value out of range is refused and
// nothing changes. importedIds: the ids of the imported fonts a family may also name.
export function changedPreferences(current, changes, importedIds = []) {
  if (!changes || typeof changes !== 'object' || Array.isArray(changes)) {
    throw new RuntimeError('invalid', 'The reader preferences are malformed.');
  }
  const entries = Object.entries(changes);
  if (entries.length !== 1) {
    throw new RuntimeError('invalid', 'Change one reader preference at a time.');
  }
  const [[key, value]] = entries;
  if (!(key in DEFAULT_PREFERENCES)) {
    throw new RuntimeError('invalid', `There is no reader preference "${key}".`);
  }
  if (!validPreference(key, value, importedIds)) {
    throw new RuntimeError('invalid', `The reader preference "${key}" cannot take that value.`);
  }
  // Picking a typeface sets the book's text in it, even in a book that names faces of its own.
  if (key === 'fontFamily') return { ...current, fontFamily: value, bookTypeface: false };
  return { ...current, [key]: value };
}

function validPreference(key, value, importedIds) {
  if (CHOICES[key]) return CHOICES[key].includes(value);
  if (FLAGS.includes(key)) return typeof value === 'boolean';
  if (key === 'fontSize') return Number.isInteger(value) && value >= 10 && value <= 40;
  if (key === 'fontFamily') return BUILT_IN_FONTS.includes(value) || importedIds.includes(value);
  return false;
}
