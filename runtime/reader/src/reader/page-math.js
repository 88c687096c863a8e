// Arithmetic of pages laid out as CSS columns, one column per page, one or two pages to a view.

const MARGINS = { narrow: 0.04, standard: 0.07, wide: 0.12 };
const LINE_HEIGHTS = { compact: 1.3, comfortable: 1.55, relaxed: 1.8 };
const MINIMUM_COLUMN = 120;
const MINIMUM_SIDE = 16;
// A line of about 60 to 80 characters at the chosen size reads best; wider windows get wider
// margins rather than longer lines. In ems of the body's size, for the faces the reader uses.
export const MEASURE_EM = 34;
// Two pages side by side only when each still holds a full line of this many ems.
export const SPREAD_MEASURE_EM = 30;
const TOP = 28;
const BOTTOM = 28;

// The geometry of the pages in a view of width × height pixels, which already leaves the host's
// toolbar and footer free. rtl: the pages run from right to left.
export function pageGeometry({ width, height, margin = 'standard', fontSize = 18, rtl = false }) {
  const viewWidth = Math.max(1, Math.floor(width));
  const fraction = MARGINS[margin] ?? MARGINS.standard;
  const em = Math.max(1, Number(fontSize) || 18);
  const sideFor = (pageWidth) =>
    Math.min(
      Math.max(MINIMUM_SIDE, Math.round(pageWidth * fraction)),
      Math.max(0, Math.floor((pageWidth - MINIMUM_COLUMN) / 2)),
    );
  const half = Math.floor(viewWidth / 2);
  const perView = half - 2 * sideFor(half) >= SPREAD_MEASURE_EM * em ? 2 : 1;
  // Each page is a column with its margins on both sides: the column plus its gap is the page.
  const pageWidth = Math.floor(viewWidth / perView);
  const columnWidth = Math.max(
    1,
    Math.min(pageWidth - 2 * sideFor(pageWidth), Math.round(MEASURE_EM * em)),
  );
  const side = Math.floor((pageWidth - columnWidth) / 2);
  const viewHeight = Math.max(1, Math.floor(height));
  const top = Math.min(TOP, Math.floor(viewHeight / 8));
  const bottom = Math.min(BOTTOM, Math.floor(viewHeight / 8));
  return {
    viewWidth,
    perView,
    pageWidth: columnWidth + 2 * side,
    spreadWidth: perView * (columnWidth + 2 * side),
    height: viewHeight,
    side,
    top,
    bottom,
    columnWidth,
    gap: 2 * side,
    contentHeight: Math.max(1, viewHeight - top - bottom),
    rtl: rtl === true,
  };
}

// The geometry of the pages of a section set in vertical lines: one column to a page, as wide as
// the view, the columns following one another down the document a view's height apart (the
// way vertical lines' own inline direction runs), so that no line is ever cut by a page's edge.
export function verticalGeometry({ width, height, margin = 'standard' }) {
  const viewWidth = Math.max(1, Math.floor(width));
  const viewHeight = Math.max(1, Math.floor(height));
  const fraction = MARGINS[margin] ?? MARGINS.standard;
  const side = Math.min(
    Math.max(MINIMUM_SIDE, Math.round(viewWidth * fraction)),
    Math.floor(viewWidth / 4),
  );
  const top = Math.min(TOP, Math.floor(viewHeight / 8));
  const bottom = Math.min(BOTTOM, Math.floor(viewHeight / 8));
  return {
    viewWidth,
    perView: 1,
    // The distance from one page to the next, down the document.
    pageWidth: viewHeight,
    spreadWidth: viewWidth,
    height: viewHeight,
    side,
    top,
    bottom,
    columnWidth: Math.max(1, viewWidth - 2 * side),
    gap: top + bottom,
    contentHeight: Math.max(1, viewHeight - top - bottom),
    rtl: false,
    vertical: true,
  };
}

export function lineHeightOf(spacing) {
  return LINE_HEIGHTS[spacing] ?? LINE_HEIGHTS.comfortable;
}

// Where a box lies along the pages, from the start of the section: its left edge for pages that
// run left to right, the distance of its right edge from the view's right edge otherwise.
// left, right: the box's edges in document coordinates (scroll offset included).
export function progressOf(left, right, g) {
  return g.rtl ? g.viewWidth - right : left;
}

// The page that shows the box whose start lies at progress p.
export function pageAt(p, pageWidth) {
  return Math.max(0, Math.floor((p + 0.5) / pageWidth));
}

// The scroll offset that shows the view holding page `page`: RTL documents scroll to the left,
// with negative offsets.
export function scrollOffsetOf(page, g) {
  const offset = firstPageOfView(page, g.perView) * g.pageWidth;
  return g.rtl && offset ? -offset : offset;
}

// The first page of the view that shows `page`: a view of two pages always starts at an even one.
export function firstPageOfView(page, perView) {
  return Math.max(0, page - (page % Math.max(1, perView)));
}

// How far the document must reach along the pages so that the last view scrolls fully into place
// (the last column of a section ends a margin short of its page, and a view of two pages may
// hold only one).
export function scrollExtentOf(pages, g) {
  const view = g.vertical ? g.height : g.viewWidth;
  return firstPageOfView(Math.max(0, pages - 1), g.perView) * g.pageWidth + view;
}

// The first index in 0…count−1 whose position is at or after target (count when none), for
// positions that never decrease, as text runs in reading order do.
export function firstAtOrAfter(count, positionOf, target) {
  let low = 0;
  let high = count;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (positionOf(middle) < target) low = middle + 1;
    else high = middle;
  }
  return low;
}

// The last index whose value is at or before target in a list that never decreases; 0 when none.
export function lastAtOrBefore(values, target) {
  return Math.max(0, firstAtOrAfter(values.length, (i) => values[i], target + 1) - 1);
}
