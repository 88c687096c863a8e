// The size a pre-paginated page was designed at: its XHTML's viewport <meta>, its SVG's view
// box, or its picture's own size. A size the book gets wrong (none, zero, negative, not a number
// or beyond any screen) is no size: the page is then laid out at the size of the view.

// Sides longer than this are no page's: laying one out would only cost memory.
export const MAX_PAGE_SIDE = 16384;

// {width, height} in CSS pixels, or null.
export function pageSize(width, height) {
  const w = Number(width);
  const h = Number(height);
  const valid = (side) => Number.isFinite(side) && side >= 1 && side <= MAX_PAGE_SIDE;
  return valid(w) && valid(h) ? { width: Math.round(w), height: Math.round(h) } : null;
}

// From a viewport <meta>'s content: "width=900, height=600" (commas, semicolons or spaces apart).
export function viewportOfMeta(content) {
  const values = {};
  for (const pair of String(content ?? '').split(/[,;]/)) {
    const match = /^\s*([a-z-]+)\s*=\s*([^\s]*)\s*$/i.exec(pair);
    if (match) values[match[1].toLowerCase()] = match[2];
  }
  return pageSize(pixels(values.width), pixels(values.height));
}

// From an SVG root's viewBox, else its width and height.
export function viewportOfSvg(viewBox, width, height) {
  const box = String(viewBox ?? '')
    .trim()
    .split(/[\s,]+/)
    .map(Number);
  if (box.length === 4) return pageSize(box[2], box[3]);
  return pageSize(pixels(width), pixels(height));
}

// A length in pixels ("900", "900px"); NaN for any other (a percentage, "device-width").
function pixels(value) {
  const match = /^\s*(-?[0-9]*\.?[0-9]+)\s*(px)?\s*$/i.exec(String(value ?? ''));
  return match ? Number(match[1]) : NaN;
}
