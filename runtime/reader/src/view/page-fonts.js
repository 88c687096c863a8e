// The page's one set of built-in typefaces, read from the page's own assets folder.
import { BundledFonts } from './bundled-fonts.js';

async function fetchText(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`The font sheet ${url} could not be read.`);
  return response.text();
}

export const pageFonts = new BundledFonts(fetchText, new URL('./', document.baseURI).href);
