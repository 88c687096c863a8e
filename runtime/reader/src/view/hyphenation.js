// Words broken at the end of a line where a book asks for it (`hyphens: auto`): the page's engine
// ships no hyphenation dictionaries, so the page finds the breaks itself with the patterns of the
// text's language. A break is drawn by a generated soft hyphen between the two halves of a word:
// the book's text nodes keep exactly their characters (split in two where a break falls), so
// every offset, search and selection over the text stays as it was.
import { patternFileOf, breakOffsets } from './hyphenation-patterns.js';

export const BREAK_TAG = 'tessik-shy';
// Characters a section may have hyphenated: beyond them the rest is left as it is.
const MAX_CHARACTERS = 600_000;
// A word shorter than this is never broken.
const MIN_WORD = 6;
const LONG_WORD = new RegExp(`\\p{L}{${MIN_WORD},}`, 'u');
const XML_NAMESPACE = 'http://www.w3.org/XML/1998/namespace';

// Breaks the words of the document's text under `hyphens: auto`, each in its own language (an
// element's lang or xml:lang, else `sectionLang`). Gives the number of breaks made.
export async function hyphenateDocument(document, sectionLang) {
  const byFile = textToHyphenate(document, sectionLang);
  let breaks = 0;
  for (const [file, nodes] of byFile) {
    const hyphenate = await hyphenatorFor(file);
    if (!hyphenate) continue;
    for (const node of nodes) breaks += breakNode(node, hyphenate(node.data));
  }
  return breaks;
}

// The rule that draws the breaks; `shown` false hides them (the book's styles are off).
export function breakCss(shown) {
  return `${BREAK_TAG} { display: inline !important; margin: 0 !important; padding: 0 !important;
  border: 0 !important; }
${BREAK_TAG}::before { content: ${shown ? '"\\AD"' : 'none'} !important; }`;
}

// Text nodes that ask for hyphens, by the pattern file of their language.
function textToHyphenate(document, sectionLang) {
  const view = document.defaultView;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const asks = new Map();
  const byFile = new Map();
  let characters = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || !LONG_WORD.test(node.data)) continue;
    if (!asks.has(parent)) asks.set(parent, view.getComputedStyle(parent).hyphens === 'auto');
    if (!asks.get(parent)) continue;
    const file = patternFileOf(languageAt(parent) || sectionLang);
    if (!file) continue;
    characters += node.length;
    if (characters > MAX_CHARACTERS) break;
    if (!byFile.has(file)) byFile.set(file, []);
    byFile.get(file).push(node);
  }
  return byFile;
}

function languageAt(element) {
  for (let at = element; at; at = at.parentElement) {
    const lang = at.getAttributeNS(XML_NAMESPACE, 'lang') ?? at.getAttribute('lang');
    if (lang !== null && lang !== undefined) return lang.trim();
  }
  return '';
}

// Splits the node where the hyphenated text has breaks, with a break element between the parts.
function breakNode(node, hyphenated) {
  const offsets = breakOffsets(node.data, hyphenated);
  let rest = node;
  let consumed = 0;
  for (const offset of offsets) {
    const tail = rest.splitText(offset - consumed);
    tail.before(node.ownerDocument.createElement(BREAK_TAG));
    rest = tail;
    consumed = offset;
  }
  return offsets.length;
}

// The page's hyphenators, one per pattern file, made once: the library and each language's
// patterns are scripts of the page's own assets that name what they define on the window.
const hyphenators = new Map();

function hyphenatorFor(file) {
  if (!hyphenators.has(file)) {
    const made = loadScript('vendor/hyphen/hyphen.js')
      .then(() => loadScript(`vendor/hyphen/patterns/${file}.js`))
      .then(() => {
        const patterns = window[patternGlobalOf(file)];
        const create = window.createHyphenator;
        if (!patterns || typeof create !== 'function') return null;
        return create(patterns, { html: false, minWordLength: MIN_WORD });
      })
      .catch((error) => {
        console.warn(`The hyphenation patterns ${file} could not be loaded: ${error.message}`);
        return null;
      });
    hyphenators.set(file, made);
  }
  return hyphenators.get(file);
}

const scripts = new Map();

function loadScript(path) {
  if (!scripts.has(path)) {
    scripts.set(
      path,
      new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = new URL(path, document.baseURI).href;
        script.addEventListener('load', resolve, { once: true });
        script.addEventListener('error', () => reject(new Error(`${path} did not load`)), {
          once: true,
        });
        document.head.append(script);
      }),
    );
  }
  return scripts.get(path);
}

// "de-1996" → "hyphenationPatternsDe1996", as each pattern file names its patterns.
function patternGlobalOf(file) {
  const words = file.split('-').map((word) => word[0].toUpperCase() + word.slice(1));
  return `hyphenationPatterns${words.join('')}`;
}
