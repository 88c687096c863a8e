// Draws one PDF page, fitted to the stage, on a canvas, with pdf.js's transparent text layer over
// it for selecting. Each page is its own section. The host draws no toolbar and no selection
// menu over a PDF, so the page has a bar of its own (back to the library, the contents, the
// highlights, the search, and where the reader is), shown while the reader controls are, and a
// menu of its own for selected text (the colours, Annotate, Copy).
import { pdfPageRuns } from '../reader/pdf-runs.js';
import {
  selectedRange,
  selectionLines,
  textRects,
  drawBoxes,
  highlightAt,
} from './text-geometry.js';
import { nextPaint } from './paginated-view.js';

const CATEGORIES = ['Yellows', 'Greens', 'Blues', 'Oranges', 'Pinks'];
const SWATCHES = {
  Yellows: '#cfaa2c',
  Greens: '#6f9b68',
  Blues: '#6d9fc9',
  Oranges: '#dd8a3d',
  Pinks: '#d77b92',
};
const DRAG_DISTANCE = 5;

export class PdfView {
  constructor(stage, actions) {
    this.stage = stage;
    this.actions = actions;
    this.canvas = null;
    this.sheet = null;
    this.task = null;
    this.bar = null;
    this.menu = null;
    this.menuShows = null;
    this.drawnAt = null;
    this.controlsVisible = true;
    // Kept across a new drawing of the same page (another window size); the session sets them
    // for each page it shows.
    this.highlightList = [];
    this.marked = null;
    this.clearText();
    this.pointer = null;
    this.pointerDown = false;
    this.onSelectionChange = () => {
      if (this.textLayer) this.actions.selected(this.selectionReport());
    };
    document.addEventListener('selectionchange', this.onSelectionChange);
  }

  clearText() {
    this.textShown = Promise.resolve();
    this.textWanted = () => {};
    this.textLayer = null;
    this.marks = null;
    this.textRuns = [];
    this.textGaps = [];
    this.runIndex = new Map();
    this.hits = [];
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
    const drawing = this.drawingSize();
    const page = await content.document.page(content.pageNumber);
    const sheet = document.createElement('div');
    sheet.className = 'reader-pdf-sheet';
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
    sheet.style.width = canvas.style.width;
    sheet.style.height = canvas.style.height;
    const marks = document.createElement('div');
    marks.className = 'reader-pdf-marks';
    const text = document.createElement('div');
    text.className = 'reader-pdf-text textLayer';
    text.style.setProperty('--scale-factor', String(scale));
    sheet.append(canvas, marks, text);
    sheet.addEventListener('click', (event) => this.onClick(event));
    sheet.addEventListener('pointerdown', (event) => this.onPointer(event, true));
    sheet.addEventListener('pointerup', (event) => this.onPointer(event, false));
    this.stage.append(sheet);
    this.sheet = sheet;
    this.canvas = canvas;
    this.content = content;
    this.task = page.render({ canvasContext: canvas.getContext('2d'), viewport });
    await this.task.promise;
    this.task = null;
    this.drawnAt = drawing;
    // The page's text (for selecting, highlights and search) is laid over the picture once the
    // picture has reached the screen: laying it out holds the page's thread, which that frame
    // needs too, and a page is read before its text can be selected. A highlight or a reading of
    // the text asked for sooner has it laid out at once (readingText).
    const wanted = new Promise((resolve) => {
      this.textWanted = resolve;
    });
    this.textShown = Promise.race([nextPaint(window), wanted]).then(async () => {
      if (this.content !== content) return;
      await this.drawTextLayer(content, page, text, scale);
      if (this.content !== content) return;
      this.marks = marks;
      this.drawHighlights();
    });
    this.textShown.catch((failure) => {
      if (this.content === content) this.actions.textFailed(failure);
    });
    return 1;
  }

  // What a drawing of the page depends on besides the page itself.
  drawingSize() {
    return `${this.stage.clientWidth}x${this.stage.clientHeight}@${window.devicePixelRatio || 1}`;
  }

  // The page's text, laid out by pdf.js where the canvas draws it; its runs are what offsets on
  // this page count over.
  async drawTextLayer(content, page, container, scale) {
    const textContent = await page.getTextContent();
    const textDivs = [];
    const task = content.document.textLayer({
      textContentSource: textContent,
      container,
      viewport: page.getViewport({ scale }),
      textDivs,
    });
    await task.promise;
    if (this.content !== content) return;
    const { runs, gaps } = pdfPageRuns(textContent.items);
    this.textRuns = runs.map((run) => ({
      node: textDivs[run.element].firstChild,
      start: run.start,
    }));
    this.textGaps = gaps;
    this.runIndex = new Map(this.textRuns.map((run, i) => [run.node, i]));
    this.textLayer = container;
  }

  // The shown page's text, once it is laid over the page; where the page was turned meanwhile,
  // the text of the page asked for is read from the engine instead.
  async readingText() {
    const content = this.content;
    this.textWanted();
    await this.textShown;
    if (content && this.content !== content) return this.sectionText(content);
    return {
      text: this.textRuns.map((run) => run.node.data).join(''),
      gaps: this.textGaps,
    };
  }

  setHighlights(list) {
    this.highlightList = list;
    this.drawHighlights();
  }

  markPassage(start, end) {
    this.marked = { start, end };
    this.drawHighlights();
  }

  clearMark() {
    this.marked = null;
    this.drawHighlights();
  }

  drawHighlights() {
    if (!this.marks || !this.sheet) return;
    const box = this.sheet.getBoundingClientRect();
    this.hits = drawBoxes({
      layer: this.marks,
      runs: this.textRuns,
      highlights: this.highlightList,
      marked: this.marked,
      offset: { dx: -box.left, dy: -box.top },
      dark: false,
    });
  }

  clearSelection() {
    const selection = document.getSelection();
    if (selection && this.textLayer && selection.rangeCount) {
      const range = selection.getRangeAt(0);
      if (this.textLayer.contains(range.commonAncestorContainer)) selection.removeAllRanges();
    }
    this.showSelectionMenu(null);
  }

  // The selection of the page's text, as the session takes it; null when none.
  selectionReport() {
    const selection = document.getSelection();
    if (!this.textLayer || !selection || selection.rangeCount === 0) return null;
    if (!this.textLayer.contains(selection.getRangeAt(0).commonAncestorContainer)) return null;
    const selected = selectedRange(this.textRuns, this.runIndex, selection);
    if (!selected) return null;
    const bar = this.bar && !this.bar.hidden ? this.bar.getBoundingClientRect().bottom : 0;
    return {
      ...selected,
      ...selectionLines(textRects(this.textRuns, selected.start, selected.end), {
        left: 0,
        top: 0,
      }),
      headerBottom: bar,
      pointerDown: this.pointerDown,
    };
  }

  onPointer(event, down) {
    if (down) {
      this.pointer = { x: event.clientX, y: event.clientY, selected: !!this.selectionReport() };
      this.pointerDown = true;
      return;
    }
    this.pointerDown = false;
    if (this.pointer) {
      const moved = Math.hypot(event.clientX - this.pointer.x, event.clientY - this.pointer.y);
      this.pointer.dragged = moved > DRAG_DISTANCE;
    }
    this.actions.selected(this.selectionReport());
  }

  // The runtime's own menu for the selected text of a PDF page: the session hands it the
  // selection map it sent the host (null when the selection ended).
  showSelectionMenu(map) {
    // The same selection told again (as the page settles after a drag, or after a new layout)
    // keeps the menu shown: one made anew between a press on it and the release loses the click.
    const shows = JSON.stringify(map);
    if (this.menu && shows === this.menuShows) return;
    this.menu?.remove();
    this.menu = null;
    if (!map || map.menuHidden || !this.sheet) return;
    const menu = document.createElement('div');
    menu.className = 'reader-pdf-menu';
    menu.setAttribute('role', 'toolbar');
    menu.setAttribute('aria-label', 'Selected text actions');
    const current = map.annotation ? (map.annotation.category ?? 'Yellows') : null;
    const button = (label, action) => {
      const element = document.createElement('button');
      element.type = 'button';
      element.title = label;
      element.setAttribute('aria-label', label);
      element.addEventListener('pointerdown', (event) => event.preventDefault());
      element.addEventListener('click', (event) => {
        event.stopPropagation();
        action();
      });
      return element;
    };
    if (map.selection.exactText) {
      for (const category of CATEGORIES) {
        const colour = category.slice(0, -1).toLowerCase();
        const label =
          category === current
            ? `Remove ${colour} highlight`
            : current
              ? `Change highlight to ${colour}`
              : `Highlight ${colour}`;
        const swatch = button(label, () => this.actions.selectionMenu(category));
        swatch.className = 'reader-pdf-swatch';
        swatch.style.background = SWATCHES[category];
        if (category === current) swatch.textContent = '\u00d7';
        menu.append(swatch);
      }
      const annotate = button('Annotate', () => this.actions.selectionMenu('annotate'));
      annotate.textContent = 'Annotate';
      menu.append(annotate);
    }
    const copy = button('Copy', () => {
      copy.textContent = copyText(map.clipboardText) ? 'Copied' : 'Copy failed';
    });
    copy.textContent = 'Copy';
    menu.append(copy);
    this.stage.append(menu);
    const height = menu.offsetHeight;
    const width = menu.offsetWidth;
    const left = Math.max(8, Math.min(map.x - width / 2, this.stage.clientWidth - width - 8));
    const top = map.placement === 'above' ? map.y - height : map.y;
    menu.style.left = `${left}px`;
    menu.style.top = `${Math.max(8, Math.min(top, this.stage.clientHeight - height - 8))}px`;
    this.menu = menu;
    this.menuShows = shows;
  }

  async relayout() {
    // A page drawn at the stage's present size stands as it is: drawn again, it would lose the
    // reader's selection and its menu for nothing.
    if (this.content && this.drawnAt !== this.drawingSize()) await this.mount(this.content);
    return 1;
  }

  onClick(event) {
    // A drag selects and a tap on a selection ends it: neither turns a page.
    const pointer = this.pointer;
    this.pointer = null;
    if (pointer?.dragged || pointer?.selected || this.selectionReport()) return;
    if (this.sheet) {
      const box = this.sheet.getBoundingClientRect();
      const tapped = highlightAt(this.hits, event.clientX - box.left, event.clientY - box.top);
      if (tapped) {
        this.actions.editHighlight(tapped.id);
        return;
      }
    }
    const width = this.stage.clientWidth;
    if (event.clientX < width * 0.25) this.actions.turn('previous', true);
    else if (event.clientX > width * 0.75) this.actions.turn('next', true);
    else this.actions.toggleControls();
  }

  pageCount() {
    return 1;
  }

  // A page's text as its text layer counts it, for searching.
  async sectionText(content) {
    const page = await content.document.page(content.pageNumber);
    const { text, gaps } = pdfPageRuns((await page.getTextContent()).items);
    return { text, gaps };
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
    this.menu?.remove();
    this.menu = null;
    this.sheet?.remove();
    this.sheet = null;
    this.canvas = null;
    this.content = null;
    this.drawnAt = null;
    this.clearText();
  }

  unmount() {
    this.clearPage();
    this.bar?.remove();
    this.bar = null;
    document.removeEventListener('selectionchange', this.onSelectionChange);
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

// Puts text on the clipboard as plain text from the menu's click; whether it went there.
function copyText(text) {
  let copied = false;
  const put = (event) => {
    event.clipboardData.setData('text/plain', text);
    event.preventDefault();
    copied = true;
  };
  document.addEventListener('copy', put, { once: true });
  try {
    document.execCommand('copy');
  } finally {
    document.removeEventListener('copy', put);
  }
  return copied;
}
