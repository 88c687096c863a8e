// The live selection of the open book and its highlights: what the menu is told about the
// selected text, each highlight's place in the text, and every change to them, drawn at once,
// kept in one transaction and reported to the host.
import { RuntimeError } from '../errors.js';
import { ReadingText, clipboardText } from './reading-text.js';
import { anchorContext, resolveAnchor } from './anchoring.js';
import { blockId } from './positions.js';
import { checkedDefinition, checkedPassage } from './definitions.js';
import { passageKey } from './reading-text.js';

export const CATEGORIES = ['Yellows', 'Greens', 'Blues', 'Oranges', 'Pinks'];
export const MAX_NOTE_CHARACTERS = 1000000;
export const MAX_ANNOTATION_CHARACTERS = 2500000;
const MAX_LIST_LIMIT = 1000;
// The menu's height with its colour row, and without it (blank text has no colours).
const MENU_HEIGHT = 90;
const BLANK_MENU_HEIGHT = 50;
// The text a translator or a web search is given.
const MAX_ACTION_CHARACTERS = 1000;

export class Highlights {
  // session: the ReaderSession; repository: AnnotationsRepository.
  constructor({ session, repository, newId, now, emit, appSettings }) {
    Object.assign(this, { session, repository, newId, now, emit, appSettings });
    this.live = null;
    this.sent = 'null';
    this.frozen = false;
    this.clearOnRelease = false;
    this.reports = 0;
    this.writes = new Set();
  }

  // A change the host asked for, followed until it is kept or refused: "storage.flush" waits for
  // it, so a window closed right after a save still keeps the save.
  written(change) {
    this.writes.add(change);
    const settled = () => this.writes.delete(change);
    change.then(settled, settled);
    return change;
  }

  // Every change under way, once each is kept or refused.
  settled() {
    return Promise.allSettled([...this.writes]);
  }

  // The book closed: its selection went with it.
  forget() {
    this.live = null;
    this.sent = 'null';
    this.frozen = false;
    this.clearOnRelease = false;
    this.reports += 1;
  }

  // The book's stored highlights, for load().
  read(bookId) {
    return this.repository.all(bookId);
  }

  // Called when a book opens, before its first page is drawn; `annotations`: read() asked
  // earlier.
  async load(book, annotations = this.read(book.row.id)) {
    book.annotations = await annotations;
    book.readingTexts = new Map();
    // Highlights whose passage is no longer in the text: listed, not drawn.
    book.lost = new Set();
  }

  // The text of a section as positions count it; read once per open book. `preread`, when
  // given, answers the section's document text if it was read with others (else undefined);
  // `pause`, when given, is awaited between slices of building a long text.
  readingText(book, section, preread = null, pause = null) {
    let text = book.readingTexts.get(section);
    if (!text) {
      text = (async () => {
        const source =
          section === book.section && book.view.readingText && !book.view.partial?.()
            ? await book.view.readingText(pause)
            : await book.view.sectionText(
                await book.model.sections[section].load(await preread?.()),
              );
        return pause
          ? ReadingText.built(source.text, source.gaps, pause)
          : new ReadingText(source.text, source.gaps);
      })();
      book.readingTexts.set(section, text);
      text.catch(() => book.readingTexts.delete(section));
    }
    return text;
  }

  // Finds the shown sections' highlights (the section's, and those of the page beside it in a
  // spread) in their text and has the view draw them; those found elsewhere than they were kept
  // are saved at their new place.
  async drawSection(book) {
    const { section, partner } = book;
    // Underlines of vocabulary are drawn with the highlights; a section whose terms cannot be
    // found still shows its highlights.
    await this.session.vocabulary
      ?.prepare(book, section)
      .catch((failure) =>
        this.emit('context.error', `Vocabulary could not be found: ${failure.message}`),
      );
    const stillShown = () =>
      this.session.book === book && book.section === section && book.partner === partner;
    if (!stillShown()) return;
    const moved = [];
    for (const shown of partner === null ? [section] : [section, partner]) {
      const here = book.annotations.filter((a) => a.anchor?.section === shown);
      if (!here.length) continue;
      const text = await this.readingText(book, shown);
      if (!stillShown()) return;
      moved.push(...this.placed(book, shown, text, here));
    }
    this.redraw(book);
    if (moved.length) {
      // In line with the position's writes, so that "storage.flush" waits for it too.
      const session = this.session;
      session.saving = session.saving
        .then(() => this.repository.saveAll(book.row.id, moved))
        .catch((failure) =>
          this.emit('storage.error', `Highlights could not be kept: ${failure.message}`),
        );
    }
  }

  // Finds each of a section's highlights in its text; those found elsewhere than they were kept
  // are given their new place and returned.
  placed(book, section, text, here) {
    const moved = [];
    for (const annotation of here) {
      const place = resolveAnchor(text, { ...annotation.anchor, exactText: annotation.exactText });
      if (!place) {
        book.lost.add(annotation.id);
        continue;
      }
      book.lost.delete(annotation.id);
      if (place.moved) {
        annotation.anchor = anchorOf(text, section, place.start, place.end);
        annotation.start = { blockId: blockId(book.model.format, section, place.start) };
        annotation.end = { blockId: blockId(book.model.format, section, place.end) };
        moved.push(annotation);
      }
    }
    return moved;
  }

  // Draws what is known of the shown sections' highlights, without looking for them again.
  redraw(book) {
    const drawn = (section) =>
      book.annotations
        .filter((a) => a.anchor?.section === section && !book.lost.has(a.id))
        .map((a) => ({
          id: a.id,
          category: a.category,
          start: a.anchor.startOffset,
          end: a.anchor.endOffset,
        }));
    book.view.setHighlights?.(
      [...drawn(book.section), ...(this.session.vocabulary?.drawn(book) ?? [])],
      book.partner === null || book.partner === undefined ? [] : drawn(book.partner),
    );
  }

  // ---- The live selection

  // What the view reports of the page's selection: null when it collapsed, else {start, end
  // (raw offsets of the shown section), first {top, left, right}, last {bottom, left, right}
  // (page coordinates of its first and last line), headerBottom, pointerDown}.
  async selected(report) {
    const order = ++this.reports;
    const book = this.session.book;
    if (this.frozen || !book) return;
    if (!report || !(report.end > report.start)) {
      this.setLive(null);
      return;
    }
    // A selection on the page beside the section's in a spread is in that page's section.
    const section = report.partner ? book.partner : book.section;
    if (section === null || section === undefined) return;
    const text = await this.readingText(book, section);
    if (order !== this.reports || this.frozen || this.session.book !== book) return;
    this.setLive(this.selectionMap(book, text, report, section));
  }

  selectionMap(book, text, report, section = book.section) {
    const { start, end } = report;
    const exactText = text.passage(start, end);
    const { prefix, suffix } = anchorContext(text, start, end);
    const annotation = this.annotationAt(book, section, start, end);
    const height = exactText ? MENU_HEIGHT : BLANK_MENU_HEIGHT;
    // Above the first line when the menu fits between the header and it, else below the last.
    const above = report.first.top - height >= report.headerBottom;
    const line = above ? report.first : report.last;
    return {
      selection: {
        exactText,
        section,
        startOffset: start,
        endOffset: end,
        start: { blockId: blockId(book.model.format, section, start) },
        end: { blockId: blockId(book.model.format, section, end) },
        prefix,
        suffix,
      },
      ...(annotation ? { annotation } : {}),
      // Narration can start at any selected text of a flowing book.
      ...(book.model.format !== 'pdf' ? { mediaOverlayStart: { section, offset: start } } : {}),
      clipboardText: clipboardText(exactText),
      x: (line.left + line.right) / 2,
      y: above ? report.first.top : report.last.bottom,
      placement: above ? 'above' : 'below',
      menuHidden: report.pointerDown === true,
    };
  }

  // The smallest drawn highlight that the range lies in.
  annotationAt(book, section, start, end) {
    let found = null;
    for (const a of book.annotations) {
      const anchor = a.anchor;
      if (anchor?.section !== section || book.lost.has(a.id)) continue;
      if (anchor.startOffset <= start && end <= anchor.endOffset) {
        const size = anchor.endOffset - anchor.startOffset;
        if (!found || size < found.anchor.endOffset - found.anchor.startOffset) found = a;
      }
    }
    return found;
  }

  setLive(map) {
    this.live = map;
    this.session.book?.view.showSelectionMenu?.(map);
    const text = JSON.stringify(map);
    if (text === this.sent) return;
    this.sent = text;
    this.emit('selection.changed', map);
  }

  // A choice in the PDF page's own menu: a colour highlights (or recolours, or removes the
  // highlight of that colour the selection lies in); "annotate" opens the host's editor.
  async menuAction(action) {
    const live = this.live;
    if (!live) return;
    if (action === 'annotate') {
      this.freeze();
      this.emit('annotation.editor.create', live.selection);
      return;
    }
    if (live.annotation && (live.annotation.category ?? 'Yellows') === action) {
      await this.written(this.remove({ annotationId: live.annotation.id }));
      return;
    }
    await this.written(this.highlightSelection({ category: action, note: '' }));
  }

  // A tap on a highlight of a PDF page opens the host's editor on it.
  requestEditor(annotationId) {
    const annotation = this.session.book?.annotations.find((a) => a.id === annotationId);
    if (annotation) this.emit('annotation.editor.requested', annotation);
  }

  // "selection.clear", and a page turn: the selection ends. While the editor holds it, it ends
  // when the editor lets it go ("selection.clear"), or stays (a page turn).
  clear({ turned = false } = {}) {
    if (this.frozen) {
      if (!turned) this.clearOnRelease = true;
      return;
    }
    this.reports += 1;
    this.session.book?.view.clearSelection?.();
    this.setLive(null);
  }

  // A highlight kept from the editor ends the selection it held: the menu does not come back over
  // the text once the editor is gone.
  endWithEditor() {
    if (this.frozen) this.clearOnRelease = true;
  }

  // Escape ends the selection and its menu; without one the key is not the page's.
  escape() {
    if (!this.live || this.frozen) return false;
    this.clear();
    return true;
  }

  // The editor opened on the selection: it stays as it is until the editor is dismissed.
  freeze() {
    if (this.live) this.frozen = true;
    this.clearOnRelease = false;
  }

  release() {
    if (!this.frozen) return undefined;
    this.frozen = false;
    if (this.clearOnRelease) {
      this.clearOnRelease = false;
      this.clear();
      return undefined;
    }
    const report = this.session.book?.view.selectionReport?.() ?? null;
    return this.selected(report);
  }

  // A layout moved the selected text: the menu follows it.
  relaid() {
    if (!this.live || this.frozen) return undefined;
    return this.selected(this.session.book?.view.selectionReport?.() ?? null);
  }

  // ---- Highlight commands

  async highlightSelection(args) {
    const book = this.session.requireBook();
    const live = this.live;
    if (!live) throw new RuntimeError('no-selection', 'There is no selected text to highlight.');
    const category = checkedCategory(args.category);
    const note = checkedNote(args.note);
    const aiDefinition = args.aiDefinition == null ? null : checkedDefinition(args.aiDefinition);
    const inner = live.selection;
    if (!inner.exactText) {
      throw new RuntimeError('invalid', 'Blank text cannot be highlighted.');
    }
    const existing = live.annotation
      ? book.annotations.find((a) => a.id === live.annotation.id)
      : null;
    let annotation;
    if (existing) {
      // A highlight the selection lies in takes the colour; its note stays unless a new one came.
      annotation = { ...existing, category, updatedAt: this.now() };
      if (note) annotation.note = note;
      if (aiDefinition) annotation.aiDefinition = aiDefinition;
    } else {
      const place = { section: inner.section, start: inner.startOffset, end: inner.endOffset };
      annotation = await this.newAnnotation(book, place, { category, note, aiDefinition });
      annotation.exactText = inner.exactText;
    }
    await this.commit(book, { type: 'upsert', annotation }, existing ?? null);
    if (this.live === live) this.setLive({ ...live, annotation });
    this.endWithEditor();
    return {};
  }

  // A new highlight of the raw range {section, start, end} of a section, kept and reported like
  // one made from the selection; its annotation.
  async addPassage(book, place, { category, note = '', aiDefinition = null }) {
    const annotation = await this.newAnnotation(book, place, {
      category: checkedCategory(category),
      note: checkedNote(note),
      aiDefinition: aiDefinition === null ? null : checkedDefinition(aiDefinition),
    });
    if (!annotation.exactText) {
      throw new RuntimeError('invalid', 'Blank text cannot be highlighted.');
    }
    await this.commit(book, { type: 'upsert', annotation }, null);
    return annotation;
  }

  async newAnnotation(book, { section, start, end }, { category, note, aiDefinition }) {
    const text = await this.readingText(book, section);
    const now = this.now();
    return {
      id: this.newId(),
      category,
      exactText: text.passage(start, end),
      note,
      start: { blockId: blockId(book.model.format, section, start) },
      end: { blockId: blockId(book.model.format, section, end) },
      anchor: {
        ...anchorOf(text, section, start, end),
        // A PDF passage is kept by its page and its offsets in the page's text layer.
        ...(book.model.format === 'pdf' ? { page: section + 1 } : {}),
      },
      ...(aiDefinition ? { aiDefinition } : {}),
      createdAt: now,
      updatedAt: now,
    };
  }

  async upsert(args) {
    const book = this.session.requireBook();
    const sent = args.annotation;
    if (!sent || typeof sent !== 'object' || Array.isArray(sent) || typeof sent.id !== 'string') {
      throw new RuntimeError('invalid', 'The highlight to save is malformed.');
    }
    const existing = book.annotations.find((a) => a.id === sent.id);
    if (!existing) throw new RuntimeError('not-found', 'The highlight is not in this book.');
    if (JSON.stringify(sent).length > MAX_ANNOTATION_CHARACTERS) {
      throw new RuntimeError('invalid', 'The highlight is too large to keep.');
    }
    const category = checkedCategory(sent.category ?? 'Yellows');
    const note = checkedNote(sent.note);
    if (sent.updatedAt !== undefined && !Number.isFinite(sent.updatedAt)) {
      throw new RuntimeError('invalid', 'The highlight\'s updatedAt must be a time in ms.');
    }
    const annotation = {
      ...sent,
      // Where the passage lies and what it says belong to the runtime.
      exactText: existing.exactText,
      start: existing.start,
      end: existing.end,
      anchor: existing.anchor,
      createdAt: existing.createdAt,
      category,
      note,
      updatedAt: sent.updatedAt ?? this.now(),
    };
    if (sent.aiDefinition === undefined && existing.aiDefinition) {
      annotation.aiDefinition = existing.aiDefinition;
    } else if (sent.aiDefinition === null) {
      delete annotation.aiDefinition;
    } else if (sent.aiDefinition !== undefined) {
      checkedDefinition(sent.aiDefinition);
    }
    await this.commit(book, { type: 'upsert', annotation }, existing);
    this.endWithEditor();
    return {};
  }

  async remove(args) {
    const book = this.session.requireBook();
    const existing = this.find(book, args.annotationId);
    await this.commit(book, { type: 'delete', annotationId: existing.id }, existing);
    if (this.live?.annotation?.id === existing.id) {
      const { annotation: _removed, ...rest } = this.live;
      this.setLive(rest);
    }
    return {};
  }

  find(book, annotationId) {
    if (typeof annotationId !== 'string') {
      throw new RuntimeError('invalid', 'The highlight is missing.');
    }
    const found = book.annotations.find((a) => a.id === annotationId);
    if (!found) throw new RuntimeError('not-found', 'The highlight is not in this book.');
    return found;
  }

  // Shows the highlight's page and marks its passage.
  async navigate(args) {
    const book = this.session.requireBook();
    const annotation = this.find(book, args.annotationId);
    const { section, startOffset, endOffset } = annotation.anchor;
    // A passage no longer in the text is shown where it was, unmarked.
    const end = book.lost.has(annotation.id) ? null : endOffset;
    await this.session.showPassage(section, startOffset, end);
    return {};
  }

  list(args) {
    const book = this.session.book;
    const offset = args.offset ?? 0;
    const limit = args.limit ?? 100;
    if (!Number.isInteger(offset) || offset < 0) {
      throw new RuntimeError('invalid', 'The list offset must be a whole number of at least 0.');
    }
    if (!Number.isInteger(limit) || limit < 1 || limit > MAX_LIST_LIMIT) {
      throw new RuntimeError(
        'invalid',
        `The list limit must be a whole number from 1 to ${MAX_LIST_LIMIT}.`,
      );
    }
    const all = book ? book.annotations : [];
    return { annotations: all.slice(offset, offset + limit), total: all.length };
  }

  // Drawn at once, kept in one transaction, then reported; a failed write is drawn back.
  async commit(book, change, previous) {
    const before = book.annotations;
    this.emit('annotation.preview', change);
    book.annotations = applied(before, change);
    this.redraw(book);
    try {
      if (change.type === 'upsert') await this.repository.save(book.row.id, change.annotation);
      else await this.repository.remove(book.row.id, change.annotationId);
    } catch (failure) {
      if (book.annotations !== before) book.annotations = before;
      if (this.session.book === book) this.redraw(book);
      this.emit(
        'annotation.rollback',
        previous
          ? { type: 'upsert', annotation: previous }
          : { type: 'delete', annotationId: change.annotation.id },
      );
      throw new RuntimeError('storage', `The highlight could not be saved: ${failure.message}`);
    }
    this.emit('annotation.changed', change);
    this.emit('app.content.changed', { catalogChanged: false });
  }

  // ---- Definitions

  async definition(args) {
    const text = checkedPassage(args.text);
    const book = this.session.book;
    if (args.annotationId !== undefined && typeof args.annotationId !== 'string') {
      throw new RuntimeError('invalid', 'The highlight is missing.');
    }
    const annotation =
      book && args.annotationId ? book.annotations.find((a) => a.id === args.annotationId) : null;
    if (isMap(annotation?.aiDefinition)) return { definition: annotation.aiDefinition };
    const saved = await this.repository.definition(passageKey(text));
    return saved ? { definition: saved } : {};
  }

  async saveDefinition(args) {
    const text = checkedPassage(args.text);
    const definition = checkedDefinition(args.definition);
    await this.repository.saveDefinition(passageKey(text), definition, this.now());
    return {};
  }

  // ---- Actions on the selected text

  actionText() {
    const text = this.live?.clipboardText ?? '';
    if (!text) throw new RuntimeError('no-selection', 'There is no selected text.');
    return Array.from(text).slice(0, MAX_ACTION_CHARACTERS).join('');
  }

  async translate() {
    const text = this.actionText();
    const settings = await this.appSettings();
    const wanted = settings?.translationLanguage ?? '';
    const language = /^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})?$/.test(wanted) ? wanted : 'en';
    const url =
      `https://translate.google.com/?sl=auto&tl=${encodeURIComponent(language)}` +
      `&text=${encodeURIComponent(text)}&op=translate`;
    await this.session.native.request('ReaderExternalLinks', 'open', { url });
    return {};
  }

  async webSearch() {
    const url = `https://www.google.com/search?q=${encodeURIComponent(this.actionText())}`;
    await this.session.native.request('ReaderExternalLinks', 'open', { url });
    return {};
  }
}

function anchorOf(text, section, start, end) {
  return { section, startOffset: start, endOffset: end, ...anchorContext(text, start, end) };
}

// Highlights in reading order after one change.
function applied(list, change) {
  const rest = list.filter(
    (a) => a.id !== (change.type === 'upsert' ? change.annotation.id : change.annotationId),
  );
  if (change.type === 'delete') return rest;
  rest.push(change.annotation);
  return rest.sort(readingOrder);
}

function readingOrder(a, b) {
  const x = a.anchor ?? {};
  const y = b.anchor ?? {};
  return (
    (x.section ?? 0) - (y.section ?? 0) ||
    (x.startOffset ?? 0) - (y.startOffset ?? 0) ||
    (x.endOffset ?? 0) - (y.endOffset ?? 0) ||
    (a.createdAt ?? 0) - (b.createdAt ?? 0) ||
    (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)
  );
}

export function checkedCategory(category) {
  if (!CATEGORIES.includes(category)) {
    throw new RuntimeError('invalid', `The colour must be one of ${CATEGORIES.join(', ')}.`);
  }
  return category;
}

export function checkedNote(note) {
  if (note === undefined || note === null) return '';
  if (typeof note !== 'string') throw new RuntimeError('invalid', 'The note must be text.');
  if (note.length > MAX_NOTE_CHARACTERS) {
    throw new RuntimeError('invalid', 'The note is too long to keep.');
  }
  return note;
}

function isMap(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
