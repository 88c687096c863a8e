// Everything the runtime answers, wired over its page services. The page (main.js) and the
// tests build it the same way; only the services and the view differ.
import { SqlClient } from './db/sql-client.js';
import { nativeFileUrl } from './host/native-files.js';
import { migrate } from './db/schema.js';
import { BooksRepository } from './db/books-repository.js';
import { BookmarksRepository } from './db/bookmarks-repository.js';
import { SettingsRepository } from './db/settings-repository.js';
import { AppSettings } from './library/app-settings.js';
import { Library } from './library/library.js';
import { BookImporter } from './library/importer.js';
import { BookActions } from './library/book-actions.js';
import { BackupRepository } from './db/backup-repository.js';
import { Backups } from './library/backups.js';
import { ReaderSession } from './reader/session.js';
import { registerReaderCommands } from './reader/commands.js';
import { previewRequest } from './reader/font-preview.js';
import { RuntimeError } from './errors.js';

// services: {storage: {request}, native: {request}, parseXml, parseHtml, fileBase, now, newId,
// view, formats: {loadPdf}, battery, every, fonts: {helveticaAvailable, preview}}
export async function startRuntime(protocol, services) {
  const client = new SqlClient((message) => services.storage.request(message));
  await client.open();
  await migrate(client);
  const books = new BooksRepository(client);
  const settings = new SettingsRepository(client);
  const appSettings = new AppSettings(settings);
  const library = new Library({ books, fileBase: services.fileBase });
  const libraryChanged = () => protocol.emit('app.library.changed', true);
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
  const bookmarks = new BookmarksRepository(client);
  const actions = new BookActions({
    client,
    books,
    bookmarks,
    native: services.native,
    onChanged: libraryChanged,
  });
  const backups = new Backups({
    repository: new BackupRepository(client),
    native: services.native,
    now: services.now,
    onChanged: libraryChanged,
  });
  const session = new ReaderSession({
    books,
    bookmarks,
    settings,
    native: services.native,
    view: services.view,
    formats: services.formats,
    parseXml: services.parseXml,
    fileBase: services.fileBase,
    now: services.now,
    battery: services.battery,
    every: services.every,
    fonts: services.fonts,
    importedFonts: async () => (await appSettings.get()).importedFonts,
    emit: (event, value) => protocol.emit(event, value),
  });

  protocol.handle('app.settings.get', () => appSettings.get());
  protocol.handle('app.settings.set', (args) => appSettings.set(args.settings));
  protocol.handle('app.library', (args) => library.page(args));
  protocol.handle('import.pick', () => importer.pick());
  protocol.handle('import.confirmReplacement', () => importer.confirmReplacement());
  protocol.handle('import.cancelReplacement', () => importer.cancelReplacement().then(() => ({})));
  protocol.handle('app.book.opened', (args) => actions.opened(args, services.now()));
  protocol.handle('app.book.edit', (args) => actions.edit(args, services.now()));
  protocol.handle('app.book.read', (args) => actions.markRead(args, services.now()));
  protocol.handle('app.book.remove', (args) => actions.remove(args, session, services.now()));
  protocol.handle('app.backup.export', () => backups.export());
  protocol.handle('app.backup.import', () => backups.import());
  protocol.handle('app.font.preview', (args) => {
    const request = previewRequest(args);
    if (!services.fonts) throw new RuntimeError('unavailable', 'Typefaces are not available.');
    return services.fonts.preview(request);
  });
  registerReaderCommands(protocol, session);
  return { client, session, books };
}
