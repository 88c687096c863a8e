// Books written for EPUB 3 reading systems style text with the "-epub-" forms of properties that
// this engine knows only by their standard names; their declarations are renamed when the book's
// styles are loaded, so that they behave as the standard forms.

// "-epub-" name → the names this engine reads (the prefixed form where its standard one is new).
const RENAMED = {
  hyphens: ['hyphens', '-webkit-hyphens'],
  'line-break': ['line-break'],
  'text-align-last': ['text-align-last'],
  'word-break': ['word-break'],
  'writing-mode': ['writing-mode'],
  'text-orientation': ['text-orientation'],
  'text-underline-position': ['text-underline-position'],
  'text-combine': ['text-combine-upright'],
  'text-combine-horizontal': ['text-combine-upright'],
  'text-emphasis': ['-webkit-text-emphasis', 'text-emphasis'],
  'text-emphasis-color': ['-webkit-text-emphasis-color', 'text-emphasis-color'],
  'text-emphasis-style': ['-webkit-text-emphasis-style', 'text-emphasis-style'],
  'text-emphasis-position': ['-webkit-text-emphasis-position', 'text-emphasis-position'],
  'text-transform': ['text-transform'],
};

// Older values of the "-epub-" forms and the standard values they became.
const VALUES = {
  'text-combine-upright': { horizontal: 'all' },
  'text-orientation': { 'vertical-right': 'mixed', 'rotate-right': 'sideways' },
};

// The engine has no full-width transform: text under this custom property is made full-width
// by the page itself once the section is drawn (see fullWidthText).
export const FULL_WIDTH_PROPERTY = '--tessik-full-width';

const DECLARATION = /(^|[{;\s])-epub-([a-z-]+)\s*:\s*([^;}]*)/gi;
// The standard name of the transform, which this engine does not know either.
const STANDARD_FULL_WIDTH = /(^|[{;\s])text-transform\s*:\s*full-width\s*(!\s*important)?/gi;
// Its value as books write it: "fullwidth" (older drafts), "-epub-fullwidth" or "full-width".
const FULL_WIDTH_VALUE = /^(-epub-)?full-?width$/i;

export function unprefixEpubCss(css) {
  return String(css ?? '')
    .replace(STANDARD_FULL_WIDTH, (whole, lead, important) =>
      fullWidthDeclaration(lead, important ? ' !important' : ''),
    )
    .replace(DECLARATION, (whole, lead, name, value) => {
      const names = RENAMED[name.toLowerCase()];
      if (!names) return whole;
      const important = /!\s*important\s*$/i.test(value) ? ' !important' : '';
      const bare = value.replace(/!\s*important\s*$/i, '').trim();
      if (names[0] === 'text-transform' && FULL_WIDTH_VALUE.test(bare)) {
        return fullWidthDeclaration(lead, important);
      }
      // Any other transform ends the full-width one an outer element may have asked for.
      const reset = names[0] === 'text-transform' ? [`${FULL_WIDTH_PROPERTY}: 0${important}`] : [];
      const declarations = names.map((standard) => {
        const mapped = VALUES[standard]?.[bare.toLowerCase()] ?? bare;
        return `${standard}: ${mapped}${important}`;
      });
      return `${lead}${[...reset, ...declarations].join('; ')}`;
    });
}

function fullWidthDeclaration(lead, important) {
  return `${lead}${FULL_WIDTH_PROPERTY}: 1${important}`;
}

// Whether a style text asks for the full-width transform anywhere.
export function asksFullWidth(css) {
  return String(css ?? '').includes(FULL_WIDTH_PROPERTY);
}

// Text of the elements that ask for it, in the drawn document, turned to the full-width forms of
// ASCII letters, digits and signs (one character for one, so offsets into the text hold).
export function fullWidthText(document) {
  const view = document.defaultView;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const styles = new Map();
  const asks = (element) => {
    if (!styles.has(element)) {
      styles.set(element, view.getComputedStyle(element).getPropertyValue(FULL_WIDTH_PROPERTY));
    }
    return styles.get(element).trim() === '1';
  };
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.parentElement && asks(node.parentElement)) node.data = fullWidth(node.data);
  }
}

export function fullWidth(text) {
  return text.replace(/[\u0021-\u007e ]/g, (c) =>
    c === ' ' ? '\u3000' : String.fromCharCode(c.charCodeAt(0) + 0xfee0),
  );
}
