// The text an AI chat is about, read from the open book: the page shown, a range of pages, a
// chapter or the selection. A passage keeps where each of its pieces lies in the book, so that a
// term an answer names can be highlighted where it stands.
import { foldCase, collapseSpaces } from '../reader/reading-text.js';

// Between the pieces of sections that follow one another.
const SEPARATOR = '\n\n';

// pieces: [{section, reading (ReadingText), start, end (display offsets)}].
export function passageOf(pieces) {
  const kept = pieces.filter((piece) => piece.end > piece.start);
  return { text: kept.map(pieceText).join(SEPARATOR), pieces: kept };
}

function pieceText(piece) {
  return piece.reading.display.slice(piece.start, piece.end);
}

// The raw range [rawStart, rawEnd) of a section, as a piece.
async function pieceOf(session, book, section, rawStart, rawEnd) {
  const reading = await session.highlights.readingText(book, section);
  const { start, end } = reading.displayRange(rawStart, Math.min(rawEnd, reading.raw.length));
  return { section, reading, start, end };
}

// The pages the reader sees: one, or two side by side.
export function shownPages(book) {
  const perView = book.view.pagesPerView?.() ?? 1;
  const first = book.currentPage();
  const last = Math.min(book.pages.total(), first + perView - 1);
  return { from: first, to: Math.max(first, last) };
}

// Pages `from` … `to` of the book (counted from 1), each section's share of them.
export async function pagesPassage(session, book, from, to, limit) {
  const pieces = [];
  let length = 0;
  const { pages } = book;
  for (let section = 0; section < book.model.sections.length; section += 1) {
    const first = pages.firstPage(section);
    const count = pages.pagesOf(section);
    if (first > to) break;
    if (first + count - 1 < from) continue;
    const a = Math.max(from, first) - first;
    const b = Math.min(to, first + count - 1) - first;
    const reading = await session.highlights.readingText(book, section);
    const rawStart = pageStart(book, section, a, count, reading);
    const rawEnd = b + 1 < count ? pageStart(book, section, b + 1, count, reading) : Infinity;
    const piece = await pieceOf(session, book, section, rawStart, rawEnd);
    pieces.push(piece);
    length += piece.end - piece.start;
    // Reading on past the limit only makes the passage longer than it may be.
    if (length > limit) break;
  }
  return passageOf(pieces);
}

// The raw offset where page `index` of a section starts: from the view for the shown section,
// from the layout once the section was surveyed, else in proportion to its text.
function pageStart(book, section, index, count, reading) {
  if (section === book.section) return book.view.offsetOfPage(index);
  const starts = book.pages.sections[section]?.pageStarts;
  if (Array.isArray(starts) && starts[index] !== undefined) return starts[index];
  return Math.floor((index / count) * reading.raw.length);
}

// The sections of a chapter, from the place its entry points at, up to `limit` characters and one
// section more.
export async function chapterPassage(session, book, sections, fragment, limit) {
  const pieces = [];
  let length = 0;
  for (const section of sections) {
    const range =
      section === sections[0] && fragment && section === book.section
        ? book.view.rangeOfFragment?.(fragment)
        : null;
    const piece = await pieceOf(session, book, section, range?.start ?? 0, Infinity);
    pieces.push(piece);
    length += piece.end - piece.start;
    if (length > limit) break;
  }
  return passageOf(pieces);
}

// The selected text of a section.
export async function selectionPassage(session, book, selection) {
  return passageOf([
    await pieceOf(session, book, selection.section, selection.startOffset, selection.endOffset),
  ]);
}

// Where a term first stands in the passage: {section, start, end} (raw offsets), or null. Case
// and runs of white space do not count.
export function findTerm(passage, term) {
  const wanted = foldCase(collapseSpaces(term));
  if (!wanted) return null;
  for (const piece of passage.pieces) {
    const lower = piece.reading.lower();
    let at = lower.indexOf(wanted, piece.start);
    while (at >= 0 && at + wanted.length <= piece.end) {
      if (wholeWord(lower, at, at + wanted.length)) {
        const raw = piece.reading.rawRange(at, at + wanted.length);
        return { section: piece.section, start: raw.start, end: raw.end };
      }
      at = lower.indexOf(wanted, at + 1);
    }
  }
  return null;
}

// A term is found as a word, not inside a longer one.
function wholeWord(text, start, end) {
  const letter = (character) => /[\p{L}\p{N}]/u.test(character ?? '');
  const openStart = !letter(text[start]) || !letter(text[start - 1]);
  const openEnd = !letter(text[end - 1]) || !letter(text[end]);
  return openStart && openEnd;
}
