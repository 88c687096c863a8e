// One section drawn in one frame that cannot run the book's scripts (sandbox without
// allow-scripts), laid out as CSS columns, one per page. The runtime reaches into the frame
// (allow-same-origin) to measure, turn pages and catch taps and links.
import { THEMES, fontStack } from './themes.js';
import { typefaceOf } from './bundled-fonts.js';
import { pageFonts } from './page-fonts.js';
import { textRunsOf, textRunsSliced, runsText, runsTextSliced } from './text-runs.js';
import {
  pointAt,
  selectedRange,
  selectionLines,
  textRects,
  drawBoxes,
  drawNarration,
  highlightAt,
  characterRect,
} from './text-geometry.js';
import { divideVerticalBlocks, mentionsWritingMode } from './vertical-blocks.js';
import { fullWidthText } from './epub-css.js';
import { hyphenateDocument, breakCss } from './hyphenation.js';
import { BOOK_STYLE_ID, markBookStyles, bookStyleCss } from './book-styles.js';
import { sectionDocument, PAGE_PICTURE } from './section-document.js';
import { pageSize } from './fixed-viewport.js';
import {
  pageGeometry,
  verticalGeometry,
  lineHeightOf,
  pageAt,
  progressOf,
  scrollOffsetOf,
  scrollExtentOf,
  firstAtOrAfter,
} from '../reader/page-math.js';

const EMPTY = '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body></body></html>';
// A section is laid out first in part only where its markup holds several times the first part.
const PART_RATIO = 8;
// A long section laid out again (another size or typeface) is laid out at first only as far as
// the blocks holding about this much text before the place and this much after it.
const AROUND_BEFORE = 16 * 1024;
const AROUND_AFTER = 48 * 1024;
const IMAGE_WAIT_MS = 3000;
const EXTENT_ID = 'tessik-extent';
const LAYER_ID = 'tessik-highlights';
const NARRATION_LAYER_ID = 'tessik-narration';
// Boxes that end a section without text after them.
const MEDIA = 'img, svg, video, canvas, table, hr, object';
// Part of a page that its lines fill: a line or so is lost where the text breaks to the next.
const FILL = 0.96;
const PROBE_TEXT_MIN = 600;
const PROBE_TEXT_MAX = 10000;
const SAMPLE_PROSE =
  'The keeper climbed the stair each evening and lit the lamp before the light was gone, ' +
  'and from the gallery he counted the boats that came home along the grey water of the bay. ';

export class SectionFrame {
  // A frame made hidden is laid out all the same, ready to be shown in an instant. With
  // `firstPart`, a section holding much more text than that is laid out only as far as its
  // first `firstPart` characters, so that its first page shows before the rest is laid out by
  // complete().
  static async create(stage, content, preferences, handlers, hidden, firstPart = 0) {
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-same-origin');
    frame.setAttribute('data-reader-mounted-section', content.path ?? content.kind);
    frame.className = 'reader-frame';
    if (hidden) frame.style.visibility = 'hidden';
    const loaded = new Promise((resolve) =>
      frame.addEventListener('load', resolve, { once: true }),
    );
    frame.srcdoc = EMPTY;
    // The frame loads while the section is parsed and its style sheets are read.
    stage.append(frame);
    let section;
    try {
      section = await sectionDocument(content);
      await loaded;
    } catch (failure) {
      frame.remove();
      throw failure;
    }
    const target = frame.contentDocument;
    // The typeface's face is asked for as soon as the frame is there, so that it comes in while
    // the section goes into the frame; the layout still waits until it is in.
    pageFonts.apply(target, typefaceOf(preferences.fontFamily)).catch(() => {});
    target.documentElement.lang = section.lang;
    target.documentElement.dir = section.dir;
    for (const css of section.styles) {
      const style = target.createElement('style');
      style.textContent = css;
      target.head.append(style);
    }
    for (const attribute of Array.from(section.body.attributes ?? [])) {
      if (!/^on/i.test(attribute.name)) target.body.setAttribute(attribute.name, attribute.value);
    }
    const partial = firstPart > 0 && String(content.text ?? '').length > firstPart * PART_RATIO;
    if (partial) importLeading(target, section.body, target.body, firstPart);
    else importBody(target, section.body);
    await finishBody(frame, section, content);
    const sectionFrame = new SectionFrame(stage, frame, content, preferences, section);
    sectionFrame.rest = partial ? section : null;
    // Tells whoever looks at the page that only the section's opening is laid out yet.
    if (partial) frame.dataset.readerPart = 'first';
    target.addEventListener('click', (event) => handlers.click(event, sectionFrame));
    target.addEventListener('keydown', (event) => handlers.key(event, sectionFrame));
    if (handlers.selection) {
      target.addEventListener('selectionchange', () => handlers.selection(sectionFrame));
      target.addEventListener('pointerdown', (event) =>
        handlers.pointer(event, sectionFrame, true),
      );
      target.addEventListener('pointerup', (event) =>
        handlers.pointer(event, sectionFrame, false),
      );
    }
    // A drag that selects past a page's edge would scroll the columns along: the page stays.
    target.addEventListener('scroll', () => sectionFrame.keepPage());
    await sectionFrame.layout(preferences);
    return sectionFrame;
  }

  // Whether only part of the section is laid out yet: its opening, or the blocks around a place.
  partial() {
    return this.rest !== null || this.around !== null;
  }

  // The section's offsets of the text laid out {start, end}, and whether it reaches the
  // section's end (toEnd).
  partRange() {
    const runs = this.runs();
    const { from, to } = this.drawnRuns();
    const toEnd = this.rest === null && to === runs.length;
    if (from >= to) return { start: 0, end: 0, toEnd };
    const end = runs[to - 1].start + runs[to - 1].node.length;
    return { start: runs[from].start, end, toEnd };
  }

  // The pages the text before the part laid out would fill, at the part's own rate.
  pagesBeforePart() {
    if (!this.around) return 0;
    const { start, end } = this.around;
    return Math.round((start / Math.max(1, end - start)) * this.pages);
  }

  // Has the next layout of a long section lay out only the whole blocks around `offset`: the
  // others stay in the document, undrawn, so that the text and every offset into it stay the
  // whole section's. complete() lays them all out. → whether it did.
  narrowAround(offset, preferences) {
    this.widen();
    if (this.rest || this.fixed || this.vertical) return false;
    // Marking the book's styles looks at every element, laid out or not.
    if (this.stylesMarked !== stylesMarking(preferences)) return false;
    const document = this.frame.contentDocument;
    if (this.textLength() < PART_RATIO * (AROUND_BEFORE + AROUND_AFTER)) return false;
    // Blocks are hidden by their place among their siblings, which dividing a vertical block
    // would change.
    if (mentionsWritingMode(document)) return false;
    const { container, selector } = blockContainer(document.body);
    if (holdsLooseText(container)) return false;
    const runs = this.runs();
    const blocks = container.children;
    const at = pointAt(runs, offset, false);
    let first = Array.prototype.indexOf.call(blocks, blockOf(at?.node, container));
    if (first < 0) return false;
    let last = first;
    for (let before = 0; first > 0 && before < AROUND_BEFORE; ) {
      first -= 1;
      before += blocks[first].textContent.length;
    }
    for (let after = 0; last < blocks.length - 1 && after < AROUND_AFTER; ) {
      last += 1;
      after += blocks[last].textContent.length;
    }
    if (first === 0 && last === blocks.length - 1) return false;
    const range = document.createRange();
    range.setStartBefore(blocks[first]);
    range.setEndAfter(blocks[last]);
    const side = (i) => range.comparePoint(runs[i].node, 0);
    const from = firstAtOrAfter(runs.length, side, 0);
    const to = firstAtOrAfter(runs.length, side, 1);
    if (from >= to) return false;
    // Children counted from 1: those before the first block kept and those after the last.
    const hidden = [`${selector} > :nth-child(n + ${last + 2})`];
    if (first > 0) hidden.push(`${selector} > :nth-child(-n + ${first})`);
    this.around = {
      blocks: { container, first, last },
      start: runs[from].start,
      end: runs[to - 1].start + runs[to - 1].node.length,
      css: `${hidden.join(', ')} { display: none !important; }`,
    };
    this.frame.dataset.readerPart = 'around';
    return true;
  }

  // The next layout lays out every block that narrowAround() left out.
  widen() {
    if (!this.around) return;
    this.around = null;
    delete this.frame.dataset.readerPart;
  }

  // The whole section in place of the part laid out, laid out; gives the page count.
  async complete(preferences) {
    if (this.around) {
      this.widen();
      return this.layout(preferences);
    }
    const section = this.rest;
    if (!section) return this.pages;
    this.rest = null;
    this.changes += 1;
    delete this.frame.dataset.readerPart;
    const document = this.frame.contentDocument;
    document.body.replaceChildren();
    importBody(document, section.body);
    await finishBody(this.frame, section, this.content);
    this.runIndex = null;
    return this.layout(preferences);
  }

  constructor(stage, frame, content, preferences, section) {
    this.stage = stage;
    this.frame = frame;
    this.content = content;
    // The parsed section while only its first part is laid out (see complete()).
    this.rest = null;
    // While only the blocks around a place are laid out: the section's offsets of their text
    // {start, end} and the rule that leaves the others undrawn (see narrowAround()).
    this.around = null;
    this.preferences = preferences;
    this.pages = 1;
    this.geometry = null;
    // Counts the layouts and the bodies begun, so that work done a slice at a time over one of
    // them can tell that another came meanwhile.
    this.changes = 0;
    this.removed = false;
    this.textRuns = null;
    this.textGaps = [];
    this.runIndex = null;
    // Drawn over the text after every layout: highlights {id, category, start, end} and one
    // marked passage {start, end}; the boxes a tap finds a highlight by.
    this.highlightList = [];
    this.marked = null;
    this.narration = null;
    this.hitBoxes = [];
    // After a new layout whose page is chosen after it, the boxes wait for that page
    // (goToPage()); those off it wait in heldHighlights until drawHeldBoxes() or the next turn.
    this.boxesAwaitPage = false;
    this.heldHighlights = null;
    this.scrollOffset = 0;
    // How far the document is moved sideways to bring its page into view, where it is moved
    // rather than scrolled.
    this.shift = 0;
    // The state of the book's styles (on or off) and of the reader's typeface (whose face the
    // body takes) when the book's faces and boxes were last noted.
    this.stylesMarked = null;
    this.lang = section.lang;
    this.direction = section.dir === 'rtl' ? 'rtl' : 'ltr';
    // Pages run the way the book says (its spine), else the way the section's text runs.
    this.rtl = (content.progression || this.direction) === 'rtl';
    this.textRtl = this.rtl;
    this.vertical = false;
    // A pre-paginated page: laid out at the size it was designed at (null: the view's), scaled
    // to the view and cut at its edges.
    this.fixed = content.fixed === true;
    this.designedSize = section.viewport ?? null;
  }

  // The elements whose text is laid out: the body, or the blocks of the part laid out.
  laidOutRoots() {
    if (!this.around) return [this.frame.contentDocument.body];
    const { container, first, last } = this.around.blocks;
    const roots = [];
    for (let i = first; i <= last; i += 1) roots.push(container.children[i]);
    return roots;
  }

  // Lays the section out for the stage's size; gives the page count.
  async layout(preferences) {
    this.changes += 1;
    if (this.fixed) return this.layoutFixed(preferences);
    const document = this.frame.contentDocument;
    const style = this.layoutStyle();
    let bookStyle = document.getElementById(BOOK_STYLE_ID);
    if (!bookStyle) {
      bookStyle = document.createElement('style');
      bookStyle.id = BOOK_STYLE_ID;
    }
    document.head.append(bookStyle);
    const publisher = document.querySelectorAll(
      `style:not(#tessik-layout):not(#tessik-fonts):not(#${BOOK_STYLE_ID})`,
    );
    const removed = preferences.removePublisherStyles === true;
    for (const sheet of publisher) sheet.disabled = removed;
    // A section set in vertical lines (by the book's styles) is paged down its columns, and its
    // pages turn the way its lines follow one another unless the spine says otherwise.
    const writing = getComputedStyle(document.body).writingMode;
    this.vertical = writing.startsWith('vertical');
    this.rtl = this.vertical
      ? (this.content.progression || (writing === 'vertical-rl' ? 'rtl' : 'ltr')) === 'rtl'
      : this.textRtl;
    const size = {
      ...stageSize(this.stage),
      margin: preferences.margin,
      fontSize: preferences.fontSize,
      rtl: this.rtl,
    };
    const geometry = this.vertical ? verticalGeometry(size) : pageGeometry(size);
    const hyphenated = hyphenates(document, this.lang);
    style.textContent =
      layoutCss(geometry, preferences, this.direction, hyphenated) + (this.around?.css ?? '');
    // The book's faces and boxes as its styles draw them, noted once for each state of its styles.
    const marking = stylesMarking(preferences);
    if (this.stylesMarked !== marking) {
      markBookStyles(document);
      this.stylesMarked = marking;
    }
    bookStyle.textContent = bookStyleCss(
      preferences.theme,
      THEMES[preferences.theme] ?? THEMES.white,
      preferences.bookTypeface === false,
    );
    // The band the header leaves free shows the page's colour, not the reader page's own white.
    this.stage.ownerDocument.body.style.background = (
      THEMES[preferences.theme] ?? THEMES.white
    ).background;
    this.preferences = preferences;
    this.geometry = geometry;
    if (!hyphenated) unjustify(this.laidOutRoots());
    // The typeface's faces are in before the pages are measured.
    await pageFonts.apply(document, typefaceOf(preferences.fontFamily));
    await settled(document);
    if (!this.vertical) divideVerticalBlocks(document, geometry.columnWidth);
    this.textRuns = null;
    this.pages = this.lastContentPage() + 1;
    this.setExtent();
    this.placeFrame(null);
    return this.finishLayout(preferences);
  }

  // One page at its designed size, scaled to fit the view (times the reader's zoom), centred.
  async layoutFixed(preferences) {
    const document = this.frame.contentDocument;
    const style = this.layoutStyle();
    this.stage.ownerDocument.body.style.background = (
      THEMES[preferences.theme] ?? THEMES.white
    ).background;
    await settled(document);
    const view = stageSize(this.stage);
    const size = this.designedSize ?? pictureSize(document) ?? pageSize(view.width, view.height);
    const fit = size ? Math.min(view.width / size.width, view.height / size.height) : 1;
    const scale = fit * zoomOf(preferences);
    // A picture or a drawing is the whole page, with no margin of a document's body around it.
    style.textContent = fixedCss(size, preferences, this.content.sectionKind !== 'document');
    this.preferences = preferences;
    this.geometry = {
      ...pageGeometry({ width: view.width, height: view.height, rtl: this.rtl }),
      perView: 1,
      page: size,
      scale,
    };
    this.textRuns = null;
    this.pages = 1;
    if (size) this.placeFrame({ size, scale, view });
    return this.finishLayout(preferences);
  }

  layoutStyle() {
    const document = this.frame.contentDocument;
    let style = document.getElementById('tessik-layout');
    if (!style) {
      style = document.createElement('style');
      style.id = 'tessik-layout';
    }
    // Last in the head, so it wins over the book's own styles where layout depends on it.
    document.head.append(style);
    return style;
  }

  // A fixed page's frame is the page, scaled; a reflowable section's fills the stage.
  // placement: {size, scale, view}, centred in the view, or null for a reflowable section.
  placeFrame(placement) {
    if (!placement) {
      const style = this.frame.style;
      for (const name of ['inset', 'left', 'top', 'width', 'height', 'transform', 'background']) {
        style.removeProperty(name);
      }
      this.stageOverflow = '';
      if (this.frame.style.visibility !== 'hidden') this.applyStage();
      return;
    }
    const { size, scale, view } = placement;
    const shown = { width: size.width * scale, height: size.height * scale };
    this.placeAt({
      left: Math.max(0, (view.width - shown.width) / 2),
      top: Math.max(0, (view.height - shown.height) / 2),
      scale,
      // A page zoomed past the view is moved about by scrolling the stage.
      overflows: shown.width > view.width + 1 || shown.height > view.height + 1,
    });
  }

  // Puts this fixed page at (left, top) of the stage, drawn at `scale`.
  placeAt({ left, top, scale, overflows }) {
    const size = this.geometry.page;
    const style = this.frame.style;
    style.inset = 'auto';
    style.left = `${left}px`;
    style.top = `${top}px`;
    style.width = `${size.width}px`;
    style.height = `${size.height}px`;
    style.transformOrigin = '0 0';
    style.transform = `scale(${scale})`;
    // Pages are designed on white, whatever the reader's theme.
    style.background = '#fff';
    this.geometry = { ...this.geometry, scale };
    this.stageOverflow = overflows ? 'auto' : '';
    if (this.frame.style.visibility !== 'hidden') this.applyStage();
  }

  applyStage() {
    this.stage.style.overflow = this.stageOverflow ?? '';
    if (!this.fixed || !this.stageOverflow) return;
    this.stage.scrollLeft = (this.stage.scrollWidth - this.stage.clientWidth) / 2;
    this.stage.scrollTop = (this.stage.scrollHeight - this.stage.clientHeight) / 2;
  }

  finishLayout(preferences) {
    if (!this.boxesAwaitPage) this.drawHighlights();
    this.drawNarration();
    // Counts the layouts of this frame and names the preferences of the last one, so that a
    // reader of the page can tell a new drawing and what it was drawn with.
    this.frame.dataset.readerLayout = String(Number(this.frame.dataset.readerLayout ?? 0) + 1);
    this.frame.dataset.readerPreferences = JSON.stringify(preferences);
    return this.pages;
  }

  // Laid out for the stage as it is now and for these preferences.
  fits(preferences) {
    const view = stageSize(this.stage);
    return (
      this.preferences === preferences &&
      this.geometry.viewWidth === Math.floor(view.width) &&
      this.geometry.height === Math.floor(view.height)
    );
  }

  show() {
    this.frame.style.visibility = '';
    this.applyStage();
  }

  remove() {
    this.removed = true;
    this.frame.remove();
    this.textRuns = null;
  }

  goToPage(page) {
    const offset = scrollOffsetOf(page, this.geometry);
    // Inside a frame the engine leaves the columns of a right-to-left document unpainted once it
    // is scrolled past its first view: those pages are moved into view instead.
    const shifted = this.geometry.rtl && !this.geometry.vertical && !this.fixed;
    this.scrollOffset = shifted ? 0 : offset;
    this.setShift(shifted ? -offset : null);
    this.keepPage();
    if (this.boxesAwaitPage) this.drawHighlights({ page });
    else this.drawHeldBoxes();
  }

  // The next layout leaves its highlights undrawn until its page is shown: then the boxes of
  // that page are drawn at once, and the others after (see drawHeldBoxes()).
  drawBoxesOnPage() {
    this.boxesAwaitPage = true;
    this.heldHighlights = null;
  }

  // shift: pixels to move the document to the right, or null to leave it where it lies.
  setShift(shift) {
    this.shift = shift ?? 0;
    const root = this.frame.contentDocument?.documentElement;
    if (!root) return;
    if (shift === null) root.style.removeProperty('transform');
    else root.style.setProperty('transform', `translateX(${shift}px)`, 'important');
  }

  // Where the view lies along the document: its scroll, less the shift of the document.
  viewOffset() {
    const scroller = this.frame.contentDocument.scrollingElement;
    return { dx: scroller.scrollLeft - this.shift, dy: scroller.scrollTop };
  }

  // Pages follow one another along the document's width, or down it for vertical lines.
  keepPage() {
    const scroller = this.frame.contentDocument?.scrollingElement;
    if (!scroller) return;
    const axis = this.geometry?.vertical ? 'scrollTop' : 'scrollLeft';
    if (scroller[axis] !== this.scrollOffset) scroller[axis] = this.scrollOffset;
  }

  pageOfFragment(fragment) {
    const target = this.frame.contentDocument.getElementById(fragment);
    return target ? this.pageOfRect(target.getBoundingClientRect()) : 0;
  }

  // The raw offsets of the text inside the element with this id, or null where it has none.
  rangeOfFragment(fragment) {
    const target = this.frame.contentDocument.getElementById(fragment);
    if (!target) return null;
    const inside = this.runs().filter((run) => target.contains(run.node));
    if (!inside.length) return null;
    const last = inside.at(-1);
    return { start: inside[0].start, end: last.start + last.node.length };
  }

  // Character offset → page, through the text runs of the section in reading order.
  pageOfOffset(offset) {
    const runs = this.runs();
    const { from, to } = this.drawnRuns();
    const endOf = (i) => runs[from + i].start + runs[from + i].node.length;
    const index = from + firstAtOrAfter(to - from, endOf, offset + 1);
    if (index >= to) return this.pages - 1;
    const run = runs[index];
    const character = Math.max(0, Math.min(run.node.length - 1, offset - run.start));
    const rect = characterRect(run.node, character);
    return rect ? Math.min(this.pages - 1, this.pageOfRect(rect)) : 0;
  }

  // Page → character offset of the first character drawn on it.
  offsetOfPage(page) {
    const runs = this.runs();
    const { from, to } = this.drawnRuns();
    if (page <= 0) return from < to ? runs[from].start : 0;
    const start = page * this.geometry.pageWidth;
    const endOf = (i) => {
      const rect = lastRect(runs[from + i].node);
      return rect ? this.progressOfRect(rect) : -Infinity;
    };
    const index = from + firstAtOrAfter(to - from, endOf, start);
    if (index >= to) return to < runs.length ? this.partRange().end : this.textLength();
    const run = runs[index];
    const character = firstAtOrAfter(
      run.node.length,
      (c) => {
        const rect = characterRect(run.node, c);
        return rect ? this.progressOfRect(rect) : -Infinity;
      },
      start,
    );
    return run.start + Math.min(character, run.node.length - 1);
  }

  textLength() {
    const runs = this.runs();
    return runs.length ? runs.at(-1).start + runs.at(-1).node.length : 0;
  }

  // What the book's page map keeps of this layout: the page count, the text length, the offset
  // at which each page starts and the page of each of the given fragments. `pause()` is awaited
  // between two pages, so that a section of thousands of pages leaves the page free meanwhile
  // (it throws to stop); → null where the section was laid out again, or taken off the page,
  // meanwhile. A section of one page (a fixed one) is measured in one go, as its frame hidden
  // in the stage is best gone at once.
  async survey(fragments = [], pause = async () => {}) {
    const changes = this.changes;
    const pageStarts = [];
    for (let page = 0; page < this.pages; page += 1) {
      if (page > 0) await pause();
      if (this.changes !== changes || this.removed) return null;
      pageStarts.push(this.offsetOfPage(page));
    }
    const fragmentPages = {};
    for (const fragment of fragments) fragmentPages[fragment] = this.pageOfFragment(fragment);
    return { pages: this.pages, length: this.textLength(), pageStarts, fragments: fragmentPages };
  }

  // Characters that fill one page of this layout, by laying the opening of a section out at the
  // page's measure: `sample`, the body of another section of the book, or this one's own.
  charactersPerPage(sample = null) {
    const document = this.frame.contentDocument;
    const body = getComputedStyle(document.body);
    const probe = document.createElement('div');
    probe.lang = this.lang;
    probe.style.cssText =
      `position: absolute; visibility: hidden; left: 0; top: 0; margin: 0; padding: 0; ` +
      `width: ${this.geometry.columnWidth}px; font-family: ${body.fontFamily}; ` +
      `font-size: ${body.fontSize}; line-height: ${body.lineHeight}; ` +
      `text-align: ${body.textAlign}; display: flow-root;`;
    let characters = 0;
    for (const source of [sample, document.body]) {
      for (const node of Array.from(source?.childNodes ?? [])) {
        if (characters >= PROBE_TEXT_MAX) break;
        probe.append(document.importNode(textOnly(node), true));
        characters += String(node.textContent ?? '').length;
      }
      if (characters >= PROBE_TEXT_MIN) break;
      probe.replaceChildren();
      characters = 0;
    }
    if (characters < PROBE_TEXT_MIN) {
      for (let i = 0; i < 8; i += 1) {
        const paragraph = document.createElement('p');
        paragraph.textContent = SAMPLE_PROSE.repeat(3);
        probe.append(paragraph);
        characters += paragraph.textContent.length;
      }
    }
    document.documentElement.append(probe);
    const height = probe.getBoundingClientRect().height;
    probe.remove();
    if (!(height > 0)) return 0;
    return (characters / height) * this.geometry.contentHeight * FILL;
  }

  // The indexes [from, to) of the runs laid out: all of them, or those of the part laid out.
  drawnRuns() {
    const runs = this.runs();
    if (!this.around) return { from: 0, to: runs.length };
    const { start, end } = this.around;
    return {
      from: firstAtOrAfter(runs.length, (i) => runs[i].start, start),
      to: firstAtOrAfter(runs.length, (i) => runs[i].start, end),
    };
  }

  runs() {
    if (this.textRuns) return this.textRuns;
    const { runs, gaps } = textRunsOf(this.frame.contentDocument.body);
    this.textRuns = runs;
    this.textGaps = gaps;
    this.runIndex = null;
    return runs;
  }

  // The runs' text and gaps, as positions and highlights count them.
  readingText() {
    return runsText({ runs: this.runs(), gaps: this.textGaps });
  }

  // The same taken a slice at a time, `pause()` awaited between slices; taken whole at the end
  // where the section was laid out again meanwhile.
  async readingTextSliced(pause) {
    const changes = this.changes;
    const found = this.textRuns
      ? { runs: this.textRuns, gaps: this.textGaps }
      : await textRunsSliced(this.frame.contentDocument.body, pause);
    if (this.changes !== changes) return this.readingText();
    if (!this.textRuns) {
      this.textRuns = found.runs;
      this.textGaps = found.gaps;
      this.runIndex = null;
    }
    const text = await runsTextSliced(found, pause);
    return this.changes === changes ? text : this.readingText();
  }

  runIndexes() {
    this.runIndex ??= new Map(this.runs().map((run, i) => [run.node, i]));
    return this.runIndex;
  }

  // Every layout draws the list it has; the same list again (after a preference that leaves the
  // boxes as they were) is not drawn a second time.
  setHighlights(list) {
    const same = JSON.stringify(list) === JSON.stringify(this.highlightList);
    this.highlightList = list;
    if (!same) this.drawHighlights();
  }

  markPassage(start, end) {
    this.marked = { start, end };
    this.drawHighlights();
  }

  clearMark() {
    if (!this.marked) return;
    this.marked = null;
    this.drawHighlights();
  }

  // Boxes in a layer of their own over the text: the book's markup is never touched, so its
  // text and every offset into it stay as they were. With `page`, only the highlights that
  // reach into the text of the view from that page are drawn; the others are held for
  // drawHeldBoxes().
  drawHighlights({ page = null } = {}) {
    const document = this.frame.contentDocument;
    this.boxesAwaitPage = false;
    this.heldHighlights = null;
    if (!document || !this.geometry) return;
    const began = performance.now();
    const layer = this.highlightLayer();
    if (!layer) return;
    let drawn = this.highlightList;
    if (page !== null) {
      const from = this.offsetOfPage(page);
      const to = this.offsetOfPage(page + this.geometry.perView);
      const reaches = (h) => h.start <= to && h.end >= from;
      drawn = this.highlightList.filter(reaches);
      const held = this.highlightList.filter((h) => !reaches(h));
      if (held.length) this.heldHighlights = held;
    }
    this.hitBoxes = this.boxesIn(layer, { highlights: drawn, marked: this.marked });
    // How long the last drawing took, for whoever measures the page.
    this.frame.dataset.readerHighlightsMs = (performance.now() - began).toFixed(1);
  }

  // The highlights the last drawing held off its page, drawn beside the others.
  drawHeldBoxes() {
    const held = this.heldHighlights;
    const layer = this.frame.contentDocument?.getElementById(LAYER_ID);
    this.heldHighlights = null;
    if (!held || !layer || !this.geometry) return;
    const hits = this.boxesIn(layer, { highlights: held, marked: null, adding: true });
    this.hitBoxes = [...this.hitBoxes, ...hits];
  }

  // drawBoxes() over this frame's text as it is laid out and shown now.
  boxesIn(layer, { highlights, marked, adding = false }) {
    return drawBoxes({
      layer,
      runs: this.runs(),
      highlights,
      marked,
      offset: this.viewOffset(),
      dark: this.preferences.theme === 'black',
      adding,
    });
  }

  // The layer the highlights are drawn in, made at the first of them; null while there are none.
  highlightLayer() {
    const document = this.frame.contentDocument;
    let layer = document.getElementById(LAYER_ID);
    if (!layer) {
      if (!this.highlightList.length && !this.marked) return null;
      layer = document.createElement('div');
      layer.id = LAYER_ID;
      document.documentElement.append(layer);
    }
    layer.style.cssText =
      'position: absolute; left: 0; top: 0; width: 0; height: 0; margin: 0; padding: 0; ' +
      'pointer-events: none; z-index: 2147483647;';
    return layer;
  }

  // marks: {word, sentence} raw ranges, or null for none.
  markNarration(marks) {
    this.narration = marks;
    this.drawNarration();
  }

  // In a layer of its own beside the highlights': a word a second redraws only its two boxes.
  drawNarration() {
    const document = this.frame.contentDocument;
    if (!document || !this.geometry) return;
    let layer = document.getElementById(NARRATION_LAYER_ID);
    if (!layer) {
      if (!this.narration) return;
      layer = document.createElement('div');
      layer.id = NARRATION_LAYER_ID;
      layer.style.cssText =
        'position: absolute; left: 0; top: 0; width: 0; height: 0; margin: 0; padding: 0; ' +
        'pointer-events: none; z-index: 2147483646;';
      document.documentElement.append(layer);
    }
    drawNarration({
      layer,
      runs: this.runs(),
      narration: this.narration,
      offset: this.viewOffset(),
      dark: this.preferences.theme === 'black',
    });
  }

  // The smallest highlight drawn under a point of the frame's view.
  highlightAt(x, y) {
    const { dx, dy } = this.viewOffset();
    return highlightAt(this.hitBoxes, x + dx, y + dy);
  }

  select(start, end) {
    const from = pointAt(this.runs(), start, false);
    const to = pointAt(this.runs(), end, true);
    if (!from || !to) return;
    const selection = this.frame.contentWindow.getSelection();
    selection.setBaseAndExtent(from.node, from.offset, to.node, to.offset);
  }

  clearSelection() {
    this.frame.contentWindow?.getSelection()?.removeAllRanges();
  }

  selectionCollapsed() {
    const selection = this.frame.contentWindow?.getSelection();
    return !selection || selection.rangeCount === 0 || selection.isCollapsed;
  }

  // The selection as the session takes it: raw offsets and where its first and last lines are
  // drawn, in the page's coordinates; null when nothing is selected.
  selectionReport(pointerDown) {
    const selected = selectedRange(
      this.runs(),
      this.runIndexes(),
      this.frame.contentWindow?.getSelection(),
    );
    if (!selected) return null;
    const all = textRects(this.runs(), selected.start, selected.end);
    const width = this.geometry.viewWidth;
    const shown = all.filter((rect) => rect.right > 0 && rect.left < width);
    const frame = this.frame.getBoundingClientRect();
    return {
      ...selected,
      ...selectionLines(shown.length ? shown : all, frame),
      headerBottom: frame.top,
      pointerDown: pointerDown === true,
    };
  }

  // The page of the last thing drawn: the last line of text, or a picture or table after it.
  lastContentPage() {
    const runs = this.runs();
    const { from, to } = this.drawnRuns();
    let last = 0;
    const lastText = to > from ? lastRect(runs[to - 1].node) : null;
    if (lastText) last = this.pageOfRect(lastText);
    for (const root of this.laidOutRoots()) {
      const media = root.matches(MEDIA) ? [root] : root.querySelectorAll(MEDIA);
      for (const element of media) {
        const rect = element.getBoundingClientRect();
        if (rect.width > 0 || rect.height > 0) last = Math.max(last, this.pageOfRect(rect));
      }
    }
    return last;
  }

  // The last view of a section may hold less than a view's width of columns: the document is
  // made to reach far enough that it scrolls fully into place like every other view.
  setExtent() {
    const document = this.frame.contentDocument;
    let extent = document.getElementById(EXTENT_ID);
    if (!extent) {
      extent = document.createElement('div');
      extent.id = EXTENT_ID;
      document.documentElement.append(extent);
    }
    const reach = scrollExtentOf(this.pages, this.geometry) - 1;
    const place = this.geometry.vertical
      ? `left: 0; top: ${reach}px;`
      : `top: 0; ${this.rtl ? 'right' : 'left'}: ${reach}px;`;
    extent.style.cssText =
      `position: absolute; ${place} ` +
      'width: 1px; height: 1px; margin: 0; padding: 0; visibility: hidden;';
  }

  pageOfRect(rect) {
    if (this.fixed) return 0;
    return pageAt(this.progressOfRect(rect), this.geometry.pageWidth);
  }

  // Where a tap at clientX of this frame lies across the stage: 0 at its left edge, 1 at its
  // right (a fixed page may be scaled, and one of two side by side).
  stageFraction(clientX) {
    const frame = this.frame.getBoundingClientRect();
    const stage = this.stage.getBoundingClientRect();
    const scale = this.fixed ? this.geometry.scale ?? 1 : 1;
    return (frame.left - stage.left + clientX * scale) / Math.max(1, this.stage.clientWidth);
  }

  progressOfRect(rect) {
    const { dx, dy } = this.viewOffset();
    if (this.geometry.vertical) return rect.top + dy;
    return progressOf(rect.left + dx, rect.right + dx, this.geometry);
  }
}

const NOT_TEXT =
  'img, svg, video, audio, picture, source, iframe, object, embed, script, style, link, meta';
const KEPT_ATTRIBUTES = new Set(['class', 'id', 'lang', 'xml:lang', 'dir']);

// A copy of markup with its text and the attributes its styles select by, and nothing that would
// load anything or run: pictures do not count towards the text a page holds.
function textOnly(node) {
  if (node.nodeType === 1 && node.matches(NOT_TEXT)) return node.ownerDocument.createTextNode('');
  const copy = node.cloneNode(true);
  if (copy.nodeType !== 1) return copy;
  copy.querySelectorAll(NOT_TEXT).forEach((element) => element.remove());
  for (const element of [copy, ...copy.querySelectorAll('*')]) {
    for (const attribute of Array.from(element.attributes)) {
      if (!KEPT_ATTRIBUTES.has(attribute.name)) element.removeAttribute(attribute.name);
    }
  }
  return copy;
}

// The box of the last line a text node is drawn on.
function lastRect(node) {
  const range = node.ownerDocument.createRange();
  range.selectNodeContents(node);
  const rects = range.getClientRects();
  return rects.length ? rects[rects.length - 1] : null;
}

// Long words of some languages: the engine hyphenates a language only where it has the
// dictionary, and a word of the language shows whether it has.
const LONG_WORDS = {
  en: 'incomprehensibilities',
  de: 'Donaudampfschifffahrtsgesellschaft',
  fr: 'anticonstitutionnellement',
  es: 'electroencefalografista',
  it: 'precipitevolissimevolmente',
  nl: 'arbeidsongeschiktheidsverzekering',
  pt: 'inconstitucionalissimamente',
  ru: 'достопримечательности',
};
const hyphenation = new Map();

// Whether the engine breaks words of the language with hyphens (cached per language).
function hyphenates(document, lang) {
  const primary = String(lang ?? '')
    .toLowerCase()
    .split(/[-_]/)[0];
  const word = LONG_WORDS[primary];
  if (!word) return false;
  if (hyphenation.has(primary)) return hyphenation.get(primary);
  const probe = document.createElement('div');
  probe.lang = primary;
  probe.style.cssText =
    'position: absolute; visibility: hidden; width: 4em; font: 20px/20px serif; ' +
    'hyphens: auto; -webkit-hyphens: auto; overflow-wrap: normal; word-break: normal;';
  probe.textContent = word;
  document.documentElement.append(probe);
  const broken = probe.getBoundingClientRect().height > 30;
  probe.remove();
  hyphenation.set(primary, broken);
  return broken;
}

// Elements that lay lines out; alignment means nothing on the others.
const BLOCKS =
  'p, div, li, blockquote, dd, dt, td, th, caption, figcaption, section, article, aside, ' +
  'header, footer, h1, h2, h3, h4, h5, h6';

// Without hyphenation, justified lines in a column this narrow open wide gaps between words:
// text the book justifies is set ragged instead, in the `roots` laid out (an element not laid out
// has its style worked out afresh for each look at it).
function unjustify(roots) {
  const blocks = roots.flatMap((root) => [
    ...(root.matches(BLOCKS) ? [root] : []),
    ...root.querySelectorAll(BLOCKS),
  ]);
  for (const element of blocks) {
    if (getComputedStyle(element).textAlign === 'justify') {
      element.style.setProperty('text-align', 'start', 'important');
    }
  }
}

// The room the stage gives its pages: its whole box, with the scrollbars a page zoomed past the
// view brings, so that they never shrink the page that brought them.
export function stageSize(stage) {
  return { width: stage.offsetWidth, height: stage.offsetHeight };
}

// The reader's zoom of fixed pages follows its text size: the usual size shows the page whole.
const USUAL_FONT_SIZE = 18;

export function zoomOf(preferences) {
  const size = Number(preferences.fontSize);
  return Number.isFinite(size) && size > 0 ? size / USUAL_FONT_SIZE : 1;
}

// Two fixed pages side by side, `first` on the left, scaled together to fit the stage (times the
// reader's zoom) and centred as one.
export function placeSpread(first, second, stage, preferences) {
  const a = first.geometry.page;
  const b = second.geometry.page;
  const view = stageSize(stage);
  const height = Math.max(a.height, b.height);
  const fit = Math.min(view.width / (a.width + b.width), view.height / height);
  const scale = fit * zoomOf(preferences);
  const width = (a.width + b.width) * scale;
  const left = Math.max(0, (view.width - width) / 2);
  const overflows = width > view.width + 1 || height * scale > view.height + 1;
  const topOf = (size) => Math.max(0, (view.height - size.height * scale) / 2);
  first.placeAt({ left, top: topOf(a), scale, overflows });
  second.placeAt({ left: left + a.width * scale, top: topOf(b), scale, overflows });
}

// The size of a picture page's picture, once decoded.
function pictureSize(document) {
  const picture = document.querySelector(`img[${PAGE_PICTURE}]`);
  return picture ? pageSize(picture.naturalWidth, picture.naturalHeight) : null;
}

// A fixed page keeps its own design: only its size, its edges and what the reader draws over it
// are the reader's.
function fixedCss(size, preferences, bare) {
  const width = size ? `${size.width}px` : '100%';
  const height = size ? `${size.height}px` : '100%';
  return `
html { width: ${width} !important; height: ${height} !important; overflow: hidden !important;
  margin: 0 !important; padding: 0 !important; }
[${PAGE_PICTURE}] { display: block !important; box-sizing: border-box !important;
  width: ${width} !important; height: ${height} !important; margin: 0 !important;
  padding: 0 !important; border: 0 !important; object-fit: contain !important; }
${bare ? 'body { margin: 0 !important; }' : ''}
${breakCss(preferences.removePublisherStyles !== true)}
${SELECTABLE_CSS}`;
}

// The book's text can be selected; what the reader draws over it cannot.
const SELECTABLE_CSS = `
html, body, body * { -webkit-user-select: text !important; user-select: text !important; }
#${LAYER_ID}, #${LAYER_ID} *, #${NARRATION_LAYER_ID}, #${NARRATION_LAYER_ID} * {
  -webkit-user-select: none !important; user-select: none !important; }
`;

function layoutCss(g, preferences, direction, hyphenated) {
  const theme = THEMES[preferences.theme] ?? THEMES.white;
  const align = preferences.textAlignment === 'justified' && hyphenated ? 'justify' : 'start';
  const progression = g.rtl ? 'rtl' : 'ltr';
  // The pages run one way (the columns follow the body's direction); the text of the section
  // may run the other. Vertical lines keep their own direction: their columns follow one
  // another down the document whichever way the pages turn.
  const paged = g.vertical ? '' : `direction: ${progression} !important;`;
  const content =
    g.vertical || direction === progression
      ? ''
      : `body > :not([dir]) { direction: ${direction}; }`;
  // The reader's typeface is the book's text's once picked; until then it is only the face of a
  // book whose styles name none, which any face the book names wins over.
  const stack = fontStack(preferences.fontFamily);
  const face = preferences.bookTypeface === false ? `font-family: ${stack} !important;` : '';
  return `
:where(html) { font-family: ${stack}; }
html { height: ${g.height}px !important; overflow: hidden !important; margin: 0 !important;
  ${paged}
  background: ${theme.background} !important; color: ${theme.text} !important; }
body { margin: 0 !important; box-sizing: border-box !important; height: ${g.height}px !important;
  width: ${g.spreadWidth}px !important; min-width: 0 !important; max-width: none !important;
  /* A body that cuts what overflows it (styles made for fixed pages do) would hide every
     column after the first. */
  overflow: visible !important;
  padding: ${g.top}px ${g.side}px ${g.bottom}px !important; ${paged}
  column-count: ${g.perView} !important; column-width: auto !important;
  column-gap: ${g.gap}px !important; column-fill: auto !important; overflow-wrap: break-word;
  font-size: ${preferences.fontSize}px !important;
  line-height: ${lineHeightOf(preferences.lineSpacing)} !important;
  ${face} text-align: ${align};
  ${hyphenated ? 'hyphens: auto; -webkit-hyphens: auto;' : ''}
  background: transparent !important; color: inherit !important; }
${content}
a { color: ${theme.link} !important; }
img, svg, video { max-width: 100% !important; max-height: ${g.contentHeight}px !important;
  object-fit: contain; break-inside: avoid; }
img { height: auto; }
[${PAGE_PICTURE}] { display: block !important; box-sizing: border-box !important;
  width: 100% !important; height: ${g.contentHeight}px !important; margin: 0 !important;
  padding: 0 !important; border: 0 !important; object-fit: contain !important; }
pre { white-space: pre-wrap; }
${breakCss(preferences.removePublisherStyles !== true)}
${SELECTABLE_CSS}`;
}

// Fonts and images change the layout; measure after they are in, or after a bounded wait.
async function settled(document) {
  const images = Array.from(document.images).filter((image) => !image.complete);
  const waits = images.map(
    (image) =>
      new Promise((resolve) => {
        image.addEventListener('load', resolve, { once: true });
        image.addEventListener('error', resolve, { once: true });
      }),
  );
  const fonts = document.fonts ? document.fonts.ready : Promise.resolve();
  await Promise.race([Promise.all([fonts, ...waits]), delay(IMAGE_WAIT_MS)]);
  await new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function importBody(target, body) {
  for (const node of Array.from(body.childNodes)) {
    target.body.append(target.importNode(node, true));
  }
}

// The nodes of `parent` that hold its first `limit` characters of text, copied into `into` in
// order: a node reaching past the limit is copied without its children, then as much of them as
// the limit leaves. → the characters copied.
function importLeading(target, parent, into, limit) {
  let taken = 0;
  for (const node of Array.from(parent.childNodes)) {
    if (taken >= limit) break;
    const length = String(node.textContent ?? '').length;
    if (taken + length <= limit || node.nodeType !== Node.ELEMENT_NODE || !node.firstChild) {
      into.append(target.importNode(node, true));
      taken += length;
      continue;
    }
    const shell = target.importNode(node, false);
    into.append(shell);
    taken += importLeading(target, node, shell, limit - taken);
  }
  return taken;
}

// The state of the book's styles (on or off) and of the reader's typeface that the marks of the
// book's faces and boxes hold for.
function stylesMarking(preferences) {
  return `${preferences.removePublisherStyles === true}/${preferences.bookTypeface === false}`;
}

// The element whose children are the section's blocks: the body, or the one element that wraps
// them all; with the selector that reaches it from the body.
function blockContainer(body) {
  let container = body;
  let selector = 'body';
  while (container.children.length === 1 && container.childNodes.length <= 3) {
    container = container.firstElementChild;
    selector += ' > *';
  }
  return { container, selector };
}

// Whether text other than white space lies between the blocks, outside any of them.
function holdsLooseText(container) {
  for (const node of container.childNodes) {
    if (node.nodeType === Node.TEXT_NODE && node.data.trim()) return true;
  }
  return false;
}

// The child of `container` that holds `node`, or null.
function blockOf(node, container) {
  let block = node ?? null;
  while (block && block.parentNode !== container) block = block.parentNode;
  return block;
}

// What the body needs once its nodes are in: full-width text where the book asks for it, and
// the hyphenation breaks.
async function finishBody(frame, section, content) {
  const target = frame.contentDocument;
  if (section.fullWidth) fullWidthText(target);
  // With the book's own styles in, before any of the reader's: they say where words break.
  const breaks = await hyphenateDocument(target, section.lang || content.bookLanguage);
  frame.dataset.readerHyphenBreaks = String(breaks);
}
