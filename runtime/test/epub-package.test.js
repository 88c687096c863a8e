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
import { sampleEpub } from '../test-support/books.js';
import { nativeFileUrl, pathOfFileUri } from '../reader/src/host/native-files.js';

const parseXml = (text) =>
  new DOMParser({ onError: () => {} }).parseFromString(text, 'application/xml');

test('archive paths resolve inside the archive only', () => {
  const cases = [
    ['OEBPS/text/a.xhtml', '../images/b.png', 'OEBPS/images/b.png'],
    ['OEBPS/text/a.xhtml', 'c.xhtml#note', 'OEBPS/text/c.xhtml'],
    ['OEBPS/text/a.xhtml', 'sp%20ace.png', 'OEBPS/text/sp ace.png'],
    ['OEBPS/a.xhtml', '../../escape.png', null],
    ['a.xhtml', 'http://example.com/x.png', null],
    ['a.xhtml', '/etc/passwd', null],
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
  assert.equal(book.spine.length, 1);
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
