// EPUB books made in the tests, file by file.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

export function sampleEpub({
  title = 'A Sample Book',
  author = 'Ann Writer',
  chapters = 3,
  paragraphs = 20,
  spine = true,
  cover = true,
  script = false,
  language = 'en',
  progression = '',
} = {}) {
  const files = {
    mimetype: 'application/epub+zip',
    'META-INF/container.xml': `<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>`,
  };
  const items = [];
  const refs = [];
  const navItems = [];
  for (let n = 1; n <= chapters; n += 1) {
    // paragraphs: one count for every chapter, or a count for each.
    const body = Array.from(
      { length: Array.isArray(paragraphs) ? paragraphs[n - 1] : paragraphs },
      (_, p) =>
        `<p id="c${n}p${p}">Chapter ${n}, paragraph ${p}. ${'Lorem ipsum dolor sit amet. '.repeat(6)}</p>`,
    ).join('\n');
    files[`OEBPS/text/chapter${n}.xhtml`] = `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter ${n}</title>
<link rel="stylesheet" href="../styles/book.css"/>${script ? '<script>window.parent.__bookScriptRan = true;</script>' : ''}</head>
<body><h1 id="top${n}">Chapter ${n}</h1>
${n === 1 && cover ? '<img src="../images/cover.png" alt="cover"/>' : ''}
${body}</body></html>`;
    items.push(
      `<item id="ch${n}" href="text/chapter${n}.xhtml" media-type="application/xhtml+xml"/>`,
    );
    refs.push(`<itemref idref="ch${n}"/>`);
    navItems.push(`<li><a href="text/chapter${n}.xhtml#top${n}">Chapter ${n}</a></li>`);
  }
  files['OEBPS/styles/book.css'] = 'p { text-indent: 1em; } h1 { text-align: center; }';
  files['OEBPS/nav.xhtml'] = `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><body>
<nav epub:type="toc"><ol>${navItems.join('')}</ol></nav></body></html>`;
  if (cover) files['OEBPS/images/cover.png'] = PNG;
  files['OEBPS/content.opf'] = `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="id">sample-${title}</dc:identifier>
    <dc:title>${title}</dc:title><dc:creator>${author}</dc:creator><dc:language>${language}</dc:language>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="css" href="styles/book.css" media-type="text/css"/>
    ${cover ? '<item id="cover" href="images/cover.png" media-type="image/png" properties="cover-image"/>' : ''}
    ${items.join('\n    ')}
  </manifest>
  <spine${progression ? ` page-progression-direction="${progression}"` : ''}>${spine ? refs.join('') : ''}</spine>
</package>`;
  return files;
}
