// One section drawn in one frame that cannot run the book's scripts (sandbox without
// allow-scripts), laid out as CSS columns, one per page. The runtime reaches into the frame
// (allow-same-origin) to measure, turn pages and catch taps and links.
import { sectionDocument } from './section-document.js';
import { THEMES, fontStack } from './themes.js';
import { typefaceOf } from './bundled-fonts.js';
import { pageFonts } from './page-fonts.js';
import {
  pageGeometry,
  lineHeightOf,
  pageCountOf,
  pageAt,
  firstAtOrAfter,
} from '../reader/page-math.js';

const EMPTY = '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body></body></html>';
const IMAGE_WAIT_MS = 3000;

export class SectionFrame {
  // A frame made hidden is laid out all the same, ready to be shown in an instant.
  static async create(stage, content, preferences, handlers, hidden) {
    const section = await sectionDocument(content);
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-same-origin');
    frame.setAttribute('data-reader-mounted-section', content.path ?? content.kind);
    frame.className = 'reader-frame';
    if (hidden) frame.style.visibility = 'hidden';
    const loaded = new Promise((resolve) =>
      frame.addEventListener('load', resolve, { once: true }),
    );
    frame.srcdoc = EMPTY;
    stage.append(frame);
    await loaded;
    const target = frame.contentDocument;
    target.documentElement.lang = section.lang;
    if (section.dir) target.documentElement.dir = section.dir;
    for (const css of section.styles) {
      const style = target.createElement('style');
      style.textContent = css;
      target.head.append(style);
    }
    for (const attribute of Array.from(section.body.attributes ?? [])) {
      if (!/^on/i.test(attribute.name)) target.body.setAttribute(attribute.name, attribute.value);
    }
    for (const node of Array.from(section.body.childNodes)) {
      target.body.append(target.importNode(node, true));
    }
    const sectionFrame = new SectionFrame(stage, frame, content, preferences);
    target.addEventListener('click', (event) => handlers.click(event, sectionFrame));
    target.addEventListener('keydown', (event) => handlers.key(event));
    await sectionFrame.layout(preferences);
    return sectionFrame;
  }

  constructor(stage, frame, content, preferences) {
    this.stage = stage;
    this.frame = frame;
    this.content = content;
    this.preferences = preferences;
    this.pages = 1;
    this.geometry = null;
    this.textRuns = null;
  }

  // Lays the section out for the stage's size; gives the page count.
  async layout(preferences) {
    const document = this.frame.contentDocument;
    const geometry = pageGeometry({
      width: this.stage.clientWidth,
      height: this.stage.clientHeight,
      margin: preferences.margin,
    });
    let style = document.getElementById('tessik-layout');
    if (!style) {
      style = document.createElement('style');
      style.id = 'tessik-layout';
    }
    // Last in the head, so it wins over the book's own styles where layout depends on it.
    document.head.append(style);
    const publisher = document.querySelectorAll('style:not(#tessik-layout):not(#tessik-fonts)');
    for (const sheet of publisher) {
      sheet.disabled = preferences.removePublisherStyles === true;
    }
    style.textContent = layoutCss(geometry, preferences);
    // The band the header leaves free shows the page's colour, not the reader page's own white.
    this.stage.ownerDocument.body.style.background = (
      THEMES[preferences.theme] ?? THEMES.white
    ).background;
    this.preferences = preferences;
    this.geometry = geometry;
    // The typeface's faces are in before the pages are measured.
    await pageFonts.apply(document, typefaceOf(preferences.fontFamily));
    await settled(document);
    this.textRuns = null;
    this.pages = pageCountOf(document.scrollingElement.scrollWidth, geometry.pageWidth);
    // Counts the layouts of this frame and names the preferences of the last one, so that a
    // reader of the page can tell a new drawing and what it was drawn with.
    this.frame.dataset.readerLayout = String(Number(this.frame.dataset.readerLayout ?? 0) + 1);
    this.frame.dataset.readerPreferences = JSON.stringify(preferences);
    return this.pages;
  }

  // Laid out for the stage as it is now and for these preferences.
  fits(preferences) {
    return (
      this.preferences === preferences &&
      this.geometry.pageWidth === Math.floor(this.stage.clientWidth) &&
      this.geometry.height === Math.floor(this.stage.clientHeight)
    );
  }

  show() {
    this.frame.style.visibility = '';
  }

  remove() {
    this.frame.remove();
    this.textRuns = null;
  }

  goToPage(page) {
    const scroller = this.frame.contentDocument?.scrollingElement;
    if (scroller) scroller.scrollLeft = page * this.geometry.pageWidth;
  }

  pageOfFragment(fragment) {
    const target = this.frame.contentDocument.getElementById(fragment);
    return target ? pageAt(this.xOf(target.getBoundingClientRect()), this.geometry.pageWidth) : 0;
  }

  // Character offset → page, through the text runs of the section in reading order.
  pageOfOffset(offset) {
    const runs = this.runs();
    const index = firstAtOrAfter(
      runs.length,
      (i) => runs[i].start + runs[i].node.length,
      offset + 1,
    );
    if (index >= runs.length) return this.pages - 1;
    const run = runs[index];
    const rect = this.rectOf(
      run.node,
      Math.max(0, Math.min(run.node.length - 1, offset - run.start)),
    );
    return rect ? pageAt(this.xOf(rect), this.geometry.pageWidth) : 0;
  }

  // Page → character offset of the first character drawn on it.
  offsetOfPage(page) {
    if (page <= 0) return 0;
    const runs = this.runs();
    const start = page * this.geometry.pageWidth;
    const endOf = (i) => {
      const rect = this.rectOf(runs[i].node, runs[i].node.length - 1);
      return rect ? this.xOf(rect) : -Infinity;
    };
    const index = firstAtOrAfter(runs.length, endOf, start);
    if (index >= runs.length) return runs.length ? runs.at(-1).start + runs.at(-1).node.length : 0;
    const run = runs[index];
    const character = firstAtOrAfter(
      run.node.length,
      (c) => {
        const rect = this.rectOf(run.node, c);
        return rect ? this.xOf(rect) : -Infinity;
      },
      start,
    );
    return run.start + Math.min(character, run.node.length - 1);
  }

  runs() {
    if (this.textRuns) return this.textRuns;
    const document = this.frame.contentDocument;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
      acceptNode: (node) => (node.data.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP),
    });
    const runs = [];
    let start = 0;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      runs.push({ node, start });
      start += node.length;
    }
    this.textRuns = runs;
    return runs;
  }

  rectOf(node, index) {
    const range = node.ownerDocument.createRange();
    range.setStart(node, index);
    range.setEnd(node, Math.min(node.length, index + 1));
    const rect = range.getClientRects()[0];
    return rect ?? null;
  }

  xOf(rect) {
    return rect.left + this.frame.contentDocument.scrollingElement.scrollLeft;
  }
}

function layoutCss(g, preferences) {
  const theme = THEMES[preferences.theme] ?? THEMES.white;
  const align = preferences.textAlignment === 'justified' ? 'justify' : 'left';
  return `
html { height: ${g.height}px !important; overflow: hidden !important; margin: 0 !important;
  background: ${theme.background} !important; color: ${theme.text} !important; }
body { margin: 0 !important; box-sizing: border-box !important; height: ${g.height}px !important;
  padding: ${g.top}px ${g.side}px ${g.bottom}px !important; max-width: none !important;
  column-width: ${g.columnWidth}px !important; column-gap: ${g.gap}px !important;
  column-fill: auto !important; overflow-wrap: break-word;
  font-size: ${preferences.fontSize}px !important;
  line-height: ${lineHeightOf(preferences.lineSpacing)} !important;
  font-family: ${fontStack(preferences.fontFamily)} !important; text-align: ${align};
  background: transparent !important; color: inherit !important; }
a { color: ${theme.link} !important; }
img, svg, video { max-width: 100% !important; max-height: ${g.contentHeight}px !important;
  object-fit: contain; break-inside: avoid; }
img { height: auto; }
pre { white-space: pre-wrap; }
`;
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
