// Reads the container, package and navigation documents of an EPUB. parseXml(text) gives a
// Document (DOMParser in the page); a document that does not parse is reported, not guessed.
import { RuntimeError } from '../../errors.js';
import { resolveArchivePath, fragmentOf } from './archive-paths.js';
import { elements, first, children, textOf, attribute } from './xml-tree.js';
import { explicitDirection } from '../text-direction.js';

export const CONTAINER_PATH = 'META-INF/container.xml';

export function packagePathOf(parseXml, containerText) {
  const rootfile = first(parseDocument(parseXml, containerText, CONTAINER_PATH), 'rootfile');
  const path = resolveArchivePath('', attribute(rootfile, 'full-path'));
  if (!path)
    throw new RuntimeError('invalid-book', 'The EPUB does not name its package document.');
  return path;
}

export function parsePackage(parseXml, text, packagePath) {
  const document = parseDocument(parseXml, text, packagePath);
  const metadata = first(document, 'metadata');
  const manifest = new Map();
  for (const item of elements(first(document, 'manifest'), 'item')) {
    const id = attribute(item, 'id');
    const path = resolveArchivePath(packagePath, attribute(item, 'href'));
    if (!id || !path) continue;
    manifest.set(id, {
      id,
      path,
      mediaType: attribute(item, 'media-type').trim().toLowerCase(),
      properties: attribute(item, 'properties').split(/\s+/).filter(Boolean),
      mediaOverlay: attribute(item, 'media-overlay'),
      fallback: attribute(item, 'fallback'),
    });
  }
  const spineNode = first(document, 'spine');
  const prePaginated = renditionOf(metadata, 'layout') === 'pre-paginated';
  const orientation = ORIENTATIONS.has(renditionOf(metadata, 'orientation'))
    ? renditionOf(metadata, 'orientation')
    : 'auto';
  const spine = [];
  // The spine entry of each item listed, a repeated one's being the entry it is read with.
  const listing = [];
  const skipped = [];
  for (const ref of children(spineNode, 'itemref')) {
    const item = manifest.get(attribute(ref, 'idref'));
    if (!item) continue;
    const shown = shownItem(manifest, item, spineKindOf);
    if (!shown) {
      skipped.push(item.path);
      continue;
    }
    const properties = attribute(ref, 'properties').split(/\s+/).filter(Boolean);
    const linear = attribute(ref, 'linear').trim() !== 'no';
    // Some books list one document several times in a row, each manifest item naming a place
    // inside it by a fragment: it is read once, and links to those places still find it.
    const previous = spine.at(-1);
    if (previous && previous.path === shown.path && previous.linear === linear) {
      listing.push(previous);
      continue;
    }
    spine.push({
      ...shown,
      kind: spineKindOf(shown.mediaType),
      // A page laid out as designed, at its own size, rather than flowed into the reader's pages.
      fixed: itemLayout(properties, prePaginated),
      // "left", "right", "center" or "" where the page may go on either side of a spread.
      side: pageSide(properties),
      // The orientation the page is meant to be seen in: "landscape", "portrait" or "auto".
      orientation: itemOrientation(properties, orientation),
      // The spine item's own path: links name it, whatever stands in for it.
      itemPath: item.path,
      linear,
    });
    listing.push(spine.at(-1));
  }
  if (!spine.some((entry) => entry.linear)) {
    throw new RuntimeError('invalid-book', 'The EPUB has no reading order (its spine is empty).');
  }
  const items = [...manifest.values()];
  const identifierNodes = elements(metadata, 'identifier');
  const uniqueId = attribute(document.documentElement, 'unique-identifier');
  const uniqueNode = identifierNodes.find((node) => uniqueId && attribute(node, 'id') === uniqueId);
  const packageDirection = explicitDirection(attribute(document.documentElement, 'dir'));
  const titleNode = first(metadata, 'title');
  const creatorNodes = elements(metadata, 'creator').filter((node) => textOf(node));
  // An element's own "auto" leaves its direction to its text, whatever the package says.
  const directionOf = (node) => {
    const own = attribute(node, 'dir').trim().toLowerCase();
    return own === 'auto' ? '' : explicitDirection(own) || packageDirection;
  };
  return {
    title: textOf(titleNode),
    author: creatorNodes.map(textOf).join(', '),
    // "rtl", "ltr", or "" where the package leaves the base direction to the text itself.
    titleDirection: titleNode ? directionOf(titleNode) : '',
    authorDirection: creatorNodes.length ? directionOf(creatorNodes[0]) : '',
    language: textOf(first(metadata, 'language')),
    // How pre-paginated pages pair in a spread: "none", "landscape", "both" or "auto".
    spread: spreadOf(renditionOf(metadata, 'spread')),
    // "rtl", "ltr", or "" when the book leaves it to each section's own direction.
    progression: explicitDirection(attribute(spineNode, 'page-progression-direction')),
    // As written: the font obfuscation keys are made from these exact texts.
    uniqueIdentifier: String((uniqueNode ?? identifierNodes[0])?.textContent ?? ''),
    identifiers: identifierNodes.map((node) => String(node.textContent ?? '')),
    manifest,
    spine,
    listing,
    // Spine items that neither they nor any of their fallbacks could be shown.
    skipped,
    coverPath: coverOf(metadata, manifest, items),
    navPath: items.find((item) => item.properties.includes('nav'))?.path ?? null,
    ncxPath:
      manifest.get(attribute(spineNode, 'toc'))?.path ??
      items.find((item) => item.mediaType === 'application/x-dtbncx+xml')?.path ??
      null,
    hasAudio: items.some((item) => item.mediaType.startsWith('audio/') || item.mediaOverlay),
  };
}

const SPREADS = new Set(['none', 'landscape', 'both', 'auto']);
const ORIENTATIONS = new Set(['landscape', 'portrait', 'auto']);

// "portrait", a value of older books, asks for spreads in every orientation, as "both" does.
function spreadOf(value) {
  if (value === 'portrait') return 'both';
  return SPREADS.has(value) ? value : 'auto';
}

// A spine item's own orientation, else the package's.
function itemOrientation(properties, orientation) {
  for (const own of ORIENTATIONS) {
    if (properties.includes(`rendition:orientation-${own}`)) return own;
  }
  return orientation;
}

// The value of a package-wide rendition property ("layout", "spread"), lower case, or "".
function renditionOf(metadata, name) {
  const meta = elements(metadata, 'meta').find(
    (node) => attribute(node, 'property').trim() === `rendition:${name}`,
  );
  return textOf(meta).toLowerCase();
}

// Whether a spine item is a pre-paginated page: its own properties say so, else the package.
function itemLayout(properties, prePaginated) {
  if (properties.includes('rendition:layout-pre-paginated')) return true;
  if (properties.includes('rendition:layout-reflowable')) return false;
  return prePaginated;
}

function pageSide(properties) {
  for (const side of ['left', 'right', 'center']) {
    if (
      properties.includes(`page-spread-${side}`) ||
      properties.includes(`rendition:page-spread-${side}`)
    ) {
      return side;
    }
  }
  return '';
}

function coverOf(metadata, manifest, items) {
  const byProperty = items.find((item) => item.properties.includes('cover-image'));
  if (byProperty) return byProperty.path;
  const meta = elements(metadata, 'meta').find((node) => attribute(node, 'name') === 'cover');
  const item = meta && manifest.get(attribute(meta, 'content'));
  return item && item.mediaType.startsWith('image/') ? item.path : null;
}

// How a spine item of this media type is drawn, or null where it cannot be.
export function spineKindOf(mediaType) {
  if (mediaType === 'application/xhtml+xml' || mediaType === 'text/html') return 'document';
  if (mediaType === 'image/svg+xml') return 'svg';
  return PICTURE_TYPES.has(mediaType) ? 'picture' : null;
}

// Raster pictures that the import stages as files and the page's engine decodes.
const PICTURE_TYPES = new Set([
  'image/png',
  'image/jpeg',
  'image/gif',
  'image/webp',
  'image/avif',
]);

export function isShownPicture(mediaType) {
  return PICTURE_TYPES.has(mediaType) || mediaType === 'image/svg+xml';
}

// The first item of the item's fallback chain (itself included) that usable() accepts; a chain
// that loops or runs out gives null. Each item is visited once, so any manifest ends it.
export function shownItem(manifest, item, usable) {
  const seen = new Set();
  let current = item;
  while (current && !seen.has(current.id)) {
    if (usable(current.mediaType)) return current;
    seen.add(current.id);
    current = manifest.get(current.fallback);
  }
  return null;
}

// Contents of an EPUB 3 navigation document: the "toc" nav's nested lists.
export function parseNav(parseXml, text, navPath) {
  const document = parseDocument(parseXml, text, navPath);
  const navs = elements(document, 'nav');
  const toc = navs.find((nav) => attribute(nav, 'type') === 'toc') ?? navs[0];
  const entries = [];
  const walk = (list, level) => {
    for (const item of children(list, 'li')) {
      const link = children(item, 'a')[0] ?? children(item, 'span')[0];
      const href = attribute(link, 'href');
      const path = href ? resolveArchivePath(navPath, href) : null;
      if (link && path)
        entries.push({ title: labelOf(link), path, fragment: fragmentOf(href), level });
      const nested = children(item, 'ol')[0];
      if (nested) walk(nested, level + 1);
    }
  };
  walk(toc ? children(toc, 'ol')[0] : null, 0);
  return entries;
}

// An entry labelled by a picture is known by the picture's alternative text, else its title.
function labelOf(link) {
  const text = textOf(link);
  if (text) return text;
  for (const picture of [...elements(link, 'img'), ...elements(link, 'image')]) {
    const label = attribute(picture, 'alt').trim() || attribute(picture, 'title').trim();
    if (label) return label.replace(/\s+/g, ' ');
  }
  return textOf(first(link, 'title')) || attribute(link, 'title').trim();
}

// Contents of an EPUB 2 NCX: its navPoints in document order.
export function parseNcx(parseXml, text, ncxPath) {
  const document = parseDocument(parseXml, text, ncxPath);
  const entries = [];
  const walk = (node, level) => {
    for (const point of children(node, 'navpoint')) {
      const href = attribute(first(point, 'content'), 'src');
      const path = resolveArchivePath(ncxPath, href);
      if (path) {
        entries.push({
          title: textOf(first(first(point, 'navlabel'), 'text')),
          path,
          fragment: fragmentOf(href),
          level,
        });
      }
      walk(point, level + 1);
    }
  };
  walk(first(document, 'navmap'), 0);
  return entries;
}

function parseDocument(parseXml, text, path) {
  let document;
  try {
    document = parseXml(text);
  } catch {
    document = null;
  }
  if (!document || !document.documentElement || elements(document, 'parsererror').length) {
    throw new RuntimeError('invalid-book', `The EPUB document ${path} could not be read.`);
  }
  return document;
}
