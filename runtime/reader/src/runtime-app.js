// Everything the runtime answers, wired over its page services. The page (main.js) and the
// tests build it the same way; only the services and the view differ.
import { SqlClient } from './db/sql-client.js';
import { nativeFileUrl } from './host/native-files.js';
import { migrate } from './db/schema.js';
import { BooksRepository } from './db/books-repository.js';
import { BookmarksRepository } from './db/bookmarks-repository.js';
import { AnnotationsRepository } from './db/annotations-repository.js';
import { SettingsRepository } from './db/settings-repository.js';
import { FontsRepository } from './db/fonts-repository.js';
import { AppSettings } from './library/app-settings.js';
import { Library } from './library/library.js';
import { BookImporter } from './library/importer.js';
import { LinkedFolders } from './library/linked-folders.js';
import { BookActions } from './library/book-actions.js';
import { BackupRepository } from './db/backup-repository.js';
import { Backups } from './library/backups.js';
import { ReaderSession } from './reader/session.js';
import { registerReaderCommands } from './reader/commands.js';
import { previewRequest } from './reader/font-preview.js';
import { FontSelections } from './fonts/font-selections.js';
import { ImportedTypefaces } from './fonts/imported-typefaces.js';
import { SavedFonts } from './fonts/saved-fonts.js';
import { RuntimeError } from './errors.js';
import { exportName, highlightsPage, checkedExportCategory } from './library/highlights-export.js';
import { StudyRepository } from './db/study-repository.js';
import {
  indexMissingTerms,
  rebuildVocabularyWrites,
  vocabularyColorsWrites,
} from './db/study-index.js';
import { StudyLists } from './study/study-lists.js';
import { PacksRepository } from './db/packs-repository.js';
import { VocabularyPacks } from './study/packs.js';
import { ChapterStudies } from './study/chapter-study.js';
import { SyncEdits, SyncRepository } from './db/sync-repository.js';
import { ReadingSync, appliedStoredWrites } from './library/reading-sync.js';
import { CloudLibrary } from './library/cloud-library.js';
import { AccountData } from './library/account-data.js';
import { AiService } from './ai/ai-service.js';
import { AiDefinitions } from './ai/ai-definitions.js';
import { AiChat } from './ai/ai-chat.js';
import { CloudPacks } from './study/cloud-packs.js';

// How long the library stays shown, no book opened, before the PDF engine loads ahead.
const PDF_ENGINE_QUIET_MS = 500;

// services: {storage: {request}, native: {request}, cloud: {request(operation, options) →
// Promise of the value} (host/cloud-channel.js), accountWorkspace (bool), parseXml, parseHtml,
// fileBase, now, newId, sha256 (bytes → hex text), view, formats: {loadPdf, preparePdf (loads
// the PDF engine ahead, when the page is idle)}, battery, every, after and clock (one-off timers
// and milliseconds, the page's own where absent), audioPlayer (→ Promise of the player of a
// book's own narration),
// fonts: {helveticaAvailable, preview, checkFace, useImported}}
export async function startRuntime(protocol, services) {
  const client = new SqlClient((message) => services.storage.request(message));
  await client.open();
  await migrate(client);
  const books = new BooksRepository(client);
  const settings = new SettingsRepository(client);
  const fonts = new FontsRepository(client);
  // New vocabulary colours count the vocabulary again, in the settings' own transaction.
  const appSettings = new AppSettings(settings, fonts, (colors) => [
    ...vocabularyColorsWrites(colors),
    ...rebuildVocabularyWrites(),
  ]);
  await syncVocabulary(client, appSettings);
  const saved = new SavedFonts(services.native);
  const typefaces = new ImportedTypefaces({
    saved,
    fonts: services.fonts,
    importedFonts: () => fonts.importedFonts(),
  });
  const fontSelections = new FontSelections({
    native: services.native,
    saved,
    fonts,
    books,
    fileBase: services.fileBase,
    sha256: services.sha256,
    checkFace: services.fonts?.checkFace,
    newId: services.newId,
    now: services.now,
    emit: (event, value) => protocol.emit(event, value),
  });
  const bookmarks = new BookmarksRepository(client);
  const linkedFolders = new LinkedFolders({
    native: services.native,
    client,
    newId: services.newId,
    now: services.now,
    emit: (event, value) => protocol.emit(event, value),
  });
  const library = new Library({
    books,
    fileBase: services.fileBase,
    foldersLinked: () => linkedFolders.linked(),
  });
  const libraryChanged = () => protocol.emit('app.library.changed', true);
  // Loading the PDF engine is most of a PDF's first open. Once the library has been shown and
  // stayed so a moment with no book open (the reader looking for a book), it is loaded ahead
  // when the library holds a PDF. A book opened at once goes first: the engine then waits for
  // the library's next showing. A PDF imported meanwhile loads it on its import.
  let pdfEngineAsked = false;
  let libraryShowings = 0;
  const preparePdfEngine = () => {
    if (pdfEngineAsked || !services.formats.preparePdf) return;
    const showing = ++libraryShowings;
    services.after(PDF_ENGINE_QUIET_MS, () => {
      const stillShown = showing === libraryShowings && protocol.sessionId === null;
      if (pdfEngineAsked || !stillShown) return null;
      pdfEngineAsked = true;
      return (
        books
          .holdsFormat('pdf')
          .then((held) => (held ? services.formats.preparePdf() : null))
          // An engine that did not load is loaded again by the open that needs it, which says
          // why it failed.
          .catch(() => {})
      );
    });
  };
  const importer = new BookImporter({
    native: services.native,
    books,
    newId: services.newId,
    now: services.now,
    parseXml: services.parseXml,
    parseHtml: services.parseHtml,
    readPdf: async (path) => {
      const document = await services.formats.loadPdf(nativeFileUrl(services.fileBase, path));
      try {
        // A document whose information does not read is still a book, known by its file name.
        const metadata = document.metadata ? await document.metadata().catch(() => ({})) : {};
        return { pages: document.numPages, ...metadata };
      } finally {
        document.destroy?.();
      }
    },
    onChanged: libraryChanged,
  });
  const actions = new BookActions({
    client,
    books,
    bookmarks,
    native: services.native,
    linkedFolders,
    onChanged: libraryChanged,
  });
  const annotations = new AnnotationsRepository(client);
  const backupRepository = new BackupRepository(client);
  const backups = new Backups({
    repository: backupRepository,
    native: services.native,
    fileBase: services.fileBase,
    readRange: services.formats.readRange,
    upload: services.upload,
    now: services.now,
    onChanged: libraryChanged,
  });
  const studyRepository = new StudyRepository(client);
  const packsRepository = new PacksRepository(client);
  const session = new ReaderSession({
    books,
    bookmarks,
    annotations,
    packs: packsRepository,
    studyRepository,
    appSettings: () => appSettings.get(),
    newId: services.newId,
    settings,
    native: services.native,
    view: services.view,
    formats: services.formats,
    parseXml: services.parseXml,
    fileBase: services.fileBase,
    now: services.now,
    battery: services.battery,
    every: services.every,
    after: services.after,
    clock: services.clock,
    audioPlayer: services.audioPlayer,
    fonts: services.fonts,
    importedFonts: () => fonts.importedFonts(),
    typefaces,
    linkedBooks: {
      prepare: (row) => importer.prepareLinked(row),
      contentPath: (row) => importer.linkedContentPath(row),
    },
    emit: (event, value) => protocol.emit(event, value),
  });

  const account = accountServices(protocol, services, {
    client,
    books,
    bookmarks,
    importer,
    backupRepository,
    session,
    libraryChanged,
  });

  const ai = new AiService({ cloud: services.cloud, accountWorkspace: services.accountWorkspace });
  session.narration.useAi(ai);
  const chat = new AiChat({
    session,
    service: ai,
    settings,
    appSettings: () => appSettings.get(),
    newId: services.newId,
    emit: (event, value) => protocol.emit(event, value),
  });
  session.ai = chat;
  registerAiCommands(protocol, chat);
  const definitions = new AiDefinitions({
    session,
    service: ai,
    instructions: () => chat.instructions(),
    appSettings: () => appSettings.get(),
    newId: services.newId,
    emit: (event, value) => protocol.emit(event, value),
  });
  session.definitions = definitions;
  protocol.handle('ai.definition', (args) => definitions.define(args));
  protocol.handle('ai.vocabulary', () => definitions.defineLookup());

  protocol.handle('app.settings.get', () => appSettings.get());
  protocol.handle('app.settings.set', async (args) => {
    const before = JSON.stringify((await appSettings.get()).colors);
    const after = await appSettings.set(args.settings);
    if (JSON.stringify(after.colors) !== before) {
      protocol.emit('app.content.changed', { catalogChanged: false });
      await session.vocabulary.changed();
      await session.definitionColorsChanged();
    }
    return after;
  });
  const study = new StudyLists({
    repository: studyRepository,
    books,
    fileBase: services.fileBase,
    newId: services.newId,
  });
  protocol.handle('app.notes', (args) => study.notes(args));
  protocol.handle('app.words', (args) => study.words(args));
  protocol.handle('app.annotation.resolve', (args) => study.resolve(args));
  protocol.handle('app.flashcards.open', (args) => study.openDeck(args));
  protocol.handle('app.flashcards.page', (args) => study.page(args));
  protocol.handle('app.flashcards.close', (args) => study.close(args));
  protocol.handle('app.library', async (args) => {
    const page = await library.page(args);
    // Covers of linked books are found again where the executable keeps them now once the
    // library has been shown: a start does not wait on a read of every linked book.
    linkedFolders.findCovers();
    preparePdfEngine();
    return page;
  });
  protocol.handle('import.pick', () => importer.pick());
  protocol.handle('import.confirmReplacement', () => importer.confirmReplacement());
  protocol.handle('import.cancelReplacement', () => importer.cancelReplacement().then(() => ({})));
  protocol.handle('app.book.opened', (args) => actions.opened(args, services.now()));
  protocol.handle('app.book.edit', (args) => actions.edit(args, services.now()));
  protocol.handle('app.book.read', (args) => actions.markRead(args, services.now()));
  protocol.handle('app.book.remove', (args) => actions.remove(args, session, services.now()));
  protocol.handle('app.folders.get', () => linkedFolders.get());
  protocol.handle('app.folders.pick', () => linkedFolders.pick());
  protocol.handle('app.folders.refresh', () => linkedFolders.refresh());
  protocol.handle('app.folders.remove', (args) => linkedFolders.remove(args));
  protocol.handle('app.backup.export', () => backups.export());
  protocol.handle('app.backup.import', () => backups.import());
  protocol.handle('app.font.preview', async (args) => {
    const request = previewRequest(args, await fonts.importedFonts());
    if (!services.fonts) throw new RuntimeError('unavailable', 'Typefaces are not available.');
    if (request.imported && !(await typefaces.prepare(request.fontFamily))) {
      throw new RuntimeError('unavailable', 'The typeface could not be loaded.');
    }
    return services.fonts.preview(request);
  });
  protocol.handle('app.font.pick', (args) => fontSelections.pick(args));
  protocol.handle('app.font.folder', (args) => fontSelections.folder(args));
  protocol.handle('app.font.import', (args) => fontSelections.import(args));
  protocol.handle('app.font.applied', (args) => fontSelections.finish(args, { cancelled: false }));
  protocol.handle('app.font.cancel', (args) => fontSelections.finish(args, { cancelled: true }));
  // Font selections are the only file selections a run of this reader can leave open.
  protocol.handle('app.files.recover', () => fontSelections.recover());
  protocol.handle('app.highlights.export', async (args) => {
    const category = checkedExportCategory(args.category);
    const row = typeof args.bookId === 'string' ? await books.get(args.bookId) : null;
    if (!row) throw new RuntimeError('not-found', 'The book is not in the library.');
    const { model, done } = await session.modelOf(row);
    try {
      const all = await annotations.all(row.id);
      const contents = highlightsPage({
        title: row.title,
        author: row.author,
        model,
        annotations: all.filter((a) => !category || a.category === category),
      });
      const answer = await services.native.request('ReaderFileActions', 'saveJson', {
        suggestedName: exportName(row.title),
        contents,
      });
      // A panel the reader cancelled is no failure.
      return { saved: answer?.saved === true };
    } finally {
      done();
    }
  });
  const packs = new VocabularyPacks({
    repository: packsRepository,
    books,
    native: services.native,
    fileBase: services.fileBase,
    readRange: services.formats.readRange,
    sha256: services.sha256,
    newId: services.newId,
    now: services.now,
    onChanged: async (bookId) => {
      if (session.book?.row.id === bookId) await session.vocabulary.changed();
      protocol.emit('app.content.changed', { catalogChanged: false });
    },
  });
  protocol.handle('app.pack.get', (args) => packs.get(args));
  protocol.handle('app.pack.pick', (args) => packs.pick(args));
  protocol.handle('app.pack.confirm', (args) => packs.confirm(args));
  protocol.handle('app.pack.cancel', (args) => packs.cancel(args));
  protocol.handle('app.pack.remove', (args) => packs.remove(args));
  const cloudPacks = new CloudPacks({ service: ai, packs, settings, newId: services.newId });
  protocol.handle('app.pack.cloud', (args) => cloudPacks.action(args));
  const chapters = new ChapterStudies({
    session,
    study: studyRepository,
    packs: packsRepository,
  });
  protocol.handle('study.contents.open', (args) => chapters.open(args));
  protocol.handle('study.page', (args) => chapters.page(args));
  protocol.handle('study.close', (args) => chapters.close(args));
  protocol.handle('vocabulary.highlight', (args) => session.vocabulary.highlight(args));
  registerReaderCommands(protocol, session);
  // A book that is only in the account's cloud library comes onto this device as it opens.
  const openBook = protocol.handlers.get('open');
  protocol.handle('open', async (args, context) => {
    await account.cloudLibrary.ensureLocal(args.reference?.bookId);
    return openBook(args, context);
  });
  // A book closed ends its chapter studies and drops a pack import waiting to be confirmed.
  const closeBook = protocol.handlers.get('close');
  protocol.handle('close', (args, context) => {
    chat.close();
    chapters.end();
    packs.drop();
    return closeBook(args, context);
  });
  return { client, session, books, study, account };
}

// The cloud library, the sync of reading data and the copy of the local library's reading data.
// Edits wait in the sync's outbox only in an account workspace; in the local one every cloud
// request is answered AUTH_REQUIRED by the host.
function accountServices(protocol, services, parts) {
  const { client, books, bookmarks, importer, backupRepository, session, libraryChanged } = parts;
  const syncing = services.accountWorkspace === true;
  const edits = syncing ? new SyncEdits({ newId: services.newId, now: services.now }) : null;
  if (syncing) {
    books.edits = edits;
    bookmarks.edits = edits;
    const stored = new SyncRepository(client);
    importer.extraWrites = (book) => appliedStoredWrites(stored, book.source_hash);
  }
  const sync = new ReadingSync({
    client,
    cloud: services.cloud,
    native: services.native,
    newId: services.newId,
    now: services.now,
    onChanged: libraryChanged,
  });
  const cloudLibrary = new CloudLibrary({
    client,
    books,
    cloud: services.cloud,
    native: services.native,
    importer,
    fileBase: services.fileBase,
    newId: services.newId,
    now: services.now,
    putSource: services.putSource,
    delay: services.delay ?? pause,
  });
  cloudLibrary.onChanged = libraryChanged;
  const accountData = new AccountData({
    client,
    backupRepository,
    sha256: services.sha256,
    now: services.now,
    flush: () => session.flush(),
    sync: syncing ? sync : null,
    edits,
    onChanged: libraryChanged,
  });
  protocol.handle('app.cloud', (args) => cloudLibrary.action(args));
  protocol.handle('app.sync', (args) => sync.action(args));
  protocol.handle('app.account.captureLocal', (args) => accountData.captureLocal(args));
  protocol.handle('app.account.importLocal', (args) => accountData.importLocal(args));
  protocol.handle('app.account.prepareSwitch', () => accountData.prepareSwitch());
  return { cloudLibrary, sync, accountData };
}

function pause(milliseconds) {
  return new Promise((done) => setTimeout(done, milliseconds));
}

function registerAiCommands(protocol, chat) {
  protocol.handle('ai.page', () => chat.page());
  protocol.handle('ai.selection', () => chat.selection());
  protocol.handle('ai.prepare', (args) => chat.prepare(args));
  protocol.handle('ai.pageRange', (args) => chat.pageRange(args));
  protocol.handle('ai.ask', (args) => chat.ask(args));
  protocol.handle('ai.cancel', () => chat.cancel());
  protocol.handle('ai.close', () => chat.close());
  protocol.handle('ai.note', (args) => chat.note(args));
  protocol.handle('ai.highlights', (args) => chat.highlights(args));
  protocol.handle('ai.highlights.cancel', () => chat.cancelHighlights());
  protocol.handle('app.ai.status', () => chat.status());
  protocol.handle('app.ai.instructions', (args) => chat.setInstructions(args));
}

// The vocabulary colours of the settings, and every highlight's terms row, as the study lists
// read them; a database from before them, or changed by an older reader, is brought in line.
async function syncVocabulary(client, appSettings) {
  const { colors } = await appSettings.get();
  const wanted = vocabularyColorsWrites(colors)
    .slice(1)
    .map((write) => write.values.join(':'))
    .sort();
  const stored = (await client.query('SELECT category, match FROM vocabulary_colors'))
    .map((row) => `${row.category}:${row.match}`)
    .sort();
  if (JSON.stringify(wanted) !== JSON.stringify(stored)) {
    await client.write([...vocabularyColorsWrites(colors), ...rebuildVocabularyWrites()]);
  }
  await indexMissingTerms(client);
}
