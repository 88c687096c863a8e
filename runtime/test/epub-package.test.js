import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DOMParser } from '@xmldom/xmldom';
import {
  packagePathOf,
  parsePackage,
  parseNav,
  parseNcx,
} from '../reader/src/reader/formats/epub-package.js';
import { resolveArchivePath } from '../reader/src/reader/formats/archive-paths.js';
import { spineLookup } from '../reader/src/reader/book-source.js';
import { rewriteCssUrls } from '../reader/src/view/css-urls.js';
import { unprefixEpubCss, fullWidth } from '../reader/src/view/epub-css.js';
import { directedText } from '../reader/src/reader/text-direction.js';
import { sortKey } from '../reader/src/db/books-repository.js';
import { sampleEpub } from '../test-support/books.js';
import { nativeFileUrl, pathOfFileUri } from '../reader/src/host/native-files.js';

const parseXml = (text) =>
  new DOMParser({ onError: () => {} }).parseFromString(text, 'application/xml');

test('archive paths resolve inside the archive only', () => {
  const cases = [
    ['OEBPS/text/a.xhtml', '../images/b.png', 'OEBPS/images/b.png'],
    ['OEBPS/text/a.xhtml', 'c.xhtml#note', 'OEBPS/text/c.xhtml'],
    ['OEBPS/text/a.xhtml', 'sp%20ace.png', 'OEBPS/text/sp ace.png'],
    // The container's root ends every climb; "/" starts from it.
    ['OEBPS/a.xhtml', '../../escape.png', 'escape.png'],
    ['OEBPS/text/a.xhtml', '../../../../images/b.png', 'images/b.png'],
    ['OEBPS/text/a.xhtml', '/OEBPS/images/b.png', 'OEBPS/images/b.png'],
    ['OEBPS/text/a.xhtml', '/../../etc/passwd', 'etc/passwd'],
    ['a.xhtml', '..', null],
    ['a.xhtml', 'http://example.com/x.png', null],
    ['a.xhtml', '//example.com/x.png', null],
    ['a.xhtml', 'javascript:alert(1)', null],
    ['a.xhtml', '#only-fragment', null],
    ['a.xhtml', '%E0%A4%A', null],
  ];
  for (const [base, href, expected] of cases) {
    assert.equal(resolveArchivePath(base, href), expected, `${base} + ${href}`);
  }
});

test('the package gives metadata, spine, cover and contents documents', () => {
  const files = sampleEpub({ title: 'T &amp; U', author: 'A. Author' });
  const path = packagePathOf(parseXml, files['META-INF/container.xml']);
  assert.equal(path, 'OEBPS/content.opf');
  const book = parsePackage(parseXml, files[path], path);
  assert.equal(book.title, 'T & U');
  assert.equal(book.author, 'A. Author');
  assert.deepEqual(
    book.spine.map((item) => item.path),
    ['OEBPS/text/chapter1.xhtml', 'OEBPS/text/chapter2.xhtml', 'OEBPS/text/chapter3.xhtml'],
  );
  assert.equal(book.coverPath, 'OEBPS/images/cover.png');
  assert.equal(book.navPath, 'OEBPS/nav.xhtml');
  assert.equal(book.hasAudio, false);
  const nav = parseNav(parseXml, files['OEBPS/nav.xhtml'], 'OEBPS/nav.xhtml');
  assert.deepEqual(nav[1], {
    title: 'Chapter 2',
    path: 'OEBPS/text/chapter2.xhtml',
    fragment: 'top2',
    level: 0,
  });
});

test('EPUB 2 contents come from the NCX with their nesting', () => {
  const ncx = `<?xml version="1.0"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/"><navMap>
    <navPoint id="a"><navLabel><text>One</text></navLabel><content src="one.html"/>
      <navPoint id="b"><navLabel><text>One A</text></navLabel><content src="one.html#a"/></navPoint>
    </navPoint>
    <navPoint id="c"><navLabel><text>Two</text></navLabel><content src="two.html"/></navPoint>
  </navMap></ncx>`;
  assert.deepEqual(
    parseNcx(parseXml, ncx, 'OPS/toc.ncx').map((e) => [e.title, e.path, e.fragment, e.level]),
    [
      ['One', 'OPS/one.html', '', 0],
      ['One A', 'OPS/one.html', 'a', 1],
      ['Two', 'OPS/two.html', '', 0],
    ],
  );
});

test('an EPUB 2 cover named in the metadata, and a package with audio', () => {
  const opf = `<package xmlns="http://www.idpf.org/2007/opf"><metadata>
    <meta name="cover" content="img"/></metadata><manifest>
    <item id="img" href="c.jpg" media-type="image/jpeg"/>
    <item id="t" href="t.html" media-type="application/xhtml+xml" media-overlay="s"/>
    <item id="s" href="t.smil" media-type="application/smil+xml"/></manifest>
    <spine><itemref idref="t"/><itemref idref="img" linear="no"/></spine></package>`;
  const book = parsePackage(parseXml, opf, 'content.opf');
  assert.equal(book.coverPath, 'c.jpg');
  assert.equal(book.hasAudio, true);
  assert.deepEqual(
    book.spine.map((item) => [item.path, item.kind, item.linear]),
    [
      ['t.html', 'document', true],
      ['c.jpg', 'picture', false],
    ],
  );
  assert.equal(book.title, '');
});

test('contents entries find their spine document even when their folder is wrong', () => {
  const lookup = spineLookup([
    'guide/index.xhtml',
    'guide/intro.xhtml',
    'de/guide/x.xhtml',
    'guide/x.xhtml',
  ]);
  assert.equal(lookup('guide/intro.xhtml'), 1);
  assert.equal(lookup('intro.xhtml'), 1);
  assert.equal(lookup('x.xhtml'), undefined);
  assert.equal(lookup('nowhere.xhtml'), undefined);
  // Of two that end alike, the one in the reading order; of two there, neither.
  const paths = ['guide/x.xhtml', 'de/guide/x.xhtml', 'guide/y.xhtml', 'de/guide/y.xhtml'];
  const translated = spineLookup(paths, [true, false, true, true]);
  assert.equal(translated('x.xhtml'), 0);
  assert.equal(translated('y.xhtml'), undefined);
});

test("style sheet addresses point at the book's staged files, nothing else", () => {
  const asset = (path) => `http://h/native-file/T/data/book/assets/${path}`;
  const css = `@import url("other.css");
    body { background: url(../images/bg.png); }
    @font-face { src: url('../fonts/f.woff2') format('woff2'), url(https://evil.example/f.woff); }
    .x { background-image: url(data:image/png;base64,AAAA); }`;
  const rewritten = rewriteCssUrls(css, 'OEBPS/styles/book.css', asset);
  assert.ok(!rewritten.includes('@import'));
  assert.ok(
    rewritten.includes('url("http://h/native-file/T/data/book/assets/OEBPS/images/bg.png")'),
  );
  assert.ok(
    rewritten.includes('url("http://h/native-file/T/data/book/assets/OEBPS/fonts/f.woff2")'),
  );
  assert.ok(!rewritten.includes('evil.example'));
  assert.ok(rewritten.includes('url("data:image/png;base64,AAAA")'));
});

test('escaped names and image sets in a style sheet reach nothing outside the book', () => {
    const asset = (path) => `asset/${path}`;
    const cases = [
        [ '.a { background: u\\72l(https://evil.example/a.png) }', '.a { background: none }' ],
        [
            '.a { background: \\75 \\72 \\6c (https://evil.example/a.png) }',
            '.a { background: none }'
        ],
        [ '@\\69mport "https://evil.example/b.css"; .b {}', ' .b {}' ],
        [ '@\\000069 mport url(https://evil.example/b.css); .b {}', ' .b {}' ],
        [
            '.c { background: U\\52L(../i/c.png) }', '.c { background: url("asset/OEBPS/i/c.png") }'
        ],
        [
            '.d { background: image-set("https://evil.example/d.png" 1x) }',
            '.d { background: blocked-image-set("https://evil.example/d.png" 1x) }'
        ],
        [
            '.e { background: -webkit-image-set(url(x.png) 1x) }',
            '.e { background: blocked-image-set(url("asset/OEBPS/s/x.png") 1x) }'
        ],
        // Escapes that stand for syntax stay, and an escaped backslash is no escape of what
        // follows.
        [
            '.f::after { content: "\\"\\72" } .g::after { content: "\\\\72" }',
            '.f::after { content: "\\"r" } .g::after { content: "\\\\72" }'
        ],
    ];
    for (const [css, expected] of cases) {
        assert.equal(rewriteCssUrls(css, 'OEBPS/s/book.css', asset), expected, css);
    }
});

test('native file addresses encode each segment and refuse climbing paths', () => {
  assert.equal(
    nativeFileUrl('http://h/native-file/T', '/data/my book/a#b.png'),
    'http://h/native-file/T/data/my%20book/a%23b.png',
  );
  for (const path of ['relative/x', '/data/../etc', '/data//x', '/data/./x']) {
    assert.throws(() => nativeFileUrl('http://h/native-file/T', path), /plain absolute path/);
  }
  assert.equal(
    pathOfFileUri('file:///home/u/tessik-reader-books/abc/'),
    '/home/u/tessik-reader-books/abc',
  );
  assert.equal(pathOfFileUri('file:///home/u/with%20space'), '/home/u/with space');
  assert.throws(() => pathOfFileUri('http://x/y'), /Not a file URL/);
});

const itemOf = (id, href, type, extra) =>
  `<item id="${id}" href="${href}" media-type="${type}" ${extra}/>`;

// A package of the given manifest items ([id, href, media type, extra attributes]) and spine
// (idrefs, "id:no" for a non-linear one).
function oddPackage(items, spine, { metadata = '', packageAttributes = '' } = {}) {
  return `<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" ${packageAttributes}>
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">${metadata}</metadata><manifest>
${items.map(([id, href, type, extra = '']) => itemOf(id, href, type, extra)).join('\n')}
</manifest><spine>${spine
    .map((ref) => ref.split(':'))
    .map(([id, linear]) => `<itemref idref="${id}"${linear ? ` linear="${linear}"` : ''}/>`)
    .join('')}</spine></package>`;
}

test('each spine item is drawn as what it is, or as the first fallback that can be drawn', () => {
  const x = (id, extra) => [id, `${id}.xhtml`, 'application/xhtml+xml', extra];
  const cases = [
    {
      name: 'SVG, picture and text pages side by side',
      items: [x('a'), ['s', 's.svg', 'image/svg+xml'], ['p', 'p.png', 'image/png']],
      spine: ['a', 's', 'p'],
      shown: [['a.xhtml', 'document'], ['s.svg', 'svg'], ['p.png', 'picture']],
    },
    {
      name: 'a JSON item falls back to a text document',
      items: [['j', 'j.json', 'application/json', 'fallback="a"'], x('a')],
      spine: ['j'],
      shown: [['a.xhtml', 'document']],
    },
    {
      name: 'an XML item falls back through a picture the page cannot decode to one it can',
      items: [
        ['m', 'm.xml', 'application/xml', 'fallback="t"'],
        ['t', 't.tiff', 'image/tiff', 'fallback="g"'],
        ['g', 'g.jpg', 'image/jpeg'],
        x('a'),
      ],
      spine: ['a', 'm'],
      shown: [['a.xhtml', 'document'], ['g.jpg', 'picture']],
    },
    {
      name: 'a fallback loop and a chain to nowhere are skipped, not shown',
      items: [
        x('a'),
        ['l1', 'l1.xml', 'application/foo+xml', 'fallback="l2"'],
        ['l2', 'l2.xml', 'application/bar+xml', 'fallback="l1"'],
        ['n', 'n.json', 'application/json', 'fallback="missing"'],
        ['c', 'c.css', 'text/css'],
      ],
      spine: ['l1', 'a', 'n', 'c'],
      shown: [['a.xhtml', 'document']],
      skipped: ['l1.xml', 'n.json', 'c.css'],
    },
    {
      name: 'an item that falls back to itself ends at once',
      items: [['self', 'self.xml', 'text/xml', 'fallback="self"'], x('a')],
      spine: ['self', 'a'],
      shown: [['a.xhtml', 'document']],
      skipped: ['self.xml'],
    },
    {
      name: 'a chain of thousands of fallbacks is followed to its end, once',
      items: [
        ...Array.from({ length: 5000 }, (_, n) => [
          `f${n}`,
          `f${n}.xml`,
          'application/xml',
          `fallback="f${n + 1}"`,
        ]),
        ['f5000', 'end.xhtml', 'application/xhtml+xml'],
        x('a'),
      ],
      spine: ['f0', 'a', 'f2500'],
      shown: [
        ['end.xhtml', 'document'],
        ['a.xhtml', 'document'],
        ['end.xhtml', 'document'],
      ],
    },
    {
      name: 'items without an address or an id, and spine references to nothing, are passed over',
      items: [x('a'), ['', 'noid.xhtml', 'application/xhtml+xml'], ['e', '', 'image/png']],
      spine: ['', 'missing', 'e', 'a'],
      shown: [['a.xhtml', 'document']],
    },
    {
      name: 'HTML served as text/html is a document too',
      items: [['h', 'h.html', 'text/html']],
      spine: ['h'],
      shown: [['h.html', 'document']],
    },
  ];
  for (const { name, items, spine, shown, skipped = [] } of cases) {
    const book = parsePackage(parseXml, oddPackage(items, spine), 'content.opf');
    assert.deepEqual(
      book.spine.map((item) => [item.path, item.kind]),
      shown,
      name,
    );
    assert.deepEqual(book.skipped, skipped, name);
  }
});

test('non-linear and repeated spine items keep their place; nothing to read fails', () => {
  const items = [
    ['a', 'a.xhtml', 'application/xhtml+xml'],
    ['n', 'notes.xhtml', 'application/xhtml+xml'],
    ['j', 'j.json', 'application/json'],
  ];
  const book = parsePackage(parseXml, oddPackage(items, ['a', 'n:no', 'a']), 'content.opf');
  assert.deepEqual(
    book.spine.map((item) => [item.path, item.linear]),
    [
      ['a.xhtml', true],
      ['notes.xhtml', false],
      ['a.xhtml', true],
    ],
  );
  // A link to the repeated item goes to its first place in the spine.
  assert.equal(spineLookup(book.spine.map((item) => item.itemPath))('a.xhtml'), 0);
  for (const spine of [[], ['n:no'], ['j'], ['missing']]) {
    assert.throws(
      () => parsePackage(parseXml, oddPackage(items, spine), 'content.opf'),
      /no reading order/,
      spine.join(),
    );
  }
});

test('one document listed several times in a row, by fragment, is read once', () => {
  const doc = (id, href) => [id, href, 'application/xhtml+xml'];
  const items = [
    doc('o1', 'about.xhtml'),
    doc('o8', 'about.xhtml#o8'),
    doc('o12', 'about.xhtml#o12'),
    doc('b', 'basics.xhtml'),
    doc('b2', 'basics.xhtml#part'),
    doc('n', 'notes.xhtml'),
  ];
  const book = parsePackage(
    parseXml,
    oddPackage(items, ['o1', 'o8', 'o12', 'b', 'n:no', 'b2', 'b']),
    'content.opf',
  );
  // Apart again, or across a document outside the reading order, it is read where it stands.
  assert.deepEqual(
    book.spine.map((item) => [item.path, item.linear]),
    [
      ['about.xhtml', true],
      ['basics.xhtml', true],
      ['notes.xhtml', false],
      ['basics.xhtml', true],
    ],
  );
  // Each listing names the entry it is read with, so that places kept by listing can move.
  assert.deepEqual(
    book.listing.map((item) => book.spine.indexOf(item)),
    [0, 0, 0, 1, 2, 3, 3],
  );
  const nav = parseNav(
    parseXml,
    `<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<body><nav epub:type="toc"><ol><li><a href="about.xhtml#o12">Later</a></li></ol></nav></body>
</html>`,
    'nav.xhtml',
  );
  // A contents link into the document finds its one section and keeps its place in it.
  assert.deepEqual(nav[0], { title: 'Later', path: 'about.xhtml', fragment: 'o12', level: 0 });
  assert.equal(spineLookup(book.spine.map((item) => item.itemPath))(nav[0].path), 0);
});

test('titles and creators carry their own base direction, else the package default', () => {
  const metadata = `<dc:title dir="rtl">\u05e1\u05e4\u05e8</dc:title>
    <dc:creator>Ann Writer</dc:creator><dc:creator dir="rtl">\u05d0</dc:creator>`;
  const cases = [
    ['', 'rtl', ''],
    ['dir="ltr"', 'rtl', 'ltr'],
    ['dir="rtl"', 'rtl', 'rtl'],
    ['dir="sideways"', 'rtl', ''],
  ];
  const items = [['a', 'a.xhtml', 'application/xhtml+xml']];
  for (const [packageAttributes, title, author] of cases) {
    const book = parsePackage(
      parseXml,
      oddPackage(items, ['a'], { metadata, packageAttributes }),
      'content.opf',
    );
    assert.equal(book.titleDirection, title, packageAttributes);
    assert.equal(book.authorDirection, author, packageAttributes);
  }
  // A title's own "auto" leaves it to its text, over the package's direction.
  const auto = parsePackage(
    parseXml,
    oddPackage(items, ['a'], {
      metadata: '<dc:title dir="auto">Book</dc:title><dc:creator dir="AUTO">Ann</dc:creator>',
      packageAttributes: 'dir="rtl"',
    }),
    'content.opf',
  );
  assert.equal(auto.titleDirection, '');
  assert.equal(auto.authorDirection, '');
  // A plain-text view lays a line out by its first letter: a mark opens the line only where
  // that letter would run the other way than the package says.
  const marked = [
    ['Ann Writer', 'rtl', '\u200fAnn Writer'],
    ['\u05e1\u05e4\u05e8', 'rtl', '\u05e1\u05e4\u05e8'],
    ['\u05e1\u05e4\u05e8 2', 'ltr', '\u200e\u05e1\u05e4\u05e8 2'],
    ['1984', 'rtl', '\u200f1984'],
    ['Ann Writer', '', 'Ann Writer'],
    ['', 'rtl', ''],
  ];
  for (const [text, direction, expected] of marked) {
    assert.equal(directedText(text, direction), expected, `${text} ${direction}`);
  }
  assert.equal(sortKey('\u200fAbc'), sortKey('Abc'));
});

test('contents entries labelled by a picture take its alternative text or title', () => {
  const nav = `<html xmlns="http://www.w3.org/1999/xhtml"
  xmlns:epub="http://www.idpf.org/2007/ops"><body><nav epub:type="toc"><ol>
<li><a href="a.xhtml"><img src="one.png" alt="Chapter  One"/></a></li>
<li><a href="b.xhtml"><img src="two.png" alt="" title="Chapter Two"/></a></li>
<li><a href="c.xhtml">Chapter <img src="x.png" alt="ignored"/>Three</a></li>
<li><a href="d.xhtml"><svg xmlns="http://www.w3.org/2000/svg"><title>Four</title></svg></a></li>
</ol></nav></body></html>`;
  assert.deepEqual(
    parseNav(parseXml, nav, 'nav.xhtml').map((entry) => entry.title),
    ['Chapter One', 'Chapter Two', 'Chapter Three', 'Four'],
  );
});

test('a same-document paint server in a style survives; other addresses do not', () => {
  const css = '.a { fill: url(#grad); } .b { filter: url("#blur"); }';
  const rewritten = rewriteCssUrls(css, 'a.svg', (path) => `asset/${path}`);
  assert.ok(rewritten.includes('fill: url("#grad")'));
  assert.ok(rewritten.includes('filter: url("#blur")'));
  assert.equal(
    rewriteCssUrls('.d { fill: url(paint.svg#grad) }', 'OEBPS/a.svg', (path) => `asset/${path}`),
    '.d { fill: url("asset/OEBPS/paint.svg#grad") }',
  );
});

test('the -epub- properties become the forms this engine reads', () => {
  const cases = [
    ['p{-epub-hyphens:auto}', 'p{hyphens: auto; -webkit-hyphens: auto}'],
    ['p { -epub-line-break: strict; }', 'p { line-break: strict; }'],
    ['p{-epub-word-break:break-all;color:red}', 'p{word-break: break-all;color:red}'],
    ['p{-epub-text-align-last: justify !important}', 'p{text-align-last: justify !important}'],
    ['html{-epub-writing-mode:vertical-rl}', 'html{writing-mode: vertical-rl}'],
    ['p{-epub-text-orientation:vertical-right}', 'p{text-orientation: mixed}'],
    ['p{-epub-text-orientation:upright}', 'p{text-orientation: upright}'],
    ['span{-epub-text-combine:horizontal}', 'span{text-combine-upright: all}'],
    ['span{-epub-text-combine-horizontal:all}', 'span{text-combine-upright: all}'],
    ['u{-epub-text-underline-position:under}', 'u{text-underline-position: under}'],
    [
      'em{-epub-text-emphasis-style:filled sesame}',
      'em{-webkit-text-emphasis-style: filled sesame; text-emphasis-style: filled sesame}',
    ],
    [
      'em{-epub-text-emphasis-position:over right}',
      'em{-webkit-text-emphasis-position: over right; text-emphasis-position: over right}',
    ],
    [
      'em{-epub-text-emphasis-color:red}',
      'em{-webkit-text-emphasis-color: red; text-emphasis-color: red}',
    ],
    ['b{-epub-text-transform:-epub-fullwidth}', 'b{--tessik-full-width: 1}'],
    ['b{-epub-text-transform: fullwidth}', 'b{--tessik-full-width: 1}'],
    ['b{-epub-text-transform:full-width !important}', 'b{--tessik-full-width: 1 !important}'],
    ['b{color:red;text-transform: full-width}', 'b{color:red;--tessik-full-width: 1}'],
    ['b{-epub-text-transform:uppercase}', 'b{--tessik-full-width: 0; text-transform: uppercase}'],
    // Not a property of the prefix, or not a declaration: left as written.
    ['p{-epub-unknown:1}', 'p{-epub-unknown:1}'],
    ['p{content:"a-epub-hyphens:x"}', 'p{content:"a-epub-hyphens:x"}'],
    ['.x-epub-hyphens{color:red}', '.x-epub-hyphens{color:red}'],
  ];
  for (const [css, expected] of cases) assert.equal(unprefixEpubCss(css), expected, css);
  assert.equal(fullWidth('A1 b!~'), '\uff21\uff11\u3000\uff42\uff01\uff5e');
  assert.equal(fullWidth('\u65e5\u672c'), '\u65e5\u672c');
});

test("pages take their spine item's orientation, else the package's; old spread values", () => {
  const packageOf = (metadata, properties) => `<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">${metadata}</metadata><manifest>
${properties.map((_, i) => itemOf(`p${i}`, `p${i}.xhtml`, 'application/xhtml+xml')).join('\n')}
</manifest><spine>${properties
    .map((own, i) => `<itemref idref="p${i}" properties="${own}"/>`)
    .join('')}</spine></package>`;
  const rendition = (name, value) => `<meta property="rendition:${name}">${value}</meta>`;
  const cases = [
    ['', ['', 'rendition:orientation-portrait'], ['auto', 'portrait'], 'auto'],
    [
      rendition('orientation', 'landscape') + rendition('spread', 'portrait'),
      ['', 'rendition:orientation-auto page-spread-left'],
      ['landscape', 'auto'],
      'both',
    ],
    [
      rendition('orientation', 'sideways') + rendition('spread', 'landscape'),
      ['rendition:orientation-landscape', ''],
      ['landscape', 'auto'],
      'landscape',
    ],
    [rendition('orientation', 'portrait') + rendition('spread', 'odd'), [''], ['portrait'], 'auto'],
  ];
  for (const [metadata, properties, orientations, spread] of cases) {
    const book = parsePackage(parseXml, packageOf(metadata, properties), 'content.opf');
    assert.deepEqual(
      book.spine.map((item) => item.orientation),
      orientations,
      metadata,
    );
    assert.equal(book.spread, spread, metadata);
  }
});
