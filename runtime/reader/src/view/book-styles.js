// What the reader's choices change in a book's own styles. In the tinted and dark themes its
// colours become the theme's: text in the theme's text colour, boxes with a background of their
// own in the theme's tint, borders in a colour that shows on the page; pictures keep theirs. Every
// other style of the book stays, its faces among them: the reader's typeface is the one a book
// that names none is set in.
export const BOOK_STYLE_ID = 'tessik-book';

const BOX = 'data-tessik-box';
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

// Notes the elements with a background of their own, as the book's styles (as they are now
// switched on or off) draw them. The sheet this module writes is emptied first: what it overrides
// must not count.
export function markBookStyles(document) {
  const sheet = document.getElementById(BOOK_STYLE_ID);
  if (sheet) sheet.textContent = '';
  const elements = document.body.querySelectorAll('*');
  const view = document.defaultView;
  for (let i = 0; i < elements.length; i += 1) {
    const element = elements[i];
    element.removeAttribute(BOX);
    if (i >= MAX_MARKED) continue;
    const style = view.getComputedStyle(element);
    if (hasBackground(style.backgroundColor)) element.setAttribute(BOX, '');
  }
}

// The sheet for a theme ({text, link}) of the given name, over the marks of markBookStyles.
export function bookStyleCss(themeName, theme) {
  const tint = TINTS[themeName];
  if (!tint) return '';
  return `body :not(a, a *, svg, svg *) { color: ${theme.text} !important; }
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
