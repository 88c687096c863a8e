// Builds the document of one section in the page's own document (never as markup for the
// frame to parse): book markup may be XHTML that an HTML parser would misread, and nodes moved
// with importNode keep exactly the tree the book's parser made.
import DOMPurify from '../../vendor/dompurify/purify.es.mjs';
import {marked} from '../../vendor/marked/marked.esm.js';
import {fragmentOf, resolveArchivePath} from '../reader/formats/archive-paths.js';
import {
  DIRECTION_SAMPLE,
  explicitDirection,
  languageDirection,
  textDirection,
} from '../reader/text-direction.js';

import {fontPaths, plainCssEscapes, rewriteCssUrls} from './css-urls.js';
import {asksFullWidth, FULL_WIDTH_PROPERTY, unprefixEpubCss} from './epub-css.js';
import {viewportOfMeta, viewportOfSvg} from './fixed-viewport.js';
import {drawFormulas, formulasOf} from './math-pictures.js';

// SVG animations that set an address would load what they name, past the checks below.
// Selectors match elements by their local name, whatever prefix the book gave them ("h:script").
// A link that is no style sheet (preload, prefetch, icon) would only load something.
const UNSAFE =
    'script, iframe, frame, frameset, object, embed, applet, base, meta[http-equiv], form, ' +
    'set[attributeName$="href"], animate[attributeName$="href"], link:not([rel~="stylesheet"])';

const STYLES = 'link[rel~="stylesheet"], style';

// Blocks of text and Markdown books each take the direction of their own text.
const PARAGRAPHS = 'p, h1, h2, h3, h4, h5, h6, li, blockquote, dt, dd, td, th, pre';

// → {styles: [css text], body: Element of a parsed document, lang, dir ("ltr" or "rtl")}
export async function sectionDocument(content) {
  if (content.kind === 'epub') return epubSection(content);
  const html =
    content.kind === 'markdown'
      ? marked.parse(content.text)
      : content.kind === 'html'
        ? content.text
        : plainTextHtml(content.text);
  const clean = DOMPurify.sanitize(html, { WHOLE_DOCUMENT: true, RETURN_DOM: true });
  const body = clean.ownerDocument.body ?? clean;
  const root = clean.ownerDocument.documentElement ?? clean;
  if (content.kind !== 'html') {
    for (const block of body.querySelectorAll(PARAGRAPHS)) {
      if (!block.hasAttribute('dir')) block.setAttribute('dir', 'auto');
    }
  }
  // Markup that says nothing of its direction runs the way most of its letters do.
  const lang = content.kind === 'html' ? root.getAttribute('lang') || '' : '';
  const dir =
    explicitDirection(root.getAttribute('dir')) ||
    explicitDirection(body.getAttribute('dir')) ||
    (lang ? languageDirection(lang) : textDirection(openingText(body)));
  return { styles: [], body, lang, dir };
}

// The body of a section with the text a frame would show of it, without reading its styles,
// fonts or media: what a search goes through.
export async function sectionTextBody(content) {
  const parsed =
    content.kind === 'epub' && content.sectionKind !== 'picture' ? preparedEpub(content) : null;
  if (!parsed?.document) return (await sectionDocument(content)).body;
  const document = parsed.document;
  document.querySelectorAll(STYLES).forEach((node) => node.remove());
  // A frame shows formulas as drawings, which hold no text its positions count.
  formulasOf(document).forEach((formula) => formula.replaceChildren());
  const root = document.documentElement;
  return content.sectionKind === 'svg' ? pageOf(root) : document.body ?? root;
}

// The section's document with what a frame never shows taken out: an embedded object is never
// loaded (the content it holds for readers that cannot show it takes its place), and nothing
// that runs or loads on its own stays.
function preparedEpub(content) {
  const parsed = parseSection(content);
  if (parsed.error) return parsed;
  const document = parsed.document;
  for (const object of Array.from(document.getElementsByTagName('object')).reverse()) {
    object.querySelectorAll('param').forEach((node) => node.remove());
    object.replaceWith(...Array.from(object.childNodes));
  }
  document.querySelectorAll(UNSAFE).forEach((node) => node.remove());
  return parsed;
}

async function epubSection(content) {
  if (content.sectionKind === 'picture') return pictureSection(content);
  const parsed = preparedEpub(content);
  if (parsed.error) return errorSection(content, parsed.error);
  const document = parsed.document;
  const styles = [];
  // Style sheets the section's sheets import, counted against one bound.
  const imports = { count: 0 };
  for (const path of xmlStyleSheets(document, content.path)) {
    styles.push(await bookStyle(await content.styleSheet(path), path, content, imports));
  }
  for (const node of document.querySelectorAll(STYLES)) {
    const path =
      node.localName === 'style'
        ? content.path
        : resolveArchivePath(content.path, node.getAttribute('href'));
    const css =
      node.localName === 'style' ? node.textContent : path ? await content.styleSheet(path) : '';
    styles.push(await bookStyle(css, path, content, imports));
    node.remove();
  }
  // Drawn formulas carry what their markup named (a glyph's picture), so the addresses are
  // pointed at the book's files once they are drawn.
  dropGlyphsOutsideTheBook(document, content);
  await drawFormulas(document);
  for (const node of document.querySelectorAll('[style]')) {
    node.setAttribute(
      'style',
      unprefixEpubCss(rewriteCssUrls(node.getAttribute('style'), content.path, content.assetUrl)),
    );
  }
  const fullWidth =
    styles.some(asksFullWidth) ||
    document.querySelector(`[style*="${FULL_WIDTH_PROPERTY}"]`) !== null;
  pointMediaAtAssets(document, content);
  for (const svg of document.getElementsByTagNameNS(SVG_NAMESPACE, 'svg')) scalable(svg);
  const root = document.documentElement;
  const body = content.sectionKind === 'svg' ? pageOf(root) : document.body ?? root;
  const lang = languageOf(root) || languageOf(body);
  return {
    styles,
    body,
    viewport: content.fixed ? designedViewport(document, content.sectionKind) : null,
    // What the document says of itself, never what the package says: a section that names
    // no language has none, and one that names no direction runs as its own text does.
    lang,
    fullWidth,
    dir:
      explicitDirection(root.getAttribute('dir')) ||
      explicitDirection(body.getAttribute('dir')) ||
      (lang ? languageDirection(lang) : textDirection(openingText(body))),
  };
}

// The opening of the text under `root`, as far as a direction is told from: the whole text of
// a chapter of megabytes is never joined only for that.
function openingText(root) {
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const parts = [];
  let length = 0;
  for (let node = walker.nextNode(); node && length < DIRECTION_SAMPLE; node = walker.nextNode()) {
    parts.push(node.data);
    length += node.data.length;
  }
  return parts.join('');
}

const XML_NAMESPACE = 'http://www.w3.org/XML/1998/namespace';

// The size a pre-paginated document was designed at, or null where it names none that holds.
function designedViewport(document, sectionKind) {
  const root = document.documentElement;
  if (sectionKind === 'svg') {
    return viewportOfSvg(
      root.getAttribute('viewBox'),
      root.getAttribute('width'),
      root.getAttribute('height'),
    );
  }
  const meta = Array.from(document.getElementsByTagName('meta')).find(
    (node) => node.getAttribute('name')?.trim().toLowerCase() === 'viewport',
  );
  return meta ? viewportOfMeta(meta.getAttribute('content')) : null;
}

function languageOf(element) {
  return (
    element.getAttributeNS(XML_NAMESPACE, 'lang') ||
    element.getAttribute('xml:lang') ||
    element.getAttribute('lang') ||
    ''
  ).trim();
}

// The section's document as its media type says to read it; markup that is not well-formed XML
// gives the parser's message instead (an HTML parser would guess, and show something else).
function parseSection(content) {
  if (content.mediaType === 'text/html') {
    return { document: new DOMParser().parseFromString(content.text, 'text/html') };
  }
  const type = content.sectionKind === 'svg' ? 'image/svg+xml' : 'application/xhtml+xml';
  const document = new DOMParser().parseFromString(content.text, type);
  const error = document.getElementsByTagName('parsererror')[0];
  if (!error) return { document };
  const detail = error.getElementsByTagName('div')[0] ?? error;
  return { error: detail.textContent.replace(/\s+/g, ' ').trim().slice(0, MAX_ERROR_LENGTH) };
}

const MAX_ERROR_LENGTH = 2000;
const SVG_NAMESPACE = 'http://www.w3.org/2000/svg';

// The page shown for a document that does not parse: what is wrong with it, as plain text.
function errorSection(content, message) {
  const document = blankDocument();
  const heading = document.createElement('h1');
  heading.textContent = 'This page could not be shown';
  const explanation = document.createElement('p');
  explanation.textContent = `The book's document ${content.path} is not well-formed XML:`;
  const detail = document.createElement('pre');
  detail.textContent = message || 'The document could not be read.';
  document.body.setAttribute('data-reader-error-page', '');
  document.body.append(heading, explanation, detail);
  return { styles: [], body: document.body, lang: 'en', dir: 'ltr' };
}

// A picture in the spine is a page of its own, scaled to fit it; its file is never read here.
function pictureSection(content) {
  const document = blankDocument();
  const picture = document.createElement('img');
  picture.setAttribute('src', content.assetUrl(content.path));
  picture.setAttribute('alt', '');
  picture.setAttribute(PAGE_PICTURE, '');
  document.body.append(picture);
  return { styles: [], body: document.body, lang: '', dir: 'ltr' };
}

// An SVG document in the spine: its drawing as the one thing on a page, scaled to fit it.
function pageOf(svg) {
  const document = blankDocument();
  const page = document.importNode(svg, true);
  page.setAttribute(PAGE_PICTURE, '');
  document.body.append(page);
  return document.body;
}

export const PAGE_PICTURE = 'data-reader-page-picture';

function blankDocument() {
  return document.implementation.createHTMLDocument('');
}

// A drawing sized by its width and height alone cannot be scaled, only cut: the box it names
// becomes its view box, so that a page smaller than the drawing shows all of it, smaller.
function scalable(svg) {
  if (svg.hasAttribute('viewBox')) return;
  const length = (name) => {
    const match = /^\s*([0-9]*\.?[0-9]+)\s*(px)?\s*$/.exec(svg.getAttribute(name) ?? '');
    return match ? Number(match[1]) : 0;
  };
  const width = length('width');
  const height = length('height');
  if (width > 0 && height > 0) svg.setAttribute('viewBox', `0 0 ${width} ${height}`);
}

// Style sheets an XML document links with <?xml-stylesheet href="…"?> (SVG documents do).
function xmlStyleSheets(document, basePath) {
  const paths = [];
  for (let node = document.firstChild; node; node = node.nextSibling) {
    if (node.nodeType !== Node.PROCESSING_INSTRUCTION_NODE || node.target !== 'xml-stylesheet')
      continue;
    if (/\balternate\s*=\s*["']yes/i.test(node.data)) continue;
    // Transformations (XSLT) are not styles, and never run.
    const type = /\btype\s*=\s*(["'])(.*?)\1/i.exec(node.data)?.[2];
    if (type && type.trim().toLowerCase() !== 'text/css') continue;
    const href = /\bhref\s*=\s*(["'])(.*?)\1/i.exec(node.data)?.[2];
    const path = href ? resolveArchivePath(basePath, href) : null;
    if (path) paths.push(path);
  }
  return paths;
}

// A style sheet of the book with the sheets it imports before it (each with its addresses made
// from its own place), as the cascade orders them. Imports are followed only inside the book,
// to a bounded depth and number of sheets per section.
async function bookStyle(css, path, content, imports, depth = 0) {
  const sheets = [];
  const plain = plainCssEscapes(css);
  for (const rule of plain.matchAll(IMPORT_RULE)) {
      const target = resolveArchivePath(path ?? content.path, rule[2] ?? rule[4]);
      if (!target || depth >= MAX_IMPORT_DEPTH || imports.count >= MAX_IMPORTS)
          continue;
      imports.count += 1;
      const sheet = await bookStyle(
          await content.styleSheet(target),
          target,
          content,
          imports,
          depth + 1,
      );
      const media = rule[5].trim();
      if (!media)
          sheets.push(sheet);
      else if (MEDIA_LIST.test(media))
          sheets.push(`@media ${media} {\n${sheet}\n}`);
  }
  sheets.push(unprefixEpubCss(await withFonts(plain, path, content)));
  return sheets.join('\n');
}

const IMPORT_RULE =
  /@import\s+(?:url\(\s*(['"]?)([^'")]*)\1\s*\)|(['"])([^'"]*)\3)([^;{}]*);?/gi;
const MEDIA_LIST = /^[\w\s,():.-]+$/;
const MAX_IMPORT_DEPTH = 4;
const MAX_IMPORTS = 32;

async function withFonts(css, basePath, content) {
  const fonts = new Map();
  for (const path of fontPaths(css, basePath)) {
    const url = await content.fontUrl(path).catch(() => null);
    if (url) fonts.set(path, url);
  }
  return rewriteCssUrls(css, basePath, (path) => fonts.get(path) ?? content.assetUrl(path));
}

// Pictures written into the markup as data: addresses (never other kinds of data).
const PICTURE_DATA = /^\s*data:image\/(png|jpeg|gif|webp|avif|svg\+xml)[;,]/i;
const MAX_DATA_URL = 16 * 1024 * 1024;

// The attributes that load what they name, by the local names of element and attribute, so that
// no prefix ("h:img", "s:image", "xlink:href" under another prefix) hides one.
const MEDIA_ATTRIBUTES = new Map([
    [ 'img', [ 'src' ] ],
    [ 'source', [ 'src' ] ],
    [ 'audio', [ 'src' ] ],
    [ 'video', [ 'src', 'poster' ] ],
    [ 'track', [ 'src' ] ],
    [ 'input', [ 'src' ] ],
    [ 'image', [ 'href' ] ],
    [ 'use', [ 'href' ] ],
    [ 'feImage', [ 'href' ] ],
    [ 'mglyph', [ 'src' ] ],
]);

// Every address an element loads is one of the book's files or a picture's data, else it goes;
// a "background" attribute loads on any element.
function pointMediaAtAssets(document, content) {
    for (const node of document.getElementsByTagName('*')) {
        const names = MEDIA_ATTRIBUTES.get(node.localName) ?? [];
        for (const attribute of Array.from(node.attributes)) {
            const name = attribute.localName;
            if (name === 'srcset')
                pointCandidatesAtAssets(node, attribute, content);
            else if (name === 'background' || names.includes(name)) {
                pointAttributeAtAsset(node, attribute, content);
            }
        }
    }
}

const CANDIDATE_DESCRIPTOR = /^(?:\d+w|\d*\.?\d+x|\d+h)?$/i;
const MAX_CANDIDATES = 32;

// A candidate list (an image's or a picture's source's "srcset") keeps the candidates that are
// the book's own files or pictures' data, each pointed at its file; with none, it goes.
function pointCandidatesAtAssets(node, attribute, content) {
    const kept = [];
    for (const { address, descriptor } of candidatesOf(attribute.value)) {
        if (!CANDIDATE_DESCRIPTOR.test(descriptor)) continue;
        const url = candidateUrl(address, content);
        if (url) kept.push(descriptor ? `${url} ${descriptor}` : url);
    }
    if (kept.length) attribute.value = kept.join(', ');
    else node.removeAttributeNode(attribute);
}

// The candidates of a list as browsers read them: an address is everything up to a space (a
// comma inside it, as in data: addresses, belongs to it; commas at its end close it), then what
// it is for up to the next comma.
function candidatesOf(list) {
    const candidates = [];
    let at = 0;
    while (at < list.length && candidates.length < MAX_CANDIDATES) {
        while (at < list.length && /[\s,]/.test(list[at])) at += 1;
        if (at >= list.length) break;
        let end = at;
        while (end < list.length && !/\s/.test(list[end])) end += 1;
        let address = list.slice(at, end);
        at = end;
        let descriptor = '';
        if (address.endsWith(',')) {
            address = address.replace(/,+$/, '');
        } else {
            const comma = list.indexOf(',', at);
            const stop = comma < 0 ? list.length : comma;
            descriptor = list.slice(at, stop).trim();
            at = stop + 1;
        }
        candidates.push({ address, descriptor });
    }
    return candidates;
}

function candidateUrl(address, content) {
    if (PICTURE_DATA.test(address) && address.length <= MAX_DATA_URL) return address;
    const path = resolveArchivePath(content.path, address);
    // Spaces and commas would end the address inside the list: they are written escaped.
    return path ? content.assetUrl(path).replace(/[\s,]/g, encodeURIComponent) : null;
}

function pointAttributeAtAsset(node, attribute, content)
{
    const value = attribute.value;
    if (value.trim().startsWith('#'))
        return;
    if (PICTURE_DATA.test(value) && value.length <= MAX_DATA_URL)
        return;
    const path = resolveArchivePath(content.path, value);
    // A sprite sheet's symbol (use href="icons.svg#star") is named by its fragment.
    const fragment = fragmentOf(value);
    const address = path ? content.assetUrl(path) : null;
    if (address)
        attribute.value = fragment ? `${address}#${fragment}` : address;
    else
        node.removeAttributeNode(attribute);
}

// A formula's glyph picture that is not one of the book's files is never handed to the renderer.
function dropGlyphsOutsideTheBook(document, content)
{
    for (const glyph of document.querySelectorAll('mglyph')) {
        for (const attribute of Array.from(glyph.attributes)) {
            if (attribute.localName === 'src' &&
                !resolveArchivePath(content.path, attribute.value)) {
                glyph.removeAttributeNode(attribute);
            }
        }
    }
}

function plainTextHtml(text) {
  const escape = (value) =>
    value.replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' })[c]);
  return text
    .split(/\r?\n\s*\r?\n/)
    .map((paragraph) => `<p>${escape(paragraph).replace(/\r?\n/g, '<br>')}</p>`)
    .join('\n');
}
