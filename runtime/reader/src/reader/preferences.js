// The reader preferences that change the layout, with their defaults and allowed values.
import { RuntimeError } from '../errors.js';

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
];
export const BUILT_IN_FONTS = [
  'vollkorn',
  'lora',
  'sans',
  'roboto',
  'helvetica',
  'literata',
  'merriweather',
  'goudy',
];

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
};

// Applies changes to preferences; an unknown key or a value out of range is refused whole.
export function changedPreferences(current, changes) {
  if (!changes || typeof changes !== 'object' || Array.isArray(changes)) {
    throw new RuntimeError('invalid', 'The reader preferences are malformed.');
  }
  const next = { ...current };
  for (const [key, value] of Object.entries(changes)) {
    if (!validPreference(key, value)) {
      throw new RuntimeError('invalid', `The reader preference "${key}" cannot take that value.`);
    }
    next[key] = value;
  }
  return next;
}

function validPreference(key, value) {
  if (CHOICES[key]) return CHOICES[key].includes(value);
  if (FLAGS.includes(key)) return typeof value === 'boolean';
  if (key === 'fontSize') return Number.isInteger(value) && value >= 10 && value <= 40;
  if (key === 'fontFamily') {
    return (
      typeof value === 'string' &&
      (BUILT_IN_FONTS.includes(value) || value.startsWith('imported:'))
    );
  }
  return false;
}
