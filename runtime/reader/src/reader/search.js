// Search through every section of the open book, laid out or not, from the sections' stored
// text. One search runs at a time: a newer one, or a cancel, ends the one running.
import { RuntimeError } from '../errors.js';
import { searchKey } from './reading-text.js';
import { breather } from './breather.js';

export const MAX_RESULTS = 1000;
const CONTEXT_CHARACTERS = 40;
const MAX_QUERY_CHARACTERS = 1000;
// A long search gives the page back this often, within a section too, so that a page turn, a
// newer query or a cancel gets in.
const YIELD_EVERY_MS = 16;
// Matches collected between looks at the clock.
const MATCHES_BETWEEN_PAUSES = 256;
const CANCELLED = 'The search was replaced or cancelled.';
// How often a running search tells the host how far it got and what it found so far: after this
// long, or after this many sections (a PDF's pages), whichever comes first.
const PROGRESS_EVERY_MS = 250;
const PROGRESS_EVERY_SECTIONS = 50;
// Sections read ahead of the one searched: reading waits on storage, searching does not.
const READ_AHEAD = 8;
// Sections whose documents are read together, when the book can read many at once, and how many
// batches are read ahead of the one searched.
const BATCH_SECTIONS = 32;
const BATCHES_AHEAD = 2;

export class BookSearch {
  constructor(session) {
    this.session = session;
    this.generation = 0;
    // Settles when no search runs: the background layout waits for it.
    this.running = Promise.resolve();
  }

  cancel() {
    this.generation += 1;
    this.stop?.();
  }

  query(args) {
    const run = this.run(args);
    this.running = run.catch(() => {});
    return run;
  }

  async run(args) {
    if (typeof args.query !== 'string') {
      throw new RuntimeError('invalid', 'The search text is missing.');
    }
    if (args.query.length > MAX_QUERY_CHARACTERS) {
      throw new RuntimeError('invalid', 'The search text is too long.');
    }
    this.cancel();
    const generation = this.generation;
    // Settles (rejects) when this search is replaced or cancelled, even while a section's text
    // is still being built.
    const stopped = new Promise((resolve, reject) => {
      this.stop = () => reject(new RuntimeError('cancelled', CANCELLED));
    });
    stopped.catch(() => {});
    const book = this.session.requireBook();
    const key = searchKey(args.query);
    const found = { total: 0, results: [] };
    if (!key) return found;
    // The session's clock, which tests move on themselves.
    const now = () => this.session.now();
    let reported = { at: now(), section: 0, total: 0 };
    const breathe = breather(now, YIELD_EVERY_MS);
    const count = book.model.sections.length;
    const report = (searched) => {
      this.progress(args.query, searched, count, found);
      reported = { at: now(), section: searched, total: found.total };
    };
    const preread = batchReader(book, count);
    const read = (section) =>
      this.session.highlights.readingText(book, section, () => preread(section), breathe);
    for (let ahead = 1; ahead < READ_AHEAD && ahead < count; ahead += 1) {
      read(ahead).catch(() => {});
    }
    for (let section = 0; section < count; section += 1) {
      if (section + READ_AHEAD < count) read(section + READ_AHEAD).catch(() => {});
      let text;
      try {
        text = await Promise.race([read(section), stopped]);
      } catch {
        // A section that cannot be read has nothing to find; opening it says why.
        text = null;
      }
      this.stillCurrent(generation, book);
      if (text) {
        // Within a long section, what was found so far is told as it comes.
        await this.collect(book, section, text, key, found, async () => {
          await breathe();
          this.stillCurrent(generation, book);
          const grown = found.total > reported.total;
          if (grown && now() - reported.at >= PROGRESS_EVERY_MS) report(section);
        });
      }
      const due =
        now() - reported.at >= PROGRESS_EVERY_MS ||
        section + 1 - reported.section >= PROGRESS_EVERY_SECTIONS;
      if (due && section + 1 < count) report(section + 1);
      await breathe();
      this.stillCurrent(generation, book);
    }
    return found;
  }

  // searched of count sections (a PDF's pages) read; the matches found in them so far.
  progress(query, searched, count, found) {
    this.session.emit('search.progress', {
      query,
      searched,
      count,
      total: found.total,
      results: [...found.results],
    });
  }

  // The section's matches added to `found`; `pause()` is awaited every so many of them.
  async collect(book, section, text, key, found, pause) {
    const lower = await text.lowerSliced(pause);
    const display = text.display;
    const title = sectionTitle(book, section);
    let matches = 0;
    for (let at = lower.indexOf(key); at >= 0; at = lower.indexOf(key, at + key.length)) {
      found.total += 1;
      if (found.results.length < MAX_RESULTS) {
        const end = at + key.length;
        const place = text.rawRange(at, end);
        found.results.push({
          before: display.slice(Math.max(0, at - CONTEXT_CHARACTERS), at),
          match: display.slice(at, end),
          after: display.slice(end, end + CONTEXT_CHARACTERS),
          section: title,
          place: { section, start: place.start, end: place.end },
        });
      }
      matches += 1;
      if (matches % MATCHES_BETWEEN_PAUSES === 0) await pause();
    }
  }

  stillCurrent(generation, book) {
    if (generation !== this.generation) {
      throw new RuntimeError('cancelled', CANCELLED);
    }
    if (this.session.book !== book) throw new RuntimeError('cancelled', 'The book was closed.');
  }

  // Shows the page of a result that "search.query" gave and marks the text found.
  async navigate(args) {
    const book = this.session.requireBook();
    const place = args.result?.place;
    const count = book.model.sections.length;
    if (
      !place ||
      !Number.isInteger(place.section) ||
      place.section < 0 ||
      place.section >= count ||
      !Number.isInteger(place.start) ||
      !Number.isInteger(place.end) ||
      place.start < 0 ||
      place.end <= place.start
    ) {
      throw new RuntimeError('invalid', 'The search result is not a place in this book.');
    }
    await this.session.showPassage(place.section, place.start, place.end);
    return {};
  }
}

// Reads the documents of sections not yet read in batches of neighbours: the batch of the
// section asked for, and the next ones while this one is searched; a batch is let go once the
// search is past it. → a function giving a section's text, or undefined where the book cannot
// read many at once.
function batchReader(book, count) {
  const batches = new Map();
  const start = (batch) => {
    const first = batch * BATCH_SECTIONS;
    if (batches.has(batch) || first >= count) return;
    const unread = [];
    for (let index = first; index < Math.min(count, first + BATCH_SECTIONS); index += 1) {
      if (!book.readingTexts.has(index)) unread.push(index);
    }
    batches.set(batch, unread.length ? book.model.readTexts(unread).catch(() => new Map()) : null);
  };
  return async (section) => {
    if (!book.model.readTexts) return undefined;
    const batch = Math.floor(section / BATCH_SECTIONS);
    for (let ahead = 0; ahead <= BATCHES_AHEAD; ahead += 1) start(batch + ahead);
    batches.delete(batch - 1);
    return (await batches.get(batch))?.get(section);
  };
}

// The chapter a section belongs to: the last contents entry at or before it; a PDF's page.
export function sectionTitle(book, section) {
  if (book.model.format === 'pdf') return `Page ${section + 1}`;
  return chapterTitle(book.model, section);
}

// The last contents entry at or before the section, in the order of the book's sections.
export function chapterTitle(model, section) {
  let best = null;
  for (const entry of model.toc) {
    if (entry.section <= section && (!best || entry.section > best.section)) best = entry;
  }
  return best?.title ?? model.title ?? '';
}
