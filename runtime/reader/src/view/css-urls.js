// Style sheets of a book refer to fonts and images by archive paths; in the frame they have to
// name the files the import staged. Addresses that are not archive paths are dropped, so a
// book's style never reaches anything but its own files.
import { resolveArchivePath, fragmentOf } from '../reader/formats/archive-paths.js';

const URL_TOKEN = /url\(\s*(['"]?)([^'")]*)\1\s*\)/gi;
const IMPORT = /@import[^;]*;?/gi;
// Its candidates are addresses written as plain strings, which no url() names.
const IMAGE_SET = /(?:-webkit-)?image-set\(/gi;

// An escaped letter, digit, "-" or "_" is that character wherever it stands, in a name or a
// string alike; written out, "u\72l(" and "@\69mport" are seen for what they are. Other escapes
// may stand for syntax ("\"" in a string) and stay as they are.
const ESCAPE = /\\(?:([0-9a-f]{1,6})[ \t\n\r\f]?|([^\n\r\f0-9a-f]))/gi;
const NAME_CHARACTER = /^[\w-]$/;

export function plainCssEscapes(css)
{
    return String(css ?? '').replace(ESCAPE, (escape, hex, character) => {
        const code = hex ? parseInt(hex, 16) : -1;
        const plain = hex ? (code <= 0x10ffff ? String.fromCodePoint(code) : '') : character;
        return NAME_CHARACTER.test(plain) ? plain : escape;
    });
}

export function rewriteCssUrls(css, basePath, assetUrl)
{
    return plainCssEscapes(css)
        .replace(IMPORT, '')
        .replace(IMAGE_SET, 'blocked-image-set(')
        .replace(URL_TOKEN, (_, quote, address) => {
            if (/^data:/i.test(address))
                return `url("${address.replace(/"/g, '%22')}")`;
            // A paint server or filter of the same document (SVG's "fill: url(#gradient)").
            if (/^#[^\s"'\\]*$/.test(address))
                return `url("${address}")`;
            const path = resolveArchivePath(basePath, address);
            // The fragment names a part of the file: a gradient or a symbol of another drawing.
            const fragment = fragmentOf(address).replace(/[^\w.:-]/g, '');
            return path ? `url("${assetUrl(path)}${fragment ? `#${fragment}` : ''}")` : 'none';
        });
}

const FONT = /\.(ttf|otf|woff2?)$/i;

// Archive paths of the fonts a style sheet names: fonts are not staged as files, so the page
// reads them from the stored book before the sheet is used.
export function fontPaths(css, basePath) {
  const paths = new Set();
  for (const match of plainCssEscapes(css).matchAll(URL_TOKEN)) {
      const path = resolveArchivePath(basePath, match[2]);
      if (path && FONT.test(path))
          paths.add(path);
  }
  return [...paths];
}
