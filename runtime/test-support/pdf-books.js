// Real PDF files built in memory: pages of one line of text each in a page tree of nodes of
// ten, each page's content followed by `fill` bytes of comment so that the pages, their tree's
// nodes and the cross-reference table lie far apart, as in a large manual.

// The text on page `number` (from 1).
export const pageLine = (number) => `Page ${number} of the harbour log`;

export function pdfOfPages(pages, fill = 0) {
  const parts = [];
  const offsets = [];
  let size = 0;
  const put = (text) => {
    const bytes = Buffer.from(text, 'latin1');
    parts.push(bytes);
    size += bytes.length;
  };
  const object = (number, body) => {
    offsets[number] = size;
    put(`${number} 0 obj\n${body}\nendobj\n`);
  };
  put('%PDF-1.4\n');
  // 1: the catalog, 2: the font, then each page and its content, then the tree's nodes.
  const pageObject = (index) => 3 + 2 * index;
  for (let index = 0; index < pages; index += 1) {
    const content = `BT /F1 12 Tf 20 100 Td (${pageLine(index + 1)}) Tj ET`;
    object(pageObject(index) + 1, `<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    if (fill) put(`% ${'x'.repeat(fill)}\n`);
  }
  let next = pageObject(pages);
  const parents = new Map();
  const nodes = [];
  let level = Array.from({ length: pages }, (_, index) => ({ ref: pageObject(index), count: 1 }));
  do {
    const above = [];
    for (let at = 0; at < level.length; at += 10) {
      const kids = level.slice(at, at + 10);
      const node = { ref: next, kids, count: kids.reduce((sum, kid) => sum + kid.count, 0) };
      next += 1;
      for (const kid of kids) parents.set(kid.ref, node.ref);
      nodes.push(node);
      above.push(node);
    }
    level = above;
  } while (level.length > 1);
  for (let index = 0; index < pages; index += 1) {
    object(
      pageObject(index),
      `<< /Type /Page /Parent ${parents.get(pageObject(index))} 0 R /MediaBox [0 0 300 200] ` +
        `/Resources << /Font << /F1 2 0 R >> >> /Contents ${pageObject(index) + 1} 0 R >>`,
    );
  }
  for (const { ref, kids, count } of nodes) {
    const parent = parents.has(ref) ? ` /Parent ${parents.get(ref)} 0 R` : '';
    const list = kids.map((kid) => `${kid.ref} 0 R`).join(' ');
    object(ref, `<< /Type /Pages${parent} /Kids [${list}] /Count ${count} >>`);
  }
  object(1, `<< /Type /Catalog /Pages ${level[0].ref} 0 R >>`);
  object(2, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  const table = size;
  let xref = `xref\n0 ${next}\n0000000000 65535 f \n`;
  for (let number = 1; number < next; number += 1) {
    xref += `${String(offsets[number]).padStart(10, '0')} 00000 n \n`;
  }
  put(`${xref}trailer\n<< /Size ${next} /Root 1 0 R >>\nstartxref\n${table}\n%%EOF\n`);
  return new Uint8Array(Buffer.concat(parts));
}
