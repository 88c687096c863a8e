// Block ids name a place in a book for bookmarks and the saved position: a section and a
// character offset for laid-out text (stable across font and size changes), a page for PDF.

export function blockId(format, section, offset) {
  return format === 'pdf' ? `pdf-page-${section + 1}` : `s${section}-o${Math.max(0, offset | 0)}`;
}

export function parseBlockId(text, format) {
  if (typeof text !== 'string') return null;
  if (format === 'pdf') {
    const match = /^pdf-page-([1-9][0-9]{0,6})$/.exec(text);
    return match ? { section: Number(match[1]) - 1, offset: 0 } : null;
  }
  const match = /^s([0-9]{1,6})-o([0-9]{1,9})$/.exec(text);
  return match ? { section: Number(match[1]), offset: Number(match[2]) } : null;
}
