// Blocks set in vertical lines inside a section of horizontal ones. The pages of such a section
// are columns that break only from top to bottom, and a vertical block cannot be broken that
// way: one wider than a page would run past it, out of view. Such a block is divided, between
// its lines, into blocks as wide as a page at most, one after another, each on a page of its
// own. Only elements are added: the text nodes and their order stay, so every offset into the
// section's text stays where it was.
import { firstAtOrAfter } from '../reader/page-math.js';
import { characterRect } from './text-geometry.js';

// A block of vertical lines wider than this many pages is left as it is after them.
const MAX_PARTS = 400;
const WRITING_MODE = /writing-mode/i;

// Divides each vertical block under `document`'s body wider than `limit` pixels; the number of
// blocks added.
export function divideVerticalBlocks(document, limit) {
  if (!(limit > 0) || !mentionsWritingMode(document)) return 0;
  let added = 0;
  for (const block of verticalRoots(document.body)) added += divide(block, limit);
  return added;
}

// Only a section whose styles name a writing mode can hold a vertical block.
export function mentionsWritingMode(document) {
  for (const style of document.querySelectorAll('style')) {
    if (WRITING_MODE.test(style.textContent)) return true;
  }
  return document.querySelector('[style*="writing-mode" i]') !== null;
}

// The outermost elements set in vertical lines.
function verticalRoots(body) {
  const roots = [];
  const view = body.ownerDocument.defaultView;
  const walker = body.ownerDocument.createTreeWalker(body, NodeFilter.SHOW_ELEMENT);
  let node = walker.nextNode();
  while (node) {
    if (view.getComputedStyle(node).writingMode.startsWith('vertical')) {
      roots.push(node);
      node = walker.nextSibling() ?? nextOutside(walker);
    } else {
      node = walker.nextNode();
    }
  }
  return roots;
}

function nextOutside(walker) {
  while (walker.parentNode()) {
    const next = walker.nextSibling();
    if (next) return next;
  }
  return null;
}

function divide(block, limit) {
  let added = 0;
  let part = block;
  while (added < MAX_PARTS && part.getBoundingClientRect().width > limit + 1) {
    const next = splitAfter(part, limit);
    if (!next) break;
    part = next;
    added += 1;
  }
  return added;
}

// Moves the lines of `block` past the first `limit` pixels into a copy of it placed after it;
// the copy, or null where its first line alone is wider.
function splitAfter(block, limit) {
  const box = block.getBoundingClientRect();
  const rightToLeft = block.ownerDocument.defaultView.getComputedStyle(block).writingMode !==
    'vertical-lr';
  // How far into the block a character's line reaches, from the side its lines begin at.
  const reach = (rect) => (rightToLeft ? box.right - rect.left : rect.right - box.left);
  const reachOf = (node, offset) => {
    const rect = characterRect(node, offset);
    return rect ? reach(rect) : 0;
  };
  // The first character past the limit: the text node it is in, then its place there.
  const texts = textNodesOf(block);
  const at = firstAtOrAfter(texts.length, (i) => reachOf(texts[i], texts[i].length - 1), limit + 1);
  if (at >= texts.length) return null;
  const node = texts[at];
  const offset = firstAtOrAfter(node.length, (c) => reachOf(node, c), limit + 1);
  if ((at === 0 && offset === 0) || offset >= node.length) return null;
  const range = block.ownerDocument.createRange();
  if (offset === 0) range.setStartBefore(outermostStartingWith(node, block));
  else range.setStart(node, offset);
  range.setEndAfter(block.lastChild);
  const rest = range.extractContents();
  const next = block.cloneNode(false);
  for (const element of [next, ...rest.querySelectorAll('[id]')]) {
    // An element cut in two keeps its name in its first part only.
    if (element === next || block.ownerDocument.getElementById(element.id)) {
      element.removeAttribute('id');
    }
  }
  next.append(rest);
  block.after(next);
  return next;
}

// The outermost element inside `block` that `node` begins, or `node`: the part after the cut
// takes it whole, leaving no empty copy of it behind.
function outermostStartingWith(node, block) {
  let start = node;
  while (start.parentNode !== block && start.parentNode.firstChild === start) {
    start = start.parentNode;
  }
  return start;
}

function textNodesOf(root) {
  const nodes = [];
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.length) nodes.push(node);
  }
  return nodes;
}
