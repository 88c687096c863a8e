// Adds books: the native import stages and validates a file, and this turns the stage into a
// book of the library. Every step either completes or leaves the library as it was.
import { RuntimeError, errorOf } from '../errors.js';
import { sortKey } from '../db/books-repository.js';
import { pathOfFileUri } from '../host/native-files.js';
import { checkImportResult, titleFromFileName } from './import-result.js';
import {
  OPENING_BYTES,
  htmlMetadata,
  markdownMetadata,
  metadataText,
  textMetadata,
} from './book-metadata.js';
import { CONTAINER_PATH, packagePathOf, parsePackage } from '../reader/formats/epub-package.js';
import { decodeBase64Opening, decodeBase64Text } from '../reader/formats/text-codec.js';
import { directedText } from '../reader/text-direction.js';

export const BOOKS_FOLDER = 'tessik-reader-books';
const CHANGED = 'Book changed during preparation.';
// The file was rewritten since its folder was scanned: a refresh records the new content.
const CHANGED_ASK = `${CHANGED} Refresh its folder to read it again.`;

export class BookImporter {
  // native: {request(plugin, method, options)}; books: BooksRepository;
  // newId(): a fresh UUID text; now(): milliseconds; parseXml(text), parseHtml(text): Document;
  // readPdf(path) → {pages, title, author} of the PDF at that absolute path, or a failure.
  constructor({ native, books, newId, now, parseXml, parseHtml, readPdf, onChanged = () => {} }) {
    Object.assign(this, { native, books, newId, now, parseXml, parseHtml, readPdf, onChanged });
    this.pending = null;
    // (book row) → writes that go with recording it: an account's synced reading data.
    this.extraWrites = async () => [];
  }

  async pick() {
    await this.cancelReplacement();
    // The native import's own message says what is wrong with the file; the code says where.
    const answer = await this.native
      .request('NativeEpubImport', 'pickAndPrepare', {})
      .catch((failure) => {
        throw new RuntimeError('import', errorOf(failure).message);
      });
    if (answer && answer.cancelled === true) return { status: 'cancelled' };
    const result = checkImportResult(answer);
    const candidate = await this.withStage(result.stageId, () => this.describe(result));
    const existing = await this.books.byHash(candidate.sourceHash);
    // A book that waited in the library for this very file from the account's cloud takes it.
    if (existing?.cloud_only > 0) return this.commit(candidate, existing, { adopting: true });
    if (existing) {
      this.pending = { candidate, existing };
      return { status: 'replacement-required', title: existing.title, bookId: existing.id };
    }
    return this.commit(candidate, null);
  }

  // A book's file downloaded from the account's cloud library: staged by the native import and
  // recorded under the book that waited for it, which keeps its id.
  async importDownloaded({ uri, fileName, bytes, sourceHash, placeholder }) {
    const answer = await this.native
      .request('NativeEpubImport', 'prepareImport', {
        sourceUri: uri,
        fileName,
        expectedBytes: bytes,
      })
      .catch((failure) => {
        throw new RuntimeError('import', errorOf(failure).message);
      });
    const result = checkImportResult(answer);
    const candidate = await this.withStage(result.stageId, async () => {
      const described = await this.describe(result);
      if (described.sourceHash !== sourceHash) {
        throw new RuntimeError(
          'import',
          'The downloaded file is not the book in your cloud library.',
        );
      }
      return described;
    });
    return this.commit(candidate, placeholder, { adopting: true });
  }

  async confirmReplacement() {
    const pending = this.pending;
    if (!pending) {
      throw new RuntimeError('invalid', 'There is no book waiting to replace another.');
    }
    this.pending = null;
    return this.commit(pending.candidate, pending.existing);
  }

  async cancelReplacement() {
    const pending = this.pending;
    this.pending = null;
    if (pending) await this.discardStage(pending.candidate.stageId);
  }

  // A linked EPUB's text and media, kept at its first open as an import keeps them, from the
  // very content the scan hashed. The book file itself stays where it lies: the stage's copy is
  // released, and what was not captured is read from the linked file.
  async prepareLinked(row) {
    const answer = await this.native
      .request('NativeEpubImport', 'prepareLinkedImport', {
        sourceUri: row.linked_source_uri,
        fileName: row.source_file,
        expectedHash: row.source_hash,
        expectedBytes: row.source_bytes,
      })
      .catch((failure) => {
        const { message } = errorOf(failure);
        throw new RuntimeError(
          'missing-content',
          message === CHANGED ? CHANGED_ASK : message,
        );
      });
    const result = checkImportResult(answer);
    const candidate = await this.withStage(result.stageId, async () => {
      const described = await this.describe(result);
      if (described.format !== 'epub' || described.sourceHash !== row.source_hash) {
        throw new RuntimeError('missing-content', CHANGED_ASK);
      }
      await this.native.request('NativeEpubImport', 'releaseSource', {
        stageId: result.stageId,
      });
      await this.writeDocuments(`${BOOKS_FOLDER}/.staging/${result.stageId}`, described);
      return described;
    });
    // A copy prepared from an earlier content of the file gives way to this one.
    await this.removeFolder(row.folder);
    const stage = `${BOOKS_FOLDER}/.staging/${candidate.stageId}`;
    const renamed = await this.withStage(candidate.stageId, () =>
      this.files('rename', { from: stage, directory: 'DATA', to: row.folder, toDirectory: 'DATA' }),
    );
    try {
      await this.books.save(
        { id: row.id, package_path: candidate.packagePath, has_audio: candidate.hasAudio ? 1 : 0 },
        candidate.documents,
        { replacing: true },
      );
    } catch (failure) {
      await this.removeFolder(row.folder);
      throw failure;
    }
    return pathOfFileUri(renamed.uri);
  }

  // Where a linked EPUB's prepared text lies now, or null when it was never prepared.
  async linkedContentPath(row) {
    if (!row.package_path) return null;
    const { uri } = await this.files('getUri', { path: row.folder, directory: 'DATA' });
    return pathOfFileUri(uri);
  }

  // Title, author, page count and documents of a staged book; nothing is written yet. A book
  // that names no title of its own is known by its file name.
  async describe(result) {
    const base = {
      ...result,
      title: metadataText(titleFromFileName(result.fileName)),
      author: '',
      pageCount: 0,
      packagePath: null,
      coverPath: null,
      hasAudio: false,
      documents: [],
    };
    if (result.format !== 'epub') {
      const own = await this.ownMetadata(result);
      return {
        ...base,
        ...own,
        title: own.title || base.title,
        sourceFile: `source.${result.format}`,
      };
    }
    const captured = new Map(
      result.entries
        .filter((entry) => typeof entry.data === 'string' && entry.data)
        .map((entry) => [entry.path, entry]),
    );
    const text = (path) => {
      const entry = captured.get(path);
      if (!entry) throw new RuntimeError('invalid-book', `The EPUB document ${path} is missing.`);
      return decodeBase64Text(entry.data);
    };
    const packagePath = packagePathOf(this.parseXml, text(CONTAINER_PATH));
    const book = parsePackage(this.parseXml, text(packagePath), packagePath);
    const staged = new Set(
      result.entries.filter((entry) => entry.staged).map((entry) => entry.path),
    );
    const mediaTypes = new Map(
      [...book.manifest.values()].map((item) => [item.path, item.mediaType]),
    );
    return {
      ...base,
      title: directedText(metadataText(book.title), book.titleDirection) || base.title,
      author: directedText(metadataText(book.author), book.authorDirection),
      packagePath,
      coverPath: book.coverPath && staged.has(book.coverPath) ? book.coverPath : null,
      hasAudio: book.hasAudio,
      sourceFile: 'source.epub',
      // Files are named by number: no name that reaches storage comes from the book.
      documents: [...captured.values()].map((entry, index) => ({
        path: entry.path,
        mediaType: mediaTypes.get(entry.path) ?? 'application/octet-stream',
        file: `text/${index}`,
        bytes: Number.isSafeInteger(entry.expandedBytes) ? entry.expandedBytes : entry.data.length,
        data: entry.data,
      })),
    };
  }

  // What a PDF's information, an HTML head or a Markdown front matter says of the staged book.
  // The import only checked a PDF's header: one that does not read past it is refused here,
  // rather than listed as a book that can never open.
  async ownMetadata(result) {
    const source = `${BOOKS_FOLDER}/.staging/${result.stageId}/source.${result.format}`;
    if (result.format === 'pdf') {
      const { uri } = await this.files('getUri', { path: source, directory: 'DATA' });
      const pdf = await this.readPdf(pathOfFileUri(uri)).catch(() => null);
      if (!(Number.isSafeInteger(pdf?.pages) && pdf.pages > 0)) {
        throw new RuntimeError(
          'invalid-book',
          'The PDF could not be read; the file may be damaged.',
        );
      }
      return {
        title: metadataText(pdf.title),
        author: metadataText(pdf.author),
        pageCount: pdf.pages,
      };
    }
    const readers = {
      html: (text) => htmlMetadata(this.parseHtml(text)),
      markdown: markdownMetadata,
      txt: textMetadata,
    };
    if (!Object.hasOwn(readers, result.format)) return {};
    const read = readers[result.format];
    // A text's or Markdown file's title is in its opening; a book of megabytes is not read whole.
    // An HTML title can come anywhere in its head, so that file is read whole.
    const opening = result.format !== 'html';
    const answer = await this.files('readFile', {
      path: source,
      directory: 'DATA',
      ...(opening ? { length: OPENING_BYTES } : {}),
    });
    const data = String(answer?.data ?? '');
    return read(opening ? decodeBase64Opening(data, OPENING_BYTES) : decodeBase64Text(data));
  }

  async commit(candidate, existing, { adopting = false } = {}) {
    const stage = `${BOOKS_FOLDER}/.staging/${candidate.stageId}`;
    const folder = `${BOOKS_FOLDER}/${this.newId()}`;
    let moved = false;
    try {
      const coverFile = await this.thumbnail(candidate);
      await this.writeDocuments(stage, candidate);
      if (existing?.edited_cover) await this.carryCover(existing, stage);
      const renamed = await this.files('rename', {
        from: stage,
        directory: 'DATA',
        to: folder,
        toDirectory: 'DATA',
      });
      moved = true;
      const now = this.now();
      const book = {
        ...(existing ?? {}),
        id: existing?.id ?? this.newId(),
        title: existing?.title ?? candidate.title,
        author: existing?.author ?? candidate.author,
        format: candidate.format,
        source_hash: candidate.sourceHash,
        source_bytes: candidate.sourceBytes,
        folder,
        folder_path: pathOfFileUri(renamed.uri),
        source_file: candidate.sourceFile,
        package_path: candidate.packagePath,
        cover_file: coverFile ?? existing?.cover_file ?? null,
        has_audio: candidate.hasAudio ? 1 : 0,
        // 0 until the book is laid out, unless the file says (a PDF's pages).
        page_count: candidate.pageCount,
        added_at: existing?.added_at ?? now,
        recent_at: now,
      };
      const kept =
        existing && !adopting ? null : await this.books.keptReading(candidate.sourceHash);
      if (kept) {
        Object.assign(book, {
          // The details the reader gave the book, when they were kept.
          title: kept.title || book.title,
          author: kept.author ?? book.author,
          position: kept.position,
          progress: kept.progress,
          location_progress: kept.location_progress,
          date_started: kept.date_started,
          date_completed: kept.date_completed,
        });
      }
      book.title_key = sortKey(book.title);
      book.author_key = sortKey(book.author);
      const extra = [
        ...(adopting
          ? [{ statement: 'DELETE FROM cloud_only_books WHERE book_id = ?', values: [book.id] }]
          : []),
        ...(await this.extraWrites(book)),
      ];
      await this.books.save(book, candidate.documents, {
        replacing: Boolean(existing),
        kept,
        adopting,
        extra,
      });
      if (existing) await this.removeFolder(existing.folder);
      this.onChanged();
      return { status: 'imported', title: book.title, bookId: book.id };
    } catch (failure) {
      if (moved) await this.removeFolder(folder);
      else await this.discardStage(candidate.stageId);
      throw failure;
    }
  }

  async writeDocuments(stage, candidate) {
    for (const document of candidate.documents) {
      await this.files('writeFile', {
        path: `${stage}/${document.file}`,
        directory: 'DATA',
        data: document.data,
        recursive: true,
      });
    }
  }

  // The cover the reader chose goes with the book into its new folder. A cover file that no
  // longer reads does not stop the new copy: the book then shows its own cover's fallback.
  async carryCover(existing, stage) {
    const answer = await this.files('readFile', {
      path: `${existing.folder}/${existing.edited_cover}`,
      directory: 'DATA',
    }).catch(() => null);
    if (typeof answer?.data !== 'string') return;
    const { data } = answer;
    await this.files('writeFile', {
      path: `${stage}/${existing.edited_cover}`,
      directory: 'DATA',
      data,
      recursive: true,
    });
  }

  // An EPUB's cover picture, or a PDF's first page.
  async thumbnail(candidate) {
    const sourcePath =
      candidate.format === 'pdf'
        ? candidate.sourceFile
        : candidate.coverPath && `assets/${candidate.coverPath}`;
    if (!sourcePath) return null;
    const answer = await this.native
      .request('NativeEpubImport', 'createThumbnail', { stageId: candidate.stageId, sourcePath })
      .catch(() => null);
    return answer && answer.available === true ? 'thumbnail.jpg' : null;
  }

  // Runs work on a staged book; the stage is discarded when the work fails.
  async withStage(stageId, work) {
    try {
      return await work();
    } catch (failure) {
      await this.discardStage(stageId);
      throw failure;
    }
  }

  discardStage(stageId) {
    return this.native.request('NativeEpubImport', 'discardStage', { stageId }).catch(() => {});
  }

  removeFolder(folder) {
    return this.files('deleteFile', { path: folder, directory: 'DATA' }).catch(() => {});
  }

  async files(method, options) {
    return this.native.request('Filesystem', method, options);
  }
}
