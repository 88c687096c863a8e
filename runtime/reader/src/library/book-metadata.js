// Titles and authors that books carry about themselves: the information of an EPUB package, a
// PDF or an HTML head, a Markdown file's front matter or first heading, a text's first line. Whatever a file says is only text: it is
// stripped of control characters and direction controls, its white space folded, and cut to a
// length a library shows.

export const MAX_METADATA_LENGTH = 500;

// Front matter, a first heading and a first line are read from the start of a file only.
const FRONT_MATTER_CHARACTERS = 65536;
// The bytes that hold those characters, whatever the file's encoding: a UTF-16 code unit takes
// at most three bytes of UTF-8 (a four-byte character makes two units) and two of UTF-16; the
// rest leaves room for a byte-order mark and a character the bound cuts.
export const OPENING_BYTES = 3 * (FRONT_MATTER_CHARACTERS + 2);
// A text's first line names the book only when it is as short as a title; a longer one is the
// first paragraph.
const MAX_TITLE_LINE_LENGTH = 120;

const CONTROLS = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/g;
// Embeddings, overrides and isolates: kept, they would reorder whatever a screen shows beside
// the text (an author that starts with U+202E reads backwards, and so does what follows it).
const BIDI_CONTROLS = /[\u202a-\u202e\u2066-\u2069]/g;

// The text of a title or author as the library keeps it; "" for anything that is not a text.
export function metadataText(value) {
  if (typeof value !== 'string') return '';
  const text = value.replace(BIDI_CONTROLS, '').replace(CONTROLS, ' ').replace(/\s+/g, ' ').trim();
  // Enough code units to hold one character more than is kept, however the text is made.
  const characters = Array.from(text.slice(0, MAX_METADATA_LENGTH * 2 + 2));
  if (characters.length <= MAX_METADATA_LENGTH) return text;
  return `${characters.slice(0, MAX_METADATA_LENGTH - 1).join('').trimEnd()}\u2026`;
}

// An HTML document's <title> and its "author" meta element.
export function htmlMetadata(document) {
  const title = document.getElementsByTagName('title')[0];
  const author = [...document.getElementsByTagName('meta')].find(
    (meta) =>
      String(meta.getAttribute('name') ?? '').trim().toLowerCase() === 'author' &&
      metadataText(meta.getAttribute('content')),
  );
  return {
    title: metadataText(title?.textContent ?? ''),
    author: metadataText(author?.getAttribute('content') ?? ''),
  };
}

// "title" and "author" (or "authors") of the front matter that opens a Markdown file:
//   ---
//   title: "The Tide Tables"
//   author: [Ann Writer, Bo Reed]     (or a list of "- name" lines)
//   ---
// Without a title there, the file's first heading is its title.
export function markdownMetadata(text) {
  const lines = openingLines(text);
  const front = frontMatter(lines);
  return {
    title: front.title || firstHeading(lines.slice(front.end)),
    author: front.author,
  };
}

// The title of a plain-text book: its first line that holds any text, when that is short enough
// to be a title; "" otherwise.
export function textMetadata(text) {
  const line = openingLines(text).find((each) => each.trim()) ?? '';
  const title = metadataText(line);
  return { title: title.length <= MAX_TITLE_LINE_LENGTH ? title : '', author: '' };
}

function openingLines(text) {
  return String(text)
    .slice(0, FRONT_MATTER_CHARACTERS)
    .replace(/^\ufeff/, '')
    .split(/\r\n|\r|\n/);
}

// Title, author and the index of the first line after the front matter (0 without one).
function frontMatter(lines) {
  const none = { title: '', author: '', end: 0 };
  if (lines[0].trimEnd() !== '---') return none;
  const end = lines.findIndex((line, index) => index > 0 && /^(---|\.\.\.)\s*$/.test(line));
  if (end < 0) return none;
  const fields = new Map();
  // The field whose value is the list of "- item" lines that follow it.
  let list = null;
  for (const line of lines.slice(1, end)) {
    const item = /^\s*-\s+(.*)$/.exec(line);
    if (item && list) {
      list.push(unquoted(item[1]));
      continue;
    }
    list = null;
    const pair = /^([A-Za-z][\w-]*)\s*:\s*(.*)$/.exec(line);
    const key = pair?.[1].toLowerCase();
    if (!key || fields.has(key)) continue;
    fields.set(key, valuesOf(pair[2]));
    if (!pair[2].trim()) list = fields.get(key);
  }
  const joined = (name) => (fields.get(name) ?? []).map(metadataText).filter(Boolean).join(', ');
  return {
    title: metadataText(joined('title')),
    author: metadataText(joined('author') || joined('authors')),
    end: end + 1,
  };
}

// The text of the first heading ("# Title", or a line underlined with "=" or "-"), outside
// fenced code; "" when the opening of the file has none.
function firstHeading(lines) {
  let fence = null;
  for (let index = 0; index < lines.length; index += 1) {
    const line = lines[index];
    const marker = /^ {0,3}(`{3,}|~{3,})/.exec(line)?.[1];
    if (marker && (!fence || (marker[0] === fence[0] && marker.length >= fence.length))) {
      fence = fence ? null : marker;
      continue;
    }
    if (fence) continue;
    const atx = /^ {0,3}#{1,6}(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/.exec(line);
    if (atx) {
      const title = metadataText(atx[1] ?? '');
      if (title) return title;
      continue;
    }
    const underline = lines[index + 1];
    if (line.trim() && !/^ {4}/.test(line) && /^ {0,3}(=+|-+)[ \t]*$/.test(underline ?? '')) {
      return metadataText(line);
    }
  }
  return '';
}

function valuesOf(text) {
  const value = text.trim();
  const list = /^\[(.*)\]$/.exec(value);
  if (list) return list[1].split(',').map(unquoted);
  return value ? [unquoted(value)] : [];
}

function unquoted(text) {
  const value = text.trim();
  if (/^'.*'$/.test(value)) return value.slice(1, -1).replaceAll("''", "'");
  if (/^".*"$/.test(value)) return value.slice(1, -1).replace(/\\(["\\])/g, '$1');
  return value.replace(/\s+#.*$/, '');
}
