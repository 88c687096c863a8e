// The Highlights and Vocabulary tabs ("app.notes", "app.words"), opening a listed highlight
// ("app.annotation.resolve") and the flashcard decks of both tabs ("app.flashcards.*").
import { RuntimeError } from '../errors.js';
import { CATEGORIES } from '../reader/highlights.js';
import { parseMap } from '../db/annotations-repository.js';
import { bookRecord } from '../library/book-record.js';

export const NOTES_PAGE_SIZE = 20;
export const WORDS_PAGE_SIZE = 60;
export const DECK_PAGE_SIZE = 50;
// Decks open at once; opening one more closes the oldest (a host that never closed its decks
// must not keep every list it ever studied).
export const MAX_OPEN_DECKS = 8;
const MAX_FILTER_CHARACTERS = 1000;
// A page asked past this is answered empty rather than counted up to.
const MAX_OFFSET = 2 ** 31;
export const REMOVED_CARD_TEXT = 'This highlight was removed after the deck was opened.';

export class StudyLists {
  // repository: StudyRepository; books: BooksRepository.
  constructor({ repository, books, fileBase, newId }) {
    Object.assign(this, { repository, books, fileBase, newId });
    this.decks = new Map();
  }

  async notes(args) {
    const filters = notesFilters(args);
    const offset = checkedOffset(args.offset);
    const [rows, total, counted, books] = await Promise.all([
      this.repository.notes(filters, offset, NOTES_PAGE_SIZE),
      this.repository.notesTotal(filters),
      this.repository.notesCategories(filters),
      this.repository.booksWithHighlights(),
    ]);
    const counts = new Map(counted.map((row) => [row.name, row.count]));
    return {
      items: rows.map(noteItem),
      total,
      offset,
      pageSize: NOTES_PAGE_SIZE,
      books,
      categories: CATEGORIES.map((name) => ({ name, count: counts.get(name) ?? 0 })),
      flashcardsSnapshot: snapshotOf('notes', filters),
    };
  }

  async words(args) {
    const filters = wordsFilters(args);
    const offset = checkedOffset(args.offset);
    const [rows, total, colors, books] = await Promise.all([
      this.repository.words(filters, offset, WORDS_PAGE_SIZE),
      this.repository.wordsTotal(filters),
      this.repository.vocabularyColors(),
      this.repository.booksWithHighlights({ vocabularyOnly: true }),
    ]);
    const occurrences = await this.repository.wordBooks(rows.map((row) => row.normalized));
    const page = {
      items: rows.map((row) => wordEntry(row, occurrencesOf(occurrences, row.normalized))),
      total,
      offset,
      pageSize: WORDS_PAGE_SIZE,
      colors: CATEGORIES.filter((name) => colors.some((row) => row.category === name)),
      books,
      flashcardsSnapshot: snapshotOf('words', filters),
    };
    if (offset + rows.length < total) page.nextOffset = offset + rows.length;
    return page;
  }

  async resolve(args) {
    if (!isId(args.bookId) || !isId(args.annotationId)) {
      throw new RuntimeError('invalid', 'The highlight to open is malformed.');
    }
    const row = await this.books.get(args.bookId);
    if (!row)
      throw new RuntimeError(
        'not-found',
        'The book of this highlight is no longer in the library.',
      );
    const highlight = await this.repository.highlightOf(args.bookId, args.annotationId);
    const annotation = highlight ? parseMap(highlight.data) : null;
    if (!annotation) throw new RuntimeError('not-found', 'This highlight no longer exists.');
    return { book: bookRecord(row, this.fileBase), annotation };
  }

  // ---- Flashcard decks of the tabs

  // The deck is the list of ids matching the filters when it opens, in the list's order; later
  // changes to the highlights change neither its length nor which card stands where.
  async openDeck(args) {
    const source = args.source;
    if (source !== 'notes' && source !== 'words') {
      throw new RuntimeError('invalid', 'The flashcard source must be "notes" or "words".');
    }
    // The snapshot names the list a page showed; whether it is that of these filters, stale,
    // empty or no snapshot at all, the deck is that of the current matches.
    const filters = source === 'notes' ? notesFilters(args) : wordsFilters(args);
    const ids =
      source === 'notes'
        ? await this.repository.noteIds(filters)
        : await this.repository.wordKeys(filters);
    const session = `deck-${this.newId()}`;
    while (this.decks.size >= MAX_OPEN_DECKS) this.decks.delete(this.decks.keys().next().value);
    this.decks.set(session, { source, ids });
    return { session, ...(await this.deckPage(session, 0)) };
  }

  async deckPage(session, offset) {
    const deck = this.decks.get(session);
    if (!deck) throw new RuntimeError('not-found', 'This flashcard deck is closed.');
    const ids = deck.ids.slice(offset, offset + DECK_PAGE_SIZE);
    const items = deck.source === 'notes' ? await this.noteCards(ids) : await this.wordCards(ids);
    return { items, offset, total: deck.ids.length };
  }

  async page(args) {
    if (typeof args.session !== 'string') {
      throw new RuntimeError('invalid', 'The flashcard deck is missing.');
    }
    return this.deckPage(args.session, checkedOffset(args.offset));
  }

  close(args) {
    if (typeof args.session === 'string') this.decks.delete(args.session);
    return {};
  }

  async noteCards(rowNumbers) {
    const rows = new Map((await this.repository.notesByIds(rowNumbers)).map((r) => [r.n, r]));
    return rowNumbers.map((n) => {
      const row = rows.get(n);
      if (!row) return { text: REMOVED_CARD_TEXT, removed: true };
      const item = noteItem(row);
      return {
        id: row.id,
        text: item.text,
        category: item.category,
        readerNote: item.readerNote,
        ...(item.definition ? { definition: item.definition } : {}),
        title: item.title,
        author: item.author,
        ...(item.location ? { location: item.location } : {}),
      };
    });
  }

  async wordCards(keys) {
    const rows = new Map((await this.repository.wordsByKeys(keys)).map((r) => [r.normalized, r]));
    const occurrences = await this.repository.wordOccurrences(keys);
    return keys.map((key) => {
      const row = rows.get(key);
      if (!row) return { id: key, term: key, text: REMOVED_CARD_TEXT, removed: true };
      return wordCard(row, occurrencesOf(occurrences, key));
    });
  }
}

// ---- Requests

export function notesFilters(args) {
  const filters = {
    query: args.query ?? '',
    category: args.category ?? '',
    book: args.book ?? '',
  };
  const valid =
    isFilterText(filters.query) &&
    isFilterText(filters.book) &&
    (filters.category === '' || CATEGORIES.includes(filters.category));
  if (!valid) throw new RuntimeError('invalid', 'The highlights request is malformed.');
  return filters;
}

export function wordsFilters(args) {
  const filters = { query: args.query ?? '', book: args.book ?? '' };
  if (!isFilterText(filters.query) || !isFilterText(filters.book)) {
    throw new RuntimeError('invalid', 'The vocabulary request is malformed.');
  }
  return filters;
}

function checkedOffset(offset = 0) {
  if (!Number.isSafeInteger(offset) || offset < 0 || offset > MAX_OFFSET) {
    throw new RuntimeError('invalid', 'The list offset must be a whole number of at least 0.');
  }
  return offset;
}

function isFilterText(value) {
  return typeof value === 'string' && value.length <= MAX_FILTER_CHARACTERS;
}

function isId(value) {
  return typeof value === 'string' && value.length > 0 && value.length <= 1000;
}

// The snapshot names the tab and the filters of the list a page showed.
function snapshotOf(source, filters) {
  return JSON.stringify({ source, ...filters });
}

// ---- Items

function noteItem(row) {
  const annotation = parseMap(row.data) ?? {};
  const item = {
    id: row.id,
    category: row.category,
    text: row.exact_text,
    readerNote: row.note ?? '',
    title: row.title,
    author: row.author ?? '',
    readerBookId: row.book_id,
    readerAnnotationId: row.id,
  };
  if (isMap(annotation.aiDefinition)) item.definition = annotation.aiDefinition;
  const page = annotation.anchor?.page;
  if (Number.isSafeInteger(page) && page > 0) item.location = `Page ${page}`;
  return item;
}

function occurrencesOf(rows, key) {
  return rows.filter((row) => row.normalized === key);
}

function wordBooks(occurrences) {
  const books = new Map();
  for (const row of occurrences) {
    if (!books.has(row.book_id)) books.set(row.book_id, { title: row.title, author: row.author });
  }
  return [...books.values()];
}

function wordEntry(row, occurrences) {
  const entry = {
    term: row.term,
    normalized: row.normalized,
    books: wordBooks(occurrences),
    bookCount: row.book_count,
    occurrenceCount: row.occurrence_count,
  };
  const definition = row.definition ? parseMap(row.definition) : null;
  if (definition) entry.definition = definition;
  return entry;
}

function wordCard(row, occurrences) {
  const entry = wordEntry(row, occurrences);
  const notes = occurrences.map((o) => o.note).filter((note) => typeof note === 'string' && note);
  return {
    id: row.normalized,
    term: entry.term,
    text: entry.term,
    category: occurrences[0]?.category ?? CATEGORIES[0],
    ...(entry.definition ? { definition: entry.definition } : {}),
    readerNotes: notes.map((text) => ({ text })),
    books: entry.books,
  };
}

function isMap(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
