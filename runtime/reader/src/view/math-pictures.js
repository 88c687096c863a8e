// This engine does not lay out MathML: the formulas of a section are turned into SVG drawings by
// the page's own copy of MathJax when the section is prepared, before the book's markup reaches
// its frame. No script of the book is involved; the formula's "alttext" (or its text) becomes
// the drawing's accessible name.

export const MATHML_NAMESPACE = 'http://www.w3.org/1998/Math/MathML';

// A section's formulas are bounded in number and size: past these they are left as text.
const MAX_FORMULAS = 2000;
const MAX_FORMULA_CHARACTERS = 65536;
const LOAD_WAIT_MS = 20000;

let renderer = null;

// MathJax is large and most books have no formulas: it is loaded on the first that has.
function loadRenderer() {
  renderer ??= new Promise((resolve, reject) => {
    window.MathJax = {
      loader: { load: [] },
      startup: { typeset: false },
      options: { enableMenu: false, enableAssistiveMml: false },
      svg: { fontCache: 'local' },
    };
    const script = document.createElement('script');
    script.src = new URL('../../vendor/mathjax/mml-svg.js', import.meta.url).href;
    const timer = setTimeout(
      () => reject(new Error('The formula renderer did not start.')),
      LOAD_WAIT_MS,
    );
    script.addEventListener('load', () =>
      window.MathJax.startup.promise.then(() => {
        clearTimeout(timer);
        resolve(window.MathJax);
      }, reject),
    );
    script.addEventListener('error', () => {
      clearTimeout(timer);
      reject(new Error('The formula renderer could not be loaded.'));
    });
    document.head.append(script);
  });
  renderer.catch(() => {
    renderer = null;
  });
  return renderer;
}

export function formulasOf(document) {
  return Array.from(document.getElementsByTagNameNS(MATHML_NAMESPACE, 'math'));
}

// Replaces each formula of the document with its drawing; a formula the renderer refuses, or
// one past the bounds, stays as it was (its text still reads).
export async function drawFormulas(document) {
  const formulas = formulasOf(document).slice(0, MAX_FORMULAS);
  if (!formulas.length) return;
  let mathJax;
  try {
    mathJax = await loadRenderer();
  } catch (failure) {
    console.warn(failure.message);
    return;
  }
  const serializer = new XMLSerializer();
  for (const formula of formulas) {
    if (!formula.isConnected) continue;
    const source = serializer.serializeToString(formula);
    if (source.length > MAX_FORMULA_CHARACTERS) continue;
    const drawing = formulaDrawing(mathJax, source, formula);
    if (drawing) formula.replaceWith(document.importNode(drawing, true));
  }
}

function formulaDrawing(mathJax, source, formula) {
  const block = formula.getAttribute('display') === 'block';
  let container;
  try {
    container = mathJax.mathml2svg(source, { display: block });
  } catch {
    return null;
  }
  const svg = container.querySelector('svg');
  if (!svg) return null;
  const label = formula.getAttribute('alttext')?.trim() || spokenText(formula);
  const wrapper = document.createElement(block ? 'div' : 'span');
  wrapper.setAttribute('class', 'tessik-formula');
  wrapper.setAttribute('role', 'img');
  if (label) wrapper.setAttribute('aria-label', label);
  if (block) wrapper.setAttribute('style', 'text-align: center; margin: 0.5em 0;');
  svg.setAttribute('aria-hidden', 'true');
  wrapper.append(svg);
  return wrapper;
}

// The formula's tokens in order, apart: "1 x" for a fraction of 1 over x, not "1x".
function spokenText(formula) {
  return Array.from(formula.getElementsByTagNameNS(MATHML_NAMESPACE, '*'))
    .filter((element) => TOKENS.has(element.localName))
    .map((element) => element.textContent.replace(/\s+/g, ' ').trim())
    .filter(Boolean)
    .join(' ');
}

const TOKENS = new Set(['mi', 'mn', 'mo', 'mtext', 'ms']);
