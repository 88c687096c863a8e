// Places in text laid out by the engine, over runs [{node (a text node), start}] in reading
// order: shared by the frames of flowing books and the text layer of PDF pages.
import { firstAtOrAfter } from '../reader/page-math.js';

const endOf = (runs) => (i) => runs[i].start + runs[i].node.length;

// Raw offset → the text node and the offset in it; an end offset stays in the run it ends.
export function pointAt(runs, offset, isEnd) {
  if (!runs.length) return null;
  const index = Math.min(
    runs.length - 1,
    firstAtOrAfter(runs.length, endOf(runs), offset + (isEnd ? 0 : 1)),
  );
  const run = runs[index];
  return { node: run.node, offset: Math.max(0, Math.min(run.node.length, offset - run.start)) };
}

// The boxes of the text between two raw offsets, run by run: the boxes of whole elements that a
// range over them would give are left out. `range`, when given, does the measuring: a document
// keeps every range made in it up to date at each change of its nodes until the range is
// collected, so a drawing of many passages measures them all with one.
export function textRects(runs, start, end, range = null) {
  const rects = [];
  if (!runs.length) return rects;
  range ??= runs[0].node.ownerDocument.createRange();
  for (
    let index = firstAtOrAfter(runs.length, endOf(runs), start + 1);
    index < runs.length && runs[index].start < end;
    index += 1
  ) {
    const run = runs[index];
    range.setStart(run.node, Math.max(0, start - run.start));
    range.setEnd(run.node, Math.min(run.node.length, end - run.start));
    for (const rect of range.getClientRects()) {
      if (rect.width >= 0.5 && rect.height >= 0.5) rects.push(rect);
    }
  }
  return rects;
}

// Raw offset of a point of the document: in a run, its place there; elsewhere (an element's
// edge, white space between blocks), the start of the first run after it. `index` maps a run's
// node to its place in `runs`.
export function offsetAt(runs, index, container, offset) {
  if (container.nodeType === 3) {
    const found = index.get(container);
    if (found !== undefined) return runs[found].start + Math.min(offset, container.length);
  }
  const length = runs.length ? runs.at(-1).start + runs.at(-1).node.length : 0;
  const point = container.ownerDocument.createRange();
  point.setStart(container, offset);
  const after = firstAtOrAfter(runs.length, (i) => point.comparePoint(runs[i].node, 0), 0);
  return after < runs.length ? runs[after].start : length;
}

// The selection of a document as offsets over the runs, or null when nothing is selected.
export function selectedRange(runs, index, selection) {
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  const start = offsetAt(runs, index, range.startContainer, range.startOffset);
  const end = offsetAt(runs, index, range.endContainer, range.endOffset);
  return end > start ? { start, end } : null;
}

// What the session is told of a selection: its offsets and where its first and last lines are
// drawn (rects in the same coordinates as `origin`, a {left, top} added to them).
export function selectionLines(rects, origin) {
  const first = rects[0] ?? { top: 0, left: 0, right: 0, bottom: 0 };
  const last = rects.at(-1) ?? first;
  return {
    first: {
      top: origin.top + first.top,
      left: origin.left + first.left,
      right: origin.left + first.right,
    },
    last: {
      bottom: origin.top + last.bottom,
      left: origin.left + last.left,
      right: origin.left + last.right,
    },
  };
}

// Highlight colours (as the host draws them), laid over the text at this opacity.
const HIGHLIGHT_COLOURS = {
  Yellows: '207, 170, 44',
  Greens: '111, 155, 104',
  Blues: '109, 159, 201',
  Oranges: '221, 138, 61',
  Pinks: '215, 123, 146',
};
const HIGHLIGHT_OPACITY = 0.4;
// Vocabulary pack terms are underlined in the pack's colour, matched vocabulary in its own.
const PACK_COLOUR = '121, 83, 184';
const UNDERLINE = 2;

// Boxes for highlights and one marked passage, in `layer` (in place of its boxes, or after them
// with `adding`), placed by `offset` {dx, dy} from the rects' coordinates; gives the boxes a tap
// finds a highlight by.
export function drawBoxes({ layer, runs, highlights, marked, offset, dark, adding = false }) {
  const document = layer.ownerDocument;
  const boxes = [];
  const hits = [];
  const range = document.createRange();
  const box = (rect, style, id, underline) => {
    const element = document.createElement('div');
    element.style.cssText =
      `position: absolute; left: ${rect.left + offset.dx}px; top: ${rect.top + offset.dy}px; ` +
      `width: ${rect.width}px; height: ${rect.height}px; ${style}`;
    // Underlined vocabulary is no highlight: whoever counts the highlights drawn skips it.
    element.className = underline ? 'tessik-vocabulary' : id ? 'tessik-highlight' : 'tessik-mark';
    if (underline) element.dataset.vocabularyId = id;
    else if (id) element.dataset.annotationId = id;
    boxes.push(element);
  };
  for (const highlight of highlights) {
    const colour = HIGHLIGHT_COLOURS[highlight.category] ?? HIGHLIGHT_COLOURS.Yellows;
    const style = highlight.underline
      ? underlineStyle(highlight)
      : `background: rgba(${colour}, ${HIGHLIGHT_OPACITY}); ` +
        `mix-blend-mode: ${dark ? 'screen' : 'multiply'};`;
    for (const rect of textRects(runs, highlight.start, highlight.end, range)) {
      box(rect, style, highlight.id, highlight.underline);
      hits.push({
        left: rect.left + offset.dx,
        right: rect.right + offset.dx,
        top: rect.top + offset.dy,
        bottom: rect.bottom + offset.dy,
        highlight,
      });
    }
  }
  if (marked) {
    for (const rect of textRects(runs, marked.start, marked.end, range)) {
      box(rect, 'outline: 2px solid rgba(47, 111, 237, 0.9); border-radius: 2px;');
    }
  }
  if (adding) layer.append(...boxes);
  else layer.replaceChildren(...boxes);
  return hits;
}

// The narrated sentence, tinted, and its word, underlined, in `layer` (placed as drawBoxes
// places its boxes); the word's boxes carry data-reader-narration.
export function drawNarration({ layer, runs, narration, offset, dark }) {
  const document = layer.ownerDocument;
  const boxes = [];
  const range = document.createRange();
  const box = (rect, style, kind) => {
    const element = document.createElement('div');
    element.style.cssText =
      `position: absolute; left: ${rect.left + offset.dx}px; top: ${rect.top + offset.dy}px; ` +
      `width: ${rect.width}px; height: ${rect.height}px; ${style}`;
    element.dataset.readerNarration = kind;
    boxes.push(element);
  };
  if (narration) {
    const tint = dark ? '120, 160, 230, 0.22' : '47, 111, 237, 0.10';
    for (const rect of textRects(runs, narration.sentence.start, narration.sentence.end, range)) {
      box(rect, `background: rgba(${tint});`, 'sentence');
    }
    const word = dark ? '120, 160, 230, 0.45' : '47, 111, 237, 0.28';
    for (const rect of textRects(runs, narration.word.start, narration.word.end, range)) {
      box(rect, `background: rgba(${word}); border-radius: 3px;`, 'word');
    }
  }
  layer.replaceChildren(...boxes);
}

function underlineStyle(highlight) {
  const colour =
    highlight.underline === 'pack'
      ? PACK_COLOUR
      : (HIGHLIGHT_COLOURS[highlight.category] ?? HIGHLIGHT_COLOURS.Yellows);
  return `box-sizing: border-box; border-bottom: ${UNDERLINE}px solid rgb(${colour});`;
}

// The smallest highlight whose box holds a point (in the boxes' coordinates).
export function highlightAt(hits, x, y) {
  let found = null;
  for (const hit of hits) {
    if (x < hit.left || x > hit.right || y < hit.top || y > hit.bottom) continue;
    const size = hit.highlight.end - hit.highlight.start;
    if (!found || size < found.end - found.start) found = hit.highlight;
  }
  return found;
}

// The box of one character; a character the layout collapsed (a run of spaces) borrows the box
// of the text after it, else of the text before it.
export function characterRect(node, index) {
  const range = node.ownerDocument.createRange();
  range.setStart(node, index);
  range.setEnd(node, Math.min(node.length, index + 1));
  const own = range.getClientRects()[0];
  if (own) return own;
  range.setEnd(node, node.length);
  const after = range.getClientRects()[0];
  if (after) return after;
  range.setStart(node, 0);
  range.setEnd(node, index);
  const before = range.getClientRects();
  return before.length ? before[before.length - 1] : null;
}
