// The vocabulary of the open book's text: the terms of its pack and, for the colours set to
// "match", the vocabulary highlighted in other books, found in each section as whole words and
// underlined where highlights are drawn. A tap on one asks the host for the vocabulary window.
import { RuntimeError } from '../errors.js';
import { CATEGORIES } from '../reader/highlights.js';
import { parseMap } from '../db/annotations-repository.js';
import { TermMatcher, termKey } from './term-matcher.js';
import { normalizedTerm } from './terms.js';
import { passageKey } from '../reader/reading-text.js';

export class ChapterVocabulary {
  // packs: PacksRepository; study: StudyRepository; highlights: the session's Highlights.
  constructor({ session, packs, study, emit }) {
    Object.assign(this, { session, packs, study, emit });
    this.lookup = null;
  }

  // The book's pack terms and the vocabulary found in it, for load().
  read(bookId) {
    return Promise.all([this.packs.terms(bookId), this.study.matchVocabulary(bookId)]);
  }

  // Called when a book opens: the terms it is searched for; `read`: read() asked earlier.
  async load(book, read = this.read(book.row.id)) {
    const [entries, matched] = await read;
    book.terms = {
      matcher: new TermMatcher([
        ...entries.map((entry) => ({ key: termKey(entry.term), value: { kind: 'pack', entry } })),
        ...matched.map((row) => ({
          key: termKey(row.normalized),
          value: { kind: 'match', normalized: row.normalized, category: row.category },
        })),
      ]),
      hasPack: entries.length > 0,
      finds: new Map(),
    };
  }

  // The pack or the vocabulary changed: the open book is searched again and drawn.
  async changed() {
    const book = this.session.book;
    if (!book) return;
    await this.load(book);
    await this.prepare(book, book.section);
    if (this.session.book === book) this.session.highlights.redraw(book);
  }

  // The terms found in a section, searched once per load.
  finds(book, section) {
    const terms = book.terms;
    // Without terms to look for, no section's text is read for them.
    if (!terms?.matcher.size) return Promise.resolve([]);
    let found = terms.finds.get(section);
    if (!found) {
      found = this.session.highlights
        .readingText(book, section)
        .then((text) => terms.matcher.find(text.raw));
      terms.finds.set(section, found);
      found.catch(() => terms.finds.delete(section));
    }
    return found;
  }

  // Finds the shown section's terms before its highlights are drawn.
  async prepare(book, section) {
    if (book.model.format === 'pdf' || !book.terms) return;
    book.terms.shown = { section, list: await this.finds(book, section) };
  }

  // What is underlined in the shown section: pack terms and matched vocabulary, unless the
  // reader hides them.
  drawn(book) {
    const shown = book.terms?.shown;
    if (!shown || shown.section !== book.section) return [];
    const { hideMatchedVocabulary, hideMatchedVocabularyPackTerms } = book.preferences;
    const drawn = [];
    shown.list.forEach((find, index) => {
      const pack = find.values.some((value) => value.kind === 'pack');
      const match = find.values.find((value) => value.kind === 'match');
      const kind = pack && !hideMatchedVocabularyPackTerms ? 'pack' : null;
      const underline = kind ?? (match && !hideMatchedVocabulary ? 'match' : null);
      if (!underline) return;
      drawn.push({
        id: `vocabulary:${shown.section}:${index}`,
        category: underline === 'pack' ? 'pack' : match.category,
        start: find.start,
        end: find.end,
        underline,
      });
    });
    return drawn;
  }

  // A tap on an underlined term: the host shows what is known of it.
  async requested(id) {
    const book = this.session.book;
    const [, section, index] = String(id).split(':');
    const find =
      book?.terms?.shown?.section === Number(section)
        ? book.terms.shown.list[Number(index)]
        : null;
    if (!find) return;
    const text = await this.session.highlights.readingText(book, Number(section));
    const passage = text.passage(find.start, find.end);
    const value = await this.lookupOf(book, find, passage);
    this.lookup = {
      book,
      section: Number(section),
      start: find.start,
      end: find.end,
      find,
      value,
      shown: true,
    };
    this.emit('vocabulary.requested', value);
  }

  // A definition generated for a lookup: the window still showing it shows it too.
  defined(lookup, definition) {
    lookup.value = { ...lookup.value, definition };
    if (this.lookup === lookup && lookup.shown) this.emit('vocabulary.requested', lookup.value);
  }

  // The window closed; its lookup stays for "vocabulary.highlight".
  dismissed() {
    if (this.lookup) this.lookup.shown = false;
  }

  async lookupOf(book, find, passage) {
    const ids = find.values.filter((value) => value.kind === 'pack').map((v) => v.entry.id);
    const definitions = await this.packs.definitions(book.row.id, ids);
    const meanings = ids.map((id) => ({
      definition: definitions.get(id) ?? {},
      source: { entryId: id },
    }));
    const normalized = normalizedTerm(passage);
    const word = await this.wordOf(normalized);
    const generated = await this.session.highlights.repository.definition(passageKey(passage));
    const selection = this.session.highlights.selectionMap(
      book,
      await this.session.highlights.readingText(book, book.section),
      placeOf(find),
    ).selection;
    return {
      selection,
      term: passage,
      ...(generated ? { definition: generated } : {}),
      word: { ...word, term: word.term ?? passage, packMeanings: meanings },
    };
  }

  // What the library's highlights say of a term, over all books.
  async wordOf(normalized) {
    const [row] = await this.study.wordsByKeys([normalized]);
    const occurrences = await this.study.wordOccurrences([normalized]);
    const books = new Map();
    const categories = [];
    const readerNotes = [];
    for (const o of occurrences) {
      if (!books.has(o.book_id)) books.set(o.book_id, { title: o.title, author: o.author });
      if (!categories.includes(o.category)) categories.push(o.category);
      if (o.note) {
        const location = parseMap(o.data)?.anchor?.page;
        readerNotes.push({
          text: o.note,
          bookTitle: o.title,
          author: o.author,
          ...(location ? { location: `Page ${location}` } : {}),
        });
      }
    }
    return {
      ...(row ? { term: row.term } : {}),
      books: [...books.values()],
      categories: CATEGORIES.filter((name) => categories.includes(name)),
      occurrenceCount: row?.occurrence_count ?? 0,
      bookCount: row?.book_count ?? 0,
      readerNotes,
    };
  }

  // "vocabulary.highlight": the looked-up occurrence becomes the live selection; a pack entry
  // gives the editor its meaning.
  async highlight(args) {
    const lookup = this.lookup;
    const book = this.session.requireBook();
    if (!lookup || lookup.book !== book) {
      throw new RuntimeError('no-selection', 'There is no vocabulary lookup to highlight.');
    }
    if (args.entryId !== undefined && typeof args.entryId !== 'string') {
      throw new RuntimeError('invalid', 'The vocabulary entry must be text.');
    }
    if (book.section !== lookup.section) {
      throw new RuntimeError('no-selection', 'The looked-up word is no longer on the page.');
    }
    const highlights = this.session.highlights;
    book.view.selectText?.(lookup.start, lookup.end);
    const text = await highlights.readingText(book, lookup.section);
    highlights.setLive(highlights.selectionMap(book, text, placeOf(lookup, book.view)));
    if (args.entryId) {
      const value = lookup.find.values.find(
        (v) => v.kind === 'pack' && v.entry.id === args.entryId,
      );
      if (!value) throw new RuntimeError('not-found', 'That entry is not in the vocabulary pack.');
      const definitions = await this.packs.definitions(book.row.id, [value.entry.id]);
      this.emit('definition.updated', {
        text: text.passage(lookup.start, lookup.end),
        definition: definitions.get(value.entry.id) ?? {},
      });
    }
    return {};
  }

  forget() {
    this.lookup = null;
  }
}

// A selection report of a range: where the view draws it when it can tell, else a place the
// menu can go.
function placeOf(range, view) {
  const report = view?.selectionReport?.();
  if (report && report.start === range.start && report.end === range.end) return report;
  return {
    start: range.start,
    end: range.end,
    first: { top: 0, left: 0, right: 0 },
    last: { bottom: 0, left: 0, right: 0 },
    headerBottom: 0,
    pointerDown: false,
  };
}
