// "study.contents.open", "study.page", "study.close": flashcards of one chapter of the open
// book. The deck is made when it opens: the chapter's highlights in vocabulary colours, the
// vocabulary of other books found in it (colours set to "match") and its pack's terms, in the
// order they stand in the text, within the pages asked for. Studies end with the reader session.
import { RuntimeError } from '../errors.js';
import { DECK_PAGE_SIZE } from './study-lists.js';
import { normalizedTerm } from './terms.js';
import { parseMap } from '../db/annotations-repository.js';

const SOURCES = ['both', 'pack', 'other'];
// Studies kept at once; opening one more ends the oldest.
const MAX_STUDIES = 8;
// Sections of one chapter searched for its deck.
const MAX_CHAPTER_SECTIONS = 200;

export class ChapterStudies {
  // session: the ReaderSession; study: StudyRepository; packs: PacksRepository.
  constructor({ session, study, packs }) {
    Object.assign(this, { session, study, packs });
    this.studies = new Map();
  }

  async open(args) {
    const book = this.session.requireBook();
    const studyId = args.studyId;
    if (typeof studyId !== 'string' || !studyId || studyId.length > 200) {
      throw new RuntimeError('invalid', 'The study id is missing.');
    }
    const source = args.source ?? 'both';
    if (!SOURCES.includes(source)) {
      throw new RuntimeError('invalid', 'The study source must be "both", "pack" or "other".');
    }
    const index = args.tocIndex;
    const entry = Number.isSafeInteger(index) ? book.model.toc[index] : undefined;
    if (!entry || entry.id !== args.targetId) {
      throw new RuntimeError('not-found', 'That chapter is not in this book.');
    }
    const sections = chapterSections(book, index);
    const pageBounds = {
      from: book.pages.pageOfFragment(sections[0], entry.fragment),
      to: book.pages.page(sections.at(-1), book.pages.pagesOf(sections.at(-1)) - 1),
    };
    pageBounds.to = Math.max(pageBounds.from, pageBounds.to);
    const pageRange = checkedRange(args, pageBounds);
    const cards = await this.cards(book, sections, pageRange, entry);
    if (this.session.book !== book) throw new RuntimeError('cancelled', 'The book was closed.');
    const chosen = cards.filter((card) =>
      source === 'both'
        ? true
        : source === 'pack'
          ? 'packSource' in card
          : !('packSource' in card),
    );
    this.studies.delete(studyId);
    while (this.studies.size >= MAX_STUDIES) {
      this.studies.delete(this.studies.keys().next().value);
    }
    this.studies.set(studyId, { book, cards: chosen });
    return {
      session: studyId,
      ...this.page({ studyId, offset: 0 }),
      hasPack: book.terms?.hasPack === true,
      pageBounds,
      pageRange,
    };
  }

  page(args) {
    const study = typeof args.studyId === 'string' ? this.studies.get(args.studyId) : undefined;
    if (!study || study.book !== this.session.book) {
      throw new RuntimeError('not-found', 'This chapter study has ended.');
    }
    const offset = args.offset ?? 0;
    if (!Number.isSafeInteger(offset) || offset < 0) {
      throw new RuntimeError('invalid', 'The study offset must be a whole number of at least 0.');
    }
    return {
      items: study.cards.slice(offset, offset + DECK_PAGE_SIZE),
      offset,
      total: study.cards.length,
    };
  }

  close(args) {
    if (typeof args.studyId === 'string') this.studies.delete(args.studyId);
    return {};
  }

  // The reader session ended.
  end() {
    this.studies.clear();
  }

  // One card per term, in text order; a term that is highlighted, matched and in the pack is
  // one card that says all of it.
  async cards(book, sections, range, entry) {
    const colours = new Set((await this.study.vocabularyColors()).map((row) => row.category));
    const found = [];
    for (const section of sections) {
      const within = (offset) => {
        const page = book.pages.pageOfOffset(section, offset);
        return page >= range.from && page <= range.to;
      };
      for (const a of book.annotations) {
        if (a.anchor?.section !== section || !colours.has(a.category)) continue;
        if (!within(a.anchor.startOffset)) continue;
        found.push({ section, start: a.anchor.startOffset, highlight: a });
      }
      for (const find of await this.session.vocabulary.finds(book, section)) {
        if (within(find.start)) found.push({ section, start: find.start, find });
      }
    }
    found.sort((x, y) => x.section - y.section || x.start - y.start);
    const byTerm = new Map();
    const words = new Map();
    const packCards = new Map();
    for (const item of found) {
      const text = item.highlight
        ? item.highlight.exactText
        : (await this.session.highlights.readingText(book, item.section)).passage(
            item.find.start,
            item.find.end,
          );
      const key = normalizedTerm(text);
      let card = byTerm.get(key);
      if (!card) {
        card = {
          term: text,
          text,
          category: 'Yellows',
          title: book.row.title,
          author: book.row.author,
          section: entry.title,
          readerNotes: [],
        };
        byTerm.set(key, card);
      }
      if (item.highlight) {
        card.category = item.highlight.category;
        if (item.highlight.note) card.readerNotes.push({ text: item.highlight.note });
        if (item.highlight.aiDefinition && !card.definition) {
          card.definition = item.highlight.aiDefinition;
        }
        continue;
      }
      for (const value of item.find.values) {
        if (value.kind === 'pack') {
          card.packSource = { entryId: value.entry.id };
          packCards.set(value.entry.id, card);
        } else if (!card.matched) {
          card.matched = true;
          card.category = value.category;
          words.set(key, card);
        }
      }
    }
    // A pack term's meaning, where its highlight gave none.
    const meanings = await this.packs.definitions(book.row.id, [...packCards.keys()]);
    for (const [id, card] of packCards) card.definition ??= meanings.get(id);
    // Matched vocabulary brings what the other books say of it.
    if (words.size) {
      const keys = [...words.keys()];
      const rows = await this.study.wordsByKeys(keys);
      for (const row of rows) {
        const card = words.get(row.normalized);
        const definition = row.definition ? parseMap(row.definition) : null;
        if (card && !card.definition && definition) card.definition = definition;
      }
    }
    return [...byTerm.values()].map(({ matched: _matched, ...card }) => card);
  }
}

// The sections from the entry's own to the one before the next entry that starts in a later
// section.
export function chapterSections(book, index) {
  const toc = book.model.toc;
  const first = toc[index].section;
  const next = toc.slice(index + 1).find((entry) => entry.section > first);
  const end = Math.min(
    next ? next.section : book.model.sections.length,
    first + MAX_CHAPTER_SECTIONS,
  );
  return Array.from({ length: Math.max(1, end - first) }, (_, n) => first + n);
}

function checkedRange(args, bounds) {
  if (args.from === undefined && args.to === undefined) return { ...bounds };
  const { from, to } = args;
  const valid =
    Number.isSafeInteger(from) &&
    Number.isSafeInteger(to) &&
    bounds.from <= from &&
    from <= to &&
    to <= bounds.to;
  if (!valid) {
    throw new RuntimeError(
      'invalid',
      `The pages must lie within ${bounds.from} to ${bounds.to}, from no greater than to.`,
    );
  }
  return { from, to };
}
