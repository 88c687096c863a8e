// Makes the view for a book's format in the page's stage element.
import { PaginatedView } from './paginated-view.js';
import { keyTurn } from './reading-keys.js';
import { PdfView } from './pdf-view.js';

const RESIZE_SETTLE_MS = 150;

export class PageViews {
  constructor(stage) {
    this.stage = stage;
    this.actions = null;
    this.headerHeight = 0;
    this.format = null;
    document.addEventListener('keydown', (event) => {
      if (this.actions) keyTurn(event, this.actions);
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
    return format === 'pdf'
      ? new PdfView(this.stage, actions)
      : new PaginatedView(this.stage, actions);
  }

  // The host's toolbar covers this much of the top of a book's pages (PDFs have no toolbar); the
  // pages are laid out below it whether it shows or not, so hiding it moves no text. Gives
  // whether the stage changed; the caller lays the book out again then, not the size watcher.
  setHeaderHeight(height) {
    this.headerHeight = Math.max(0, Math.round(height));
    const before = this.stage.style.top;
    this.placeStage();
    this.observedSize = this.sizeOfStage();
    return this.stage.style.top !== before;
  }

  placeStage() {
    this.stage.style.top = `${this.format === 'pdf' ? 0 : this.headerHeight}px`;
  }

  sizeOfStage() {
    return `${this.stage.clientWidth}x${this.stage.clientHeight}`;
  }
}
