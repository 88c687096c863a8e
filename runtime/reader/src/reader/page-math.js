// Arithmetic of pages laid out as CSS columns, one column per page.

const MARGINS = { narrow: 0.04, standard: 0.07, wide: 0.12 };
const LINE_HEIGHTS = { compact: 1.3, comfortable: 1.55, relaxed: 1.8 };
const MINIMUM_COLUMN = 120;

// The geometry of one page for a view of width × height pixels.
// The stage already leaves the host's header free; the footer floats over the page and hides.
export function pageGeometry({ width, height, margin = 'standard' }) {
  const pageWidth = Math.max(1, Math.floor(width));
  const side = Math.min(
    Math.round(pageWidth * (MARGINS[margin] ?? MARGINS.standard)),
    Math.max(0, Math.floor((pageWidth - MINIMUM_COLUMN) / 2)),
  );
  const top = 32;
  const bottom = 40;
  return {
    pageWidth,
    height: Math.max(1, Math.floor(height)),
    side,
    top,
    bottom,
    columnWidth: pageWidth - 2 * side,
    gap: 2 * side,
    contentHeight: Math.max(1, Math.floor(height) - top - bottom),
  };
}

export function lineHeightOf(spacing) {
  return LINE_HEIGHTS[spacing] ?? LINE_HEIGHTS.comfortable;
}

// Columns of pageWidth − 2·side with gaps of 2·side advance by exactly one pageWidth, and the
// last one ends a side short of its page: so the page count is the width rounded up.
export function pageCountOf(scrollWidth, pageWidth) {
  return Math.max(1, Math.ceil((Math.max(0, scrollWidth) - 1) / pageWidth));
}

// The page that shows the horizontal document position x.
export function pageAt(x, pageWidth) {
  return Math.max(0, Math.floor((x + 0.5) / pageWidth));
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
