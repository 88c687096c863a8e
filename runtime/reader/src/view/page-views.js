// Makes the view for a book's format in the page's stage element.
import { PaginatedView } from './paginated-view.js';
import { keyTurn } from './reading-keys.js';
import { PdfView } from './pdf-view.js';
import { stageSize } from './section-frame.js';

const RESIZE_SETTLE_MS = 150;

export class PageViews {
  constructor(stage) {
    this.stage = stage;
    this.actions = null;
    this.headerHeight = 0;
    this.footerHeight = 0;
    this.format = null;
    this.view = null;
    document.addEventListener('keydown', (event) => {
      if (this.actions) keyTurn(event, this.actions, this.view?.rightToLeft?.() === true);
    });
    // A window resized by the user changes every page: lay out again once it settles.
    let timer = null;
    this.observedSize = this.sizeOfStage();
    new ResizeObserver(() => {
      const next = this.sizeOfStage();
      if (next === this.observedSize) return;
      this.observedSize = next;
      clearTimeout(timer);
      timer = setTimeout(() => this.actions?.resized(), RESIZE_SETTLE_MS);
    }).observe(stage);
  }

  create(format, actions) {
    this.actions = actions;
    this.format = format;
    this.placeStage();
    // The stage moves for this format (a PDF's page fills the window), and the book's first page
    // is laid out at the size it then has: that is no resize to lay out again for. Taken for one,
    // the page would be laid out again a moment after it shows, losing what was selected on it.
    this.observedSize = this.sizeOfStage();
    this.view =
      format === 'pdf' ? new PdfView(this.stage, actions) : new PaginatedView(this.stage, actions);
    return this.view;
  }

  // The host's toolbar covers this much of the top of a book's pages and its footer this much of
  // the bottom (PDFs have neither); the pages are laid out between them whether they show or
  // not, so hiding them moves no text. Gives whether the stage changed; the caller lays the book
  // out again then, not the size watcher.
  setChromeHeights(header, footer = this.footerHeight) {
    this.headerHeight = Math.max(0, Math.round(header));
    this.footerHeight = Math.max(0, Math.round(footer));
    const before = `${this.stage.style.top} ${this.stage.style.bottom}`;
    this.placeStage();
    if (`${this.stage.style.top} ${this.stage.style.bottom}` === before) return false;
    // The caller's layout covers any resize not yet reported; one the caller does not lay out
    // for is left to the size watcher.
    this.observedSize = this.sizeOfStage();
    return true;
  }

  placeStage() {
    const pdf = this.format === 'pdf';
    this.stage.style.top = `${pdf ? 0 : this.headerHeight}px`;
    this.stage.style.bottom = `${pdf ? 0 : this.footerHeight}px`;
  }

  // Scrollbars that a zoomed page brings to the stage are no resize of the window.
  sizeOfStage() {
    const { width, height } = stageSize(this.stage);
    return `${width}x${height}`;
  }
}
