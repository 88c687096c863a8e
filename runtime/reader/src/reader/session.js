// The open book: which section is shown, the page within it, the preferences it is drawn with,
// and the state map and events the host reads. The view does the drawing.
import { RuntimeError } from '../errors.js';
import { OpenBook } from './open-book.js';
import { ReadingStatus } from './reading-status.js';
import { DEFAULT_PREFERENCES, changedPreferences } from './preferences.js';
import { loadBook } from './book-source.js';
import { parseBlockId } from './positions.js';
import { RepeatedPlaces, movedKey } from './repeated-places.js';
import { PlaceFolder } from './folded-places.js';
import { firstPageOfView } from './page-math.js';
import { resolveArchivePath, fragmentOf } from './formats/archive-paths.js';
import { decodeBase64Text } from './formats/text-codec.js';
import { elements, first } from './formats/xml-tree.js';
import { Highlights } from './highlights.js';
import { BookSearch } from './search.js';
import { breather } from './breather.js';
import { Narration } from './narration.js';
import { ChapterVocabulary } from '../study/chapter-vocabulary.js';

const EXTERNAL = /^(https?:|mailto:)/i;

const PREFERENCES_KEY = 'reader.preferences';
// The page count estimate, then the rest of the book's layout, start this long after the first
// page shows, so that opening is not slowed; the numbers they change are sent at most this often.
const SURVEY_DELAY_MS = 300;
// The text of a long section laid out before its first page is shown, the rest after it.
const FIRST_PART_CHARACTERS = 32 * 1024;
// A reader turning pages goes first: the background layout waits for this long a pause.
const SURVEY_IDLE_MS = 400;
// Within a section of thousands of pages, the background layout gives the page back this often.
const SURVEY_HOLD_MS = 16;
const PUBLISH_EVERY_MS = 1000;
// The reader's typeface's style sheets are read this long after start-up, once the host has had
// what its first screen needs.
const WARM_TYPEFACE_DELAY_MS = 300;
// Saved page numbers hold for the layout code that counted them: a change to how pages are laid
// out makes a new version.
const LAYOUT_VERSION = 1;

export class ReaderSession {
  // view: {create(format) → page view}; see views for the page view's methods. battery and
  // every feed the reading status line (see ReadingStatus).
  constructor(services) {
    Object.assign(this, services);
    this.readingStatus = new ReadingStatus(services);
    this.book = null;
    this.controlsVisible = true;
    this.saving = Promise.resolve();
    // The latest place until a write of it succeeds: {bookId, record, failed}.
    this.unsavedPlace = null;
    this.moving = Promise.resolve();
    this.changingPreferences = Promise.resolve();
    this.generation = 0;
    this.preparing = new Map();
    this.externalLink = null;
    this.lastMoveAt = 0;
    this.highlights = new Highlights({
      session: this,
      repository: services.annotations,
      newId: services.newId,
      now: services.now,
      emit: (event, value) => this.emit(event, value),
      appSettings: services.appSettings,
    });
    this.search = new BookSearch(this);
    this.narration = new Narration({
      session: this,
      native: services.native,
      settings: services.settings,
      newId: services.newId,
      emit: (event, value) => this.emit(event, value),
      after: services.after,
      clock: services.clock,
      audioPlayer: services.audioPlayer,
    });
    this.vocabulary = new ChapterVocabulary({
      session: this,
      packs: services.packs,
      study: services.studyRepository,
      emit: (event, value) => this.emit(event, value),
    });
    // Known once the page has tried the face; an open book's status line learns it then. The
    // state says what is known when it is asked: a book never waits for this face to open.
    this.helveticaKnown = false;
    this.helvetica = this.fonts?.helveticaAvailable() ?? Promise.resolve(false);
    this.helvetica.then((available) => {
      this.helveticaKnown = available === true;
      const book = this.book;
      if (book) {
        this.emit('status.changed', { ...book.status(), helveticaAvailable: available === true });
      }
    });
    if (this.fonts?.warm) {
      delay(WARM_TYPEFACE_DELAY_MS)
        .then(() => this.warmTypeface())
        .catch(() => {});
    }
  }

  // The first book opened lays its pages out without first reading its typeface's style sheets.
  // Sheets that do not read are asked for again by the book that needs them.
  async warmTypeface() {
    const { fontFamily } = await this.preferences();
    await this.fonts.warm(fontFamily);
  }

  // Moves run one at a time, whether the host or a tap in the page asked for them.
  serial(work) {
    const next = this.moving.then(work, work);
    this.moving = next.catch(() => {});
    return next;
  }

  // What the page itself can ask for; its failures are reported, there is no caller to answer.
  pageActions() {
    // Work that a closing cut short, or that reached the page after the book was closed, is no
    // failure to tell the reader about.
    const generation = this.generation;
    const report = (work) =>
      work().catch((failure) => {
        if (failure?.code === 'cancelled' || this.generation !== generation) return;
        this.emit('context.error', failure.message);
      });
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
      escape: () => this.highlights.escape(),
      back: () => this.emit('back.requested', true),
      contents: () => this.emit('reader.drawer.requested', 'toc'),
      highlights: () => this.emit('reader.drawer.requested', 'highlights'),
      searchPanel: () => this.emit('search.requested', true),
      openLink: (href, content) => report(() => this.openLink(href, content)),
      resized: () => report(() => this.serial(() => this.relayout())),
      selected: (selection) => report(() => this.highlights.selected(selection)),
      // The PDF page's own selection menu and a tap on one of its highlights.
      selectionMenu: (action) => report(() => this.highlights.menuAction(action)),
      // The text laid over a PDF page after its picture.
      textFailed: (failure) =>
        report(async () => {
          throw new Error(`The page's text could not be read: ${failure.message}`);
        }),
      editHighlight: (annotationId) => this.highlights.requestEditor(annotationId),
      // A tap on an underlined vocabulary term.
      vocabulary: (id) => report(() => this.vocabulary.requested(id)),
    };
  }

  // Lays the open section out again where the reader is, after the preferences or the page's
  // size changed; the other sections' page counts are estimated afresh.
  async relayout() {
    const book = this.book;
    // A book whose first page is not shown yet is laid out by that showing, at the size and
    // preferences it then has: there is no place to keep, and none to save.
    if (!book || book.section < 0) return;
    const offset = book.offset();
    // A long section is laid out at first only around the place, the rest once the reader
    // pauses, as on opening.
    const pages = await book.view.relayout(book.preferences, offset);
    book.forgetLayout(book.view.charactersPerPage?.(book.sample));
    book.pages.measure(book.section, {
      pages: wholeSectionPages(book.view, pages),
      length: book.view.textLength?.(),
    });
    // Asked for before the new place is written: the database answers in turn, and the write
    // would hold the answer back.
    const saved = this.savedPageMap(book);
    await this.show(book.section, { offset, relaid: true });
    this.drawHeldHighlightsWhenAnswered(book);
    await this.adoptLayout(book, saved);
    this.publish(book);
    this.completeWhenPaused(book);
    this.survey(book);
  }

  // The highlights that a new layout drew only on the page shown are all drawn once the change
  // that asked for it is answered: the answer waits for the page shown alone.
  drawHeldHighlightsWhenAnswered(book) {
    const view = book.view;
    Promise.all([this.moving, this.changingPreferences]).then(() =>
      setTimeout(() => view.drawHeldHighlights?.()),
    );
  }

  // Takes up the numbers saved for the layout of the book's page map (see savedPageMap()), so
  // that they are the same as when the book was last read at this layout.
  async adoptLayout(book, asked = this.savedPageMap(book)) {
    const { map, reading } = asked;
    const saved = await reading;
    if (this.book !== book || book.pages !== map || !saved) return;
    // Saved numbers that the shown section's layout now contradicts are counted again.
    // A long section shown from its first part alone has no whole count to agree with yet.
    const partial = book.view.partial?.() ? book.section : -1;
    map.restoredFrom = map.restore(saved, partial) ? map.layout : null;
    if (map.restoredFrom) book.view.markPages?.(map.stage());
  }

  // Takes up the page numbers saved for the layout the book was first shown at, once they are
  // read, in line with the moves asked meanwhile; the host then hears the numbers they change.
  adoptSavedLayout(book) {
    const asked = this.savedPageMap(book);
    this.serial(() => this.adoptLayout(book, asked)).then(
      () => {
        if (book.pages === asked.map && asked.map.restoredFrom) this.publish(book);
      },
      (failure) =>
        this.emit('context.error', `The saved page numbers could not be used: ${failure.message}`),
    );
  }

  // Names the layout the book's page map is made for and asks for the numbers saved for it:
  // {map, reading}, reading giving null where none are saved or they cannot be read (they are
  // counted again).
  savedPageMap(book) {
    const map = book.pages;
    const view = book.view.layoutKey?.();
    if (!view) return { map, reading: Promise.resolve(null) };
    const p = book.preferences;
    // The file's identity too: a book whose file was rewritten in its folder has other pages.
    map.layout = JSON.stringify([
      LAYOUT_VERSION,
      book.row.source_hash ?? null,
      view,
      p.fontSize,
      p.fontFamily,
      p.bookTypeface,
      p.margin,
      p.lineSpacing,
      p.textAlignment,
      p.removePublisherStyles,
    ]);
    return { map, reading: this.books.pageMap(book.row.id, map.layout).catch(() => null) };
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
      await this.serial(async () => {
        // A section outside the reading order is read aside: turning out of it comes back here.
        const aside = section !== book.section && !book.isLinear(section);
        const from = aside ? { section: book.section, offset: book.offset() } : null;
        await this.show(section, { fragment: fragmentOf(text) });
        if (from) book.returnTo = from;
      });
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
    // Asked now, answered while the book loads: the status line's battery, and the narration's
    // settings that the first page's state carries.
    this.readingStatus.ask();
    this.narration.load().catch(() => {});
    // The typeface's style sheets, read while the book is: its first page is laid out with them.
    if (this.fonts?.warm) this.warmTypeface().catch(() => {});
    await this.close();
    const generation = ++this.generation;
    const bookId = reference && typeof reference === 'object' ? reference.bookId : undefined;
    if (typeof bookId !== 'string') {
      throw new RuntimeError('not-found', 'The book is not in the library.');
    }
    // Everything the first page needs from the database is asked for at once: the answers come
    // one after another while the book's files are read, not each after the one before.
    const reads = this.openingReads(bookId);
    const stored = await reads.stored;
    if (!stored) throw new RuntimeError('not-found', 'The book is not in the library.');
    const row = await this.readable(stored);
    // A linked book prepared just now (it has a package only then) lists its documents since.
    const documents =
      row.package_path === stored.package_path
        ? await reads.documents
        : await this.books.documents(row.id);
    const model = await loadBook(row, documents, this.toolkit(), { contentsLater: true });
    if (!model.sections.length) {
      throw new RuntimeError('invalid-book', 'The book has no pages to show.');
    }
    // A place kept under the sections' old numbers may lie past the sections read now.
    const listed = Math.max(model.sections.length, model.repeated?.length ?? 0);
    const kept = parsePosition(row.position, listed);
    const reading = readingAhead(model, kept.section);
    const preferences = await reads.preferences;
    await this.prepareTypeface(preferences.fontFamily);
    const bookmarks = await reads.bookmarks;
    if (generation !== this.generation)
      throw new RuntimeError('cancelled', 'The book was closed.');
    const view = this.view.create(model.format, this.pageActions());
    view.setControlsVisible(this.controlsVisible);
    this.book = new OpenBook({ row, model, view, preferences, bookmarks });
    this.book.prepared = reading;
    try {
      await this.highlights.load(this.book, reads.annotations);
      await this.vocabulary.load(this.book, reads.vocabulary);
    } catch (failure) {
      this.book = null;
      view.unmount();
      throw failure;
    }
    let saved = kept;
    try {
      saved = await this.unrepeatPlaces(this.book, saved);
      if (saved.section >= model.sections.length) saved = { section: 0, offset: 0 };
      saved = await this.foldPlaces(this.book, saved);
      // In line with the moves and layouts asked meanwhile, which then start from this place.
      await this.serial(() => this.show(saved.section, { offset: saved.offset, opening: true }));
    } catch (failure) {
      this.book = null;
      view.unmount();
      throw failure;
    }
    const book = this.book;
    // The page numbers saved for this layout and the narration's settings are not needed for
    // the first page: "open" answers without them, and what they change follows as events.
    this.adoptSavedLayout(book);
    this.readingStatus.start((status) => {
      if (this.book === book) this.emit('status.changed', { ...book.status(), ...status });
    });
    // A large PDF's outline is many requests to its engine: they wait until the first page is
    // up and the reader pauses, rather than compete with that page.
    this.pause().then(() => this.followContents(book));
    this.narration.opened();
    const state = await this.state();
    this.completeWhenPaused(book);
    // The page counts are not needed for the first page: they are estimated a moment after "open"
    // has answered (laying the sample out holds the page's thread, so the host could not show the
    // page meanwhile), then every section is laid out.
    delay(SURVEY_DELAY_MS)
      .then(() => this.estimatePages(book))
      .catch(() => {})
      .then(() => this.survey(book));
    return state;
  }

  // The rest of a long section is one stretch of the page's thread that nothing can cut short:
  // it waits until the reader pauses, so that a book closed, another opened or another layout
  // asked at once never meets it. A move that needs the rest meanwhile lays it out first (see
  // show() and turnNow()).
  completeWhenPaused(book) {
    this.pause()
      .then(() => this.serial(() => this.completeSection(book)))
      .catch((failure) =>
        this.emit('context.error', `The chapter could not be laid out: ${failure.message}`),
      );
  }

  // The rest of a long section shown in part, laid out; the place stays on the page shown. A
  // part that starts after the section's opening has text laid out before it then, which moves
  // the place's page.
  async completeSection(book) {
    if (this.book !== book || !book.view.partial?.()) return;
    const place = book.view.partRange().start > 0 ? book.offset() : null;
    let pages;
    try {
      pages = await book.view.complete(book.preferences);
    } catch (failure) {
      // A book closed meanwhile took its frame along: nothing is left to lay out.
      if (this.book !== book) return;
      throw failure;
    }
    if (this.book !== book) return;
    if (place !== null) {
      book.page = this.pageFor({ offset: place });
      book.view.goToPage(book.page);
    }
    book.readingTexts.delete(book.section);
    // Numbers taken up for this layout hold the whole section already.
    if (!book.pages.surveyed(book.section) || book.pages.pagesOf(book.section) !== pages) {
      book.pages.measure(book.section, { pages, length: book.view.textLength?.() });
    }
    this.publish(book);
  }

  // Places kept while a text book was one section, moved to the sections that now hold them
  // and kept there (see PlaceFolder); → the saved position, moved likewise.
  async foldPlaces(book, saved) {
    const folder = new PlaceFolder(book, (section) => this.highlights.readingText(book, section));
    if (!folder.applies) return saved;
    const moved = await folder.foldAnnotations(book.annotations);
    const moves = await folder.foldBookmarks(book.bookmarks);
    const place = await folder.fold(saved.section, saved.offset);
    if (moved.length || moves.length) this.keepMovedPlaces(book, moved, moves);
    return place;
  }

  // Places kept while a document listed several times in a row was a section per listing,
  // moved once to the section now read (see RepeatedPlaces); → the saved position, moved.
  async unrepeatPlaces(book, saved) {
    const sections = book.model.repeated;
    const bookId = book.row.id;
    if (!sections || (await this.settings.get(movedKey(bookId))) === true) return saved;
    const places = new RepeatedPlaces(book.model.format, sections);
    const moved = places.annotations(book.annotations);
    const moves = places.bookmarks(book.bookmarks);
    // The moved position is kept as the book's first page is shown at it.
    this.keepMovedPlaces(book, moved, moves, () => this.settings.set(movedKey(bookId), true));
    return places.place(saved);
  }

  // Keeps highlights and bookmarks that moved ([{from, to}]) after the writes before them;
  // then() runs once all are kept.
  keepMovedPlaces(book, moved, moves, then = async () => {}) {
    const movedTo = new Map(moves.map(({ from, to }) => [from, to]));
    book.bookmarks = book.bookmarks.map((mark) => movedTo.get(mark) ?? mark);
    const bookId = book.row.id;
    this.saving = this.saving
      .then(async () => {
        if (moved.length) await this.highlights.repository.saveAll(bookId, moved);
        for (const { from, to } of moves) {
          await this.bookmarks.add(bookId, to, this.now());
          await this.bookmarks.remove(bookId, from.blockId);
        }
        await then();
      })
      .catch((failure) =>
        this.emit('storage.error', `Moved places could not be kept: ${failure.message}`),
      );
  }

  // Contents that a book resolves after its first page is shown (a PDF's outline) replace the
  // ones it opened with, while it is still open. Contents that do not resolve leave it as it is.
  followContents(book) {
    if (this.book !== book) return;
    book.model.laterContents?.().then(
      (toc) => {
        if (this.book !== book || !toc.length) return;
        book.model.toc = toc;
        this.emit('toc.changed', book.contents());
      },
      () => {},
    );
  }

  // The reads of the database that opening a book waits for, asked in the order it needs them.
  // Each is a promise; one that fails fails the open where it is awaited.
  openingReads(bookId) {
    const reads = {
      stored: this.books.get(bookId),
      documents: this.books.documents(bookId),
      preferences: this.preferences(),
      bookmarks: this.bookmarks.list(bookId),
      annotations: this.highlights.read(bookId),
      vocabulary: this.vocabulary.read(bookId),
    };
    // Those an open that ends early never awaits fail no one.
    Object.values(reads).forEach((read) => read.catch(() => {}));
    return reads;
  }

  async close() {
    const book = this.book;
    if (!book) return;
    this.book = null;
    // Speech ends with the book, whatever else closing meets.
    await this.narration.closed();
    this.readingStatus.stop();
    this.highlights.forget();
    this.vocabulary.forget();
    this.definitions?.forget();
    this.search.cancel();
    this.generation += 1;
    book.view.unmount();
    book.model.dispose?.();
    await this.flush();
  }

  // Shows a section at an offset, a fragment, its first page or its last page.
  async show(shownSection, target = {}) {
    const book = this.requireBook();
    let remeasured = false;
    // A spread of fixed pages is shown from its first page in reading order.
    const partner = book.partnerOf(shownSection);
    const section = partner !== null ? Math.min(shownSection, partner) : shownSection;
    const beside = partner !== null ? Math.max(shownSection, partner) : null;
    const before = { section: book.section, page: book.page, partner: book.partner };
    if (section !== book.section || beside !== book.partner) {
      book.returnTo = null;
      const prepared = book.prepared?.section === section ? book.prepared.content : null;
      book.prepared = null;
      const content = await (prepared ?? book.model.sections[section].load());
      const besideContent = beside !== null ? await book.model.sections[beside].load() : null;
      this.stillOpen(book);
      const firstPart = target.opening ? FIRST_PART_CHARACTERS : 0;
      let pageCount = await book.view.mount(content, book.preferences, besideContent, firstPart);
      this.stillOpen(book);
      // An opening book's contents are read beside its first section; the place told from here
      // on names its chapter.
      if (book.model.contents) {
        book.model.toc = await book.model.contents;
        book.model.contents = null;
        this.stillOpen(book);
      }
      if (book.view.partial?.() && !withinPart(target, book.view)) {
        pageCount = await book.view.complete(book.preferences);
        this.stillOpen(book);
      }
      book.section = section;
      book.partner = beside;
      // A section the background layout already went through keeps what it found there.
      if (!book.pages.surveyed(section) || book.pages.pagesOf(section) !== pageCount) {
        const total = book.pages.total();
        book.pages.measure(section, { pages: pageCount, length: book.view.textLength?.() });
        // The numbers are sent again only when the measure moved them: a PDF page turn, or a
        // section that was estimated right, leaves every page where it was.
        remeasured = book.pages.total() !== total;
      }
    } else if (book.view.partial?.() && !withinPart(target, book.view)) {
      await this.completeSection(book);
      this.stillOpen(book);
    }
    book.page = this.pageFor(target);
    // The place is kept while it is on any page of the shown spread, not only its first.
    const placePage = target.offset ? book.view.pageOfOffset(target.offset) : -1;
    const shown = placePage >= book.page && placePage < book.page + perViewOf(book.view);
    book.anchor = target.offset && shown ? target.offset : null;
    book.view.goToPage(book.page);
    if (before.section !== section || before.partner !== beside) {
      // Highlights that cannot be drawn leave the page readable; the reason is reported.
      await this.highlights
        .drawSection(book)
        .catch((failure) =>
          this.emit('context.error', `Highlights could not be drawn: ${failure.message}`),
        );
    }
    if (before.section !== section || before.page !== book.page) {
      book.view.clearMark?.();
      this.highlights.clear({ turned: true });
    } else {
      await this.highlights.relaid();
    }
    if (remeasured) this.publish(book);
    this.moved();
    this.narration.shown();
    // After a new layout the next section is laid out once the change is over, not in the
    // middle of it (or of the next one, asked for at once); after a book's first page, once
    // that page is up, not while the page waits for the answer that shows it.
    if (target.relaid || target.opening) this.prefetchWhenQuiet(book);
    else this.prefetch(book);
  }

  // Shows the page where a passage starts and marks the passage (to its end, when known).
  async showPassage(section, start, end) {
    const book = this.requireBook();
    await this.serial(async () => {
      await this.show(section, { offset: start });
      if (end !== null && this.book === book) book.view.markPassage?.(start, end);
    });
  }

  // The stored book as it is read: a linked EPUB's text is kept at its first open, once however
  // many readers of it ask at the same time.
  async readable(row) {
    if (!row.linked_folder_id || row.format !== 'epub') return row;
    if (row.package_path) {
      return { ...row, content_path: await this.linkedBooks.contentPath(row) };
    }
    if (!this.preparing.has(row.id)) {
      const preparation = this.linkedBooks.prepare(row).finally(() => {
        this.preparing.delete(row.id);
      });
      this.preparing.set(row.id, preparation);
    }
    const contentPath = await this.preparing.get(row.id);
    const prepared = await this.books.get(row.id);
    if (!prepared) throw new RuntimeError('not-found', 'The book is not in the library.');
    return { ...prepared, content_path: contentPath };
  }

  // The sections and contents of a book, open or not; done() releases what was loaded for it.
  async modelOf(row) {
    if (this.book?.row.id === row.id) return { model: this.book.model, done: () => {} };
    const readable = await this.readable(row);
    const model = await loadBook(
      readable,
      await this.books.documents(row.id),
      this.toolkit(),
    );
    return { model, done: () => model.dispose?.() };
  }

  // Reads the next section and has the view lay it out ahead, where the view can.
  prefetch(book) {
    const next = book.neighbour(1);
    if (!book.view.prepare || next === null || book.returnTo) return;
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

  prefetchWhenQuiet(book) {
    const map = book.pages;
    this.pause().then(
      () => {
        if (this.book === book && book.pages === map) this.prefetch(book);
      },
      () => {},
    );
  }

  // A move that outlived its book (closed or replaced meanwhile) leaves nothing drawn.
  stillOpen(book) {
    if (this.book !== book) {
      book.view.unmount();
      throw new RuntimeError('cancelled', 'The book was closed.');
    }
  }

  // The first page of the view that shows the target: with two pages side by side, the left one
  // (the right one where pages run from right to left).
  pageFor(target) {
    const { view } = this.book;
    const last = view.pageCount() - 1;
    let page = clamp(target.page ?? 0, 0, last);
    if (target.atEnd) page = last;
    else if (target.fragment) page = clamp(view.pageOfFragment(target.fragment), 0, last);
    else if (target.offset) page = clamp(view.pageOfOffset(target.offset), 0, last);
    return firstPageOfView(page, perViewOf(view));
  }

  turn(direction) {
    return this.serial(() => this.turnNow(direction));
  }

  async turnNow(direction) {
    const book = this.requireBook();
    const step = perViewOf(book.view);
    if (direction !== 'next' && direction !== 'previous') {
      throw new RuntimeError('invalid', 'A page can only be turned to "next" or "previous".');
    }
    // The pages at the edges of a part of a section are not the whole section's: the rest of it
    // is laid out first, which may move the page shown (see completeSection()).
    if (book.view.partial?.()) {
      const next = { page: book.page + (direction === 'next' ? step : -step) };
      if (!withinPart(next, book.view)) await this.completeSection(book);
      this.stillOpen(book);
    }
    if (direction === 'next' && book.page + step <= book.view.pageCount() - 1)
      return this.show(book.section, { page: book.page + step });
    if (direction === 'previous' && book.page > 0)
      return this.show(book.section, { page: book.page - step });
    // Turning out of a section read aside goes back to where the reader came from.
    if (book.returnTo) return this.show(book.returnTo.section, { offset: book.returnTo.offset });
    const section = book.neighbour(direction === 'next' ? 1 : -1);
    if (section !== null) {
      return this.show(section, direction === 'next' ? { page: 0 } : { atEnd: true });
    }
    return undefined;
  }

  // The first ("start") or last ("end") page of the section shown; of a PDF, whose sections are
  // single pages, the book's first or last page.
  showSectionEdge(edge) {
    const book = this.requireBook();
    const target = edge === 'end' ? { atEnd: true } : { page: 0 };
    if (book.model.format !== 'pdf') return this.show(book.section, target);
    return this.show(edge === 'end' ? book.model.sections.length - 1 : 0, target);
  }

  // targetId: a contents entry's id or a bookmark's block id.
  // Narration playing goes on from the place chosen.
  async goTo(targetId) {
    await this.serial(() => this.goToNow(targetId));
    this.narration.jumped();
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

  // Changes are made one at a time: each is laid over the preferences the one before saved, so
  // two sent before either is answered (a theme and a size chosen quickly) both hold.
  setPreferences(changes) {
    const next = this.changingPreferences.then(
      () => this.setPreferencesNow(changes),
      () => this.setPreferencesNow(changes),
    );
    this.changingPreferences = next.catch(() => {});
    return next;
  }

  async setPreferencesNow(changes) {
    const [imported, current] = await Promise.all([this.importedFonts?.(), this.preferences()]);
    const next = changedPreferences(
      current,
      changes,
      Array.isArray(imported) ? imported.map((font) => font?.id) : [],
    );
    // The page is laid out while the preferences are written: the write's answer waits for the
    // page's thread, which the new layout holds. A failed write fails the change, and the page
    // goes back to the preferences kept.
    const saved = this.settings.set(PREFERENCES_KEY, next);
    saved.catch(() => {});
    await this.prepareTypeface(next.fontFamily);
    await this.showPreferences(next);
    try {
      await saved;
    } catch (failure) {
      await this.prepareTypeface(current.fontFamily);
      await this.showPreferences(current);
      throw failure;
    }
    this.emit('preferences.changed', next);
  }

  async showPreferences(preferences) {
    if (!this.book) return;
    this.book.preferences = preferences;
    await this.serial(() => this.relayout());
    // The underlines follow the reader's choice to hide them.
    if (this.book) this.highlights.redraw(this.book);
  }

  // An imported typeface's faces are in the page before a layout asks for them; one whose
  // saved fonts are gone draws as the default, and the reader is told.
  async prepareTypeface(family) {
    if (!this.typefaces || typeof family !== 'string' || !family.startsWith('imported:')) {
      // A built-in typeface is always there; what was said of an imported one no longer holds.
      if (this.fontStatus?.error) {
        this.fontStatus = {};
        this.emit('font.changed', this.fontStatus);
      }
      return;
    }
    const loaded = await this.typefaces.prepare(family);
    this.fontStatus = loaded
      ? {}
      : { error: 'The imported font could not be loaded; the page uses Vollkorn.' };
    this.emit('font.changed', this.fontStatus);
  }

  // The pages leave the host's header free at the top and its footer at the bottom; a new height
  // lays the open book out again.
  // Heights alone (before a book opens, so that it is laid out once) leave the controls shown or
  // hidden as they were.
  async setControls({ visible, headerHeight, footerHeight }) {
    const height = (value) => value === undefined || (Number.isFinite(value) && value >= 0);
    const shown = visible === undefined || typeof visible === 'boolean';
    if (!shown || !height(headerHeight) || !height(footerHeight)) {
      throw new RuntimeError('invalid', 'The reader controls request is malformed.');
    }
    if (visible !== undefined) {
      this.controlsVisible = visible;
      this.book?.view.setControlsVisible(visible);
    }
    if (headerHeight === undefined && footerHeight === undefined) return;
    await this.serial(async () => {
      const changed = this.view.setChromeHeights(
        headerHeight ?? this.view.headerHeight,
        footerHeight ?? this.view.footerHeight,
      );
      if (changed && this.book) await this.relayout();
    });
  }

  // How much text fills a page, from a long section of the book laid out at the page's measure,
  // and how much text a byte of the book's sections holds: the sections not laid out yet are
  // counted by both until they are.
  async estimatePages(book) {
    const { sections } = book.model;
    if (sections.length < 2 || !book.view.charactersPerPage) return;
    let sample = 0;
    sections.forEach((section, index) => {
      if (section.weight > sections[sample].weight) sample = index;
    });
    try {
      const content = await sections[sample].load();
      const body = sectionBody(content, this.parseXml);
      this.stillOpen(book);
      book.sample = body;
      book.pages.estimate({
        textRatio: String(body?.textContent ?? '').length / Math.max(1, utf8Length(content.text)),
        charactersPerPage: book.view.charactersPerPage(body),
      });
      this.publish(book);
    } catch (failure) {
      if (this.book !== book) throw failure;
      // Without a sample the pages are estimated from the section on show.
    }
  }

  // Lays out every section of the book in the background, the shown one first, then those after
  // it, so that each page number is the true one; a move goes first, and a new layout (another
  // size or preference) starts it over with a new page map.
  survey(book) {
    const map = book.pages;
    const current = () => this.book === book && book.pages === map;
    const order = surveyOrder(book.section, book.model.sections.length);
    // A closed book or a new layout ends the survey between any two pages.
    const breathe = breather(Date.now, SURVEY_HOLD_MS);
    const pause = async () => {
      await breathe();
      if (!current()) throw new RuntimeError('cancelled', 'The layout was replaced.');
    };
    const run = async () => {
      await delay(SURVEY_DELAY_MS);
      let published = Date.now();
      for (const section of order) {
        await this.pause();
        if (!current()) return;
        // The shown section is laid out whole, even where its numbers were taken up: they count
        // the whole of it, never the part laid out first.
        if (section === book.section && book.view.partial?.()) {
          await this.serial(() => this.completeSection(book));
          if (!current()) return;
        }
        if (map.surveyed(section)) continue;
        try {
          const fragments = book.fragmentsOf(section);
          const found =
            section === book.section
              ? await book.view.survey(fragments, pause)
              : await book.view.surveySection(
                  await book.model.sections[section].load(),
                  book.preferences,
                  fragments,
                  pause,
                );
          if (!current()) return;
          // Laid out again meanwhile (its whole text came in): counted again.
          if (!found) {
            order.push(section);
            continue;
          }
          map.measure(section, found);
        } catch {
          if (!current()) return;
          // A section that cannot be read stays estimated; opening it reports why.
          map.measure(section, { pages: map.pagesOf(section), pageStarts: [0] });
        }
        if (Date.now() - published >= PUBLISH_EVERY_MS) {
          this.publish(book);
          published = Date.now();
        }
      }
      if (!current()) return;
      this.publish(book);
      if (map.counted()) this.keepPageCount(book, map.total());
      if (map.layout && map.restoredFrom !== map.layout && map.complete()) {
        this.keepPageMap(book, map);
      }
    };
    if (!book.view.surveySection) return;
    run().catch((failure) =>
      this.emit('context.error', `The pages of the book could not be counted: ${failure.message}`),
    );
  }

  // Until no move, preferences change or search runs and no move ran for a moment.
  async pause() {
    for (;;) {
      await this.moving;
      await this.changingPreferences;
      await this.search.running;
      const quiet = Date.now() - this.lastMoveAt;
      if (quiet >= SURVEY_IDLE_MS) return;
      await delay(SURVEY_IDLE_MS - quiet);
    }
  }

  // Sends every number that the page map gives, all from the same map: the place, the page
  // count, the contents and the bookmarks.
  publish(book) {
    if (this.book !== book || book.section < 0) return;
    this.emit('status.changed', { ...book.status(), book: book.summary() });
    this.emit('toc.changed', book.contents());
    if (book.bookmarks.length) this.emit('bookmarks.changed', book.bookmarksWithPages());
    book.view.markPages?.(book.pages.stage());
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
    const listed = book.bookmarksWithPages();
    this.emit('bookmarks.changed', listed);
    return listed;
  }

  listBookmarks() {
    return this.book ? this.book.bookmarksWithPages() : [];
  }

  // Reports the new place and keeps it, one write after another.
  moved() {
    const book = this.book;
    this.lastMoveAt = Date.now();
    this.emit('status.changed', book.status());
    this.emit('position.changed', book.place());
    const record = {
      position: { section: book.section, offset: book.offset() },
      progress: book.progress(),
      locationProgress: book.progress(),
      // Kept for the library's lists only once every section is laid out: an estimate would
      // make them disagree with the reader and with each other.
      pageCount: book.pages.counted() ? book.pages.total() : null,
      now: this.now(),
    };
    const place = { bookId: book.row.id, record, failed: false };
    this.unsavedPlace = place;
    this.saving = this.saving.then(() => this.writePlace(place));
  }

  // The page count of a whole layout, for the library's lists, after the writes before it.
  keepPageCount(book, total) {
    this.saving = this.saving
      .then(() => this.books.savePageCount(book.row.id, total))
      .catch((failure) =>
        this.emit('storage.error', `The page count could not be saved: ${failure.message}`),
      );
  }

  // The page numbers of a whole layout, for the next opening at that layout.
  keepPageMap(book, map) {
    this.saving = this.saving
      .then(() => this.books.savePageMap(book.row.id, map.layout, map.saved(), this.now()))
      .catch((failure) =>
        this.emit('storage.error', `The page numbers could not be saved: ${failure.message}`),
      );
  }

  // The latest place stays unsaved until one of its writes succeeds: a full disk or a read-only
  // folder may be writable again by the next move or the close.
  writePlace(place) {
    return this.books.savePosition(place.bookId, place.record).then(
      () => {
        if (this.unsavedPlace === place) this.unsavedPlace = null;
      },
      (failure) => {
        place.failed = true;
        this.emit('storage.error', `The reading position could not be saved: ${failure.message}`);
      },
    );
  }

  // The reading position's writes and the highlight changes under way, and another try of a
  // latest place whose write had failed.
  flush() {
    const failed = this.unsavedPlace?.failed ? this.unsavedPlace : null;
    if (failed) {
      this.saving = this.saving.then(() =>
        this.unsavedPlace === failed ? this.writePlace(failed) : undefined,
      );
    }
    return Promise.all([this.saving, this.highlights.settled()]);
  }

  async state() {
    // Everything read asynchronously comes first. The maps that events also carry ("ai",
    // "position", "audio", …) are taken together afterwards, with no wait between them and the
    // reply: an event sent while the reads were under way would otherwise reach the host before
    // a state that is older than it, and the host would keep the older map.
    const book = this.book;
    const stored = book ? null : await this.preferences();
    const helveticaAvailable = this.helveticaKnown;
    const definitionColors = (await this.definitions?.colors()) ?? [];
    const reading = book ? this.readingStatus.read() : null;
    // A book opened or closed meanwhile: what was read stood for another screen.
    if (this.book !== book) return this.state();
    const base = {
      controlsVisible: this.controlsVisible,
      backgroundAudioAvailable: true,
      personalBuild: true,
      preferences: book ? book.preferences : stored,
      audio: this.narration.audioMap(),
      audioSettings: this.narration.settingsMap(),
      bookmarks: this.listBookmarks(),
      helveticaAvailable,
      // The chat, when the runtime was given one; without it AI needs an account.
      ai: this.ai?.map() ?? { available: false, reason: 'signed-out', busy: false },
      definitionColors,
    };
    // The link waiting for the host's confirmation, so that a reloaded state still shows it.
    if (this.externalLink) base.externalLink = this.externalLink;
    // Kept across reloads of the state, like the link: the typeface list shows it.
    if (this.fontStatus) base.fontStatus = this.fontStatus;
    if (!book) return base;
    // Where AI definitions can be offered (vocabulary colours, pack terms) the account's AI is
    // asked once the state is made, so that its answer comes as "ai.changed" after it.
    this.offerDefinitions(definitionColors);
    return { ...base, book: book.summary(), position: book.place(), ...book.status(), ...reading };
  }

  offerDefinitions(definitionColors) {
    if (definitionColors.length || this.book?.terms?.hasPack) this.ai?.learnAvailability();
  }

  // The vocabulary colours were changed in the settings: the open book's editor offers AI
  // definitions for the new ones.
  async definitionColorsChanged() {
    const book = this.book;
    if (!book || !this.definitions) return;
    const definitionColors = await this.definitions.colors();
    if (this.book !== book) return;
    this.emit('status.changed', { definitionColors });
    this.offerDefinitions(definitionColors);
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

// The text of an EPUB's section where the reader was, asked for while the rest of what the book
// needs is read: {section, content (a promise)}, or null. A place that moves on the way (see
// unrepeatPlaces(), foldPlaces()) has its own section read instead.
function readingAhead(model, section) {
  if (model.format !== 'epub' || !model.sections[section]) return null;
  const content = model.sections[section].load();
  content.catch(() => {});
  return { section, content };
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

// Whether the page of `target` is laid out as it will stay while only a part of its section is
// (see the view's partial()): a place well inside the part, a page away from the part's last view
// and, where the part starts after the section's opening, from its first; not the section's end
// or an anchor. Pages count from the part's first.
function withinPart(target, view) {
  if (target.atEnd || target.fragment) return false;
  const { start, end, toEnd } = view.partRange();
  const edge = 2 * perViewOf(view);
  if (target.page) {
    return target.page + edge <= view.pageCount() - 1 && (start === 0 || target.page >= edge);
  }
  const offset = target.offset ?? 0;
  const last = toEnd ? Infinity : (start + end) / 2;
  return offset >= start + (start > 0 ? (end - start) / 8 : 0) && offset < last;
}

// The pages of the shown section, where `pages` are those of the part of it laid out: those
// before and after the part are counted at the part's rate.
function wholeSectionPages(view, pages) {
  if (!view.partial?.()) return pages;
  const { start, end } = view.partRange();
  const after = ((view.textLength() - end) / Math.max(1, end - start)) * pages;
  return view.pagesBeforePart() + pages + Math.round(after);
}

function perViewOf(view) {
  return view.pagesPerView?.() ?? 1;
}

// The shown section, the sections after it, then those before it.
function surveyOrder(shown, count) {
  const order = [];
  for (let i = 0; i < count; i += 1) order.push((Math.max(0, shown) + i) % count);
  return order;
}

// The body of a section's document, or null where it does not parse.
function sectionBody(content, parseXml) {
  if (content.kind !== 'epub') return null;
  try {
    const document = parseXml(String(content.text ?? ''));
    if (elements(document, 'parsererror').length) return null;
    return first(document, 'body') ?? document.documentElement;
  } catch {
    return null;
  }
}

function utf8Length(text) {
  return new TextEncoder().encode(String(text ?? '')).length;
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, Number.isFinite(value) ? value : low));
}
