// A definition as the AI service answers it: either the done event's definition object or a
// completed text that holds one as JSON (fenced or not). Only the keys a definition card reads
// are kept, each checked and bounded, so an answer never stores more than it shows.
import { RuntimeError } from '../errors.js';

export const MAX_ANSWER_CHARACTERS = 200_000;
export const MAX_FIELD_CHARACTERS = 10_000;
export const MAX_EXAMPLES = 20;
export const MAX_EXAMPLE_CHARACTERS = 2_000;
export const MALFORMED = 'The AI answer could not be read as a definition.';
const TEXT_KEYS = ['partOfSpeech', 'translation', 'definition', 'etymology'];
const LANGUAGE_CODE = /^[a-z]{2,3}(?:-[A-Za-z0-9]{2,8}){0,3}$/;
const MAX_LANGUAGE_NAME_CHARACTERS = 100;
const MAX_CODE_CHARACTERS = 64;
const FENCED = /^```[a-zA-Z]*\n([\s\S]*)\n```$/;

// The stored definition of a completed answer; `language` {code, name} fills in the translation's
// language when the answer leaves it out. Throws RuntimeError 'malformed' for anything else, and
// the done event's own code when the service did not complete.
export function definitionFromAnswer(value, language) {
  const code = typeof value?.code === 'string' ? value.code : '';
  if (code !== 'completed') {
    const known = code && code.length <= MAX_CODE_CHARACTERS ? code : 'unavailable';
    throw new RuntimeError(known, 'The AI service did not complete the definition.');
  }
  const found = isMap(value.definition) ? value.definition : parsedText(value.text);
  return checkedAnswer(found, language);
}

function parsedText(text) {
  if (typeof text !== 'string' || text.length > MAX_ANSWER_CHARACTERS) throw malformed();
  const trimmed = text.trim();
  const body = FENCED.exec(trimmed)?.[1] ?? trimmed;
  try {
    return JSON.parse(body);
  } catch {
    throw malformed();
  }
}

function checkedAnswer(found, language) {
  if (!isMap(found)) throw malformed();
  const definition = {};
  for (const key of TEXT_KEYS) {
    const text = found[key];
    if (text === undefined || text === null) continue;
    if (typeof text !== 'string' || text.length > MAX_FIELD_CHARACTERS) throw malformed();
    if (text.trim()) definition[key] = text.trim();
  }
  // A definition with nothing to show is no answer.
  if (!definition.definition && !definition.translation) throw malformed();
  const examples = checkedExamples(found.examples);
  if (examples.length) definition.examples = examples;
  if (definition.translation) Object.assign(definition, translationLanguage(found, language));
  return definition;
}

function checkedExamples(examples) {
  if (examples === undefined || examples === null) return [];
  if (!Array.isArray(examples) || examples.length > MAX_EXAMPLES) throw malformed();
  return examples
    .map((example) => {
      if (typeof example !== 'string' || example.length > MAX_EXAMPLE_CHARACTERS) {
        throw malformed();
      }
      return example.trim();
    })
    .filter(Boolean);
}

// The answer's own language when it names one properly, else the one that was asked for.
function translationLanguage(found, language) {
  const code = found.translationLanguage;
  const name = found.translationLanguageName;
  if (code === undefined || code === null) {
    return { translationLanguage: language.code, translationLanguageName: language.name };
  }
  if (typeof code !== 'string' || !LANGUAGE_CODE.test(code)) throw malformed();
  const named =
    typeof name === 'string' && name.trim() && name.length <= MAX_LANGUAGE_NAME_CHARACTERS
      ? name.trim()
      : code === language.code
        ? language.name
        : null;
  return { translationLanguage: code, ...(named ? { translationLanguageName: named } : {}) };
}

function malformed() {
  return new RuntimeError('malformed', MALFORMED);
}

function isMap(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
