// One open book: its record, its sections and contents, the view drawing it, and where the
// reader is in it. Everything the host is told about the place is derived here.
import { PageMap } from './page-map.js';
import { blockId, parseBlockId } from './positions.js';
import { laidOutLandscape, spreadsShown } from './spreads.js';

export class OpenBook {
  constructor({ row, model, view, preferences, bookmarks }) {
    Object.assign(this, { row, model, view, preferences, bookmarks });
    this.pages = new PageMap(model.sections.map((section) => section.weight));
    // The body of a long section of the book, laid out to estimate how much text fills a page.
    this.sample = null;
    this.section = -1;
    // The fixed page shown beside the section's in a spread, or null.
    this.partner = null;
    this.page = 0;
    // The text the reader was placed at, while the shown page holds it: a later layout (another
    // window size, header height or preference) brings that text back, not the page's first
    // text, so the place does not drift towards the start with every new layout.
    this.anchor = null;
    // The section read ahead: {section, content (a promise)}.
    this.prepared = null;
    // Where a link into a section outside the reading order came from: {section, offset}.
    this.returnTo = null;
    this.measureFixedPages();
  }

  isLinear(section) {
    return this.model.sections[section]?.linear !== false;
  }

  // The fixed page a spread shows beside the section now, or null.
  partnerOf(section) {
    const partner = this.model.spread?.partners[section] ?? -1;
    if (partner < 0) return null;
    // Both pages are laid out for a landscape view, each by its own orientation.
    const window = this.view.landscape?.() === true;
    const landscape = [section, partner].every((s) =>
      laidOutLandscape(this.model.sections[s]?.orientation, window),
    );
    return spreadsShown(this.model.spread?.allowed, landscape) ? partner : null;
  }

  // The nearest section of the reading order before (-1) or after (1) the shown one (or the
  // shown spread), or null. Sections outside it (linear="no") are passed over: links open them.
  neighbour(step) {
    const from =
      step > 0 && this.partner !== null ? Math.max(this.section, this.partner) : this.section;
    for (let section = from + step; section >= 0; section += step) {
      if (section >= this.model.sections.length) return null;
      if (this.isLinear(section)) return section;
    }
    return null;
  }

  // A PDF page, and a pre-paginated page of an EPUB, is one page whatever the layout: it is never
  // laid out only to be counted.
  measureFixedPages() {
    this.model.sections.forEach((section, i) => {
      if (this.model.format === 'pdf' || section.fixed) {
        this.pages.measure(i, { pages: 1, length: 1, pageStarts: [0] });
      }
    });
  }

  // A new layout: a new page map, whose sections are estimated until laid out again.
  forgetLayout(charactersPerPage) {
    this.prepared = null;
    this.pages = this.pages.relaid(charactersPerPage);
    this.measureFixedPages();
  }

  // The fragments of a section that the contents point at.
  fragmentsOf(section) {
    return this.model.toc
      .filter((entry) => entry.section === section && entry.fragment)
      .map((entry) => entry.fragment);
  }

  currentPage() {
    return this.pages.page(this.section, this.pageInSection());
  }

  // The shown page counted from the section's first, where only a part of the section after its
  // opening is laid out too.
  pageInSection() {
    return this.page + (this.view.pagesBeforePart?.() ?? 0);
  }

  // The last contents entry before the shown section, or the first one of that section. The
  // entries of sections outside the reading order (numbered after it) may come anywhere.
  chapterId() {
    let current = null;
    for (const entry of this.model.toc) {
      if (entry.section > this.section) continue;
      const later =
        !current ||
        entry.section > current.section ||
        (entry.section === current.section && entry.section < this.section);
      if (later) current = entry;
    }
    return current ? current.id : null;
  }

  offset() {
    return this.anchor ?? this.view.offsetOfPage(this.page);
  }

  place() {
    return {
      lastBlockId: blockId(this.model.format, this.section, this.offset()),
      currentChapterId: this.chapterId(),
    };
  }

  progress() {
    return this.pages.progress(this.section, this.pageInSection());
  }

  // pagesFinal: whether every section is laid out, so that the page numbers no longer change;
  // until then a reader is better told the place in the shown chapter (sectionPlace).
  status() {
    return {
      page: this.currentPage(),
      locationProgress: this.progress(),
      chapterId: this.chapterId(),
      pagesFinal: this.pages.counted(),
      sectionPlace: this.sectionPlace(),
    };
  }

  // The shown chapter's title and how far through it the shown pages reach, in whole percent.
  sectionPlace() {
    const id = this.chapterId();
    const title = this.model.toc.find((entry) => entry.id === id)?.title ?? this.model.title ?? '';
    const pages = Math.max(1, this.view.pageCount());
    const reached = Math.min(pages, this.page + (this.view.pagesPerView?.() ?? 1));
    return { title, percent: Math.round((reached / pages) * 100) };
  }

  // Bookmarks with the page each place has in the current layout.
  bookmarksWithPages() {
    return this.bookmarks.map((mark) => {
      const place = parseBlockId(mark.blockId, this.model.format);
      if (!place || place.section >= this.model.sections.length) return mark;
      return { ...mark, page: this.pages.pageOfOffset(place.section, place.offset) };
    });
  }

  contents() {
    return this.model.toc.map((entry) => {
      const page = this.pages.pageOfFragment(entry.section, entry.fragment);
      return {
        id: entry.id,
        title: entry.title,
        level: entry.level,
        page,
        pageLabel: String(page),
      };
    });
  }

  summary() {
    return {
      id: this.row.id,
      title: this.model.title,
      author: this.row.author,
      format: this.model.format,
      tableOfContents: this.contents(),
      pageCount: this.pages.total(),
    };
  }
}
