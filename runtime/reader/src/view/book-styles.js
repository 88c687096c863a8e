// What the reader's choices change in a book's own styles. In the tinted and dark themes its
// colours become the theme's: text in the theme's text colour, boxes with a background of their
// own in the theme's tint, borders in a colour that shows on the page; pictures keep theirs. A
// typeface the reader picked sets the book's text, but not what a face of its own means something
// for (code, preformatted text, mathematics, symbols). Every other style of the book stays.
export const BOOK_STYLE_ID = 'tessik-book';

const BOX = 'data-tessik-box';
const OWN_FACE = 'data-tessik-face';
// Faces whose letters carry meaning: fixed-width code, mathematics, symbols and pictographs.
const MEANINGFUL_FACE = new RegExp(
  'mono|courier|consol|menlo|monaco|code|typewriter|fixed|' +
    'math|stix|symbol|wingding|webding|dingbat|emoji',
);
const MEANINGFUL_GENERIC = new Set(['monospace', 'math', 'emoji']);
const PICTURES = 'img, svg, video, canvas, picture, object, embed';
// A section can hold any number of elements; past this many the rest keep the page's colour
// behind them, which is what an unmarked element gets.
const MAX_MARKED = 50000;

// Colours the tinted and dark themes give a book's boxes and borders.
const TINTS = {
  sepia: { box: '#e6d9b8', border: '#a89770' },
  grey: { box: '#3d3d3d', border: '#7a7a7a' },
  black: { box: '#1a1a1a', border: '#6b6b6b' },
};

// Notes the elements with a background of their own and those set in a face whose letters mean
// something, as the book's styles (as they are now switched on or off) draw them. The sheet this
// module writes is emptied first: what it overrides must not count.
export function markBookStyles(document) {
  const sheet = document.getElementById(BOOK_STYLE_ID);
  if (sheet) sheet.textContent = '';
  const elements = document.body.querySelectorAll('*');
  const view = document.defaultView;
  for (let i = 0; i < elements.length; i += 1) {
    const element = elements[i];
    element.removeAttribute(BOX);
    element.removeAttribute(OWN_FACE);
    if (i >= MAX_MARKED) continue;
    const style = view.getComputedStyle(element);
    if (hasBackground(style.backgroundColor)) element.setAttribute(BOX, '');
    if (meaningfulFace(style.fontFamily)) element.setAttribute(OWN_FACE, '');
  }
}

// The sheet for a theme ({text, link}) of the given name and, when `typeface` is true, the reader's
// typeface (the body's) over the book's faces, over the marks of markBookStyles.
export function bookStyleCss(themeName, theme, typeface) {
  const faces = typeface
    ? `body :not([${OWN_FACE}], [${OWN_FACE}] *, math, math *, svg, svg *) ` +
      '{ font-family: inherit !important; }\n'
    : '';
  const tint = TINTS[themeName];
  if (!tint) return faces;
  return `${faces}body :not(a, a *, svg, svg *) { color: ${theme.text} !important; }
body a * { color: inherit !important; }
body [${BOX}]:not(${PICTURES}) { background-color: ${tint.box} !important; }
body :not(${PICTURES}, svg *) { border-color: ${tint.border} !important; }
`;
}

// Whether a computed font-family list names a face whose letters mean something: its first face
// or the kind it falls back to.
export function meaningfulFace(fontFamily) {
  const families = String(fontFamily ?? '')
    .split(',')
    .map((family) => family.trim().replace(/^["']|["']$/g, '').toLowerCase())
    .filter(Boolean);
  if (!families.length) return false;
  return MEANINGFUL_FACE.test(families[0]) || MEANINGFUL_GENERIC.has(families.at(-1));
}

// A computed colour that paints something: not "transparent" nor a zero alpha.
function hasBackground(color) {
  if (!color || color === 'transparent') return false;
  const alpha = /^rgba\([^)]*,\s*([\d.]+)\s*\)$/.exec(color);
  return !alpha || Number(alpha[1]) > 0;
}
