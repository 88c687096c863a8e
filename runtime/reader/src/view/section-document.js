// Builds the document of one section in the page's own document (never as markup for the
// frame to parse): book markup may be XHTML that an HTML parser would misread, and nodes moved
// with importNode keep exactly the tree the book's parser made.
import DOMPurify from '../../vendor/dompurify/purify.es.mjs';
import { marked } from '../../vendor/marked/marked.esm.js';
import { resolveArchivePath } from '../reader/formats/archive-paths.js';
import { rewriteCssUrls, fontPaths } from './css-urls.js';
import { languageDirection, textDirection, explicitDirection } from '../reader/text-direction.js';

const UNSAFE =
  'script, iframe, frame, frameset, object, embed, applet, base, meta[http-equiv], form';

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
    (lang ? languageDirection(lang) : textDirection(body.textContent));
  return { styles: [], body, lang, dir };
}

// The body of a section with the text a frame would show of it, without reading its styles,
// fonts or media: what a search goes through.
export async function sectionTextBody(content) {
  if (content.kind !== 'epub') return (await sectionDocument(content)).body;
  const document = parsedEpub(content);
  document.querySelectorAll(STYLES).forEach((node) => node.remove());
  return document.body ?? document.documentElement;
}

function parsedEpub(content) {
  let document = new DOMParser().parseFromString(content.text, 'application/xhtml+xml');
  if (document.getElementsByTagName('parsererror').length) {
    document = new DOMParser().parseFromString(content.text, 'text/html');
  }
  document.querySelectorAll(UNSAFE).forEach((node) => node.remove());
  return document;
}

async function epubSection(content) {
  const document = parsedEpub(content);
  const styles = [];
  for (const node of document.querySelectorAll(STYLES)) {
    const path =
      node.localName === 'style'
        ? content.path
        : resolveArchivePath(content.path, node.getAttribute('href'));
    const css =
      node.localName === 'style' ? node.textContent : path ? await content.styleSheet(path) : '';
    styles.push(await withFonts(css, path, content));
    node.remove();
  }
  for (const node of document.querySelectorAll('[style]')) {
    node.setAttribute(
      'style',
      rewriteCssUrls(node.getAttribute('style'), content.path, content.assetUrl),
    );
  }
  pointMediaAtAssets(document, content);
  const body = document.body ?? document.documentElement;
  const root = document.documentElement;
  const lang =
    root.getAttribute('xml:lang') ||
    root.getAttribute('lang') ||
    body.getAttribute('xml:lang') ||
    body.getAttribute('lang') ||
    '';
  return {
    styles,
    body,
    lang: lang || content.language || '',
    dir:
      explicitDirection(root.getAttribute('dir')) ||
      explicitDirection(body.getAttribute('dir')) ||
      languageDirection(lang) ||
      languageDirection(content.language) ||
      textDirection(body.textContent),
  };
}

async function withFonts(css, basePath, content) {
  const fonts = new Map();
  for (const path of fontPaths(css, basePath)) {
    const url = await content.fontUrl(path).catch(() => null);
    if (url) fonts.set(path, url);
  }
  return rewriteCssUrls(css, basePath, (path) => fonts.get(path) ?? content.assetUrl(path));
}

function pointMediaAtAssets(document, content) {
  const attributes = [
    ['img', 'src'],
    ['source', 'src'],
    ['audio', 'src'],
    ['video', 'src'],
    ['video', 'poster'],
    ['image', 'href'],
    ['image', 'xlink:href'],
    ['use', 'href'],
  ];
  for (const [tag, name] of attributes) {
    for (const node of document.getElementsByTagName(tag)) {
      const value = node.getAttribute(name);
      if (value === null) continue;
      const path = resolveArchivePath(content.path, value);
      if (path) node.setAttribute(name, content.assetUrl(path));
      else node.removeAttribute(name);
    }
  }
  for (const node of document.querySelectorAll('img[srcset], source[srcset]')) {
    node.removeAttribute('srcset');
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
