// Shows one section of a reflowable book at a time, and lays the next one out ahead in a
// hidden frame so that turning into it is as quick as any other page turn.
import { SectionFrame, placeSpread } from './section-frame.js';
import { tappedPicture } from './book-picture.js';
import { keyTurn } from './reading-keys.js';
import { PAGE_PICTURE, sectionTextBody } from './section-document.js';
import { textRunsOf, runsText } from './text-runs.js';

// A pointer that moves this far between press and release drags (selects); it does not tap.
const DRAG_DISTANCE = 5;

const NO_HANDLERS = { click: () => {}, key: () => {} };

export class PaginatedView {
  // stage: the element the frames fill; actions: {turn, toggleControls, openLink, resized}
  constructor(stage, actions) {
    this.stage = stage;
    this.actions = actions;
    this.current = null;
    // The page shown beside the current one in a spread of fixed pages, or null.
    this.partner = null;
    this.spare = null;
    this.page = 0;
    this.pointer = null;
    this.pointerDown = false;
    this.handlers = {
      click: (event, frame) => this.onClick(event, frame),
      key: (event, frame) => keyTurn(event, this.actions, frame.rtl),
      selection: (frame) => this.onSelection(frame),
      pointer: (event, frame, down) => this.onPointer(event, frame, down),
    };
  }

  // partnerContent: the fixed page shown beside this one in a spread, or null. firstPart: how
  // many characters of a long section to lay out before it is shown (see SectionFrame.create),
  // or 0 for all of it.
  async mount(content, preferences, partnerContent = null, firstPart = 0) {
    const spare = this.spare;
    this.spare = null;
    let next = null;
    if (spare && spare.content === content) next = await spare.frame.catch(() => null);
    else
      spare?.frame.then(
        (frame) => frame.remove(),
        () => {},
      );
    if (next && !next.fits(preferences)) {
      next.remove();
      next = null;
    }
    if (!next) {
      next = await SectionFrame.create(
        this.stage,
        content,
        preferences,
        this.handlers,
        false,
        firstPart,
      );
    }
    const partner = partnerContent
      ? await SectionFrame.create(this.stage, partnerContent, preferences, this.handlers, true)
      : null;
    this.current?.remove();
    this.partner?.remove();
    this.current = next;
    this.partner = partner;
    this.placeSpread(preferences);
    next.show();
    partner?.show();
    return next.pages;
  }

  // The two pages of a spread side by side, in the order their pages run.
  placeSpread(preferences) {
    const { current, partner } = this;
    if (!current?.fixed || !partner?.fixed || !current.geometry.page || !partner.geometry.page) {
      return;
    }
    const rtl = current.rtl;
    placeSpread(rtl ? partner : current, rtl ? current : partner, this.stage, preferences);
  }

  // Whether the view is wider than tall, where fixed pages are shown in spreads.
  landscape() {
    return this.stage.clientWidth > this.stage.clientHeight;
  }

  // Lays a section out in a hidden frame; mount() of the same content then only shows it.
  prepare(content, preferences) {
    this.discardSpare();
    const frame = SectionFrame.create(this.stage, content, preferences, this.handlers, true);
    this.spare = { content, frame };
    frame.catch(() => {});
  }

  discardSpare() {
    const spare = this.spare;
    this.spare = null;
    spare?.frame.then(
      (frame) => frame.remove(),
      () => {},
    );
  }

  // Whether the shown section is laid out only in part.
  partial() {
    return this.current?.partial() === true;
  }

  // The shown section's offsets of the text laid out (see SectionFrame.partRange()).
  partRange() {
    return this.current?.partRange() ?? { start: 0, end: 0, toEnd: true };
  }

  // The pages that the shown section's text before the part laid out is counted as.
  pagesBeforePart() {
    return this.current?.pagesBeforePart() ?? 0;
  }

  // Lays the rest of the shown section out, once its first part has been drawn; gives the page
  // count.
  async complete(preferences) {
    const frame = this.current;
    if (!frame?.partial()) return this.pageCount();
    await nextPaint(this.stage.ownerDocument.defaultView);
    if (frame !== this.current) return this.pageCount();
    const pages = await frame.complete(preferences);
    frame.goToPage(this.page);
    return pages;
  }

  // The shown section's highlights are drawn for the page it is turned to next, the rest held
  // for drawHeldHighlights(). offset: the place, around which a long section is laid out at
  // first (see SectionFrame.narrowAround()), or null for all of it.
  async relayout(preferences, offset = null) {
    this.discardSpare();
    this.current.drawBoxesOnPage();
    if (offset !== null) this.current.narrowAround(offset, preferences);
    const pages = await this.current.layout(preferences);
    await this.partner?.layout(preferences);
    this.placeSpread(preferences);
    return pages;
  }

  // Reflowable books get their controls from the host's toolbar and footer.
  setControlsVisible() {}

  pageCount() {
    return this.current ? this.current.pages : 1;
  }

  // Pages shown side by side: a turn moves by this many.
  pagesPerView() {
    return this.current?.geometry.perView ?? 1;
  }

  // Whether the pages run from right to left.
  rightToLeft() {
    return this.current?.rtl === true;
  }

  goToPage(page) {
    this.page = Math.max(0, Math.min(this.pageCount() - 1, page));
    this.current?.goToPage(this.page);
  }

  // What the book's page map keeps of the shown section's layout, measured with `pause()`
  // awaited between pages; null where the section was laid out again meanwhile.
  survey(fragments, pause) {
    return this.current.survey(fragments, pause);
  }

  // Lays a section out in a frame of its own, hidden, for what the page map keeps of it.
  async surveySection(content, preferences, fragments, pause) {
    const frame = await SectionFrame.create(this.stage, content, preferences, NO_HANDLERS, true);
    try {
      return await frame.survey(fragments, pause);
    } finally {
      frame.remove();
    }
  }

  charactersPerPage(sample) {
    return this.current.charactersPerPage(sample);
  }

  textLength() {
    return this.current ? this.current.textLength() : 0;
  }

  // The size and shape of the layout the shown section's pages were made for, or null.
  layoutKey() {
    const g = this.current?.geometry;
    return g ? `${g.viewWidth}x${g.height}x${g.perView}` : null;
  }

  // Tells whoever looks at the page the size its pages were last laid out for, in how many pages
  // to a view, and how far its numbers are known (the page map's stage).
  markPages(stage) {
    const g = this.current?.geometry;
    if (g) this.stage.dataset.layout = `${g.viewWidth}x${g.height}x${g.perView}`;
    this.stage.dataset.pages = stage;
  }

  pageOfFragment(fragment) {
    return this.current.pageOfFragment(fragment);
  }

  pageOfOffset(offset) {
    return this.current.pageOfOffset(offset);
  }

  rangeOfFragment(fragment) {
    return this.current?.rangeOfFragment(fragment) ?? null;
  }

  offsetOfPage(page) {
    return this.current.offsetOfPage(page);
  }

  // The text of the shown section as positions count it; with `pause`, taken a slice at a time
  // (see SectionFrame.readingTextSliced).
  readingText(pause = null) {
    return pause ? this.current.readingTextSliced(pause) : this.current.readingText();
  }

  // The same for any section, from its stored document, without laying it out.
  async sectionText(content) {
    return runsText(textRunsOf(await sectionTextBody(content)));
  }

  drawHeldHighlights() {
    this.current?.drawHeldBoxes();
  }

  // partnerList: those of the page shown beside the current one in a spread.
  setHighlights(list, partnerList = []) {
    this.current?.setHighlights(list);
    this.partner?.setHighlights(partnerList);
  }

  markPassage(start, end) {
    this.current?.markPassage(start, end);
  }

  // Raw offsets [start, end) of the shown section become the page's selection.
  selectText(start, end) {
    this.current?.select(start, end);
  }

  clearMark() {
    this.current?.clearMark();
  }

  // The narrated word and its sentence; the stage counts the words marked, so that whoever
  // watches the page sees each one arrive.
  markNarration(marks) {
    if (!this.current) return;
    this.current.markNarration(marks);
    this.stage.dataset.narrationWords = String(Number(this.stage.dataset.narrationWords ?? 0) + 1);
    this.stage.dataset.narrationWord = marks.text;
  }

  clearNarration() {
    this.current?.markNarration(null);
    delete this.stage.dataset.narrationWord;
  }

  clearSelection() {
    this.current?.clearSelection();
    this.partner?.clearSelection();
  }

  // The selection of whichever page of the view holds one; `partner` says it is the page beside
  // the current one in a spread.
  selectionReport() {
    const partner = this.partner && !this.partner.selectionCollapsed() ? this.partner : null;
    return this.reportOf(partner ?? this.current);
  }

  reportOf(frame) {
    const report = frame?.selectionReport(this.pointerDown) ?? null;
    return report && frame === this.partner ? { ...report, partner: true } : report;
  }

  // One selection at a time in a spread: a selection begun on one page ends the other's.
  onSelection(frame) {
    if (frame !== this.current && frame !== this.partner) return;
    const other = frame === this.current ? this.partner : this.current;
    if (!frame.selectionCollapsed()) other?.clearSelection();
    else if (other && !other.selectionCollapsed()) return;
    this.actions.selected(this.reportOf(frame));
  }

  // While the pointer is down the menu keeps out of the way; released, it shows again.
  onPointer(event, frame, down) {
    if (frame !== this.current && frame !== this.partner) return;
    if (down) {
      this.pointer = { x: event.clientX, y: event.clientY, selected: !frame.selectionCollapsed() };
      this.pointerDown = true;
      return;
    }
    this.pointerDown = false;
    if (this.pointer) {
      const moved = Math.hypot(event.clientX - this.pointer.x, event.clientY - this.pointer.y);
      this.pointer.dragged = moved > DRAG_DISTANCE;
    }
    this.onSelection(frame);
  }

  onClick(event, frame) {
    event.preventDefault();
    // A drag selects and a tap on a selection ends it: neither turns a page.
    const pointer = this.pointer;
    this.pointer = null;
    if (pointer?.dragged || pointer?.selected || !frame.selectionCollapsed()) return;
    const link = event.target.closest ? event.target.closest('a[href]') : null;
    if (link) {
      this.actions.openLink(link.getAttribute('href'), frame.content);
      return;
    }
    // The edge the pages turn towards: the left one in a book whose pages run right to left.
    const across = frame.stageFraction(event.clientX);
    const forward = frame.rtl ? 'previous' : 'next';
    const backward = frame.rtl ? 'next' : 'previous';
    const edge = across < 0.25 ? backward : across > 0.75 ? forward : null;
    // A picture that is a whole page (a comic's) still turns at the page's edges.
    const wholePage = event.target.closest?.(`[${PAGE_PICTURE}]`);
    const picture = tappedPicture(event.target, window.location.origin);
    if (picture && !(edge && wholePage)) {
      this.actions.openImage(picture);
      return;
    }
    const highlight = frame.highlightAt(event.clientX, event.clientY);
    if (highlight?.underline) {
      this.actions.vocabulary(highlight.id);
      return;
    }
    if (highlight) {
      frame.select(highlight.start, highlight.end);
      return;
    }
    if (edge) this.actions.turn(edge, true);
    else this.actions.toggleControls();
  }

  unmount() {
    delete this.stage.dataset.pages;
    delete this.stage.dataset.layout;
    this.discardSpare();
    this.current?.remove();
    this.partner?.remove();
    this.current = null;
    this.partner = null;
  }
}

// After the page's next frame is drawn.
export function nextPaint(window) {
  return new Promise((resolve) => {
    window.requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}
