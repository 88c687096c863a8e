// Colours and typefaces of the reader preferences, as the frame's style needs them.
export const THEMES = {
  white: { background: '#ffffff', text: '#1d1d1f', link: '#2a5db0' },
  sepia: { background: '#f4ecd8', text: '#3b2f1e', link: '#7a4b12' },
  grey: { background: '#4a4a4d', text: '#e6e6e6', link: '#a9c8ff' },
  black: { background: '#000000', text: '#d8d8d8', link: '#8fb4ff' },
};

const SERIF = "Georgia, 'DejaVu Serif', 'Liberation Serif', serif";
const SANS = "'DejaVu Sans', 'Liberation Sans', Arial, sans-serif";

// Built-in names fall back to the system's faces of the same kind.
export function fontStack(family) {
  const named = {
    vollkorn: `Vollkorn, ${SERIF}`,
    lora: `Lora, ${SERIF}`,
    literata: `Literata, ${SERIF}`,
    merriweather: `Merriweather, ${SERIF}`,
    goudy: `'Goudy Bookletter 1911', ${SERIF}`,
    sans: SANS,
    roboto: `Roboto, ${SANS}`,
    helvetica: `Helvetica, ${SANS}`,
  };
  return named[family] ?? SERIF;
}
