// A page view that lays text out at a fixed number of characters per page (fewer with a
// larger font), standing in for the page's frame where no browser runs. Only the text counts,
// not the markup around it.
const textOf = (markup) => markup.replace(/<[^>]*>/g, '');

export class FakeView {
  constructor() {
    this.mounted = [];
    this.contents = [];
    this.prepared = [];
    // Views with a section drawn, across all books.
    this.live = 0;
    this.headerHeight = 0;
    this.footerHeight = 0;
    this.layouts = 0;
    // Pages shown side by side.
    this.perView = 1;
    // Sections laid out in the background, in order; whether the page numbers are final.
    this.surveyed = [];
    this.pagesFinal = null;
    // What the shown section has drawn over it: highlights {id, category, start, end} and the
    // marked passage {start, end}; the page's selection as the view would report it.
    this.highlights = [];
    this.mark = null;
    this.selection = null;
    this.sectionTexts = 0;
    this.narration = null;
    this.narrated = [];
  }

  // Raw offsets [start, end) of a phrase in the shown section's text.
  offsetsOf(phrase, occurrence = 0) {
    const text = textOf(this.contents.at(-1).text);
    let at = -1;
    for (let n = 0; n <= occurrence; n += 1) at = text.indexOf(phrase, at + 1);
    if (at < 0) throw new Error(`"${phrase}" is not in the shown section.`);
    return [at, at + phrase.length];
  }

  // The reader selects raw offsets [start, end) of the shown section; lines are placed as on a
  // page whose first line is at `top`.
  select(start, end, { top = 300, pointerDown = false } = {}) {
    this.selection = {
      start,
      end,
      first: { top, left: 100, right: 300 },
      last: { bottom: top + 24, left: 100, right: 200 },
      headerBottom: this.headerHeight,
      pointerDown,
    };
    return this.actions.selected(this.selection);
  }

  setChromeHeights(header, footer) {
    const changed = header !== this.headerHeight || footer !== this.footerHeight;
    this.headerHeight = header;
    this.footerHeight = footer;
    return changed;
  }

  // actions: what the page itself can ask for (turns, the chrome, links), kept for the tests.
  create(format, actions) {
    const views = this;
    views.actions = actions;
    let content = null;
    let pages = 1;
    let rate = 1000;
    let current = 0;
    const rateOf = (preferences) => Math.round(1000 * (18 / preferences.fontSize));
    const pagesOf = (text, pageRate) => Math.max(1, Math.ceil(textOf(text).length / pageRate));
    const fragmentPage = (text, fragment, pageRate) => {
      const index = text.indexOf(`id="${fragment}"`);
      return index < 0 ? 0 : Math.floor(textOf(text.slice(0, index)).length / pageRate);
    };
    const survey = (text, pageRate, fragments) => ({
      pages: pagesOf(text, pageRate),
      length: textOf(text).length,
      pageStarts: Array.from({ length: pagesOf(text, pageRate) }, (_, i) => i * pageRate),
      fragments: Object.fromEntries(fragments.map((f) => [f, fragmentPage(text, f, pageRate)])),
    });
    const layout = (preferences) => {
      views.layouts += 1;
      rate = rateOf(preferences);
      pages = content.kind === 'pdf' ? 1 : pagesOf(content.text, rate);
      return pages;
    };
    return {
      format,
      setControlsVisible(visible) {
        views.controlsVisible = visible;
      },
      async mount(next, preferences) {
        if (!content) views.live += 1;
        content = next;
        views.mounted.push(next.kind === 'pdf' ? next.pageNumber : (next.path ?? next.kind));
        views.contents.push(next);
        return layout(preferences);
      },
      // Sections laid out ahead; mount() of the same content is then counted as shown.
      prepare(next) {
        views.prepared.push(next.path ?? next.kind);
      },
      // Like the page's PDF view, nothing shown yet is nothing to lay out.
      async relayout(preferences) {
        return content ? layout(preferences) : 1;
      },
      pageCount: () => pages,
      pagesPerView: () => views.perView,
      textLength: () => textOf(content?.text ?? '').length,
      charactersPerPage: () => rate,
      survey: (fragments) => {
        views.surveyed.push(content.path ?? content.kind);
        return survey(content.text, rate, fragments);
      },
      async surveySection(next, preferences, fragments) {
        await new Promise((resolve) => setImmediate(resolve));
        views.surveyed.push(next.path ?? next.kind);
        return survey(next.text, rateOf(preferences), fragments);
      },
      layoutKey: () => `fake-${views.perView}`,
      markPages(stage) {
        views.pagesFinal = stage === 'final';
      },
      goToPage(page) {
        current = page;
      },
      currentPage: () => current,
      pageOfOffset: (offset) => Math.floor(offset / rate),
      offsetOfPage: (page) => (content?.kind === 'pdf' || !content ? 0 : page * rate),
      pageOfFragment: (fragment) => fragmentPage(content.text, fragment, rate),
      // The text of the element with this id, to its closing tag (no nesting in these books).
      rangeOfFragment: (fragment) => {
        const at = content.text.indexOf(`id="${fragment}"`);
        if (at < 0) return null;
        const open = content.text.indexOf('>', at) + 1;
        const close = content.text.indexOf('</', open);
        const start = textOf(content.text.slice(0, open)).length;
        return { start, end: start + textOf(content.text.slice(open, close)).length };
      },
      readingText: () => ({ text: textOf(content?.text ?? ''), gaps: [] }),
      // A PDF page's text comes from its document (pageText(number)) where the test gives one.
      async sectionText(next) {
        views.sectionTexts += 1;
        if (next.kind === 'pdf') {
          return { text: next.document.pageText?.(next.pageNumber) ?? '', gaps: [] };
        }
        return { text: textOf(next.text ?? ''), gaps: [] };
      },
      setHighlights(list) {
        views.highlights = list;
      },
      markPassage(start, end) {
        views.mark = { start, end };
      },
      // The page's selection set by the runtime, as the page reports it when asked.
      selectText(start, end) {
        views.selection = {
          start,
          end,
          first: { top: 300, left: 100, right: 300 },
          last: { bottom: 324, left: 100, right: 200 },
          headerBottom: views.headerHeight,
          pointerDown: false,
        };
      },
      clearMark() {
        views.mark = null;
      },
      // The narrated word and sentence, and every word marked, in order.
      markNarration(marks) {
        views.narration = marks;
        views.narrated.push(marks.text);
      },
      clearNarration() {
        views.narration = null;
      },
      clearSelection() {
        views.selection = null;
      },
      selectionReport: () => views.selection,
      unmount() {
        if (content) views.live -= 1;
        content = null;
      },
    };
  }
}
