// The open book: which section is shown, the page within it, the preferences it is drawn with,
// and the state map and events the host reads. The view does the drawing.
import { RuntimeError } from '../errors.js';
import { OpenBook } from './open-book.js';
import { ReadingStatus } from './reading-status.js';
import { DEFAULT_PREFERENCES, changedPreferences } from './preferences.js';
import { loadBook } from './book-source.js';
import { parseBlockId } from './positions.js';
import { resolveArchivePath, fragmentOf } from './formats/archive-paths.js';
import { decodeBase64Text } from './formats/text-codec.js';

const EXTERNAL = /^(https?:|mailto:)/i;

const PREFERENCES_KEY = 'reader.preferences';

export class ReaderSession {
  // view: {create(format) → page view}; see views for the page view's methods. battery and
  // every feed the reading status line (see ReadingStatus).
  constructor(services) {
    Object.assign(this, services);
    this.readingStatus = new ReadingStatus(services);
    this.book = null;
    this.controlsVisible = true;
    this.saving = Promise.resolve();
    this.moving = Promise.resolve();
    this.generation = 0;
    this.externalLink = null;
  }

  // Moves run one at a time, whether the host or a tap in the page asked for them.
  serial(work) {
    const next = this.moving.then(work, work);
    this.moving = next.catch(() => {});
    return next;
  }

  // What the page itself can ask for; its failures are reported, there is no caller to answer.
  pageActions() {
    const report = (work) =>
      work().catch((failure) => this.emit('context.error', failure.message));
    return {
      // A tap on a page edge turns only while the reader keeps that setting on; otherwise it
      // shows or hides the controls like a tap anywhere else.
      turn: (direction, tapped = false) =>
        tapped && this.book?.preferences.tapPageEdgesToNavigate === false
          ? this.toggleControls()
          : report(() => this.turn(direction)),
      sectionEdge: (edge) => report(() => this.serial(() => this.showSectionEdge(edge))),
      openImage: (src) => this.emit('image.requested', { src }),
      toggleControls: () => this.toggleControls(),
      back: () => this.emit('back.requested', true),
      contents: () => this.emit('reader.drawer.requested', 'toc'),
      openLink: (href, content) => report(() => this.openLink(href, content)),
      resized: () => report(() => this.serial(() => this.relayout())),
    };
  }

  // Lays the open section out again where the reader is, after the preferences or the page's
  // size changed; the other sections' page counts are estimated afresh.
  async relayout() {
    const book = this.book;
    if (!book) return;
    const offset = book.offset();
    book.forgetLayout();
    book.pages.measure(book.section, await book.view.relayout(book.preferences), book.weight);
    await this.show(book.section, { offset });
    this.emit('toc.changed', book.contents());
  }

  async openLink(href, content) {
    const text = String(href ?? '').trim();
    if (EXTERNAL.test(text)) {
      this.externalLink = text;
      this.emit('external-link.requested', text);
      return;
    }
    const book = this.requireBook();
    if (text.startsWith('#')) {
      await this.serial(() => this.show(book.section, { fragment: text.slice(1) }));
      return;
    }
    const path = content?.kind === 'epub' ? resolveArchivePath(content.path, text) : null;
    const section = path ? content.sectionOf(path) : undefined;
    if (section !== undefined) {
      await this.serial(() => this.show(section, { fragment: fragmentOf(text) }));
    }
  }

  async openExternalLink() {
    if (!this.externalLink) throw new RuntimeError('not-found', 'There is no link to open.');
    await this.native.request('ReaderExternalLinks', 'open', { url: this.externalLink });
  }

  get bookId() {
    return this.book?.row.id ?? null;
  }

  async preferences() {
    const stored = await this.settings.get(PREFERENCES_KEY);
    return { ...DEFAULT_PREFERENCES, ...(stored && typeof stored === 'object' ? stored : {}) };
  }

  async open(reference) {
    await this.close();
    const generation = ++this.generation;
    const bookId = reference && typeof reference === 'object' ? reference.bookId : undefined;
    const row = typeof bookId === 'string' ? await this.books.get(bookId) : null;
    if (!row) throw new RuntimeError('not-found', 'The book is not in the library.');
    const model = await loadBook(row, await this.books.documents(row.id), this.toolkit());
    if (!model.sections.length) {
      throw new RuntimeError('invalid-book', 'The book has no pages to show.');
    }
    const preferences = await this.preferences();
    const bookmarks = await this.bookmarks.list(row.id);
    if (generation !== this.generation)
      throw new RuntimeError('cancelled', 'The book was closed.');
    const view = this.view.create(model.format, this.pageActions());
    view.setControlsVisible(this.controlsVisible);
    this.book = new OpenBook({ row, model, view, preferences, bookmarks });
    const saved = parsePosition(row.position, model.sections.length);
    try {
      // In line with the moves and layouts asked meanwhile, which then start from this place.
      await this.serial(() => this.show(saved.section, { offset: saved.offset }));
    } catch (failure) {
      this.book = null;
      view.unmount();
      throw failure;
    }
    const book = this.book;
    this.readingStatus.start((status) => {
      if (this.book === book) this.emit('status.changed', { ...book.status(), ...status });
    });
    return this.state();
  }

  async close() {
    const book = this.book;
    if (!book) return;
    this.book = null;
    this.readingStatus.stop();
    this.generation += 1;
    book.view.unmount();
    book.model.dispose?.();
    await this.flush();
  }

  // Shows a section at an offset, a fragment, its first page or its last page.
  async show(section, target = {}) {
    const book = this.requireBook();
    if (section !== book.section) {
      const prepared = book.prepared?.section === section ? book.prepared.content : null;
      book.prepared = null;
      const content = await (prepared ?? book.model.sections[section].load());
      this.stillOpen(book);
      const pageCount = await book.view.mount(content, book.preferences);
      this.stillOpen(book);
      book.pages.measure(section, pageCount, content.text?.length);
      book.section = section;
      book.weight = content.text?.length;
      this.emit('toc.changed', book.contents());
    }
    book.page = this.pageFor(target);
    book.anchor =
      target.offset && book.view.pageOfOffset(target.offset) === book.page ? target.offset : null;
    book.view.goToPage(book.page);
    this.moved();
    this.prefetch(book);
  }

  // Reads the next section and has the view lay it out ahead, where the view can.
  prefetch(book) {
    const next = book.section + 1;
    if (!book.view.prepare || next >= book.model.sections.length) return;
    if (book.prepared?.section === next) return;
    const content = book.model.sections[next].load();
    book.prepared = { section: next, content };
    content.then(
      (loaded) => {
        if (this.book === book && book.prepared?.content === content) {
          book.view.prepare(loaded, book.preferences);
        }
      },
      () => {
        if (book.prepared?.content === content) book.prepared = null;
      },
    );
  }

  // A move that outlived its book (closed or replaced meanwhile) leaves nothing drawn.
  stillOpen(book) {
    if (this.book !== book) {
      book.view.unmount();
      throw new RuntimeError('cancelled', 'The book was closed.');
    }
  }

  pageFor(target) {
    const { view } = this.book;
    const last = view.pageCount() - 1;
    if (target.atEnd) return last;
    if (target.fragment) return clamp(view.pageOfFragment(target.fragment), 0, last);
    if (target.offset) return clamp(view.pageOfOffset(target.offset), 0, last);
    return clamp(target.page ?? 0, 0, last);
  }

  turn(direction) {
    return this.serial(() => this.turnNow(direction));
  }

  async turnNow(direction) {
    const book = this.requireBook();
    if (direction === 'next') {
      if (book.page < book.view.pageCount() - 1)
        return this.show(book.section, { page: book.page + 1 });
      if (book.section < book.model.sections.length - 1)
        return this.show(book.section + 1, { page: 0 });
    } else if (direction === 'previous') {
      if (book.page > 0) return this.show(book.section, { page: book.page - 1 });
      if (book.section > 0) return this.show(book.section - 1, { atEnd: true });
    } else {
      throw new RuntimeError('invalid', 'A page can only be turned to "next" or "previous".');
    }
    return undefined;
  }

  // The first ("start") or last ("end") page of the section shown.
  showSectionEdge(edge) {
    const book = this.requireBook();
    return this.show(book.section, edge === 'end' ? { atEnd: true } : { page: 0 });
  }

  // targetId: a contents entry's id or a bookmark's block id.
  goTo(targetId) {
    return this.serial(() => this.goToNow(targetId));
  }

  async goToNow(targetId) {
    const book = this.requireBook();
    const entry = book.model.toc.find((item) => item.id === targetId);
    if (entry) return this.show(entry.section, { fragment: entry.fragment });
    const place = parseBlockId(targetId, book.model.format);
    if (place && place.section < book.model.sections.length) {
      return this.show(place.section, { offset: place.offset });
    }
    throw new RuntimeError('not-found', 'That place is not in this book.');
  }

  async setPreferences(changes) {
    const next = changedPreferences(await this.preferences(), changes);
    await this.settings.set(PREFERENCES_KEY, next);
    if (this.book) {
      this.book.preferences = next;
      await this.serial(() => this.relayout());
    }
    this.emit('preferences.changed', next);
  }

  // The pages leave the host's header free at the top; a new height lays the open book out again.
  async setControls({ visible, headerHeight }) {
    if (
      typeof visible !== 'boolean' ||
      (headerHeight !== undefined && !(Number.isFinite(headerHeight) && headerHeight >= 0))
    ) {
      throw new RuntimeError('invalid', 'The reader controls request is malformed.');
    }
    this.controlsVisible = visible;
    this.book?.view.setControlsVisible(visible);
    if (headerHeight === undefined) return;
    await this.serial(async () => {
      if (this.view.setHeaderHeight(headerHeight) && this.book) await this.relayout();
    });
  }

  // Shown and hidden by a tap in the page; the host follows with its own navigation.
  toggleControls() {
    this.controlsVisible = !this.controlsVisible;
    this.book?.view.setControlsVisible(this.controlsVisible);
    this.emit('controls.changed', { visible: this.controlsVisible });
  }

  async toggleBookmark() {
    const book = this.requireBook();
    const here = book.place();
    if (book.bookmarks.some((mark) => mark.blockId === here.lastBlockId)) {
      await this.bookmarks.remove(book.row.id, here.lastBlockId);
    } else {
      await this.bookmarks.add(
        book.row.id,
        { blockId: here.lastBlockId, chapterId: here.currentChapterId, page: book.currentPage() },
        this.now(),
      );
    }
    return this.refreshBookmarks();
  }

  async removeBookmark(blockIdText) {
    const book = this.requireBook();
    await this.bookmarks.remove(book.row.id, blockIdText);
    return this.refreshBookmarks();
  }

  async refreshBookmarks() {
    const book = this.requireBook();
    book.bookmarks = await this.bookmarks.list(book.row.id);
    this.emit('bookmarks.changed', book.bookmarks);
    return book.bookmarks;
  }

  listBookmarks() {
    return this.book ? this.book.bookmarks : [];
  }

  // Reports the new place and keeps it, one write after another.
  moved() {
    const book = this.book;
    this.emit('status.changed', book.status());
    this.emit('position.changed', book.place());
    const record = {
      position: { section: book.section, offset: book.offset() },
      progress: book.progress(),
      locationProgress: book.progress(),
      pageCount: book.pages.total(),
      now: this.now(),
    };
    this.saving = this.saving
      .then(() => this.books.savePosition(book.row.id, record))
      .catch((failure) =>
        this.emit('storage.error', `The reading position could not be saved: ${failure.message}`),
      );
  }

  flush() {
    return this.saving;
  }

  async state() {
    const base = {
      controlsVisible: this.controlsVisible,
      backgroundAudioAvailable: true,
      personalBuild: false,
      preferences: this.book ? this.book.preferences : await this.preferences(),
      audio: {
        available: false,
        rate: 1,
        sleepTimer: { option: 'off' },
        state: { status: 'idle' },
      },
      bookmarks: this.listBookmarks(),
    };
    // The link waiting for the host's confirmation, so that a reloaded state still shows it.
    if (this.externalLink) base.externalLink = this.externalLink;
    if (!this.book) return base;
    return {
      ...base,
      book: this.book.summary(),
      position: this.book.place(),
      ...this.book.status(),
      ...(await this.readingStatus.read()),
    };
  }

  requireBook() {
    if (!this.book) throw new RuntimeError('no-book', 'No book is open.');
    return this.book;
  }

  toolkit() {
    return {
      ...this.formats,
      fileBase: this.fileBase,
      parseXml: this.parseXml,
      // Read as bytes: a document may be UTF-16, or carry bytes that are not valid UTF-8.
      readText: (path) =>
        this.native
          .request('Filesystem', 'readFile', { path, directory: 'DATA' })
          .then((answer) => decodeBase64Text(String(answer?.data ?? ''))),
    };
  }
}

function parsePosition(text, sections) {
  try {
    const position = JSON.parse(text ?? 'null');
    if (
      Number.isInteger(position?.section) &&
      position.section >= 0 &&
      position.section < sections
    ) {
      return { section: position.section, offset: Math.max(0, Number(position.offset) || 0) };
    }
  } catch {
    // A position that does not read opens the book at its start.
  }
  return { section: 0, offset: 0 };
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, Number.isFinite(value) ? value : low));
}
