// What the reader's choices change in a book's own styles. Its text takes the typeface the reader
// chose, whatever face the book names, except where a face carries meaning (code, preformatted
// text, mathematics). In the tinted and dark themes its colours become the theme's: text in the
// theme's text colour, boxes with a background of their own in the theme's tint, borders in a
// colour that shows on the page; pictures keep theirs. Every other style of the book stays.
export const BOOK_STYLE_ID = 'tessik-book';

const OWN_FONT = 'data-tessik-own-font';
const BOX = 'data-tessik-box';
// Elements whose face is part of what they say.
const OWN_FONT_ELEMENTS = 'pre, code, kbd, samp, tt, var, math, svg';
const MONOSPACE = /monospace|\bmono\b|courier|consolas|menlo|inconsolata/i;
const PICTURES = 'img, svg, video, canvas, picture, object, embed';
// A section can hold any number of elements; past this many the rest take the reader's face and
// keep the page's colour behind them, which is what an unmarked element gets.
const MAX_MARKED = 50000;

// Colours the tinted and dark themes give a book's boxes and borders.
const TINTS = {
  sepia: { box: '#e6d9b8', border: '#a89770' },
  grey: { box: '#3d3d3d', border: '#7a7a7a' },
  black: { box: '#1a1a1a', border: '#6b6b6b' },
};

// Notes the elements whose face is a monospaced one and those with a background of their own, as
// the book's styles (as they are now switched on or off) draw them. The sheet this module writes
// is emptied first: what it overrides must not count.
export function markBookStyles(document) {
  const sheet = document.getElementById(BOOK_STYLE_ID);
  if (sheet) sheet.textContent = '';
  const elements = document.body.querySelectorAll('*');
  const view = document.defaultView;
  // A face the body gives, the reader's own, is not one the book chose.
  const bodyFont = view.getComputedStyle(document.body).fontFamily;
  for (let i = 0; i < elements.length; i += 1) {
    const element = elements[i];
    element.removeAttribute(OWN_FONT);
    element.removeAttribute(BOX);
    if (i >= MAX_MARKED) continue;
    const style = view.getComputedStyle(element);
    const font = style.fontFamily;
    if (font !== bodyFont && MONOSPACE.test(font)) element.setAttribute(OWN_FONT, '');
    if (hasBackground(style.backgroundColor)) element.setAttribute(BOX, '');
  }
}

// The sheet for a theme ({text, link}) of the given name, over the marks of markBookStyles.
export function bookStyleCss(themeName, theme) {
  const own = `${OWN_FONT_ELEMENTS}, [${OWN_FONT}]`;
  const typeface = `body :not(${own}):not(:is(${own}) *) { font-family: inherit !important; }`;
  const tint = TINTS[themeName];
  if (!tint) return typeface;
  return `${typeface}
body :not(a, a *, svg, svg *) { color: ${theme.text} !important; }
body a * { color: inherit !important; }
body [${BOX}]:not(${PICTURES}) { background-color: ${tint.box} !important; }
body :not(${PICTURES}, svg *) { border-color: ${tint.border} !important; }
`;
}

// A computed colour that paints something: not "transparent" nor a zero alpha.
function hasBackground(color) {
  if (!color || color === 'transparent') return false;
  const alpha = /^rgba\([^)]*,\s*([\d.]+)\s*\)$/.exec(color);
  return !alpha || Number(alpha[1]) > 0;
}
