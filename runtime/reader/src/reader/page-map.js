// Page numbers across a whole book whose sections are laid out one at a time: a section not yet
// laid out counts by its length at the rate of the sections already measured.
const DEFAULT_CHARACTERS_PER_PAGE = 1500;

export class PageMap {
  // weights: text length of each section (a PDF page weighs 1 and is measured from the start).
  constructor(weights) {
    this.weights = weights.map((weight) => Math.max(0, Number(weight) || 0));
    this.measured = weights.map(() => null);
  }

  // weight: the section's real length once it is known (its source may not have been sized
  // at import), so the rate that estimates the other sections stays right.
  measure(section, pages, weight) {
    this.measured[section] = Math.max(1, Math.round(pages));
    if (Number.isFinite(weight) && weight > 0) this.weights[section] = weight;
  }

  forget() {
    this.measured = this.measured.map(() => null);
  }

  charactersPerPage() {
    let weight = 0;
    let pages = 0;
    this.measured.forEach((count, section) => {
      if (count !== null && this.weights[section] > 0) {
        weight += this.weights[section];
        pages += count;
      }
    });
    return pages > 0 && weight > 0 ? weight / pages : DEFAULT_CHARACTERS_PER_PAGE;
  }

  pagesOf(section, rate = this.charactersPerPage()) {
    const measured = this.measured[section];
    if (measured !== null) return measured;
    return Math.max(1, Math.ceil(this.weights[section] / rate));
  }

  total() {
    const rate = this.charactersPerPage();
    return this.weights.reduce((sum, _, section) => sum + this.pagesOf(section, rate), 0);
  }

  // First page of a section, counted from 1 across the book.
  firstPage(section) {
    const rate = this.charactersPerPage();
    let page = 1;
    for (let index = 0; index < section; index += 1) page += this.pagesOf(index, rate);
    return page;
  }

  page(section, pageInSection) {
    return this.firstPage(section) + Math.max(0, pageInSection);
  }

  // 0 on the first page, 100 on the last.
  progress(section, pageInSection) {
    const total = this.total();
    if (total <= 1) return 100;
    const page = Math.min(total, this.page(section, pageInSection));
    return Math.round(((page - 1) / (total - 1)) * 10000) / 100;
  }
}
