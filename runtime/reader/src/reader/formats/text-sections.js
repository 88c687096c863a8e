// Plain-text and Markdown books are divided into sections of bounded size, so that no page lays
// out, draws or searches the whole book at once. A section ends only between blocks: at a line
// after a blank one (never inside a paragraph, a fenced or indented code block or a raw HTML
// block), and in Markdown also before a heading. A block longer than the bound stays whole.
//
// Each section's text, drawn on its own, gives the same text nodes as that stretch of the whole
// book did, so a place counted over the whole book's text is the same place counted on over the
// following sections (see foldPlace in the session).

export const SECTION_CHARACTERS = 32 * 1024;
// A heading starts a section of its own once the section before it holds this much; one
// nearer the start of its section lands there, the contents going to that section's start.
const HEADING_SECTION_CHARACTERS = 1024;
const MAX_HEADING_CHARACTERS = 200;
// The link reference definitions given to every section, when they are no more than this.
const MAX_DEFINITION_CHARACTERS = 16 * 1024;
const DEFINITION = /^ {0,3}\[[^\]\n]+\]:[ \t]*\S.*$/gm;

const BLANK = /^\s*$/;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const ATX = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/;
const SETEXT = /^ {0,3}(=+|-+)[ \t]*$/;
const LIST_ITEM = /^ {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
// Raw HTML blocks that may hold blank lines, and what ends each.
const RAW_BLOCKS = [
  [/^ {0,3}<(pre|script|style|textarea)(?:[\s>]|$)/i, /<\/(pre|script|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
];

// → {parts: [{start, end}], headings: [{title, level, part}]} over text; headings only for
// Markdown.
export function textSections(text, markdown) {
  const parts = [];
  const headings = [];
  let start = 0;
  let fence = null;
  let rawEnd = null;
  let blankBefore = true;
  let line = 0;
  while (line < text.length) {
    const newline = text.indexOf('\n', line);
    const next = newline < 0 ? text.length : newline + 1;
    const content = text.slice(line, newline < 0 ? text.length : newline).replace(/\r$/, '');
    const inside = fence !== null || rawEnd !== null;
    if (inside) {
      if (fence !== null && closesFence(content, fence)) fence = null;
      else if (rawEnd !== null && rawEnd.test(content)) rawEnd = null;
    } else if (!BLANK.test(content)) {
      const heading = markdown ? headingAt(content, text, next, blankBefore) : null;
      const free = blankBefore && (!markdown || !/^[ \t]/.test(content));
      const size = line - start;
      if (
        size > 0 &&
        ((free && size >= SECTION_CHARACTERS) || (heading && size >= HEADING_SECTION_CHARACTERS))
      ) {
        parts.push({ start, end: line });
        start = line;
      }
      if (heading) headings.push({ ...heading, part: parts.length });
      if (markdown) {
        fence = FENCE.exec(content)?.[1] ?? null;
        const raw = RAW_BLOCKS.find(([opens]) => opens.test(content));
        rawEnd = raw && !raw[1].test(content.replace(raw[0], '')) ? raw[1] : null;
      }
    }
    blankBefore = !inside && BLANK.test(content);
    line = next;
  }
  if (start < text.length || !parts.length) parts.push({ start, end: text.length });
  return { parts, headings };
}

function closesFence(content, fence) {
  const trimmed = content.trim();
  return trimmed.length >= fence.length && trimmed === fence[0].repeat(trimmed.length);
}

// An ATX heading, or the first line of a Setext one (its text after a blank line, its
// underline on the next line).
function headingAt(content, text, next, blankBefore) {
  const atx = ATX.exec(content);
  if (atx) return heading(atx[2] ?? '', atx[1].length);
  if (!blankBefore || LIST_ITEM.test(content) || /^[ \t]/.test(content)) return null;
  const end = text.indexOf('\n', next);
  const underline = SETEXT.exec(text.slice(next, end < 0 ? text.length : end).replace(/\r$/, ''));
  return underline ? heading(content, underline[1][0] === '=' ? 1 : 2) : null;
}

function heading(source, depth) {
  const title = source
    .replace(/[*_`]+/g, '')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, MAX_HEADING_CHARACTERS);
  return title ? { title, level: depth - 1 } : null;
}

// The Markdown text's link reference definitions, each on a line of its own after a blank line;
// none when they are too many to repeat in every section (their links then show as written).
export function linkDefinitions(text) {
  let length = 0;
  const found = [];
  for (const match of text.matchAll(DEFINITION)) {
    length += match[0].length + 1;
    if (length > MAX_DEFINITION_CHARACTERS) return '';
    found.push(match[0]);
  }
  return found.length ? `\n\n${found.join('\n')}\n` : '';
}
