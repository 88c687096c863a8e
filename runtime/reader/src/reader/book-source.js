// Turns a stored book into sections the view lays out one at a time, with its contents.
// toolkit: {parseXml, readText(path in DATA), fileBase, loadPdf(url), textSection(format, text)}
import { RuntimeError } from '../errors.js';
import { bookFileUrl, nativeFileUrl } from '../host/native-files.js';
import {
  parsePackage,
  parseNav,
  parseNcx,
  shownItem,
  isShownPicture,
} from './formats/epub-package.js';
import { ZipReader } from './formats/zip-reader.js';
import { deobfuscate, obfuscatedFiles, obfuscationKeys } from './formats/font-obfuscation.js';
import { decodeText } from './formats/text-codec.js';
import { linkDefinitions, textSections } from './formats/text-sections.js';
import { overlayClips } from './formats/media-overlay.js';
import { metadataText } from '../library/book-metadata.js';
import { directedText } from './text-direction.js';
import { spreadPartners } from './spreads.js';

const ENCRYPTION_PATH = 'META-INF/encryption.xml';

const FONT_TYPES = { ttf: 'font/ttf', otf: 'font/otf', woff: 'font/woff', woff2: 'font/woff2' };

// Sections of unknown length (not captured at import) count as this many characters.
const UNKNOWN_SECTION_WEIGHT = 50000;
// A picture or drawing page weighs about as much as a page of text.
const PICTURE_WEIGHT = 1500;
// The style sheets read with the package (see earlyStyleSheets()).
const EARLY_STYLE_SHEETS = 8;
const EARLY_STYLE_BYTES = 512 * 1024;

// contentsLater: an EPUB's contents are not awaited; the model's `contents` promises them, and
// its toc stays empty until the caller sets it.
export async function loadBook(row, documents, toolkit, { contentsLater = false } = {}) {
  if (row.format === 'epub') return loadEpub(row, documents, toolkit, contentsLater);
  if (row.format === 'pdf') return loadPdf(row, toolkit);
  return loadSingleFile(row, toolkit);
}

// The stored EPUB itself, opened once per book when something was not captured at import.
function storedArchive(row, toolkit) {
  let archive = null;
  return () => {
    if (!archive) {
      const url = bookFileUrl(toolkit.fileBase, row);
      archive = ZipReader.open(
        (offset, length) => toolkit.readRange(url, offset, length),
        row.source_bytes,
        toolkit.inflateRaw,
      );
      archive.catch(() => {
        archive = null;
      });
    }
    return archive;
  };
}

async function loadEpub(row, documents, toolkit, contentsLater) {
  // A linked EPUB's prepared text lies apart from its file; an imported one's beside it.
  const contentPath = row.content_path ?? row.folder_path;
  const byPath = new Map(documents.map((document) => [document.path, document]));
  const archive = storedArchive(row, toolkit);
  const read = async (path) => {
    const document = byPath.get(path);
    if (document) {
      // Over the page server's file route, which is much quicker than the plugin channel for the
      // hundreds of documents a search reads; the plugin is asked where the route fails.
      if (document.bytes > 0) {
        const url = nativeFileUrl(toolkit.fileBase, `${contentPath}/${document.file}`);
        const bytes = await toolkit.readRange(url, 0, document.bytes).catch(() => null);
        if (bytes) return decodeText(bytes);
      }
      return toolkit.readText(`${row.folder}/${document.file}`);
    }
    const zip = await archive();
    if (!zip.has(path)) {
      throw new RuntimeError('missing-content', `The book's document ${path} is missing.`);
    }
    return decodeText(await zip.read(path));
  };
  // Documents read together from the stored archive, a few byte ranges for many of them where
  // the file route is asked once a document; those it cannot give are read one by one.
  let archiveFailed = false;
  const readMany = async (paths) => {
    if (archiveFailed) return new Map();
    const zip = await archive().catch(() => null);
    if (!zip) {
      archiveFailed = true;
      return new Map();
    }
    const found = await zip.readMany(paths).catch(() => new Map());
    return new Map([...found].map(([path, bytes]) => [path, decodeText(bytes)]));
  };
  const pack = parsePackage(toolkit.parseXml, await read(row.package_path), row.package_path);
  const styleSheet = earlyStyleSheets(pack, byPath, read);
  const readFont = fontReader(pack, read, archive, toolkit);
  const fonts = new Map();
  const fontUrl = (path) => {
    if (!fonts.has(path)) {
      fonts.set(
        path,
        readFont(path).then((bytes) =>
          toolkit.blobUrl(
            bytes,
            FONT_TYPES[path.split('.').pop().toLowerCase()] ?? 'application/octet-stream',
          ),
        ),
      );
    }
    return fonts.get(path);
  };
  const spine = readingOrder(pack.spine);
  const sectionOf = firstSections(spine);
  const repeated = repeatedSections(pack.listing, spine);
  // Pages run the way the spine says; where it says nothing, each section's own direction
  // decides (the package's language and direction describe its metadata, not its content).
  const progression = pack.progression;
  const assetBase = `${contentPath}/assets`;
  const assetUrl = (path) => nativeFileUrl(toolkit.fileBase, `${assetBase}/${path}`);
  // A picture of a type the page cannot show is replaced by the first of its fallbacks it can.
  const shownPictures = pictureFallbacks(pack.manifest);
  for (const path of pack.skipped) {
    console.warn(`The book's spine item ${path} has no form that can be shown; it is skipped.`);
  }
  const sections = spine.map((item, index) => ({
    index,
    path: item.path,
    linear: item.linear,
    // A pre-paginated page is one page, whatever the window.
    fixed: item.fixed,
    side: item.side,
    orientation: item.orientation,
    // A picture or a drawing fills one page, whatever its file's size.
    weight:
      item.kind === 'document' && !item.fixed
        ? byPath.get(item.path)?.bytes || UNKNOWN_SECTION_WEIGHT
        : PICTURE_WEIGHT,
    // `text`: the document's text when it was read already (readTexts).
    load: async (text) => ({
      kind: 'epub',
      path: item.path,
      mediaType: item.mediaType,
      sectionKind: item.kind,
      progression,
      fixed: item.fixed,
      // The book's own language, which only chooses the hyphenation patterns of a section that
      // names none: the section's language stays what it says of itself.
      bookLanguage: pack.language,
      // A picture page is never read as text: the view shows the staged file.
      text: item.kind === 'picture' ? '' : text ?? (await read(item.path)),
      // Style sheets are captured as text and inlined; media are files of the stage.
      styleSheet: (path) => styleSheet(path).catch(() => ''),
      fontUrl,
      assetUrl: (path) => assetUrl(shownPictures.get(path) ?? path),
      sectionOf: (path) => sectionOf.get(path),
    }),
  }));
  // Fixed pages shown side by side where the book allows spreads and the view is wide.
  const spread = {
    allowed: pack.spread,
    partners: spreadPartners(sections, progression === 'rtl'),
  };
  const sectionFor = spineLookup(
    spine.map((item) => item.itemPath),
    spine.map((item) => item.linear),
  );
  const contents = epubContents(pack, spine, byPath, read, toolkit.parseXml).then((toc) =>
    toc
      .map((entry) => ({ ...entry, section: sectionFor(entry.path) }))
      .filter((entry) => entry.section !== undefined)
      .map((entry, index) => ({
        id: `toc-${index}`,
        title: entry.title || `Section ${index + 1}`,
        level: entry.level,
        section: entry.section,
        fragment: entry.fragment,
      })),
  );
  const mediaOverlay = mediaOverlayOf(pack, spine, read, archive, toolkit);
  return {
    format: 'epub',
    title: directedText(metadataText(pack.title), pack.titleDirection) || row.title,
    sections,
    spread,
    mediaOverlay,
    repeated,
    // The texts of many sections at once (a search goes through them all): a map of section
    // index to text, without the sections it could not read so (read those by load()).
    readTexts: async (indices) => {
      const documents = indices.filter((index) => spine[index]?.kind !== 'picture');
      const texts = await readMany(documents.map((index) => spine[index].path));
      return new Map(
        documents
          .filter((index) => texts.has(spine[index].path))
          .map((index) => [index, texts.get(spine[index].path)]),
      );
    },
    // Font and audio addresses made for this book are released with it.
    dispose: () => {
      fonts.forEach((url) => url.then(toolkit.revokeUrl, () => {}));
      mediaOverlay?.dispose();
    },
    toc: contentsLater ? [] : await contents,
    contents: contentsLater ? contents : null,
  };
}

// The style sheets the manifest lists (the first few, of a bounded size), read as soon as the
// package is, beside the first section's text, and kept for every section that links them: a
// section's frame waits for its sheets before it is filled. → styleSheet(path), a promise of the
// text; a sheet not kept is read when asked for.
function earlyStyleSheets(pack, byPath, read) {
  const kept = new Map();
  let bytes = 0;
  for (const item of pack.manifest.values()) {
    const size = byPath.get(item.path)?.bytes ?? 0;
    if (item.mediaType !== 'text/css' || size <= 0 || kept.has(item.path)) continue;
    if (kept.size >= EARLY_STYLE_SHEETS || bytes + size > EARLY_STYLE_BYTES) break;
    bytes += size;
    const text = read(item.path);
    text.catch(() => kept.delete(item.path));
    kept.set(item.path, text);
  }
  return (path) => kept.get(path) ?? read(path);
}

// The book's own narration, where its sections have media overlays: null where none has one.
// clips(section) gives the section's clips; audioUrl(path) an address of an audio file of the
// book, read from the stored EPUB (one file at a time is kept in the page).
function mediaOverlayOf(pack, spine, read, archive, toolkit) {
  const smilPaths = spine.map((item) => {
    const smil = item.mediaOverlay ? pack.manifest.get(item.mediaOverlay) : null;
    return smil?.mediaType === 'application/smil+xml' ? smil.path : null;
  });
  if (!smilPaths.some(Boolean)) return null;
  const types = new Map([...pack.manifest.values()].map((item) => [item.path, item.mediaType]));
  let kept = null;
  const release = () => {
    if (kept) kept.url.then(toolkit.revokeUrl, () => {});
    kept = null;
  };
  return {
    clips: async (section) => {
      const path = smilPaths[section];
      if (!path) return [];
      return overlayClips(toolkit.parseXml, await read(path), path, spine[section].path);
    },
    audioUrl: (path) => {
      if (kept?.path === path) return kept.url;
      release();
      const url = archive()
        .then((zip) => zip.read(path))
        .then((bytes) => toolkit.blobUrl(bytes, types.get(path) || 'audio/mpeg'));
      kept = { path, url };
      url.catch(() => {
        if (kept?.url === url) kept = null;
      });
      return url;
    },
    dispose: release,
  };
}

// The sections of a book: its reading order, then the documents outside it (linear="no"), which
// links open. Positions and bookmarks name sections by number, and a book's reading order keeps
// the numbers it had before those documents were shown at all.
function readingOrder(spine) {
  return [...spine.filter((item) => item.linear), ...spine.filter((item) => !item.linear)];
}

// Where a book whose spine lists a document several times in a row kept its places while each
// listing was a section of its own: old section number → the section now read, or null for a
// book without repeats.
function repeatedSections(listing, spine) {
  if (listing.length === spine.length) return null;
  const sectionOf = new Map(spine.map((item, index) => [item, index]));
  return readingOrder(listing).map((item) => sectionOf.get(item));
}

// Section of each path a link may name: the spine item's own path and the path of the item shown
// for it. An item that occurs several times in the spine is found at its first occurrence.
function firstSections(spine) {
  const sections = new Map();
  spine.forEach((item, index) => {
    if (!sections.has(item.itemPath)) sections.set(item.itemPath, index);
    if (!sections.has(item.path)) sections.set(item.path, index);
  });
  return sections;
}

// Path of each picture of the manifest that the page cannot show → path of the first item of its
// fallback chain that it can.
function pictureFallbacks(manifest) {
  const replaced = new Map();
  for (const item of manifest.values()) {
    if (!item.mediaType.startsWith('image/') || isShownPicture(item.mediaType)) continue;
    const shown = shownItem(manifest, item, isShownPicture);
    if (shown) replaced.set(item.path, shown.path);
  }
  return replaced;
}

// Reads a font from the stored EPUB, undoing its obfuscation when encryption.xml lists it. The
// list and the keys are worked out once, when the book's first font is needed.
function fontReader(pack, read, archive, toolkit) {
  let obfuscation = null;
  const loadObfuscation = async () => {
    const listing = await read(ENCRYPTION_PATH).catch(() => null);
    const files = listing ? obfuscatedFiles(toolkit.parseXml, listing) : new Map();
    const keys = files.size ? await obfuscationKeys(pack, toolkit.sha1) : {};
    return { files, keys };
  };
  return async (path) => {
    // Without the list or the keys the fonts are still tried as they are stored.
    obfuscation ??= loadObfuscation().catch(() => ({ files: new Map(), keys: {} }));
    const [zip, { files, keys }] = await Promise.all([archive(), obfuscation]);
    const bytes = await zip.read(path);
    return files.has(path) ? deobfuscate(bytes, files.get(path), keys) : bytes;
  };
}

// Section of a contents entry's path. Some books' contents name their documents relative to
// the wrong folder; a path that ends one spine document's path, and only one, still finds it.
// Where several end so, the one in the reading order is taken if it is the only one there
// (books keep their translations as documents outside it).
export function spineLookup(spinePaths, linear = spinePaths.map(() => true)) {
  const exact = new Map();
  spinePaths.forEach((path, index) => exact.has(path) || exact.set(path, index));
  const only = (matches) =>
    new Set(matches.map(({ candidate }) => candidate)).size === 1 ? matches[0].index : undefined;
  return (path) => {
    if (exact.has(path)) return exact.get(path);
    const matches = spinePaths
      .map((candidate, index) => ({ candidate, index }))
      .filter(
        ({ candidate }) => candidate.endsWith(`/${path}`) || path.endsWith(`/${candidate}`),
      );
    return only(matches) ?? only(matches.filter(({ index }) => linear[index]));
  };
}

async function epubContents(pack, spine, byPath, read, parseXml) {
  try {
    if (pack.navPath && byPath.has(pack.navPath)) {
      const entries = parseNav(parseXml, await read(pack.navPath), pack.navPath);
      if (entries.length) return entries;
    }
    if (pack.ncxPath && byPath.has(pack.ncxPath)) {
      return parseNcx(parseXml, await read(pack.ncxPath), pack.ncxPath);
    }
  } catch {
    // A broken contents document leaves the book readable, by its spine alone.
  }
  return spine.map((item, index) => ({
    title: `Section ${index + 1}`,
    path: item.itemPath,
    fragment: '',
    level: 0,
  }));
}

async function loadPdf(row, toolkit) {
  const url = bookFileUrl(toolkit.fileBase, row);
  let document;
  try {
    document = await toolkit.loadPdf(url);
  } catch {
    throw new RuntimeError('invalid-book', 'The PDF could not be read; the file may be damaged.');
  }
  const sections = Array.from({ length: document.numPages }, (_, index) => ({
    index,
    weight: 1,
    load: async () => ({ kind: 'pdf', document, pageNumber: index + 1 }),
  }));
  return {
    format: 'pdf',
    title: row.title,
    sections,
    // The outline of a large document takes a while to resolve: the first page is not kept
    // waiting for it, the contents follow.
    toc: [],
    laterContents: async () => {
      const outline = document.outline ? await document.outline() : [];
      return outline
        .filter((entry) => entry.pageIndex >= 0 && entry.pageIndex < sections.length)
        .map((entry, index) => ({
          id: `toc-${index}`,
          // The file's own text, bounded as the library bounds a title.
          title: metadataText(entry.title),
          level: entry.level,
          section: entry.pageIndex,
          fragment: '',
        }));
    },
    dispose: () => document.destroy?.(),
  };
}

// A linked book's text is read where it lies, over the native-file route, which serves only
// files the linked catalog lists.
async function linkedText(row, toolkit) {
  const url = bookFileUrl(toolkit.fileBase, row);
  const bytes = await toolkit.readRange(url, 0, row.source_bytes).catch(() => null);
  if (!bytes || bytes.length !== row.source_bytes) {
    throw new RuntimeError(
      'missing-content',
      'The linked book could not be read. Refresh its folder to try again.',
    );
  }
  return decodeText(bytes);
}

// An imported book's file, over the page server's file route: the plugin channel carries it as
// base64 text, which for a book of megabytes costs seconds before its first page. The plugin is
// asked where the route fails or the file is not the size recorded.
async function storedText(row, toolkit) {
  if (row.source_bytes > 0) {
    const url = nativeFileUrl(toolkit.fileBase, `${row.folder_path}/${row.source_file}`);
    const bytes = await toolkit.readRange(url, 0, row.source_bytes).catch(() => null);
    if (bytes?.length === row.source_bytes) return decodeText(bytes);
  }
  return toolkit.readText(`${row.folder}/${row.source_file}`);
}

async function loadSingleFile(row, toolkit) {
  const text = row.linked_folder_id ? await linkedText(row, toolkit) : await storedText(row, toolkit);
  if (row.format === 'html') return singleSection(row, text);
  const markdown = row.format === 'markdown';
  const { parts, headings } = textSections(text, markdown);
  // A reference link's definition may lie in another section than the link.
  const definitions = markdown && parts.length > 1 ? linkDefinitions(text) : '';
  const toc = headings.map((entry, index) => ({
    id: `toc-${index}`,
    title: entry.title,
    level: entry.level,
    section: entry.part,
    fragment: '',
  }));
  return {
    format: row.format,
    title: row.title,
    sections: parts.map(({ start, end }, index) => ({
      index,
      weight: end - start,
      load: async () => ({ kind: row.format, text: text.slice(start, end) + definitions }),
    })),
    toc: toc.length ? toc : [{ id: 'toc-0', title: row.title, level: 0, section: 0, fragment: '' }],
  };
}

function singleSection(row, text) {
  return {
    format: row.format,
    title: row.title,
    sections: [{ index: 0, weight: text.length, load: async () => ({ kind: row.format, text }) }],
    toc: [{ id: 'toc-0', title: row.title, level: 0, section: 0, fragment: '' }],
  };
}
