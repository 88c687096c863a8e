// Definitions of passages: checked before they are kept, whoever sends them.
import { RuntimeError } from '../errors.js';

export const MAX_PASSAGE_CHARACTERS = 10000;
const MAX_DEFINITION_CHARACTERS = 200000;
const TEXT_KEYS = [
  'partOfSpeech',
  'translation',
  'translationLanguage',
  'translationLanguageName',
  'definition',
  'etymology',
];
const MAX_EXAMPLES = 100;

// A definition as sent: a map whose known keys hold texts (examples a list of texts); other keys
// are kept as they come. Throws a clear error for anything else.
export function checkedDefinition(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) {
    throw new RuntimeError('invalid', 'The definition must be a map.');
  }
  for (const key of TEXT_KEYS) {
    if (value[key] !== undefined && typeof value[key] !== 'string') {
      throw new RuntimeError('invalid', `The definition's ${key} must be text.`);
    }
  }
  const { examples } = value;
  if (
    examples !== undefined &&
    (!Array.isArray(examples) ||
      examples.length > MAX_EXAMPLES ||
      examples.some((example) => typeof example !== 'string'))
  ) {
    throw new RuntimeError('invalid', 'The definition\'s examples must be a list of texts.');
  }
  if (JSON.stringify(value).length > MAX_DEFINITION_CHARACTERS) {
    throw new RuntimeError('invalid', 'The definition is too long.');
  }
  return value;
}

export function checkedPassage(text) {
  if (typeof text !== 'string' || !text.trim()) {
    throw new RuntimeError('invalid', 'The passage of the definition is missing.');
  }
  if (text.length > MAX_PASSAGE_CHARACTERS) {
    throw new RuntimeError('invalid', 'The passage of the definition is too long.');
  }
  return text;
}
