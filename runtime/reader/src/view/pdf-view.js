// Draws one PDF page, fitted to the stage, on a canvas. Each page is its own section. The host
// draws no toolbar over a PDF, so the page has a small bar of its own, shown while the reader
// controls are: back to the library, the contents, and where the reader is.
export class PdfView {
  constructor(stage, actions) {
    this.stage = stage;
    this.actions = actions;
    this.canvas = null;
    this.task = null;
    this.bar = null;
    this.controlsVisible = true;
  }

  setControlsVisible(visible) {
    this.controlsVisible = visible;
    if (this.bar) this.bar.hidden = !visible;
  }

  showBar(content) {
    if (!this.bar) {
      this.bar = pdfBar(this.actions);
      this.stage.append(this.bar);
    }
    this.bar.hidden = !this.controlsVisible;
    this.bar.querySelector('.reader-pdf-where').textContent =
      `Page ${content.pageNumber} of ${content.document.numPages}`;
  }

  async mount(content) {
    this.clearPage();
    this.showBar(content);
    const page = await content.document.page(content.pageNumber);
    const base = page.getViewport({ scale: 1 });
    const scale = Math.min(
      this.stage.clientWidth / base.width,
      this.stage.clientHeight / base.height,
    );
    const ratio = window.devicePixelRatio || 1;
    const viewport = page.getViewport({ scale: scale * ratio });
    const canvas = document.createElement('canvas');
    canvas.className = 'reader-pdf-page';
    canvas.width = Math.floor(viewport.width);
    canvas.height = Math.floor(viewport.height);
    canvas.style.width = `${Math.floor(viewport.width / ratio)}px`;
    canvas.style.height = `${Math.floor(viewport.height / ratio)}px`;
    canvas.setAttribute('data-reader-mounted-section', `pdf-page-${content.pageNumber}`);
    canvas.setAttribute('data-reader-block-id', `pdf-page-${content.pageNumber}`);
    canvas.addEventListener('click', (event) => this.onClick(event));
    this.stage.append(canvas);
    this.canvas = canvas;
    this.content = content;
    this.task = page.render({ canvasContext: canvas.getContext('2d'), viewport });
    await this.task.promise;
    this.task = null;
    return 1;
  }

  async relayout() {
    if (this.content) await this.mount(this.content);
    return 1;
  }

  onClick(event) {
    const width = this.stage.clientWidth;
    if (event.clientX < width * 0.25) this.actions.turn('previous', true);
    else if (event.clientX > width * 0.75) this.actions.turn('next', true);
    else this.actions.toggleControls();
  }

  pageCount() {
    return 1;
  }

  // A page's text as pdf.js reads it, for searching.
  async sectionText(content) {
    const page = await content.document.page(content.pageNumber);
    const { items } = await page.getTextContent();
    let text = '';
    for (const item of items) {
      if (typeof item.str !== 'string') continue;
      text += item.str;
      if (item.hasEOL) text += '\n';
    }
    return { text, gaps: [] };
  }

  goToPage() {}

  pageOfFragment() {
    return 0;
  }

  pageOfOffset() {
    return 0;
  }

  offsetOfPage() {
    return 0;
  }

  clearPage() {
    this.task?.cancel();
    this.task = null;
    this.canvas?.remove();
    this.canvas = null;
  }

  unmount() {
    this.clearPage();
    this.bar?.remove();
    this.bar = null;
  }
}

function pdfBar(actions) {
  const bar = document.createElement('nav');
  bar.className = 'reader-pdf-bar';
  bar.setAttribute('aria-label', 'PDF controls');
  const button = (text, label, action) => {
    const element = document.createElement('button');
    element.type = 'button';
    element.textContent = text;
    element.title = label;
    element.setAttribute('aria-label', label);
    element.addEventListener('click', (event) => {
      event.stopPropagation();
      action();
    });
    return element;
  };
  const where = document.createElement('span');
  where.className = 'reader-pdf-where';
  where.setAttribute('aria-live', 'polite');
  bar.append(
    button('\u2039 Library', 'Back to library', () => actions.back()),
    button('Contents', 'Contents', () => actions.contents()),
    button('Highlights', 'Highlights', () => actions.highlights()),
    button('Search', 'Search', () => actions.searchPanel()),
    where,
  );
  return bar;
}
