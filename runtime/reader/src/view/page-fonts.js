// The page's one set of built-in typefaces, read from the page's own assets folder.
import { BundledFonts } from './bundled-fonts.js';

async function fetchText(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`The font sheet ${url} could not be read.`);
  return response.text();
}

// Read from the folder the page's modules come from, which carries a digest of the reader's
// assets: the engine keeps what the page server serves there, so every start after the first
// has the faces at once instead of asking the server while the first page waits for them.
export const pageFonts = new BundledFonts(fetchText, new URL('../../', import.meta.url).href);
