// A page view that lays text out at a fixed number of characters per page (fewer with a
// larger font), standing in for the page's frame where no browser runs.
export class FakeView {
  constructor() {
    this.mounted = [];
    this.contents = [];
    this.prepared = [];
    // Views with a section drawn, across all books.
    this.live = 0;
    this.headerHeight = 0;
    this.layouts = 0;
  }

  setHeaderHeight(height) {
    const changed = height !== this.headerHeight;
    this.headerHeight = height;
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
    const layout = (preferences) => {
      views.layouts += 1;
      rate = Math.round(1000 * (18 / preferences.fontSize));
      pages = content.kind === 'pdf' ? 1 : Math.max(1, Math.ceil(content.text.length / rate));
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
      async relayout(preferences) {
        return layout(preferences);
      },
      pageCount: () => pages,
      goToPage(page) {
        current = page;
      },
      currentPage: () => current,
      pageOfOffset: (offset) => Math.floor(offset / rate),
      offsetOfPage: (page) => (content.kind === 'pdf' ? 0 : page * rate),
      pageOfFragment(fragment) {
        const index = content.text.indexOf(`id="${fragment}"`);
        return index < 0 ? 0 : Math.floor(index / rate);
      },
      unmount() {
        if (content) views.live -= 1;
        content = null;
      },
    };
  }
}
