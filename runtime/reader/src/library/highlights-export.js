// A book's highlights as one HTML page the reader saves where they like: no scripts, nothing
// loaded from anywhere, every text of the book or the user escaped.
import { RuntimeError } from '../errors.js';
import { CATEGORIES } from '../reader/highlights.js';
import { chapterTitle } from '../reader/search.js';

const MAX_NAME_CHARACTERS = 240;
const SUFFIX = ' highlights.html';
const COLOURS = {
  Yellows: '#cfaa2c',
  Greens: '#6f9b68',
  Blues: '#6d9fc9',
  Oranges: '#dd8a3d',
  Pinks: '#d77b92',
};

// "<title> highlights.html": no "/", "\" or control characters, no leading ".", at most 240
// characters, the title cut to fit.
export function exportName(title) {
  const clean = Array.from(
    String(title ?? '')
      .replace(/[/\\\u0000-\u001f\u007f-\u009f]/g, '')
      .replace(/^[.\s]+/, '')
      .trim(),
  );
  const room = MAX_NAME_CHARACTERS - SUFFIX.length;
  const cut = clean.slice(0, room).join('').trimEnd();
  return `${cut || 'Book'}${SUFFIX}`;
}

export function escapeHtml(text) {
  return String(text ?? '').replace(
    /[&<>"']/g,
    (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c],
  );
}

// model: the book's sections and contents (for chapter titles); annotations in reading order.
export function highlightsPage({ title, author, model, annotations }) {
  const items = annotations.map((a) => {
    const category = CATEGORIES.includes(a.category) ? a.category : 'Yellows';
    const section = a.anchor?.page ? a.anchor.page - 1 : (a.anchor?.section ?? 0);
    const chapter =
      model.format === 'pdf' ? `Page ${section + 1}` : chapterTitle(model, section);
    const parts = [
      `<p class="colour"><span class="swatch" style="background:${COLOURS[category]}"></span>` +
        `${escapeHtml(category.slice(0, -1))}</p>`,
      `<p class="chapter">${escapeHtml(chapter)}</p>`,
      `<blockquote>${escapeHtml(a.exactText)}</blockquote>`,
    ];
    if (a.note) parts.push(`<p class="note">${escapeHtml(a.note)}</p>`);
    const definition = definitionHtml(a.aiDefinition);
    if (definition) parts.push(definition);
    return `<article>\n${parts.join('\n')}\n</article>`;
  });
  return `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>${escapeHtml(title)} highlights</title>
<style>
body { font: 16px/1.5 serif; max-width: 40em; margin: 2em auto; padding: 0 1em; color: #222; }
article { border-top: 1px solid #ddd; padding: 1em 0; }
.swatch { display: inline-block; width: 0.8em; height: 0.8em; margin-right: 0.4em; }
.colour, .chapter { margin: 0; color: #555; font-size: 0.9em; }
blockquote { margin: 0.5em 0; white-space: pre-wrap; }
.note, .definition { white-space: pre-wrap; }
</style></head>
<body>
<h1>${escapeHtml(title)}</h1>
${author ? `<p>${escapeHtml(author)}</p>\n` : ''}${items.join('\n')}
</body></html>
`;
}

function definitionHtml(definition) {
  if (!definition || typeof definition !== 'object') return '';
  const lines = [];
  const add = (label, value) => {
    if (typeof value === 'string' && value.trim()) {
      lines.push(`<p class="definition"><b>${escapeHtml(label)}:</b> ${escapeHtml(value)}</p>`);
    }
  };
  add('Part of speech', definition.partOfSpeech);
  const language = definition.translationLanguageName || 'Target language';
  add(`${language} translation`, definition.translation);
  add('Definition', definition.definition);
  if (Array.isArray(definition.examples)) {
    definition.examples.forEach((example, i) => add(`Example ${i + 1}`, example));
  }
  add('Etymology', definition.etymology);
  return lines.join('\n');
}

export function checkedExportCategory(category) {
  if (category === '' || category === undefined) return '';
  if (!CATEGORIES.includes(category)) {
    throw new RuntimeError('invalid', `The colour must be "" or one of ${CATEGORIES.join(', ')}.`);
  }
  return category;
}
