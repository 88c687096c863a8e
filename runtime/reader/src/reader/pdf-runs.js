// The runs of a PDF page's text as pdf.js lays it out in its text layer: an element per item
// with text, in order; the items with more than white space are runs, and a gap lies where an
// item is white space only or ends a line. Search and the text layer count offsets the same way.
export function pdfPageRuns(items) {
  const runs = [];
  const gaps = [];
  let text = '';
  let gap = false;
  let element = 0;
  for (const item of items) {
    if (typeof item.str !== 'string') continue;
    if (item.str.trim()) {
      if (gap && runs.length) gaps.push(text.length);
      gap = false;
      runs.push({ element, start: text.length });
      text += item.str;
    } else if (item.str) {
      gap = true;
    }
    if (item.hasEOL) gap = true;
    element += 1;
  }
  return { runs, text, gaps };
}
