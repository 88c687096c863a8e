import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';
import { MAX_METADATA_LENGTH, markdownMetadata } from '../reader/src/library/book-metadata.js';

const FILE_BASE = 'http://127.0.0.1:54017/native-file/T';

// pdf.js stands in here by a reader of test PDFs whose header is followed by what pdf.js would
// find in the file: {"pages", "title", "author"} (the real library reads real files in the web
// view tests).
const formats = {
  loadPdf: async (url) => {
    const path = url.slice(FILE_BASE.length).split('/').map(decodeURIComponent).join('/');
    const found = JSON.parse(readFileSync(path, 'utf8').slice('%PDF-1.7 '.length));
    return {
      numPages: found.pages,
      metadata: async () => ({ title: found.title, author: found.author }),
      outline: async () => [],
    };
  },
};
const pdf = (found) => `%PDF-1.7 ${JSON.stringify(found)}`;

async function importedRecord(harness, format, content, fileName) {
  if (format === 'epub') harness.native.pickEpub(content, fileName);
  else harness.native.pickFile(format, content, fileName);
  const { bookId } = await harness.call('import.pick');
  const page = await harness.call('app.library', { offset: 0, query: '', sort: 'most-recent' });
  return page.items.find((item) => item.id === bookId);
}

test('imported books are listed by their own title and author, else by file name', async () => {
  const harness = await runtimeHarness({ formats });
  const cases = [
    ['pdf', pdf({ pages: 3, title: 'Tide Tables', author: 'Ann Writer' }), 'tides.pdf',
      'Tide Tables', 'Ann Writer'],
    ['pdf', pdf({ pages: 3, title: '', author: '   ' }), 'blank_info.pdf', 'blank info', ''],
    ['pdf', pdf({ pages: 3 }), 'no-info.pdf', 'no-info', ''],
    ['html', '<html><head><title> The  Harbour\n</title><meta name="Author" content="Bo Reed">' +
      '</head><body><p>Boats.</p></body></html>', 'harbour.html', 'The Harbour', 'Bo Reed'],
    ['html', '<html><head><meta name="author" content=""><meta name="author" content="Cy Lund">' +
      '</head><body><p>No title.</p></body></html>', 'untitled.html', 'untitled', 'Cy Lund'],
    ['html', '<p>Only a paragraph.</p>', 'bare.html', 'bare', ''],
    ['markdown', '---\ntitle: "Rope & Knots"\nauthor:\n  - Di Moss\n  - Ed Vale\n---\n# Knots\n',
      'knots.md', 'Rope & Knots', 'Di Moss, Ed Vale'],
    ['markdown', "---\ntitle: 'It''s Late'\nauthors: [Fay Ott, \"Gil Park\"]\n...\nText.\n",
      'late.md', "It's Late", 'Fay Ott, Gil Park'],
    ['markdown', '# A heading is not front matter\n\ntitle: nor is this\n', 'notes.md',
      'A heading is not front matter', ''],
    ['markdown', '---\nauthor: Hal Moe\n---\n\nOpening words.\n\n## The Tide ##\n# Later\n',
      'tide.md', 'The Tide', 'Hal Moe'],
    ['markdown', '```\n# a comment in code\n```\nThe  Shore\n=========\n', 'shore.md',
      'The Shore', ''],
    ['markdown', '#\n#hashtag\n    # indented code\nNo heading at all.\n', 'plain.md', 'plain',
      ''],
    ['txt', '\ufeff\n\n  The Lighthouse Keeper  \n\nIt was night.\n', 'keeper.txt',
      'The Lighthouse Keeper', ''],
    ['txt', `${'A first paragraph that runs on and on. '.repeat(4)}\n`, 'log.txt', 'log', ''],
    ['txt', '\n \n', 'empty_lines.txt', 'empty lines', ''],
  ];
  for (const [format, content, fileName, title, author] of cases) {
    const record = await importedRecord(harness, format, content, fileName);
    assert.deepEqual([record.title, record.author], [title, author], fileName);
  }
});

test('metadata is kept as bounded text, whatever the file puts in it', async () => {
  const harness = await runtimeHarness({ formats });
  const long = 'Very long title '.repeat(6250);
  const cases = [
      [
          'pdf',
          pdf({pages : 1, title : '<b>Bold</b> <img src=x onerror=alert(1)>', author : 'A\0B'}),
          'markup.pdf', '<b>Bold</b> <img src=x onerror=alert(1)>', 'A B'
      ],
      [
          'pdf', pdf({pages : 1, title : 'Line\u0007one\r\nline\u2028two\u0085', author : 7}),
          'controls.pdf', 'Line one line two', ''
      ],
      [
          'html', '<title>&lt;script&gt;alert(1)&lt;/script&gt;</title>', 'escaped.html',
          '<script>alert(1)</script>', ''
      ],
      [
          'epub', sampleEpub({title : '&lt;i&gt;Italic&lt;/i&gt;\u0001', author : 'Ann\tWriter'}),
          'book.epub', '<i>Italic</i>', 'Ann Writer'
      ],
      // Direction controls go; the marks a title may need to read its own way stay.
      [
          'epub', sampleEpub({title : '\u2067Tide\u2069 \u202aTables\u202c', author : '\u202eAnn'}),
          'bidi.epub', 'Tide Tables', 'Ann'
      ],
      [
          'pdf', pdf({
              pages : 1,
              title : '\u202b\u05e9\u05dc\u05d5\u05dd\u202c\u200f',
              author : '\u2066\u202d'
          }),
          'bidi.pdf', '\u05e9\u05dc\u05d5\u05dd\u200f', ''
      ],
      [
          'markdown', '---\ntitle: "\u2068Knots\u2069"\nauthor: Di\u202e Moss\n---\n', 'bidi.md',
          'Knots', 'Di Moss'
      ],
      [ 'html', '<title>\u202eevil.exe</title>', 'gpj.\u202eevil.html', 'evil.exe', '' ],
      [ 'txt', '\n', 'name\u202egnp.txt', 'namegnp', '' ],
      [ 'txt', '\u202eplain\n', 'bidi.txt', 'plain', '' ],
  ];
  for (const [format, content, fileName, title, author] of cases) {
    const record = await importedRecord(harness, format, content, fileName);
    assert.deepEqual([record.title, record.author], [title, author], fileName);
  }
  // Front matter is looked for in the first 64 KiB only.
  const shorter = long.slice(0, 32000);
  for (const [format, content] of [
    ['pdf', pdf({ pages: 1, title: long, author: long })],
    ['markdown', `---\ntitle: ${shorter}\nauthor: ${shorter}\n---\n`],
    ['epub', sampleEpub({ title: long, author: long })],
  ]) {
    const record = await importedRecord(harness, format, content, `long.${format}`);
    for (const text of [record.title, record.author]) {
      assert.equal(Array.from(text).length, MAX_METADATA_LENGTH, format);
      assert.ok(text.startsWith('Very long title Very long title'), format);
      assert.ok(text.endsWith('\u2026'), format);
    }
  }
  // A title cut in the middle of a character that takes two code units keeps it whole or not at
  // all.
  const faces = '\u{1F600}'.repeat(MAX_METADATA_LENGTH + 10);
  const record = await importedRecord(harness, 'pdf', pdf({ pages: 1, title: faces }), 'f.pdf');
  assert.equal(record.title, `${'\u{1F600}'.repeat(MAX_METADATA_LENGTH - 1)}\u2026`);
});

// Only a text's opening is read for its title: a book of megabytes is known by the same title a
// small one would be, wherever the read's bound falls in the opening's characters.
test('a large text book is known by the title in its opening, read alone', async () => {
  const harness = await runtimeHarness({ formats });
  const read = [];
  const filesystem = harness.native.filesystem.bind(harness.native);
  harness.native.filesystem = (method, options) => {
    const answer = filesystem(method, options);
    if (method === 'readFile') read.push(Buffer.from(answer.data, 'base64').length);
    return answer;
  };
  const body = 'The tide came in over the flats before anyone woke.\n\n'.repeat(150000);
  // White space of three UTF-8 bytes and one UTF-16 code unit: the widest an opening can be.
  const wide = '\u3000';
  const utf16 = (text) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
  const cases = [
    ['on the first line', `The Long Voyage\n\n${body}`, 'The Long Voyage'],
    [
      'after blank lines and a byte-order mark',
      `\ufeff\n \r\n\n  The Long Voyage \n${body}`,
      'The Long Voyage',
    ],
    // The opening's last characters end at the last byte the bound must take.
    [
      'in an opening of the widest characters',
      `\ufeff${wide.repeat(65533)}${'\u20ac'.repeat(4)}\n${body}`,
      '\u20ac'.repeat(3),
    ],
    // The bound falls after the first byte of the ninth euro sign.
    [
      'with a character straddling the bound',
      `${wide.repeat(65528)}Tide ${'\u20ac'.repeat(20)}\n${body}`,
      `Tide ${'\u20ac'.repeat(3)}`,
    ],
    ['in UTF-16', utf16(`\n The Long Voyage\n${body.slice(0, 1000000)}`), 'The Long Voyage'],
    [
      'not as a first line that is a paragraph',
      `${'A long opening line. '.repeat(10)}\n${body}`,
      'voyage',
    ],
  ];
  for (const [name, content, title] of cases) {
    read.length = 0;
    const record = await importedRecord(harness, 'txt', content, 'voyage.txt');
    assert.equal(record.title, title, name);
    assert.ok(read.length > 0 && read.every((bytes) => bytes < 262144), `${name}: ${read}`);
  }
});

test('front matter is read from the start of a Markdown file only, and closed', () => {
  // Not front matter: the file's own heading names it.
  assert.deepEqual(markdownMetadata('---\ntitle: Open\n# never closed\n'), {
    title: 'never closed',
    author: '',
  });
  assert.deepEqual(markdownMetadata('\n---\nauthor: Late\n\n---\n'), { title: '', author: '' });
  assert.deepEqual(markdownMetadata('\ufeff---\r\ntitle: Tide # a comment\r\n---\r\n'), {
    title: 'Tide',
    author: '',
  });
  assert.deepEqual(markdownMetadata(`---\n${'x: y\n'.repeat(20000)}title: Far\n---\n`), {
    title: '',
    author: '',
  });
});

test('a PDF is listed with its page count and the cover of its first page', async () => {
  const harness = await runtimeHarness({ formats });
  const record = await importedRecord(harness, 'pdf', pdf({ pages: 2415 }), 'manual.pdf');
  assert.equal(record.pageCount, 2415);
  assert.match(record.coverUrl, /\/thumbnail\.jpg$/);
  // Books not yet laid out have no count to show; opening one counts its pages.
  const html = await importedRecord(harness, 'html', '<p>Short.</p>', 'short.html');
  assert.equal('pageCount' in html, false);
  await harness.call('open', { reference: { bookId: html.id } });
  await harness.call('close');
  const page = await harness.call('app.library', { offset: 0, query: '', sort: 'most-recent' });
  assert.equal(page.items.find((item) => item.id === html.id).pageCount, 1);
});

test('a PDF opens at its page before its outline is resolved; the contents follow', async () => {
  let resolveOutline;
  const outline = new Promise((resolve) => {
    resolveOutline = resolve;
  });
  // The outline is asked for once the first page is up and the reader pauses.
  let outlineAsked;
  const asked = new Promise((resolve) => {
    outlineAsked = resolve;
  });
  const harness = await runtimeHarness({
    formats: {
      loadPdf: async () => ({
        numPages: 2500,
        metadata: async () => ({}),
        outline: () => {
          outlineAsked();
          return outline;
        },
        destroy: () => {},
      }),
    },
  });
  harness.native.pickFile('pdf', '%PDF-1.7', 'manual.pdf');
  const { bookId } = await harness.call('import.pick');
  const opened = await harness.call('open', { reference: { bookId } });
  assert.equal(opened.book.pageCount, 2500);
  assert.deepEqual(opened.book.tableOfContents, []);
  assert.equal(harness.view.contents.at(-1).pageNumber, 1);
  await harness.call('navigation.chapter', { targetId: 'pdf-page-2000' });
  assert.equal((await harness.call('state.get')).page, 2000);

  await asked;
  resolveOutline([
    { title: 'Start', level: 0, pageIndex: 0 },
    { title: `Options\u0000${'x'.repeat(100000)}`, level: 1, pageIndex: 1999 },
    { title: 'Beyond the last page', level: 0, pageIndex: 2500 },
  ]);
  await outline;
  await new Promise((resolve) => setImmediate(resolve));
  const toc = harness.events.filter((event) => event.event === 'toc.changed').at(-1).value;
  assert.deepEqual(
    toc.map((entry) => [entry.title.slice(0, 9), entry.title.length, entry.page]),
    [
      ['Start', 5, 1],
      ['Options x', MAX_METADATA_LENGTH, 2000],
    ],
  );
  const state = await harness.call('state.get');
  assert.deepEqual(state.book.tableOfContents, toc);
  assert.equal(state.chapterId, toc[1].id);
});
