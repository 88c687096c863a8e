// Makes the view for a book's format in the page's stage element.
import { PaginatedView, keyTurn } from './paginated-view.js';
import { PdfView } from './pdf-view.js';

export class PageViews {
  constructor(stage) {
    this.stage = stage;
    this.actions = null;
    document.addEventListener('keydown', (event) => {
      if (this.actions) keyTurn(event, this.actions);
    });
  }

  create(format, actions) {
    this.actions = actions;
    return format === 'pdf' ? new PdfView(this.stage, actions) : new PaginatedView(this.stage, actions);
  }
}
