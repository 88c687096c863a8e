// Page numbers across a whole book whose sections are laid out one at a time. One map serves one
// layout (a window size and a set of preferences): every number shown while that layout holds
// comes from it, so the footer, the contents and the bookmarks agree. A section not yet laid out
// counts by its estimated text length at the rate of the pages laid out so far.
import { lastAtOrBefore } from './page-math.js';

const DEFAULT_CHARACTERS_PER_PAGE = 1500;
// Characters of text per byte of a section's source, until a sample of the book says otherwise.
const DEFAULT_TEXT_RATIO = 0.75;
// Sections this long, and only they, tell the rate of a full page: a short one's last page is
// mostly empty.
const RATE_MIN_PAGES = 3;

export class PageMap {
  // sizes: the size of each section's source (a PDF page weighs 1); estimate: {textRatio,
  // charactersPerPage} known from an earlier map of the same book.
  constructor(sizes, estimate = {}) {
    this.sizes = sizes.map((size) => Math.max(0, Number(size) || 0));
    this.sections = sizes.map(() => null);
    this.textRatio = estimate.textRatio ?? DEFAULT_TEXT_RATIO;
    this.estimatedRate = estimate.charactersPerPage ?? DEFAULT_CHARACTERS_PER_PAGE;
    // Whether a sample of the book was measured, or the sections are counted by size alone.
    this.estimated = estimate.estimated === true;
    this.firstPages = null;
    // Text lengths known from an earlier layout, for sections not laid out in this one.
    this.lengths = null;
  }

  // A map for a new layout of the same book: text lengths and the estimate carry over, pages do
  // not.
  relaid(charactersPerPage = this.estimatedRate) {
    const map = new PageMap(this.sizes, {
      textRatio: this.textRatio,
      charactersPerPage,
      estimated: this.estimated,
    });
    map.lengths = this.sections.map((entry, i) => entry?.length ?? this.lengths?.[i] ?? null);
    return map;
  }

  // textRatio: characters of text per byte of source; charactersPerPage: text of one full page.
  estimate({ textRatio, charactersPerPage }) {
    if (Number.isFinite(textRatio) && textRatio > 0) this.textRatio = textRatio;
    if (Number.isFinite(charactersPerPage) && charactersPerPage > 0) {
      this.estimatedRate = charactersPerPage;
    }
    this.estimated = true;
    this.firstPages = null;
  }

  // A section laid out: {pages, length (characters of text), pageStarts (character offset at
  // which each page starts), fragments ({id: page})}; the last two only from a full survey.
  measure(section, { pages, length, pageStarts, fragments }) {
    this.sections[section] = {
      pages: Math.max(1, Math.round(pages)),
      length: Number.isFinite(length) && length >= 0 ? length : null,
      pageStarts: Array.isArray(pageStarts) ? pageStarts : null,
      fragments: fragments ?? null,
    };
    this.firstPages = null;
  }

  // What a later opening at the same layout takes up again: every section's pages, where each
  // starts and the pages of its fragments.
  saved() {
    return {
      sections: this.sections.map((entry) => ({
        pages: entry.pages,
        length: entry.length,
        pageStarts: entry.pageStarts,
        fragments: entry.fragments ?? {},
      })),
    };
  }

  // Takes up the numbers saved() gave for the same layout, when they fit this book and agree with
  // the sections laid out now (but `partial`, laid out in part); → whether they were taken.
  restore(saved, partial = -1) {
    const sections = saved?.sections;
    if (!Array.isArray(sections) || sections.length !== this.sections.length) return false;
    if (!sections.every(validSection)) return false;
    const agrees = this.sections.every(
      (entry, section) =>
        entry === null || section === partial || entry.pages === sections[section].pages,
    );
    if (!agrees) return false;
    sections.forEach((entry, section) => this.measure(section, entry));
    return true;
  }

  // Whether the section's pages and where each starts are known.
  surveyed(section) {
    return this.sections[section]?.pageStarts != null;
  }

  // Whether every section's page count is known, so that no page number will change.
  counted() {
    return this.sections.every((entry) => entry !== null);
  }

  complete() {
    return this.sections.every((entry, section) => entry && this.surveyed(section));
  }

  // How far the numbers are known: "final" (every section laid out), "estimated" (from a
  // measured sample) or "sized" (from the sections' sizes alone).
  stage() {
    if (this.complete()) return 'final';
    return this.estimated ? 'estimated' : 'sized';
  }

  charactersPerPage() {
    let length = 0;
    let pages = 0;
    for (const entry of this.sections) {
      if (entry && entry.length !== null && entry.pages >= RATE_MIN_PAGES) {
        length += entry.length;
        // The last page of a section is half full on average.
        pages += entry.pages - 0.5;
      }
    }
    return pages > 0 && length > 0 ? length / pages : this.estimatedRate;
  }

  lengthOf(section) {
    return (
      this.sections[section]?.length ??
      this.lengths?.[section] ??
      this.sizes[section] * this.textRatio
    );
  }

  pagesOf(section, rate = this.charactersPerPage()) {
    const entry = this.sections[section];
    if (entry) return entry.pages;
    return Math.max(1, Math.ceil(this.lengthOf(section) / rate));
  }

  // First page of each section, counted from 1 across the book, and the page after the last.
  starts() {
    if (!this.firstPages) {
      const rate = this.charactersPerPage();
      const starts = [1];
      this.sections.forEach((_, section) => {
        starts.push(starts[section] + this.pagesOf(section, rate));
      });
      this.firstPages = starts;
    }
    return this.firstPages;
  }

  total() {
    return this.starts().at(-1) - 1;
  }

  firstPage(section) {
    return this.starts()[section];
  }

  page(section, pageInSection) {
    return this.firstPage(section) + Math.max(0, pageInSection);
  }

  // The page within its section of a character offset: exact once the section was surveyed, else
  // in proportion to the section's length.
  pageInSection(section, offset) {
    const entry = this.sections[section];
    const pages = this.pagesOf(section);
    if (entry?.pageStarts) return lastAtOrBefore(entry.pageStarts, offset);
    const length = this.lengthOf(section);
    if (!(length > 0)) return 0;
    return Math.min(pages - 1, Math.floor((Math.max(0, offset) / length) * pages));
  }

  pageOfOffset(section, offset) {
    return this.page(section, this.pageInSection(section, offset));
  }

  // The page of a fragment of a section (its first page when not surveyed yet).
  pageOfFragment(section, fragment) {
    const within = fragment ? this.sections[section]?.fragments?.[fragment] : 0;
    return this.page(section, Math.min(this.pagesOf(section) - 1, within ?? 0));
  }

  // 0 on the first page, 100 on the last.
  progress(section, pageInSection) {
    const total = this.total();
    if (total <= 1) return 100;
    const page = Math.min(total, this.page(section, pageInSection));
    return Math.round(((page - 1) / (total - 1)) * 10000) / 100;
  }
}

// A saved section: a page count, an offset that never decreases for each page, and the page of
// each fragment within the section.
function validSection(entry) {
  if (!entry || typeof entry !== 'object') return false;
  const { pages, length, pageStarts, fragments } = entry;
  if (!Number.isInteger(pages) || pages < 1) return false;
  if (length !== null && !(Number.isFinite(length) && length >= 0)) return false;
  // A section that could not be read keeps its estimated pages with one start.
  if (!Array.isArray(pageStarts) || pageStarts.length < 1 || pageStarts.length > pages) {
    return false;
  }
  for (let i = 0; i < pageStarts.length; i += 1) {
    if (!Number.isFinite(pageStarts[i]) || (i > 0 && pageStarts[i] < pageStarts[i - 1])) {
      return false;
    }
  }
  if (!fragments || typeof fragments !== 'object' || Array.isArray(fragments)) return false;
  return Object.values(fragments).every(
    (page) => Number.isInteger(page) && page >= 0 && page < pages,
  );
}
