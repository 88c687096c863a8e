// Draws one PDF page, fitted to the stage, on a canvas. Each page is its own section.
export class PdfView {
  constructor(stage, actions) {
    this.stage = stage;
    this.actions = actions;
    this.canvas = null;
    this.task = null;
  }

  async mount(content) {
    this.unmount();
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

  unmount() {
    this.task?.cancel();
    this.task = null;
    this.canvas?.remove();
    this.canvas = null;
  }
}
