// Makes the view for a book's format in the page's stage element.
import { PaginatedView, keyTurn } from './paginated-view.js';
import { PdfView } from './pdf-view.js';

const RESIZE_SETTLE_MS = 150;

export class PageViews {
  constructor(stage) {
    this.stage = stage;
    this.actions = null;
    document.addEventListener('keydown', (event) => {
      if (this.actions) keyTurn(event, this.actions);
    });
    // A window resized by the user changes every page: lay out again once it settles.
    let timer = null;
    let size = `${stage.clientWidth}x${stage.clientHeight}`;
    new ResizeObserver(() => {
      const next = `${stage.clientWidth}x${stage.clientHeight}`;
      if (next === size) return;
      size = next;
      clearTimeout(timer);
      timer = setTimeout(() => this.actions?.resized(), RESIZE_SETTLE_MS);
    }).observe(stage);
  }

  create(format, actions) {
    this.actions = actions;
    return format === 'pdf'
      ? new PdfView(this.stage, actions)
      : new PaginatedView(this.stage, actions);
  }
}
