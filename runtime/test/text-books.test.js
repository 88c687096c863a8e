import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SECTION_CHARACTERS, textSections } from '../reader/src/reader/formats/text-sections.js';
import { runtimeHarness } from '../test-support/runtime.js';
import { keptPlacesWrites } from '../test-support/database-rows.js';

const paragraph = (n) =>
  `Paragraph ${n}: the tide came in over the flats and the boats were drawn up the shingle.\n` +
  `It went on, line after line of it, until the lamps were lit along the harbour wall.`;

// Every cut is at a line start after a blank line, or before a Markdown heading.
function assertCutsBetweenBlocks(text, parts, markdown) {
  assert.equal(parts[0].start, 0);
  assert.equal(parts.at(-1).end, text.length);
  for (let i = 1; i < parts.length; i += 1) {
    const at = parts[i].start;
    assert.equal(parts[i - 1].end, at);
    const before = text.slice(0, at);
    const heading = markdown && /^#{1,6} /.test(text.slice(at));
    assert.ok(heading || /\n[ \t]*\r?\n$/.test(before), `cut ${i} is inside a paragraph`);
  }
}

test('plain text and Markdown are divided between blocks into sections of bounded size', () => {
  const prose = Array.from({ length: 2000 }, (_, n) => paragraph(n)).join('\n\n');
  const longest = paragraph(1999).length;
  for (const [name, text] of [
    ['text', prose],
    [
      'text with CRLF and indented paragraphs',
      prose.replaceAll('\n', '\r\n').replaceAll('Para', '  Para'),
    ],
    ['markdown', prose],
  ]) {
    const markdown = name === 'markdown';
    const { parts } = textSections(text, markdown);
    assert.ok(parts.length > 8, name);
    assertCutsBetweenBlocks(text, parts, markdown);
    for (const { start, end } of parts) {
      assert.ok(end - start <= SECTION_CHARACTERS + longest, name);
    }
  }
  // One paragraph larger than the bound stays whole, as does a file without a blank line.
  const block = 'word '.repeat(30000);
  assert.deepEqual(textSections(block, false).parts, [{ start: 0, end: block.length }]);
  assert.deepEqual(textSections('', false).parts, [{ start: 0, end: 0 }]);
});

test('Markdown code, raw HTML and list items are never cut; headings start sections', () => {
  const filler = Array.from({ length: 500 }, (_, n) => paragraph(n)).join('\n\n');
  const code = Array.from({ length: 900 }, (_, n) => `let line${n} = ${n};\n`).join('\n');
  const fence = '```\n' + code + '```';
  const pre = '<pre>\n' + 'keep this\n\n'.repeat(4000) + '</pre>';
  const list = '- item\n\n' + '  continued item paragraph\n\n'.repeat(2000);
  const text = [
    ...[filler, fence, pre, list, '# Harbour', filler, 'The Quay\n========', filler],
    ...['## Lamps ##', 'text'],
  ].join('\n\n');
  const { parts, headings } = textSections(text, true);
  assertCutsBetweenBlocks(text, parts, true);
  for (const block of [fence, pre, list.slice(8)]) {
    const from = text.indexOf(block);
    const cut = parts.some((part) => part.start > from && part.start < from + block.length);
    assert.ok(!cut, block.slice(0, 9));
  }
  assert.deepEqual(
    headings.map(({ title, level }) => [title, level]),
    [['Harbour', 0], ['The Quay', 0], ['Lamps', 1]],
  );
  const lines = { Harbour: '# Harbour', 'The Quay': 'The Quay\n===', Lamps: '## Lamps' };
  for (const heading of headings) {
    assert.ok(text.slice(parts[heading.part].start).startsWith(lines[heading.title]));
  }
});

test("Markdown contents list headings; places kept in one whole text land as before", async () => {
  const text = Array.from({ length: 3000 }, (_, n) => paragraph(n)).join('\n\n');
  const harness = await runtimeHarness();
  const { call, storage } = harness;
  harness.native.pickFile('txt', text, 'harbour.txt');
  const { bookId } = await call('import.pick');
  const opened = await call('open', { reference: { bookId } });
  const { parts } = textSections(text, false);
  assert.equal(opened.book.tableOfContents.length, 1);

  // A place, a bookmark and a highlight kept when the whole text was one section.
  const target = text.indexOf('Paragraph 2500:');
  const section = parts.findIndex((part) => part.start <= target && target < part.end);
  const offset = target - parts[section].start;
  assert.ok(section > 3);
  await call('close');
  await storage.client.write(
    keptPlacesWrites(bookId, {
      position: { section: 0, offset: target },
      bookmarks: [`s0-o${target}`],
      highlight: {
        id: 'c0ffee00-0000-4000-8000-000000000001',
        section: 0,
        start: target,
        end: target + 14,
        text: 'Paragraph 2500',
      },
    }),
  );

  const reopened = await call('open', { reference: { bookId } });
  assert.equal(reopened.position.lastBlockId, `s${section}-o${offset}`);
  assert.deepEqual(reopened.bookmarks.map((mark) => mark.blockId), [`s${section}-o${offset}`]);
  const [listed] = (await call('annotations.list', { offset: 0, limit: 10 })).annotations;
  assert.deepEqual(
    [listed.anchor.section, listed.anchor.startOffset, listed.anchor.endOffset],
    [section, offset, offset + 14],
  );
  // Kept so: the next open finds them in place.
  await call('close');
  const again = await call('open', { reference: { bookId } });
  assert.equal(again.position.lastBlockId, `s${section}-o${offset}`);
  assert.deepEqual(again.bookmarks.map((mark) => mark.blockId), [`s${section}-o${offset}`]);
  const rows = await storage.client.query('SELECT section, start_offset FROM annotations');
  assert.deepEqual(rows.map((row) => [row.section, row.start_offset]), [[section, offset]]);

  harness.native.pickFile('markdown', `# One\n\n${text}\n\n## Two\n\nEnd.`, 'harbour.md');
  const markdown = await call('import.pick');
  const book = await call('open', { reference: { bookId: markdown.bookId } });
  assert.deepEqual(
    book.book.tableOfContents.map((entry) => [entry.title, entry.level]),
    [['One', 0], ['Two', 1]],
  );
  await call('navigation.chapter', { targetId: book.book.tableOfContents[1].id });
  assert.match(harness.view.contents.at(-1).text, /^## Two/);
});

// A stored text book is read over the page server's file route; where the route fails, or gives
// other than the recorded size, the file comes whole through the plugin instead.
test('a text book opens whole whichever way its file reaches the page', async () => {
  const text = Array.from({ length: 1500 }, (_, n) => paragraph(n)).join('\n\n');
  const { parts } = textSections(text, false);
  const cases = [
    { name: 'the route gives the file', readRange: null, plugin: 0 },
    {
      name: 'the route fails',
      readRange: async () => {
        throw new Error('connection refused');
      },
      plugin: 1,
    },
    {
      name: 'the route gives less than was recorded',
      readRange: async (url, offset, length) => new Uint8Array(length - 1),
      plugin: 1,
    },
  ];
  for (const { name, readRange, plugin } of cases) {
    const harness = await runtimeHarness(readRange ? { formats: { readRange } } : {});
    harness.native.pickFile('txt', text, 'harbour.txt');
    const { bookId } = await harness.call('import.pick');
    const before = harness.native.requests.filter((r) => r === 'Filesystem.readFile').length;
    const opened = await harness.call('open', { reference: { bookId } });
    const reads = harness.native.requests.filter((r) => r === 'Filesystem.readFile').length;
    assert.equal(reads - before, plugin, name);
    assert.equal(harness.view.contents.at(-1).text, text.slice(parts[0].start, parts[0].end), name);
    assert.ok(opened.book.pageCount > parts.length, name);
  }
});
