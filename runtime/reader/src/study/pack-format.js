// The vocabulary pack file (described in runtime/README.md): read whole and checked field by
// field before anything is stored. A refusal names the first fault it met.
import { RuntimeError } from '../errors.js';
import { normalizedTerm } from './terms.js';

export const PACK_FORMAT = 'tessik-vocabulary-pack';
export const PACK_VERSION = 1;
export const MAX_PACK_BYTES = 10000000;
export const MAX_PACK_ENTRIES = 100000;
export const MAX_TERM_CHARACTERS = 200;
const MAX_BOOK_NAME_CHARACTERS = 500;
const MAX_REVISION_CHARACTERS = 64;
const MAX_ENTRY_ID_CHARACTERS = 128;
const MAX_EXAMPLES = 10;
// Characters of each text of a definition.
const DEFINITION_LIMITS = {
  partOfSpeech: 64,
  translation: 1000,
  translationLanguage: 35,
  translationLanguageName: 100,
  definition: 4000,
  etymology: 4000,
};
const MAX_EXAMPLE_CHARACTERS = 1000;
const PACK_KEYS = ['format', 'version', 'bookName', 'revision', 'entries'];
const ENTRY_KEYS = ['id', 'term', 'definition'];
const DEFINITION_TEXTS = Object.entries(DEFINITION_LIMITS);
const DEFINITION_KEYS = [...Object.keys(DEFINITION_LIMITS), 'examples'];
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/u;
// The same, line breaks and tabs allowed.
const CONTROL_IN_LINES = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/u;
const MARKUP = /[<>]/;
const LANGUAGE_CODE = /^[A-Za-z]{2,3}(-[A-Za-z0-9]{1,8})*$/;

// text: the file's contents; utf8Bytes: their length in UTF-8, when the caller has it. Gives
// {bookName, revision, entries: [{id, term, normalized, definition}]}; throws "invalid-pack"
// naming the first fault.
export function parsePack(text, utf8Bytes) {
  if (typeof text !== 'string') fault('the file is not text.');
  // A character is one to three UTF-8 bytes (a pair of surrogates four): most files need no count.
  const bytes =
    utf8Bytes ?? (text.length * 3 <= MAX_PACK_BYTES ? 0 : new TextEncoder().encode(text).length);
  if (bytes > MAX_PACK_BYTES) {
    fault(`the file is ${bytes} bytes, more than ${MAX_PACK_BYTES}.`);
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch (failure) {
    fault(`the file is not JSON (${failure.message}).`);
  }
  if (!isMap(value)) fault('the file is not a JSON object.');
  onlyKeys(value, PACK_KEYS, 'the pack');
  if (value.format !== PACK_FORMAT) fault(`"format" must be "${PACK_FORMAT}".`);
  if (value.version !== PACK_VERSION) {
    fault(
      Number.isSafeInteger(value.version) && value.version > PACK_VERSION
        ? 'it is of a newer version; a newer reader is needed.'
        : `"version" must be ${PACK_VERSION}.`,
    );
  }
  const bookName = checkedText(value.bookName, MAX_BOOK_NAME_CHARACTERS, null, '"bookName"');
  if (!bookName.trim()) fault('"bookName" is empty.');
  const revision = checkedRevision(value.revision);
  if (!Array.isArray(value.entries)) fault('"entries" must be a list.');
  if (value.entries.length === 0) fault('it has no entries.');
  if (value.entries.length > MAX_PACK_ENTRIES) {
    fault(`it has ${value.entries.length} entries, more than ${MAX_PACK_ENTRIES}.`);
  }
  const seen = new Map();
  const entries = value.entries.map((entry, index) => {
    const checked = checkedEntry(entry, index);
    if (seen.has(checked.id)) {
      fault(
        `entry ${index + 1} repeats the id "${checked.id}" of entry ${seen.get(checked.id) + 1}.`,
      );
    }
    seen.set(checked.id, index);
    return checked;
  });
  return { bookName, revision, entries };
}

// index: the entry's place in the list; messages count from 1, and are made only for a fault.
function checkedEntry(entry, index) {
  const where = () => `entry ${index + 1}`;
  if (!isMap(entry)) fault(`${where()} is not an object.`);
  onlyKeys(entry, ENTRY_KEYS, where);
  const id = checkedText(entry.id, MAX_ENTRY_ID_CHARACTERS, where, '"id"');
  if (!id) fault(`${where()}: "id" is empty.`);
  const term = checkedText(entry.term, MAX_TERM_CHARACTERS, where, '"term"');
  if (MARKUP.test(term)) fault(`${where()}: the term "${term}" holds markup ("<" or ">").`);
  const normalized = normalizedTerm(term);
  if (!normalized) fault(`${where()}: the term is empty.`);
  return { id, term, normalized, definition: checkedDefinition(entry.definition, where) };
}

function checkedDefinition(value, where) {
  if (!isMap(value)) fault(`${where()}: "definition" must be an object.`);
  onlyKeys(value, DEFINITION_KEYS, () => `${where()}: the definition`);
  const definition = {};
  for (const [key, limit] of DEFINITION_TEXTS) {
    if (value[key] === undefined) continue;
    definition[key] = checkedText(value[key], limit, where, `"${key}"`, { lines: true });
  }
  if (definition.translationLanguage && !LANGUAGE_CODE.test(definition.translationLanguage)) {
    fault(`${where()}: "translationLanguage" is not a language code.`);
  }
  if (!definition.definition && !definition.translation) {
    fault(`${where()}: the definition has neither "definition" nor "translation".`);
  }
  if (value.examples !== undefined) {
    if (!Array.isArray(value.examples) || value.examples.length > MAX_EXAMPLES) {
      fault(`${where()}: "examples" must be a list of at most ${MAX_EXAMPLES} texts.`);
    }
    definition.examples = value.examples.map((example, n) =>
      checkedText(example, MAX_EXAMPLE_CHARACTERS, where, `example ${n + 1}`, { lines: true }),
    );
  }
  return definition;
}

function checkedRevision(value) {
  if (Number.isSafeInteger(value) && value >= 0) return value;
  if (typeof value === 'string' && value.trim()) {
    return checkedText(value, MAX_REVISION_CHARACTERS, null, '"revision"');
  }
  fault('"revision" must be a whole number of at least 0 or a text.');
  return undefined;
}

// A text of at most `limit` characters (code points), without control characters (line breaks
// and tabs allowed with `lines`). where: the entry's name (a function), or null; field: the
// text's name in it.
function checkedText(value, limit, where, field, { lines = false } = {}) {
  const what = () => (where ? `${where()}: ${field}` : field);
  if (typeof value !== 'string') fault(`${what()} must be text.`);
  // UTF-16 units never fall short of code points: most texts need no count of their own.
  const length = value.length <= limit ? value.length : [...value].length;
  if (length > limit) fault(`${what()} is ${length} characters long, more than ${limit}.`);
  if ((lines ? CONTROL_IN_LINES : CONTROL).test(value)) {
    fault(`${what()} holds a control character.`);
  }
  return value;
}

// what: the map's name, or a function giving it.
function onlyKeys(map, keys, what) {
  for (const key in map) {
    if (!keys.includes(key)) {
      const name = typeof what === 'function' ? what() : what;
      fault(`${name} has the unknown key "${shown(key)}".`);
    }
  }
}

// A key of the file named in a message: its beginning is enough to find it.
function shown(text) {
  const characters = [...text];
  return characters.length > 80 ? `${characters.slice(0, 80).join('')}…` : text;
}

function fault(reason) {
  throw new RuntimeError('invalid-pack', `The vocabulary pack was not imported: ${reason}`);
}

function isMap(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
